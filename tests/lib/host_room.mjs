// Pieces shared by the benches that put the real host and a Chromium player in one room against
// the local service: the service, the built web UI over HTTP, sign-in, the Chromium player, and the
// memory of a process tree.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import http from "node:http";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { children, until } from "./host_harness.mjs";

/** The local service on the given ports (and extra options); gives the process and a tail of its log. */
export async function startService(serviceDir, servicePort, mediaPort, env, extraArgs = []) {
  const args = ["--import", "tsx", "src/main.ts", "--port", String(servicePort), "--media-port", String(mediaPort), ...extraArgs];
  const service = spawn(process.execPath, args, {
    cwd: serviceDir,
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  children.push(service);
  let log = "";
  const keep = (d) => (log = (log + d).slice(-20000));
  service.stdout.on("data", keep);
  service.stderr.on("data", keep);
  service.log = () => log;
  // Any answer will do: the version check itself wants a query.
  await until("the local service", async () => (await fetch(`http://127.0.0.1:${servicePort}/api-vorn/version`)).status > 0, 30000, 200).catch((e) => {
    throw new Error(`${e.message}\n${log}`);
  });
  return service;
}

/** The built web UI over plain HTTP on loopback, for the Chromium player. */
export async function serveWeb(webDist, port) {
  const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon", ".json": "application/json", ".woff2": "font/woff2", ".mp3": "audio/mpeg", ".wav": "audio/wav" };
  const server = http.createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(webDist, path);
    if (!file.startsWith(webDist) || !existsSync(file) || statSync(file).isDirectory()) file = join(webDist, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(port, "127.0.0.1", r));
  return server;
}

/** The setup dialog of a fresh profile. */
export const setupDialog = (page) => page.locator(".modal").filter({ has: page.getByPlaceholder("LUMEN4187") });

/** The setup dialog with the vorn code, then the nickname form, up to the main layout. */
export async function signIn(page, nickname, vornCode = "DEMO01") {
  const dialog = setupDialog(page);
  await dialog.waitFor({ state: "visible", timeout: 30000 });
  await dialog.getByPlaceholder("LUMEN4187").fill(vornCode);
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await until(`${nickname} signed in`, async () => (await page.locator(".header-username").textContent({ timeout: 1000 })) === nickname, 20000, 200);
}

export const cards = (page) => page.locator(".participants .participant");

/** The host's page joins the first room; the Chromium page signs in and joins the host from its member list. */
export async function joinRoom(hostPage, hostName, otherPage, otherName) {
  await hostPage.locator(".voice-controls .voice-btn", { hasText: "Подключиться" }).click();
  await until("the host's own card", async () => (await cards(hostPage).count()) === 1, 60000, 200);
  await signIn(otherPage, otherName);
  const member = otherPage.locator(".friend-item", { hasText: hostName });
  await member.waitFor({ state: "visible", timeout: 20000 });
  await member.locator(".friend-actions button").click();
  for (const p of [hostPage, otherPage]) await until("two cards", async () => (await cards(p).count()) === 2, 30000, 200);
}

const parentOf = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
};
const pids = () => readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number);

/** Process ids whose parent is this script. */
export const ownChildren = () => pids().filter((pid) => {
  try {
    return parentOf(pid) === process.pid;
  } catch {
    return false;
  }
});

/** Debian's Chromium as a player, with the id of its browser process (for its memory). */
export async function launchChromium(extraArgs = []) {
  const before = new Set(ownChildren());
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required",
      "--allow-loopback-in-peer-connection", ...extraArgs],
    timeout: 30000,
  });
  browser.pid = ownChildren().find((pid) => !before.has(pid)) ?? 0;
  return browser;
}

/** A process and all its descendants. */
export function processTree(pid) {
  const parents = new Map();
  for (const p of pids()) {
    try {
      parents.set(p, parentOf(p));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) for (const [c, p] of parents) if (p === all[i]) all.push(c);
  return all;
}

/** What a process of the tree is: the root, or the web engine's process type (zygote, renderer, gpu-process, utility). */
function kindOf(pid, root) {
  if (pid === root) return "host";
  try {
    // The web engine rewrites its processes' titles: the switches may sit in one string.
    const type = /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8"))?.[1];
    if (type !== "utility") return type ?? "other";
    const sub = /--utility-sub-type=[\w]+\.mojom\.(\w+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8"))?.[1];
    return sub ? `utility ${sub}` : "utility";
  } catch {
    return "other";
  }
}

/** PSS and its anonymous part (MiB) of a process tree: in all, per kind, and per process. */
export function treeMemory(root) {
  const byKind = {}, processes = [];
  let total = 0, anon = 0;
  for (const p of processTree(root)) {
    let rollup;
    try {
      rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    } catch {
      continue; // gone
    }
    const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
    const pssAnon = Number(/^Pss_Anon:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
    processes.push({ pid: p, kind: kindOf(p, root), pss, anon: pssAnon });
    const kind = (byKind[processes.at(-1).kind] ??= { pss: 0, anon: 0, processes: 0 });
    kind.pss += pss;
    kind.anon += pssAnon;
    kind.processes++;
    total += pss;
    anon += pssAnon;
  }
  return { total, anon, byKind, processes };
}
