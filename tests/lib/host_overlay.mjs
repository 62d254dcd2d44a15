// The mute overlay in the real host under Xvfb with a compositor: where it shows, what it looks
// like, that clicks pass through it, when it hides, and that its page reaches no plugin command.
// Usage (inside dbus-run-session): node host_overlay.mjs <quillmora-vorn> <x_pixels>
// QV_OVERLAY_SHOTS=DIR keeps screenshots of the red and the green badge there.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import {
  attachHost, checker, children, exitOf, hostEnv, invokeIn, makeHome, sleep, startHost, startXvfb, tempRoot, unlockKeyring,
  until,
} from "./host_harness.mjs";

const [exe, xPixels] = process.argv.slice(2);
if (!exe || !xPixels) {
  console.error("usage: host_overlay.mjs <executable> <x_pixels>");
  process.exit(2);
}
const DEBUG_PORT = Number(process.env.QV_HOST_DEBUG_PORT ?? 61242);
const SCREEN = { w: 1600, h: 1000 };
const BADGE = { x: 20, y: 20, size: 56 };
const centre = BADGE.x + BADGE.size / 2; // 48: the badge is centred in its square, on both axes
// What lies below the overlay during the test: a bright square of the main page.
const BELOW = [48, 96, 240];

const root = tempRoot("qv-overlay-");
const { env: homeEnv } = makeHome(root);
// A URL handler that takes its time (the host waits up to 10 s for it), recording each start.
const bin = join(root, "bin");
const handlerStarts = join(root, "handler-starts.txt");
mkdirSync(bin);
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\necho "$1" >> '${handlerStarts}'\nsleep 6\n`);
chmodSync(join(bin, "xdg-open"), 0o755);
const display = await startXvfb();
const env = hostEnv({ display, homeEnv: { ...homeEnv, PATH: `${bin}:${process.env.PATH}` }, debugPort: DEBUG_PORT });
// Transparent windows need a compositor; without one their clear pixels are black.
const compositor = spawn("xcompmgr", [], { env, stdio: "ignore" });
children.push(compositor);
await sleep(300);
assert.equal(compositor.exitCode, null, "xcompmgr did not start");

// The web UI asks the login-token store at start; give it this test's own unlocked keyring.
unlockKeyring(env);
const host = startHost(exe, env);
const { browser, page, proxy } = await attachHost(DEBUG_PORT, DEBUG_PORT + 1);
const { check, failures } = checker();
const call = (cmd, args) => invokeIn(page, cmd, args);

const run = (cmd, args) => spawnSync(cmd, args, { env, encoding: "utf8", timeout: 5000 });
/** Top-level windows with their absolute geometry and map state. */
function topLevels() {
  const out = run("xwininfo", ["-root", "-children"]).stdout;
  return [...out.matchAll(/^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$/gm)].map((m) => ({
    id: m[1], w: Number(m[2]), h: Number(m[3]), x: Number(m[6]), y: Number(m[7]),
  }));
}
const sameWindow = (a, b) => Number(a) === Number(b);
const viewable = (id) => /Map State: IsViewable/.test(run("xwininfo", ["-id", id]).stdout);
const mainId = () =>
  run("xdotool", ["search", "--onlyvisible", "--name", "^Quillmora Vorn$"]).stdout.trim().split("\n").filter(Boolean)[0];

const AREA = 160; // the screen's top-left square, where the overlay and the bright square below it sit
/** What the screen shows in the top-left square now; pixel(x, y) gives [r, g, b]. */
function grab() {
  const r = spawnSync(xPixels, ["0", "0", String(AREA), String(AREA)], { env, timeout: 5000, maxBuffer: 1 << 20 });
  assert.equal(r.status, 0, String(r.stderr));
  assert.equal(r.stdout.length, AREA * AREA * 3);
  return { pixel: (x, y) => [...r.stdout.subarray((y * AREA + x) * 3, (y * AREA + x) * 3 + 3)] };
}
/** A screenshot of the whole screen, kept when QV_OVERLAY_SHOTS names a folder. */
function screenshot(name) {
  if (!process.env.QV_OVERLAY_SHOTS) return;
  mkdirSync(process.env.QV_OVERLAY_SHOTS, { recursive: true });
  const r = spawnSync("import", ["-window", "root", join(process.env.QV_OVERLAY_SHOTS, `overlay-${name}.png`)], { env, timeout: 10000 });
  assert.equal(r.status, 0, String(r.stderr));
}
const near = (a, b, tol = 8) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

const overlayPage = await until(
  "the overlay page",
  () => browser.contexts()[0].pages().find((p) => p.url() === "app://localhost/overlay.html"),
  20000,
);

// The main window at the screen's corner, with a bright square under the overlay that records clicks.
const main = mainId();
assert.ok(main, "no main window");
assert.equal(run("xdotool", ["windowmove", main, "0", "0"]).status, 0);
await until("main at the corner", () => topLevels().some((w) => sameWindow(w.id, main) && w.x === 0 && w.y === 0), 5000)
  .catch((e) => { throw new Error(`${e.message}: ${main} in ${JSON.stringify(topLevels())}`); });
await page.evaluate((rgb) => {
  const probe = document.createElement("div");
  probe.id = "qv-below";
  probe.style.cssText = `position:fixed;left:0;top:0;width:160px;height:160px;z-index:2147483647;background:rgb(${rgb})`;
  window.__clicks = [];
  probe.addEventListener("mousedown", (e) => window.__clicks.push([e.clientX, e.clientY]));
  document.body.appendChild(probe);
}, BELOW.join(","));

let overlay;
await check("the overlay window exists hidden at start-up, 56 x 56 at (20, 20)", async () => {
  overlay = await until("the overlay window", () => topLevels().find((w) => w.w === BADGE.size && w.h === BADGE.size), 5000);
  assert.deepEqual([overlay.x, overlay.y], [BADGE.x, BADGE.y]);
  assert.equal(viewable(overlay.id), false);
});

await check("its page reaches no plugin command; the app's own commands answer it", async () => {
  const inOverlay = (cmd, args) => invokeIn(overlayPage, cmd, args);
  assert.equal(await overlayPage.evaluate(() => window.__VORN_HOST__.label), "mute-overlay");
  for (const key of ["plugin:app|version", "plugin:event|listen", "plugin:fs|read_dir", "plugin:secure-store|get"]) {
    assert.deepEqual(await inOverlay(key, { event: "x", path: "$TEMP", key: "k" }), {
      ok: false,
      value: `Command ${key} not allowed by ACL`,
    });
  }
  assert.deepEqual(await inOverlay("get_minimize_to_tray"), { ok: true, value: true });
});

const baseline = grab();
const ringAt = () => grab().pixel(centre, centre - 25); // just outside the 48 px circle
const isRed = (p) => p[0] > 150 && p[1] < 110 && p[2] < 140;
const isGreen = (p) => p[1] > 100 && p[0] < 110;
const classes = () =>
  overlayPage.evaluate(() => [document.getElementById("status").className, document.getElementById("container").className]);

await check("a call shows the red badge above the window below; clicks pass through it", async () => {
  assert.ok(near(baseline.pixel(centre, centre - 25), BELOW), "the square below was not in place");
  const t0 = Date.now();
  assert.deepEqual(await call("show_mute_overlay", { muted: true }), { ok: true, value: null });
  await until("the overlay shown", () => viewable(overlay.id), 1000, 20);
  const g = topLevels().find((w) => sameWindow(w.id, overlay.id));
  assert.deepEqual([g.x, g.y, g.w, g.h], [BADGE.x, BADGE.y, BADGE.size, BADGE.size]);
  assert.notEqual(run("xdotool", ["getwindowfocus"]).stdout.trim(), String(Number(overlay.id)));
  await until("the red ring", () => isRed(ringAt()), 1200, 20);
  const s = grab();
  assert.ok(Date.now() - t0 < 1500, "the badge came too late to look at");
  assert.deepEqual(await classes(), ["mic-status muted", "overlay-container visible"]);
  // The corners of the square show what lies below; inside the circle, off the icon, the dark face.
  for (const [x, y] of [[BADGE.x + 1, BADGE.y + 1], [BADGE.x + 54, BADGE.y + 1], [BADGE.x + 1, BADGE.y + 54], [BADGE.x + 54, BADGE.y + 54]]) {
    assert.ok(near(s.pixel(x, y), BELOW), `corner (${x}, ${y}) is ${s.pixel(x, y)}, below is ${BELOW}`);
  }
  const face = s.pixel(centre + 15, centre);
  assert.ok(face.every((v, i) => v <= BELOW[i] * 0.4 + 4), `face ${face}`);
  // A click on the badge itself lands in the page below.
  const spot = [centre + 15, centre];
  assert.ok(viewable(overlay.id), "hidden before the click");
  assert.equal(run("xdotool", ["mousemove", String(spot[0]), String(spot[1]), "click", "1"]).status, 0);
  await until("the click below", () => page.evaluate(() => window.__clicks.length > 0), 2000, 20);
  assert.deepEqual(await page.evaluate(() => window.__clicks), [spot]);
  assert.equal(run("xdotool", ["mousemove", "800", "900"]).status, 0);
  // Kept above other windows, and out of the taskbar.
  const state = run("xprop", ["-id", overlay.id, "_NET_WM_STATE"]).stdout;
  for (const hint of ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"]) assert.ok(state.includes(hint), state);
  await until("the overlay hidden", () => !viewable(overlay.id), 4000, 20);
});

await check("a second call within 1.5 s turns it green and moves the hide to 1.5 s after it", async () => {
  // A busy machine may delay the second call past the first one's hide; then it tries again.
  let t1;
  for (let attempt = 0; attempt < 3 && !t1; attempt++) {
    const t0 = Date.now();
    assert.deepEqual(await call("show_mute_overlay", { muted: true }), { ok: true, value: null });
    await sleep(600);
    const sent = Date.now();
    assert.deepEqual(await call("show_mute_overlay", { muted: false }), { ok: true, value: null });
    if (Date.now() - t0 < 1300) t1 = sent;
    else await until("the overlay hidden", () => !viewable(overlay.id), 4000, 20);
  }
  assert.ok(t1, "the machine was too slow to make two calls within 1.3 s");
  await until("the green ring", () => isGreen(ringAt()), 1200, 20);
  assert.deepEqual(await classes(), ["mic-status unmuted", "overlay-container visible"]);
  // The first call's hide would have come 1.02 s after the second call.
  await sleep(Math.max(0, t1 + 1300 - Date.now()));
  assert.equal(viewable(overlay.id), true, "hidden before 1.5 s after the last call");
  await until("the overlay hidden", () => !viewable(overlay.id), 3000, 20);
  const after = Date.now() - t1;
  assert.ok(after >= 1500 && after < 3000, `hidden ${after} ms after the last call`);
  assert.deepEqual(await classes(), ["mic-status unmuted", "overlay-container"]);
  assert.ok(near(grab().pixel(centre, centre - 25), BELOW), "the badge is still drawn");
});

await check("two slow URL handlers hold the runtime's workers; a toggle still draws the badge at once", async () => {
  const started = () => (existsSync(handlerStarts) ? readFileSync(handlerStarts, "utf8").split("\n").filter(Boolean).length : 0);
  const opens = [call("open_url", { url: "https://example.invalid/a" }), call("open_url", { url: "https://example.invalid/b" })];
  await until("both handlers running", () => started() >= 2, 5000, 20);
  const t0 = Date.now();
  const shown = call("show_mute_overlay", { muted: true });
  await until("the red ring", () => isRed(ringAt()), 10000, 20);
  const took = Date.now() - t0;
  console.log(`    toggle to badge drawn beside two slow URL handlers: ${took} ms`);
  // The handlers run for 6 s: a badge that waited for a worker comes after them.
  assert.ok(took < 3000, `the badge came ${took} ms after the toggle`);
  assert.deepEqual(await shown, { ok: true, value: null });
  for (const r of await Promise.all(opens)) assert.equal(r.ok, true, JSON.stringify(r));
  await until("the overlay hidden", () => !viewable(overlay.id), 4000, 20);
});

await check("the badges as a player sees them over the main window", async () => {
  // Over the main window's own page now, without the bright square.
  await page.evaluate(() => document.getElementById("qv-below").remove());
  for (const muted of [true, false]) {
    assert.deepEqual(await call("show_mute_overlay", { muted }), { ok: true, value: null });
    await until(muted ? "the red ring" : "the green ring", () => (muted ? isRed : isGreen)(ringAt()), 1200, 20);
    screenshot(muted ? "muted" : "unmuted");
  }
});

await browser.close().catch(() => {});
proxy.close();
host.kill("SIGTERM");
await exitOf(host, 15000, "ending the host").catch((e) => console.log(`note: ${e.message}`));
if (failures()) console.log(`--- host log ---\n${host.log()}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
