// Gives one browser a network of its own, so a test can take that player's network away while the
// others and the service keep theirs. The browser runs in a network namespace made here, joined to
// the test's namespace by a veth pair; inside it 127.0.0.0/8 is routed over the pair, so the same
// loopback addresses reach the service, the web server and the media server's UDP. Pulling the
// test's end of the pair is the player's cable being unplugged: TCP and UDP stop, nothing closes.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "ignore", "pipe"], timeout: 5_000 });

/**
 * Why this machine cannot give a player a network of its own, or null when it can. The test's own
 * namespace must hold nothing but loopback (scripts/e2e makes one), so no real network is touched.
 * @returns {string | null}
 */
export function playerNetworkUnavailable() {
  if (process.getuid?.() !== 0) return "needs root for network namespaces";
  // /proc/self/net is this process's namespace (/sys/class/net is the one sysfs was mounted in).
  const links = readFileSync("/proc/self/net/dev", "utf8").split("\n").slice(2)
    .map((l) => l.split(":")[0].trim()).filter((n) => n && n !== "lo" && !n.startsWith("qvt"));
  if (links.length) return `the test's network namespace is not private (it has ${links.join(", ")})`;
  try {
    run("unshare", ["-n", "true"]);
    return null;
  } catch {
    return "cannot create a network namespace";
  }
}

/**
 * Makes the namespace and the pair. `launchOptions` gives what Playwright's launch needs to start
 * Chromium inside it; `cut(ms)` takes the network away for that long; `close()` removes it all.
 * @param {string} chromium the browser executable
 */
export async function playerNetwork(chromium) {
  const n = process.pid % 200;
  const outer = `qvt${n}`;
  const inner = `qvp${n}`;
  const mine = `10.77.${n}.1`;
  const theirs = `10.77.${n}.2`;
  // The namespace lives as long as this holder or the browser in it; the holder ends by itself.
  const holder = spawn("unshare", ["-n", "sleep", "300"], { stdio: "ignore" });
  const ns = `/proc/${holder.pid}/ns/net`;
  const close = () => {
    holder.kill("SIGKILL");
    try {
      run("ip", ["link", "del", outer]);
    } catch { /* gone with the namespace */ }
  };
  try {
    await waitForOwnNamespace(holder.pid);
    try {
      run("ip", ["link", "del", outer]);
    } catch { /* none left from an earlier run */ }
    run("ip", ["link", "add", outer, "type", "veth", "peer", "name", inner, "netns", ns]);
    run("ip", ["addr", "add", `${mine}/30`, "dev", outer]);
    // Loopback addresses may cross the pair only on these two links.
    writeFileSync(`/proc/sys/net/ipv4/conf/${outer}/route_localnet`, "1");
    run("ip", ["link", "set", outer, "up"]);
    const inside = (...args) => run("nsenter", [`--net=${ns}`, "--", ...args]);
    inside("ip", "addr", "add", `${theirs}/30`, "dev", inner);
    inside("sysctl", "-q", "-w", `net.ipv4.conf.${inner}.route_localnet=1`);
    inside("ip", "link", "set", inner, "up");
    // The player's loopback stays down: its 127.0.0.1 is the test's, across the pair.
    inside("ip", "route", "add", "127.0.0.0/8", "dev", inner, "src", theirs);
  } catch (err) {
    close();
    throw err;
  }
  return {
    launchOptions: {
      executablePath: resolve(here, "netns-chromium"),
      env: { ...process.env, QV_NETNS: ns, QV_CHROMIUM: chromium },
    },
    /** Takes the player's network away for `ms`, then gives it back. */
    async cut(ms) {
      run("ip", ["link", "set", outer, "down"]);
      try {
        await new Promise((r) => setTimeout(r, ms));
      } finally {
        run("ip", ["link", "set", outer, "up"]);
      }
    },
    close,
  };
}

async function waitForOwnNamespace(pid) {
  const mine = readlinkSync("/proc/self/ns/net");
  for (let i = 0; i < 100; i++) {
    try {
      if (readlinkSync(`/proc/${pid}/ns/net`) !== mine) return;
    } catch { /* not started yet */ }
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("the player's network namespace did not come up");
}
