// Cold starts of the real host under Xvfb against a bare web view (one tiny page over a custom
// scheme of the same kind), alternating, each with a fresh home: spawn to the first frame drawn
// (the splash; the bare page's text) and, for the host, spawn to the sign-in screen. Both are read
// from the screen by the same poller, with no debugging connection. Prints bench rows.
// Usage (inside dbus-run-session): node bench_startup.mjs <quillmora-vorn> <qv_bare_view> <qv_x_first_frame> [RUNS]
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { children, endGroup, loadAverage, makeHome, quantile, sleep, startDesktop, tempRoot } from "./host_harness.mjs";

const [exe, bare, poller, runsArg] = process.argv.slice(2);
if (!exe || !bare || !poller) {
  console.error("usage: bench_startup.mjs <quillmora-vorn> <qv_bare_view> <qv_x_first_frame> [RUNS]");
  process.exit(2);
}
const RUNS = Number(runsArg ?? 10);
// The setup dialog's accent (its "Сохранить" button): the sign-in screen is on view.
const SIGN_IN_LOOK = ["446cf2", "900"];
const load = loadAverage;

const root = tempRoot("qv-bench-startup-");
const base = makeHome(`${root}/base`);
const { env: baseEnv } = await startDesktop({ homeEnv: base.env, debugPort: 0 });
delete baseEnv.QTWEBENGINE_REMOTE_DEBUGGING;

/** One cold start with a fresh home: the times (ms after spawn) the poller saw, or null. */
async function coldStart(program, windowName, look, run) {
  const { env: homeEnv } = makeHome(`${root}/${run}-${windowName.replaceAll(" ", "")}`);
  const env = { ...baseEnv, ...homeEnv };
  const watch = spawn(poller, [windowName, "60000", ...look], { env, stdio: ["ignore", "pipe", "inherit"], detached: true });
  children.push(watch);
  const seen = {};
  createInterface({ input: watch.stdout }).on("line", (l) => {
    const [what, at] = l.split(" ");
    seen[what] = Number(at);
  });
  const watched = new Promise((r) => watch.on("exit", r));
  await sleep(50); // the poller is on the display
  const t0 = Date.now();
  const p = spawn(program, [], { env, stdio: "ignore", detached: true });
  children.push(p);
  const code = await watched;
  endGroup(p);
  await new Promise((r) => (p.exitCode !== null || p.signalCode !== null ? r() : p.on("exit", r)));
  if (code !== 0) console.log(`[startup] ${windowName} run ${run}: not seen within 60 s`);
  return { drawn: seen.drawn ? seen.drawn - t0 : NaN, look: seen.look ? seen.look - t0 : NaN };
}

const host = [], yard = [];
for (let run = 0; run < RUNS; run++) {
  // Alternating who goes first spreads the machine's moods over both.
  const order = run % 2 ? ["bare", "host"] : ["host", "bare"];
  for (const who of order) {
    if (who === "host") host.push(await coldStart(exe, "Quillmora Vorn", SIGN_IN_LOOK, run));
    else yard.push(await coldStart(bare, "qv-bare-view", [], run));
  }
  const h = host.at(-1), y = yard.at(-1);
  console.log(`[startup] run ${run + 1}: host splash ${h.drawn} ms, sign-in ${h.look} ms; bare page ${y.drawn} ms; load ${load()}`);
}

const stats = (values) => {
  const v = values.filter(Number.isFinite);
  return v.length ? { n: v.length, min: Math.min(...v), median: quantile(v, 0.5), max: Math.max(...v) } : null;
};
const row = (figure, unit, values, yardstick = "-") => {
  const s = stats(values);
  if (s) console.log(["ROW", figure, unit, s.n, s.min, s.median, s.max, yardstick].join("\t"));
};
const bareDrawn = stats(yard.map((r) => r.drawn));
const yardText = bareDrawn ? `bare web view ${bareDrawn.median} ms (${bareDrawn.min}-${bareDrawn.max})` : "-";
row("start-up: spawn to splash drawn", "ms", host.map((r) => r.drawn), yardText);
row("start-up: spawn to sign-in screen", "ms", host.map((r) => r.look));
row("start-up: bare web view, spawn to page drawn", "ms", yard.map((r) => r.drawn));
const hostDrawn = stats(host.map((r) => r.drawn));
if (hostDrawn && bareDrawn) row("start-up: splash drawn / bare page drawn", "x", [Number((hostDrawn.median / bareDrawn.median).toFixed(2))]);
console.log(`[startup] load average ${load()}`);
process.exit(0);
