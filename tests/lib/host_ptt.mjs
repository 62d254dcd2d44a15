// Push-to-talk and global shortcuts in the real host under Xvfb: keys and buttons injected through
// XTest while another X window has the focus reach the page as "ptt-press" and "ptt-release" (a
// registered shortcut as "global-shortcut" events), and the focused window still gets every key.
// With --bench N it instead prints the delay from an injected press to the page's handler over N
// presses (rows for scripts/bench).
// Usage (inside dbus-run-session): node host_ptt.mjs <quillmora-vorn> <x_key_window> <x_inject> [--bench N]
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  attachHost, checker, focusedKeyWindow, hostEnv, invokeIn, lineProcess, makeHome, sleep, startHost, startTray, startXvfb,
  tempRoot, unlockKeyring, until, x11,
} from "./host_harness.mjs";

const [exe, keyWindowExe, injectExe, flag, count] = process.argv.slice(2);
if (!exe || !keyWindowExe || !injectExe) {
  console.error("usage: host_ptt.mjs <executable> <x_key_window> <x_inject> [--bench N]");
  process.exit(2);
}
const bench = flag === "--bench" ? Number(count ?? 200) : 0;
const DEBUG_PORT = Number(process.env.QV_HOST_DEBUG_PORT ?? 61232);

const root = tempRoot("qv-ptt-");
const { env: homeEnv } = makeHome(root);
const display = await startXvfb();
const env = hostEnv({ display, homeEnv, debugPort: DEBUG_PORT });
await startTray(env);
unlockKeyring(env);
const { xdo } = x11(env, "com.quillmora.vorn");
const host = startHost(exe, env);
const { browser, page, proxy } = await attachHost(DEBUG_PORT, DEBUG_PORT + 1);

// The page's own handler for the two events, stamped on the wall clock.
await page.evaluate(() => {
  window.__pttSeen = [];
  window.__VORN_HOST__.onEvent((name) => {
    if (name === "ptt-press" || name === "ptt-release") window.__pttSeen.push([name, performance.timeOrigin + performance.now()]);
  });
});
// The page's high-resolution clock against the wall clock the helpers print: Date.now() counts
// whole milliseconds, so the mean over many samples (plus half a millisecond) gives the offset.
const pageClockOffset = await page.evaluate(() => {
  let sum = 0;
  const n = 20000;
  for (let i = 0; i < n; i++) sum += Date.now() - (performance.timeOrigin + performance.now());
  return sum / n + 0.5;
});
const seen = () => page.evaluate(() => window.__pttSeen.map(([n]) => n));
const seenCount = () => page.evaluate(() => window.__pttSeen.length);
const waitSeen = (n, what) => until(what, async () => (await seenCount()) >= n, 5000, 5);

// Another program's window takes the focus; the host's window is not focused from here on.
const { keyWindow, windowId, got: windowGot } = await focusedKeyWindow(keyWindowExe, env, xdo);
const inject = lineProcess(injectExe, env);
let answers = 0;
const send = async (cmd) => {
  inject.send(cmd);
  const a = await inject.next(answers++);
  assert.match(a, /^\d+$/, `${cmd}: ${a}`);
  return Number(a) / 1000; // ms
};
const start = async (key) => assert.deepEqual(await invokeIn(page, "start_ptt_listener", { key }), { ok: true, value: "PTT listener started" });

const { check, failures } = checker();

// The listener thread opens its own display connection after the first start returns: press and
// release until the page hears a press, then clear what this warm-up left behind.
await start("F8");
await until("the listener to hear the first press", async () => {
  await send("down F8");
  await sleep(100);
  await send("up F8");
  await sleep(50);
  return (await seen()).includes("ptt-press");
}, 10000, 0);
await sleep(100);
await page.evaluate(() => (window.__pttSeen.length = 0));
keyWindow.lines.splice(0);

if (bench) {
  await start("F8");
  const delays = [];
  const windowDelays = [];
  for (let i = 0; i < bench; i++) {
    const base = await seenCount();
    const sentAt = await send("down F8");
    await waitSeen(base + 1, "ptt-press");
    const pageAt = await page.evaluate((n) => window.__pttSeen[n][1], base);
    delays.push(pageAt + pageClockOffset - sentAt);
    await until("the key in the focused window", () => keyWindow.lines.filter((l) => l.startsWith("press F8")).length > i, 5000, 2);
    const line = keyWindow.lines.filter((l) => l.startsWith("press F8"))[i];
    windowDelays.push(Number(line.split(" ")[2]) / 1000 - sentAt);
    await send("up F8");
    await waitSeen(base + 2, "ptt-release");
  }
  const pct = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.ceil((p / 100) * v.length) - 1)];
  const f = (x) => x.toFixed(2);
  const yard = `focused window gets the key: p50 ${f(pct(windowDelays, 50))} ms`;
  const sorted = [...delays].sort((a, b) => a - b);
  console.log(`ROW\tinjected press to page ptt-press\tms\t${bench}\t${f(sorted[0])}\t${f(pct(delays, 50))}\t${f(sorted.at(-1))}\t${yard}`);
  // The focused window's own tail tells the X server's and the machine's share from ours.
  for (const p of [95, 99]) {
    const v = f(pct(delays, p));
    console.log(`ROW\tinjected press to page ptt-press, p${p}\tms\t${bench}\t${v}\t${v}\t${v}\tfocused window p${p} ${f(pct(windowDelays, p))} ms`);
  }
} else {
  await check("a press and release while another window has the focus reach the page, and the window gets the key", async () => {
    await start("F8");
    await send("down F8");
    await waitSeen(1, "ptt-press");
    await send("up F8");
    await waitSeen(2, "ptt-release");
    await sleep(200);
    assert.deepEqual(await seen(), ["ptt-press", "ptt-release"]);
    await until("the keys in the focused window", () => windowGot().length >= 2, 5000);
    assert.deepEqual(windowGot(), ["press F8", "release F8"]);
    assert.equal(xdo("getwindowfocus").stdout.trim(), windowId);
  });

  await check("Ctrl+F8 ends when Control is let go first; keypad Enter counts as Enter; Mouse4 is the back button", async () => {
    const before = windowGot().length;
    await start("Ctrl+F8");
    await send("down Control_L");
    await send("down F8");
    await waitSeen(3, "ptt-press of Ctrl+F8");
    await send("up Control_L");
    await waitSeen(4, "ptt-release from the modifier");
    await send("up F8");
    await start("Enter");
    await send("down KP_Enter");
    await send("up KP_Enter");
    await waitSeen(6, "keypad Enter");
    await start("Mouse4");
    await send("bdown 8");
    await send("bup 8");
    await waitSeen(8, "the back button");
    await sleep(200);
    assert.deepEqual((await seen()).slice(2), ["ptt-press", "ptt-release", "ptt-press", "ptt-release", "ptt-press", "ptt-release"]);
    await until("the keys in the focused window", () => windowGot().length >= before + 6, 5000);
    assert.deepEqual(windowGot().slice(before), ["press Control_L", "press F8", "release Control_L", "release F8", "press KP_Enter", "release KP_Enter"]);
    const log = host.log();
    assert.match(log, /\[PTT\] Combo PRESSED! \(modifiers: ctrl=true, shift=false, alt=false\)/);
    assert.match(log, /\[PTT\] Required modifier released, releasing PTT/);
    assert.match(log, /\[PTT\] Listener already running, just updated combo/);
  });

  await check("after stop_ptt_listener presses send nothing, and a refused key is answered with its error", async () => {
    assert.deepEqual(await invokeIn(page, "stop_ptt_listener", {}), { ok: true, value: "PTT listener stopped" });
    await send("down F8");
    await send("up F8");
    await sleep(300);
    assert.equal(await seenCount(), 8);
    assert.deepEqual(await invokeIn(page, "start_ptt_listener", { key: "Ctrl+" }), { ok: false, value: "Failed to parse key combo: Ctrl+" });
  });

  await check("a registered global shortcut pressed while another window has the focus arrives as events, and the window still gets the keys", async () => {
    await page.evaluate(() => {
      window.__shortcuts = [];
      window.__VORN_HOST__.onEvent((name, payload) => name === "global-shortcut" && window.__shortcuts.push(payload));
    });
    // The button presses above may have activated the host's window, which lies under the pointer.
    xdo("windowfocus", windowId);
    await until("the key window to have the focus again", () => xdo("getwindowfocus").stdout.trim() === windowId, 5000);
    const shortcuts = () => page.evaluate(() => window.__shortcuts);
    const call = (cmd, args) => invokeIn(page, `plugin:global-shortcut|${cmd}`, args);
    assert.deepEqual(await call("register", { shortcuts: ["Ctrl+Shift+F9"] }), { ok: true, value: null });
    assert.deepEqual(await call("is_registered", { shortcut: "Ctrl+Shift+F9" }), { ok: true, value: true });
    const before = windowGot().length;
    const press = async (...keys) => {
      for (const k of keys) await send(k);
    };
    // Exact modifiers; then Shift let go before F9 still ends it; F9 alone and Ctrl+F9 are other keys.
    await press("down Control_L", "down Shift_L", "down F9", "up F9", "up Shift_L", "up Control_L");
    await press("down Control_L", "down Shift_L", "down F9", "up Shift_L", "up F9", "up Control_L");
    await press("down F9", "up F9", "down Control_L", "down F9", "up F9", "up Control_L");
    const pr = { shortcut: "Ctrl+Shift+F9", state: "Pressed" };
    const rel = { shortcut: "Ctrl+Shift+F9", state: "Released" };
    await until("the shortcut's events", async () => (await shortcuts()).length >= 4, 5000);
    await sleep(200);
    assert.deepEqual(await shortcuts(), [pr, rel, pr, rel]);
    await until("the keys in the focused window", () => windowGot().length >= before + 18, 5000);
    const sent = ["press Control_L", "press Shift_L", "press F9", "release F9", "release Shift_L", "release Control_L",
      "press Control_L", "press Shift_L", "press F9", "release Shift_L", "release F9", "release Control_L",
      "press F9", "release F9", "press Control_L", "press F9", "release F9", "release Control_L"];
    assert.deepEqual(windowGot().slice(before), sent);
    assert.equal(xdo("getwindowfocus").stdout.trim(), windowId);

    assert.deepEqual(await call("unregister", { shortcuts: ["Ctrl+Shift+F9"] }), { ok: true, value: null });
    assert.deepEqual(await call("is_registered", { shortcut: "Ctrl+Shift+F9" }), { ok: true, value: false });
    await press("down Control_L", "down Shift_L", "down F9", "up F9", "up Shift_L", "up Control_L");
    await until("the keys in the focused window", () => windowGot().length >= before + 24, 5000);
    await sleep(200);
    assert.equal((await shortcuts()).length, 4);
  });

  await check("with a German layout the saved key Z is the key that types z, not the one at the US Z", async () => {
    // X keycodes of the positions of the US Y and Z (evdev), whatever the layout types there.
    const usY = 29, usZ = 52;
    const layout = (name) => assert.equal(spawnSync("setxkbmap", ["-layout", name], { env, timeout: 5000 }).status, 0);
    await start("Z");
    const us = await seenCount();
    await send(`kdown ${usZ}`);
    await send(`kup ${usZ}`);
    await waitSeen(us + 2, "Z on the US layout");
    layout("de");
    try {
      const base = await seenCount();
      // The listener builds its table again once the new mapping reaches it.
      await until("a press on the key that types z", async () => {
        await send(`kdown ${usY}`);
        await send(`kup ${usY}`);
        await sleep(50);
        return (await seenCount()) >= base + 2;
      }, 10000, 0);
      const after = (await seen()).slice(base);
      assert.ok(after.length >= 2 && after.every((n, i) => n === (i % 2 ? "ptt-release" : "ptt-press")), String(after));
      const count = await seenCount();
      await send(`kdown ${usZ}`);
      await send(`kup ${usZ}`);
      await sleep(300);
      assert.equal(await seenCount(), count, "the key that types y opened the microphone");
    } finally {
      layout("us");
    }
  });
}

await browser.close().catch(() => {});
proxy.close();
keyWindow.p.stdin.end();
inject.p.stdin.end();
host.kill("SIGTERM");
await Promise.race([host.exited, sleep(5000)]);
if (failures()) console.log(`--- host log ---\n${host.log()}`);
if (!bench) console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
