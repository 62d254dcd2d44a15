// Memory of the real host's process tree (PSS and its anonymous part, from smaps_rollup) per kind
// of process: on the sign-in screen, in a connected room with a Chromium player, and after 100
// microphone toggles there, beside the same room left idle for as long; each state also once more
// after a forced garbage collection in the pages; the toggles' growth also net of the idle room's
// own growth per minute. Prints bench rows (see scripts/bench); only the host's tree is counted.
// Usage (inside dbus-run-session): node bench_memory.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port>
// QV_BENCH_TOGGLES sets the number of toggles (100).
import {
  benchRow as row, LOOPBACK_MEDIA_FLAGS, loadAverage, makeHome, pageDriver, quantile, sleep, startDesktop, startHost, tempRoot,
} from "./host_harness.mjs";
import { joinRoom, launchChromium, serveWeb, setupDialog, signIn, startService, treeMemory } from "./host_room.mjs";

const [exe, webDist, serviceDir, servicePort, mediaPort] = process.argv.slice(2);
if (!exe || !webDist || !serviceDir || !servicePort || !mediaPort) {
  console.error("usage: bench_memory.mjs <executable> <web-dist> <service-dir> <service-port> <media-port>");
  process.exit(2);
}
const TOGGLES = Number(process.env.QV_BENCH_TOGGLES ?? 100);
const SAMPLES = 5;
const TOGGLE_SPACING_MS = 250;
const DEBUG_PORT = Number(process.env.QV_BENCH_DEBUG_PORT ?? 63232);
const WEB_PORT = DEBUG_PORT + 2;
const load = loadAverage;

const root = tempRoot("qv-bench-memory-");
const { env: homeEnv } = makeHome(root);
const { env } = await startDesktop({
  homeEnv,
  debugPort: DEBUG_PORT,
  chromiumFlags: LOOPBACK_MEDIA_FLAGS,
});
const service = await startService(serviceDir, servicePort, mediaPort, homeEnv);
const webServer = await serveWeb(webDist, WEB_PORT);

const hostProcess = startHost(exe, env);
const states = [];
/** SAMPLES samples a second apart, after the tree has had settleMs to settle. */
async function measure(state, settleMs) {
  await sample(state, settleMs);
  // Garbage the page's collector has not reached yet is memory too, so the figures above stand as
  // sampled; these tell it apart from what the tree holds on to.
  await drive(collectGarbage);
  await sample(`${state}, after a forced collection`, 2000);
}
async function sample(state, settleMs) {
  await sleep(settleMs);
  const samples = [];
  let at = 0; // when the median sample was taken
  for (let i = 0; i < SAMPLES; i++) {
    if (i) await sleep(1000);
    samples.push(treeMemory(hostProcess.pid));
    if (i === Math.floor(SAMPLES / 2)) at = Date.now();
  }
  states.push({ state, samples, at });
  const last = samples.at(-1);
  const kinds = Object.entries(last.byKind).map(([k, v]) => `${k}${v.processes > 1 ? ` x${v.processes}` : ""} ${v.pss.toFixed(1)} (anon ${v.anon.toFixed(1)})`);
  console.log(`[memory] ${state}: PSS ${last.total.toFixed(1)} MiB (anon ${last.anon.toFixed(1)}): ${kinds.join(", ")}; load ${load()}`);
  const each = last.processes.map((p) => `${p.kind} ${p.pid} ${p.pss.toFixed(1)}/${p.anon.toFixed(1)}`);
  console.log(`[memory] ${state}: per process (PSS/anon MiB): ${each.join(", ")}`);
}

// The debugging connection is only there while the bench drives the page.
const drive = pageDriver(DEBUG_PORT, DEBUG_PORT + 10);

/** A full garbage collection in every page of the host (the main page and the overlay). */
async function collectGarbage(page) {
  for (const p of page.context().pages()) {
    const cdp = await p.context().newCDPSession(p);
    try {
      await cdp.send("HeapProfiler.collectGarbage");
    } finally {
      await cdp.detach().catch(() => {});
    }
  }
}

let chromiumBrowser = null;
try {
  await drive((a) => setupDialog(a).waitFor({ state: "visible", timeout: 30000 }));
  await measure("sign-in screen", 3000);

  chromiumBrowser = await launchChromium();
  const b = await (await chromiumBrowser.newContext()).newPage();
  await b.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
  await drive(async (a) => {
    await signIn(a, "HostM");
    await joinRoom(a, "HostM", b, "ChromeM");
  });
  await measure("connected room", 5000);

  // The room alone for as long as the toggles take, so what the room grows by itself is known;
  // through a debugging connection of its own as the toggles are, whose agents cost memory too.
  await drive((a) => a.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), TOGGLE_SPACING_MS * TOGGLES));
  await measure("connected room, idle", 5000);
  // Clicked in the page, each toggle once the button shows the last one's state and its tone has
  // played out: a round trip over the debugging connection per click would be most of the time.
  const started = Date.now();
  const done = await drive((a) => a.evaluate(async ([n, spacing]) => {
    const button = () => document.querySelector(".voice-btn.mute");
    const until = async (test) => {
      for (let t = 0; t < 250 && !test(); t++) await new Promise((r) => setTimeout(r, 20));
      return test();
    };
    let i = 0;
    for (; i < n; i++) {
      const before = button()?.className;
      button()?.click();
      if (!(await until(() => button() && button().className !== before))) break;
      await new Promise((r) => setTimeout(r, spacing));
    }
    return i;
  }, [TOGGLES, TOGGLE_SPACING_MS]));
  console.log(`[memory] ${done} of ${TOGGLES} toggles in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await measure(`after ${TOGGLES} toggles`, 5000);
} catch (e) {
  console.error(`memory bench failed: ${e.stack ?? e}\n--- host log ---\n${hostProcess.log().slice(-4000)}\n--- service log ---\n${service.log().slice(-3000)}`);
}

// ---- rows -------------------------------------------------------------------------------------
for (const { state, samples } of states) {
  const KINDS = [...new Set(samples.flatMap((s) => Object.keys(s.byKind)))].sort();
  row(`PSS ${state}: host tree`, "MiB", samples.map((s) => s.total));
  row(`PSS ${state}: host tree anonymous`, "MiB", samples.map((s) => s.anon));
  for (const kind of KINDS) {
    if (!samples.some((s) => s.byKind[kind])) continue;
    const n = Math.max(...samples.map((s) => s.byKind[kind]?.processes ?? 0));
    const name = `${kind}${n > 1 ? ` (${n})` : ""}`;
    row(`PSS ${state}: ${name}`, "MiB", samples.map((s) => s.byKind[kind]?.pss ?? 0));
    row(`PSS ${state}: ${name} anonymous`, "MiB", samples.map((s) => s.byKind[kind]?.anon ?? 0));
  }
}
for (const [suffix, label] of [["", ""], [", after a forced collection", ", after a forced collection"]]) {
  const room = states.find((s) => s.state === `connected room${suffix}`);
  const idle = states.find((s) => s.state === `connected room, idle${suffix}`);
  const toggled = states.find((s) => s.state === `after ${TOGGLES} toggles${suffix}`);
  if (!room || !idle || !toggled) continue;
  const idleMinutes = (idle.at - room.at) / 60000, toggleMinutes = (toggled.at - idle.at) / 60000;
  // Against the idle room: file-backed PSS moves with whatever else maps the same libraries.
  for (const [what, key] of [["PSS", "total"], ["anonymous", "anon"]]) {
    const median = (s) => quantile(s.samples.map((x) => x[key]), 0.5);
    const idleGrowth = median(idle) - median(room);
    const toggleGrowth = median(toggled) - median(idle);
    row(`${what} growth over ${TOGGLES} toggles${label}`, "MiB", [toggleGrowth], `idle room for as long: ${idleGrowth.toFixed(1)} MiB`);
    // The room grows by itself (the web engine's sending, see the rtc-growth part): what the
    // toggles add is the growth beyond the idle room's own over as long.
    row(`${what} growth of the idle connected room per minute${label}`, "MiB/min", [idleGrowth / idleMinutes],
      `over ${(idleMinutes * 60).toFixed(0)} s`);
    row(`${what} growth over ${TOGGLES} toggles beyond the idle room's own${label}`, "MiB",
      [toggleGrowth - (idleGrowth / idleMinutes) * toggleMinutes], `toggles took ${(toggleMinutes * 60).toFixed(0)} s`);
  }
}
console.log(`[memory] load average ${load()}`);

await chromiumBrowser?.close().catch(() => {});
webServer.close();
await drive((a) => a.evaluate(() => { window.__VORN_HOST__?.invoke("plugin:process|exit", { code: 0 }); })).catch(() => {});
await Promise.race([hostProcess.exited, sleep(10000)]);
process.exit(0);
