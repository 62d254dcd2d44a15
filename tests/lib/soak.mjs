// Soak: the real host and a Chromium player talk in one room for a long time, chat through the
// chat field every 3 s each way, and the Chromium player's media signalling is cut every 4 minutes
// (QV_SOAK_DROP_EVERY_S).
// Both players speak a steady tone. Prints what was sent, shown, lost and duplicated each way, for
// every drop each direction's time to sound with what each hop did meanwhile, chat latency and the
// memory of both process trees, as bench rows (see scripts/bench).
// Usage (inside dbus-run-session): node soak.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port>
// Settings: QV_SOAK_MINUTES (20), QV_SOAK_DROP_EVERY_S (240), QV_SOAK_CHAT_EVERY_MS (3000),
// QV_SOAK_MEMORY_EVERY_S (300); QV_SOAK_CAPTURE=1 captures loopback's UDP headers (tcpdump, in the
// soak's own network namespace) and prints per drop every RTP flow's longest gap;
// QV_SOAK_FIRST=chromium puts a second Chromium player in the host's place (for a machine where the
// host cannot run).
import { remotePeak } from "../e2e/remotePeak.mjs";
import { dropMediaSignal, installMediaDrop } from "../e2e/mediaDrop.mjs";
import { longestStall, peerChanges, peerCounts, watchPeers } from "./peer_watch.mjs";
import { attachHost, children, LOOPBACK_MEDIA_FLAGS, loadAverage, makeHome, sleep, startDesktop, startHost, tempRoot, until } from "./host_harness.mjs";
import { joinRoom, launchChromium, serveWeb, signIn, startService, treeMemory } from "./host_room.mjs";
import { writeToneWav } from "./tone.mjs";
import { readPcap, rtpGaps } from "./pcap.mjs";
import { join } from "node:path";
import { execFileSync, spawn } from "node:child_process";

const [exe, webDist, serviceDir, servicePortArg, mediaPortArg] = process.argv.slice(2);
if (!exe || !webDist || !serviceDir || !servicePortArg || !mediaPortArg) {
  console.error("usage: soak.mjs <executable> <web-dist> <service-dir> <service-port> <media-port>");
  process.exit(2);
}
const setting = (name, fallback, min) => {
  const v = Number(process.env[name] ?? fallback);
  if (!Number.isFinite(v) || v < min) {
    console.error(`${name} must be a number of at least ${min}`);
    process.exit(2);
  }
  return v;
};
const MINUTES = setting("QV_SOAK_MINUTES", 20, 0.5);
const DROP_EVERY_MS = setting("QV_SOAK_DROP_EVERY_S", 240, 10) * 1000;
const CHAT_EVERY_MS = setting("QV_SOAK_CHAT_EVERY_MS", 3000, 200);
const MEMORY_EVERY_MS = setting("QV_SOAK_MEMORY_EVERY_S", 300, 10) * 1000;
const SERVICE = `http://127.0.0.1:${servicePortArg}`;
const DEBUG_PORT = Number(process.env.QV_SOAK_DEBUG_PORT ?? 63222);
const PROXY_PORT = DEBUG_PORT + 1;
const WEB_PORT = DEBUG_PORT + 2;
const RECOVERY_LIMIT_MS = 30_000;
// Each look at a player's playback; the players speak a steady tone, so a short look still hears
// it and times its return closely.
const LOOK_MS = 250;

const root = tempRoot("qv-soak-");
// Loopback's UDP headers from before anyone joins, when asked for: where packets stop on the wire.
let capture = null;
if (process.env.QV_SOAK_CAPTURE === "1") {
  capture = spawn("tcpdump", ["-i", "lo", "-n", "-U", "-s", "128", "-w", "-", "udp"], { stdio: ["ignore", "pipe", "pipe"], detached: true });
  children.push(capture);
  capture.chunks = [];
  capture.stdout.on("data", (d) => capture.chunks.push(d));
  let err = "";
  capture.stderr.on("data", (d) => (err += d));
  await until("the packet capture", () => err.includes("listening"), 10000, 50);
}
const { env: homeEnv } = makeHome(root);
const tone = join(root, "tone.wav");
writeToneWav(tone, 660);
const toneFlag = `--use-file-for-fake-audio-capture=${tone}`;
const { env } = await startDesktop({
  homeEnv,
  debugPort: DEBUG_PORT,
  chromiumFlags: `${LOOPBACK_MEDIA_FLAGS} ${toneFlag}`,
});

const service = await startService(serviceDir, servicePortArg, mediaPortArg, homeEnv);
// The built web UI over plain HTTP for the Chromium player.
const webServer = await serveWeb(webDist, WEB_PORT);

// ---- the two players -------------------------------------------------------------------------
/** Records when each chat text first shows in the page and how many rows it ever had at once. */
const watchChat = () => {
  const seen = (window.__qvChatSeen = {});
  setInterval(() => {
    const counts = {};
    for (const m of document.querySelectorAll(".chat-message")) {
      const text = m.querySelector(".chat-text")?.textContent ?? "";
      counts[text] = (counts[text] ?? 0) + 1;
      seen[text] ??= { at: Date.now(), own: m.classList.contains("own"), most: 0 };
    }
    for (const [text, n] of Object.entries(counts)) seen[text].most = Math.max(seen[text].most, n);
  }, 50);
};

const firstIsHost = (process.env.QV_SOAK_FIRST ?? "host") !== "chromium";
let hostProcess = null, host = null, firstBrowser = null;
if (firstIsHost) {
  hostProcess = startHost(exe, env);
  host = await attachHost(DEBUG_PORT, PROXY_PORT);
} else {
  firstBrowser = await launchChromium([toneFlag]);
}
const chromiumBrowser = await launchChromium([toneFlag]);
const players = {
  host: { name: firstIsHost ? "HostS" : "FirstS", page: host?.page ?? null, console: [] },
  chromium: { name: "ChromeS", page: null, console: [] },
};
const firstLabel = firstIsHost ? "host" : "first chromium";
const setupConsole = [];
host?.page.on("console", (m) => setupConsole.push(`[${firstLabel}] ${m.text()}`));
try {
  if (!firstIsHost) {
    players.host.page = await (await firstBrowser.newContext()).newPage();
    await players.host.page.addInitScript(`(${watchChat})()`);
    await players.host.page.addInitScript(`(${watchPeers})()`);
    await players.host.page.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
  }
  const a = players.host.page;
  await signIn(a, players.host.name);
  if (firstIsHost) await a.evaluate(watchChat);
  // Before the room is joined, so the media client's connections are watched.
  if (firstIsHost) await a.evaluate(watchPeers);
  const b = await (await chromiumBrowser.newContext()).newPage();
  players.chromium.page = b;
  await installMediaDrop(b);
  await b.addInitScript(`(${watchChat})()`);
  await b.addInitScript(`(${watchPeers})()`);
  await b.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
  await joinRoom(a, players.host.name, b, players.chromium.name);
  for (const p of Object.values(players)) p.page.on("console", (m) => p.console.push({ at: Date.now(), text: m.text() }));
} catch (e) {
  console.error(`setup failed: ${e.stack ?? e}\n--- page console ---\n${setupConsole.slice(-60).join("\n")}\n--- host log ---\n${hostProcess?.log().slice(-4000) ?? "-"}\n--- service log ---\n${service.log().slice(-4000)}`);
  await chromiumBrowser.close().catch(() => {});
  process.exit(1);
}

/** Which program owns each local UDP port now (the namespace holds only the soak's own). */
const udpOwners = () => {
  const owners = new Map();
  try {
    for (const line of execFileSync("ss", ["-uanpH"], { encoding: "utf8" }).split("\n")) {
      const port = /:(\d+)\s+\S+:\S+\s*users:\(\("([^"]+)"/.exec(line);
      if (port) owners.set(Number(port[1]), port[2]);
    }
  } catch { /* no ss: ports stay unnamed */ }
  return owners;
};

// ---- memory of a process tree ----------------------------------------------------------------
const pss = treeMemory;
/** The machine's load, printed beside each figure: the soak shares the machine. */
const load = () => `load ${loadAverage()}`;
const memory = [];
const sampleMemory = (minute) => {
  const h = pss(hostProcess?.pid ?? firstBrowser.pid), c = pss(chromiumBrowser.pid);
  memory.push({ minute, host: h, chromium: c });
  console.log(`[soak] minute ${minute.toFixed(1)}: PSS ${firstLabel} ${h.total.toFixed(1)} MiB (anon ${h.anon.toFixed(1)}), chromium ${c.total.toFixed(1)} MiB (anon ${c.anon.toFixed(1)}), ${load()}`);
};

// ---- the probe, before any drop ----------------------------------------------------------------
const WAYS = [
  { name: `chromium→${firstLabel}`, speaker: "chromium", listener: "host" },
  { name: `${firstLabel}→chromium`, speaker: "host", listener: "chromium" },
];
const BASELINE_LOOKS = 20;
const peaksNow = () => Promise.all(WAYS.map((w) => remotePeak(players[w.listener].page, LOOK_MS).catch(() => 0)));
// A silent look after a drop means something only if every look hears while nothing is wrong.
await until("voice both ways", async () => (await peaksNow()).every((p) => p > 0.02), 30_000, 0).catch(() => null);
const baseline = Object.fromEntries(WAYS.map((w) => [w.name, 0]));
for (let i = 0; i < BASELINE_LOOKS; i++) {
  (await peaksNow()).forEach((p, k) => p > 0.02 && baseline[WAYS[k].name]++);
}
const baselineOk = Object.values(baseline).every((n) => n === BASELINE_LOOKS);
console.log(`[soak] before any drop, looks of ${LOOK_MS} ms that heard: ${WAYS.map((w) => `${w.name} ${baseline[w.name]} of ${BASELINE_LOOKS}`).join(", ")}`);

// ---- the run ---------------------------------------------------------------------------------
const start = Date.now();
const end = start + MINUTES * 60_000;
const sent = { host: [], chromium: [] }; // { text, at } in the order typed
const recoveries = [];
let stopped = false;

/** One sender: a new message every tick; a message still in the field (not sent) is sent again. */
async function chatLoop(side) {
  const page = players[side].page;
  const input = page.getByPlaceholder("Написать сообщение...");
  let n = 0;
  while (!stopped && Date.now() < end) {
    const tick = Date.now();
    try {
      const left = await input.inputValue({ timeout: 2000 });
      if (left === "") {
        const text = `${side === "host" ? "H" : "C"}-${++n}`;
        await input.fill(text, { timeout: 2000 });
        sent[side].push({ text, at: Date.now() });
      }
      await input.press("Enter", { timeout: 2000 });
    } catch (e) {
      console.log(`[soak] ${side} could not type: ${String(e.message).split("\n")[0]}`);
    }
    await sleep(Math.max(0, CHAT_EVERY_MS - (Date.now() - tick)));
  }
}

/**
 * Drops the Chromium player's media signalling and measures, each way, until a player hears the
 * other again; beside it what each hop did: packets sent by the speaker's page, packets received
 * by the listener's page, and the media client's and the peer connections' state changes.
 */
async function dropLoop() {
  let next = start + DROP_EVERY_MS;
  while (!stopped && next < end) {
    while (Date.now() < next && !stopped) await sleep(250);
    if (stopped) return;
    const at = Date.now();
    const closed = await dropMediaSignal(players.chromium.page).catch(() => 0);
    // A way has its sound back at the end of its first loud look after its last silent one; the
    // looks go on until the media client is back and a little longer, as a late silence counts too.
    const heard = {}; // way name -> ms after the drop, undefined while silent
    const silentLooks = {};
    const counts = { host: [], chromium: [] }; // { at, sent, received }
    const back = () => players.chromium.console.find((l) => l.at >= at && /connection state changed: \w*[rR]econnecting -> connected/.test(l.text));
    const watching = () => WAYS.some((w) => heard[w.name] === undefined) || !back() || Date.now() < back().at + 1500;
    while (Date.now() - at < RECOVERY_LIMIT_MS && watching()) {
      const sample = async (side) => {
        const c = await peerCounts(players[side].page);
        if (c) counts[side].push({ at: Date.now(), ...c });
      };
      await Promise.all([sample("host"), sample("chromium")]);
      const peaks = await Promise.all(WAYS.map((w) => remotePeak(players[w.listener].page, LOOK_MS).catch(() => 0)));
      WAYS.forEach((w, i) => {
        if (peaks[i] <= 0.02) {
          heard[w.name] = undefined;
          silentLooks[w.name] = (silentLooks[w.name] ?? 0) + 1;
        } else heard[w.name] ??= Date.now() - at;
      });
    }
    const recovered = WAYS.every((w) => heard[w.name] !== undefined) ? Math.max(...WAYS.map((w) => heard[w.name])) : null;
    const connected = back() ? back().at - at : null;
    const minute = (at - start) / 60_000;
    recoveries.push({ minute, closed, ms: recovered, connected, heard, at, upTo: Date.now() });
    const wayText = WAYS.map((w) => `${w.name} ${heard[w.name] === undefined ? `silent at ${RECOVERY_LIMIT_MS} ms` : `after ${heard[w.name]} ms`} (${silentLooks[w.name] ?? 0} silent looks)`).join(", ");
    console.log(`[soak] drop at minute ${minute.toFixed(1)} (${closed} socket): ${recovered === null ? `no voice both ways within ${RECOVERY_LIMIT_MS} ms` : `voice both ways after ${recovered} ms`} (${wayText}), media client ${connected === null ? "never reported connected again" : `connected again after ${connected} ms`}, ${load()}`);
    const upTo = Date.now();
    for (const side of ["chromium", "host"]) {
      const label = side === "host" ? firstLabel : "chromium";
      const states = players[side].console.filter((l) => l.at >= at && l.at <= upTo && /connection state changed/.test(l.text)).map((l) => `${l.text.replace(/^.*connection state changed: /, "").replace(/\s*\{.*$/, "")} +${l.at - at}`);
      const peers = (await peerChanges(players[side].page, at)).filter((l) => l.at <= upTo).map((l) => `${l.pc} ${l.what} +${l.at - at}`);
      console.log(`[soak]   ${label} media client: ${states.join(", ") || "no state change"}; peer connections: ${peers.join(", ") || "no state change"}`);
    }
    for (const w of WAYS) {
      // Audio runs at 50 packets a second: fewer than 10 a second is a stall.
      const stall = (side, key) => {
        const st = longestStall(counts[side].map((c) => ({ at: c.at, n: c[key] })), at, 10);
        return st ? `stalled from +${st.from} to +${st.to} ms` : counts[side].length < 2 ? "not sampled" : "rising throughout";
      };
      console.log(`[soak]   ${w.name}: packets sent by the speaker ${stall(w.speaker, "sent")}, received by the listener ${stall(w.listener, "received")}, heard ${heard[w.name] === undefined ? "never" : `+${heard[w.name]}`}`);
    }
    next += DROP_EVERY_MS;
  }
}

async function memoryLoop() {
  sampleMemory(0);
  let next = start + MEMORY_EVERY_MS;
  while (!stopped && Date.now() < end) {
    while (Date.now() < Math.min(next, end) && !stopped) await sleep(250);
    if (Date.now() >= next) sampleMemory((Date.now() - start) / 60_000);
    next += MEMORY_EVERY_MS;
  }
}

process.on("SIGINT", () => (stopped = true));
process.on("SIGTERM", () => (stopped = true));
console.log(`[soak] ${MINUTES} min, chat every ${CHAT_EVERY_MS} ms each way, media drop every ${DROP_EVERY_MS / 1000} s`);
await Promise.all([chatLoop("host"), chatLoop("chromium"), dropLoop(), memoryLoop()]);
await sleep(5000); // the last messages on their way
sampleMemory((Date.now() - start) / 60_000);

// ---- the wire --------------------------------------------------------------------------------
if (capture) {
  const owners = udpOwners();
  const name = (port) => (owners.get(port) === "node" ? "media server" : owners.get(port) ?? `port ${port}`);
  capture.kill("SIGINT");
  await Promise.race([new Promise((r) => capture.on("exit", r)), sleep(3000)]);
  const packets = readPcap(Buffer.concat(capture.chunks));
  console.log(`[soak] capture: ${packets.length} UDP packets; UDP ports: ${[...owners].map(([p, o]) => `${p} ${o}`).join(", ")}`);
  for (const r of recoveries) {
    const flows = rtpGaps(packets, r.at - 1000, r.upTo).filter((f) => f.packets > 10);
    const text = flows.map((f) => `${name(f.sport)}→${name(f.dport)} ${f.packets} packets, longest gap ${Math.round(f.gap.to - f.gap.from)} ms at +${Math.round(f.gap.from - r.at)}`);
    console.log(`[soak] drop at minute ${r.minute.toFixed(1)}, RTP on the wire from 1 s before: ${text.join("; ") || "none"}`);
  }
}

// ---- figures ---------------------------------------------------------------------------------
const seen = {
  host: (await players.host.page.evaluate(() => window.__qvChatSeen).catch(() => null)) ?? {},
  chromium: (await players.chromium.page.evaluate(() => window.__qvChatSeen).catch(() => null)) ?? {},
};
const quantile = (xs, q) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
};
const row = (figure, unit, values) => {
  const v = values.filter((x) => Number.isFinite(x));
  const fmt = (x) => (Number.isFinite(x) ? (Number.isInteger(x) ? String(x) : x.toFixed(1)) : "-");
  console.log(["ROW", figure, unit, v.length, fmt(Math.min(...v)), fmt(quantile(v, 0.5)), fmt(Math.max(...v)), "-"].join("\t"));
};
let lostTotal = 0, dupTotal = 0;
for (const [from, to] of [["host", "chromium"], ["chromium", "host"]]) {
  const arrived = (m) => seen[to][m.text] && !seen[to][m.text].own;
  const lost = sent[from].filter((m) => !arrived(m));
  const duplicated = sent[from].filter((m) => arrived(m) && seen[to][m.text].most > 1);
  const latencies = sent[from].filter(arrived).map((m) => seen[to][m.text].at - m.at);
  const notOwn = sent[from].filter((m) => !seen[from][m.text]?.own);
  lostTotal += lost.length;
  dupTotal += duplicated.length;
  const label = (side) => (side === "host" ? firstLabel : "chromium");
  const way = `${label(from)}→${label(to)}`;
  console.log(`[soak] ${way}: sent ${sent[from].length}, shown ${sent[from].length - lost.length}, lost ${lost.length}${lost.length ? ` (${lost.map((m) => m.text).join(", ")})` : ""}, duplicated ${duplicated.length}${duplicated.length ? ` (${duplicated.map((m) => m.text).join(", ")})` : ""}, not shown as own ${notOwn.length}`);
  console.log(`[soak] ${way}: chat latency p50 ${quantile(latencies, 0.5)} ms, p95 ${quantile(latencies, 0.95)} ms`);
  row(`chat ${way} sent`, "messages", [sent[from].length]);
  row(`chat ${way} shown`, "messages", [sent[from].length - lost.length]);
  row(`chat ${way} lost`, "messages", [lost.length]);
  row(`chat ${way} duplicated`, "messages", [duplicated.length]);
  row(`chat ${way} latency`, "ms", latencies);
  row(`chat ${way} latency p95`, "ms", [quantile(latencies, 0.95)]);
}
row("recovery after a media drop: voice both ways", "ms", recoveries.map((r) => r.ms ?? NaN));
for (const way of [`chromium→${firstLabel}`, `${firstLabel}→chromium`]) {
  row(`recovery after a media drop: voice ${way}`, "ms", recoveries.map((r) => r.heard[way] ?? NaN));
}
row("recovery after a media drop: media client connected", "ms", recoveries.map((r) => r.connected ?? NaN));
row("media drops not recovered", "drops", [recoveries.filter((r) => r.ms === null).length]);
const leaves = Object.values(players).flatMap((p) => p.console.filter((l) => /\[VoiceRoom\] Participant(Connected|Disconnected)|Disconnected, reason/.test(l.text)).map((l) => `${p.name}: ${l.text}`));
row("leave or join seen", "events", [leaves.length]);
for (const l of leaves) console.log(`[soak] ${l}`);
for (const [who, key] of [[firstLabel, "host"], ["chromium", "chromium"]]) {
  row(`PSS ${who} tree`, "MiB", memory.map((m) => m[key].total));
  row(`PSS ${who} tree anonymous`, "MiB", memory.map((m) => m[key].anon));
}
const from5 = memory.find((m) => m.minute >= 5) ?? memory[0];
const last = memory[memory.length - 1];
const growth = (100 * (last.host.total - from5.host.total)) / from5.host.total;
row(`${firstLabel} PSS growth from minute ${Math.round(from5.minute)}`, "%", [growth]);
console.log(`[soak] ${firstLabel} PSS from minute ${from5.minute.toFixed(1)} to ${last.minute.toFixed(1)}: ${growth.toFixed(1)} %`);

await chromiumBrowser.close().catch(() => {});
webServer.close();
if (host) {
  await host.page.evaluate(() => { window.__VORN_HOST__?.invoke("plugin:process|exit", { code: 0 }); }).catch(() => {});
  await Promise.race([hostProcess.exited, sleep(10000)]);
  await host.browser.close().catch(() => {});
  host.proxy.close();
}
await firstBrowser?.close().catch(() => {});
service.kill("SIGTERM");
await Promise.race([new Promise((r) => service.on("exit", r)), sleep(6000)]);
// The goal is the three figures alone; a probe that missed looks with nothing wrong is told apart,
// since a silent look it makes after a drop would lengthen that drop's recovery.
const ok = lostTotal === 0 && dupTotal === 0 && recoveries.every((r) => r.ms !== null && r.ms <= 5000) && leaves.length === 0 && growth <= 5;
if (!baselineOk) console.log("[soak] the probe missed looks before any drop (see above): a silent look after a drop may be the probe's");
console.log(ok ? "[soak] goal met: nothing lost or duplicated, every recovery within 5 s, host growth from minute 5 at most 5 %" : "[soak] goal missed (see above)");
process.exit(0);
