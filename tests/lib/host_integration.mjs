// Starts the real host under Xvfb, attaches Playwright over CDP and checks the host from its page.
// Usage (inside dbus-run-session): node host_integration.mjs <quillmora-vorn> <wm_close> <x_hold_grab>
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, chmodSync, readFileSync, existsSync, writeFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import {
  attachHost, checker, children, exitOf, hostEnv, invokeIn, isMainPage, makeHome, sleep, startHost as spawnHost,
  startProxy, startTray, startXvfb, tempRoot, unlockKeyring, until, x11,
} from "./host_harness.mjs";

const [exe, wmClose, holdGrab] = process.argv.slice(2);
if (!exe || !wmClose || !holdGrab) {
  console.error("usage: host_integration.mjs <executable> <wm_close> <x_hold_grab>");
  process.exit(2);
}
const DEBUG_PORT = Number(process.env.QV_HOST_DEBUG_PORT ?? 61222);
const PROXY_PORT = DEBUG_PORT + 1;
const BEACON_PORT = DEBUG_PORT + 2;
const IDENTIFIER = process.env.QV_APP_IDENTIFIER ?? "com.quillmora.vorn";

const root = tempRoot("qv-host-");
const { home, temp, env: homeEnv } = makeHome(root);
mkdirSync(join(temp, "leftover-updater-x"), { recursive: true });
// The system's URL handler, replaced by one that records what it was given.
const bin = join(root, "bin");
const opened = join(root, "opened.txt");
mkdirSync(bin);
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n---\\n' "$#:$1" >> '${opened}'\n`);
chmodSync(join(bin, "xdg-open"), 0o755);
const openedUrls = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n---\n").filter(Boolean) : []);

const display = await startXvfb();
const env = hostEnv({
  display,
  homeEnv: { ...homeEnv, PATH: `${bin}:${process.env.PATH}` },
  debugPort: DEBUG_PORT,
});
await startTray(env);
const { xdo, visibleWindows, geometry, trayIconId, clickWindow, quitFromTray, describeScreen } = x11(env, IDENTIFIER);
// An unlocked Secret Service for the login-token store (inside this test's own D-Bus session).
unlockKeyring(env);

const startHost = (extraEnv = {}) => spawnHost(exe, { ...env, ...extraEnv });
const host = startHost();
const { browser, page, proxy } = await attachHost(DEBUG_PORT, PROXY_PORT);

// Beacons of an unloading page land here.
const beacons = [];
const beaconServer = http.createServer((req, res) => {
  let body = "";
  req.on("data", (d) => (body += d));
  req.on("end", () => {
    beacons.push({ url: req.url, body });
    res.writeHead(204, { "access-control-allow-origin": "*" });
    res.end();
  });
});
await new Promise((r) => beaconServer.listen(BEACON_PORT, "127.0.0.1", r));

const { check, failures } = checker();

const call = (cmd, args) => invokeIn(page, cmd, args);

await check("the page is served from the executable over app://", async () => {
  assert.equal(await page.evaluate(() => location.origin), "app://localhost");
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  assert.equal(await page.evaluate(() => window.__VORN_HOST__.label), "main");
  // Unknown paths fall back to the index page.
  const xhr = await page.evaluate(() => new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.open("GET", "/rooms/abc");
    r.onload = () => resolve({ status: r.status, type: r.getResponseHeader("content-type"), html: r.responseText.includes("<html") });
    r.onerror = () => resolve({ status: -1 });
    r.send();
  }));
  assert.deepEqual(xhr, { status: 200, type: "text/html", html: true });
});

await check("main opens at 900 x 650, centred, dark-framed, titled Quillmora Vorn", async () => {
  const id = mainWindowId(true);
  assert.ok(id);
  const prop = spawnSync("xprop", ["-id", id, "_GTK_THEME_VARIANT"], { env, encoding: "utf8", timeout: 5000 });
  assert.match(prop.stdout, /_GTK_THEME_VARIANT\(UTF8_STRING\) = "dark"/);
  const g = geometry(id);
  assert.deepEqual([g.w, g.h], [900, 650]);
  assert.ok(Math.abs(g.x + g.w / 2 - 800) <= 2 && Math.abs(g.y + g.h / 2 - 500) <= 2, JSON.stringify(g));
});

await check("get_hardware_id gives 16 lower-case hex digits", async () => {
  const r = await call("get_hardware_id", {});
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.match(r.value, /^[0-9a-f]{16}$/);
});

await check("refused plugin calls carry the exact text", async () => {
  assert.deepEqual(await call("plugin:window|set_title", { title: "x" }), {
    ok: false,
    value: "Command plugin:window|set_title not allowed by ACL",
  });
  assert.deepEqual(await call("plugin:window|destroy", {}), {
    ok: false,
    value: "Command plugin:window|destroy not allowed by ACL",
  });
  assert.deepEqual(await call("plugin:fs|read_dir", { path: "/etc" }), { ok: false, value: "forbidden path: /etc" });
  assert.deepEqual(await call("plugin:fs|read_dir", { path: "$TEMP/../../etc" }), {
    ok: false,
    value: "forbidden path: $TEMP/../../etc",
  });
});

await check("granted plugin calls answer", async () => {
  assert.deepEqual(await call("plugin:app|version"), { ok: true, value: "0.3.20-vorn" });
  const dir = await call("plugin:fs|read_dir", { path: "$TEMP" });
  assert.equal(dir.ok, true, JSON.stringify(dir));
  assert.ok(dir.value.some((e) => e.name === "leftover-updater-x" && e.isDirectory), JSON.stringify(dir.value));
  assert.deepEqual(await call("plugin:fs|remove", { path: "$TEMP/leftover-updater-x", options: { recursive: true } }), {
    ok: true,
    value: null,
  });
  assert.equal(existsSync(join(temp, "leftover-updater-x")), false);
  const hn = await call("plugin:os|hostname");
  assert.equal(hn.ok && typeof hn.value === "string" && hn.value.length > 0, true);
  // No update endpoint answers in this run: the check fails with the remembered cause.
  const up = await call("plugin:updater|check");
  assert.equal(up.ok, false, JSON.stringify(up));
  assert.equal(typeof up.value, "string");
  assert.ok(up.value.length > 0);
});

await check("URLs reach the system handler whole, from open_url and from taken-over links", async () => {
  const odd = "https://example.com/a b?x=\"1\"&y=%20$HOME;rm -rf x";
  assert.deepEqual(await call("open_url", { url: odd }), { ok: true, value: null });
  await until("the handler for open_url", () => openedUrls().length === 1, 5000);
  assert.deepEqual(openedUrls(), [`1:${odd}`]);
  await page.evaluate(() => {
    for (const [id, href, target] of [["blank", "https://example.com/new", "_blank"], ["same", "https://example.com/same", ""], ["ftp", "ftp://example.com/f", "_blank"]]) {
      const a = document.createElement("a");
      a.id = `qv-link-${id}`;
      a.href = href;
      a.target = target;
      a.textContent = id;
      a.style.cssText = "position:fixed;left:10px;z-index:99999;display:block;width:80px;height:20px;top:" + (40 + 30 * ["blank", "same", "ftp"].indexOf(id)) + "px";
      // A plain click on the same-window link must not navigate the app away during the test.
      if (id !== "blank") a.addEventListener("click", (e) => { if (!e.ctrlKey && !e.shiftKey) e.preventDefault(); });
      document.body.appendChild(a);
    }
  });
  await page.click("#qv-link-blank");
  await page.click("#qv-link-same");                       // handled by the page: left alone
  await page.click("#qv-link-same", { modifiers: ["Shift"] });
  await page.click("#qv-link-ftp");                        // not one of the four schemes
  await until("the taken-over links", () => openedUrls().length >= 3, 5000);
  await sleep(300);
  assert.deepEqual(openedUrls().slice(1), ["1:https://example.com/new", "1:https://example.com/same"]);
  assert.ok(page.url().startsWith("app://localhost/index.html"), page.url());
  await page.evaluate(() => document.querySelectorAll("[id^=qv-link-]").forEach((a) => a.remove()));
});

await check("events reach the page", async () => {
  const got = await page.evaluate(() => new Promise((resolve) => {
    window.__VORN_HOST__.onEvent((name, payload) => { if (name === "probe") resolve(payload); });
    window.__VORN_HOST__.invoke("plugin:event|emit", { event: "probe", payload: { n: 7 } });
    setTimeout(() => resolve("no event"), 3000);
  }));
  assert.deepEqual(got, { n: 7 });
});

await check("the dispatcher's names and argument rules", async () => {
  assert.deepEqual(await call("Open_url", { url: "x" }), { ok: false, value: "Command Open_url not found" });
  assert.deepEqual(await call("open_url ", { url: "x" }), { ok: false, value: "Command open_url  not found" });
  assert.deepEqual(await call("stop_ptt_listener", { x: 1 }), { ok: true, value: "PTT listener stopped" });
  const noKey = await call("start_ptt_listener", {});
  assert.equal(noKey.ok, false);
  assert.match(noKey.value, /`key`.*`start_ptt_listener`/);
  const overlay = await call("show_mute_overlay", { muted: true });
  assert.deepEqual(overlay, { ok: true, value: null });
  const badOverlay = await call("show_mute_overlay", {});
  assert.equal(badOverlay.ok, false);
  assert.match(badOverlay.value, /`muted`/);
});

const settingsFile = join(home, "data", IDENTIFIER, "settings.conf");
await check("get_minimize_to_tray follows set_minimize_to_tray; bad arguments change nothing", async () => {
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: true });
  assert.deepEqual(await call("set_minimize_to_tray", { enabled: false }), { ok: true, value: `OK: saved to ${settingsFile}` });
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: false });
  assert.equal(readFileSync(settingsFile, "utf8"), "false");
  for (const bad of ["true", 1, null]) {
    const r = await call("set_minimize_to_tray", { enabled: bad });
    assert.equal(r.ok, false);
    assert.match(r.value, /`enabled`.*`set_minimize_to_tray`/);
  }
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: false });
  assert.equal(readFileSync(settingsFile, "utf8"), "false");
  assert.deepEqual(await call("set_minimize_to_tray", { enabled: true }), { ok: true, value: `OK: saved to ${settingsFile}` });
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: true });
});

function mainWindowId(onlyVisible) {
  const args = ["search", ...(onlyVisible ? ["--onlyvisible"] : []), "--name", "^Quillmora Vorn$"];
  const r = spawnSync("xdotool", args, { env, encoding: "utf8", timeout: 5000 });
  return r.stdout.trim().split("\n").filter(Boolean)[0] ?? null;
}
function closeMain() {
  const id = mainWindowId(false);
  assert.ok(id, "no main window found");
  const r = spawnSync(wmClose, [id], { env, timeout: 5000 });
  assert.equal(r.status, 0, String(r.stderr));
}

await check("closing main with minimize to tray on hides it; a second launch exits 0 and shows it", async () => {
  assert.ok(mainWindowId(true), "main is not visible at the start");
  closeMain();
  // The window's mapped state is the truth here; the page keeps running while hidden.
  await until("main hidden", () => !mainWindowId(true) && mainWindowId(false), 10000);
  assert.equal(host.exitCode, null, "closing with minimize to tray on ended the process");
  const second = startHost({ QTWEBENGINE_REMOTE_DEBUGGING: "" });
  const r = await exitOf(second, 20000, "second launch");
  assert.deepEqual(r, { code: 0, signal: null }, second.log());
  await until("main shown again", () => mainWindowId(true), 10000);
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: true });
});

await check("a global shortcut registered by the page arrives as events", async () => {
  const reg = await call("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Shift+K"] });
  assert.deepEqual(reg, { ok: true, value: null });
  // The listener is in place before the key goes down (a busy machine can take longer than the
  // key to run the page's script).
  await page.evaluate(() => {
    window.__shortcutEvents = [];
    window.__VORN_HOST__.onEvent((name, payload) => name === "global-shortcut" && window.__shortcutEvents.push(payload));
  });
  const events = () => page.evaluate(() => window.__shortcutEvents);
  // The first synthetic key on a fresh server only brings the keyboard mapping; warm it up.
  xdo("key", "shift");
  await sleep(300);
  xdo("key", "ctrl+shift+k");
  await until("the press and the release", async () => (await events()).length >= 2, 5000).catch(() => {});
  await sleep(200);  // time for an event too many to show up
  assert.deepEqual(await events(), [
    { shortcut: "Ctrl+Shift+K", state: "Pressed" },
    { shortcut: "Ctrl+Shift+K", state: "Released" },
  ]);
  const bad = await call("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Nope"] });
  assert.deepEqual(bad, { ok: false, value: "invalid shortcut: Ctrl+Nope" });
  assert.deepEqual(await call("plugin:global-shortcut|unregister", { shortcuts: ["Ctrl+Shift+K"] }), { ok: true, value: null });
});

await check("a shortcut another program holds is refused as an error, and none of the call stays", async () => {
  const holder = spawn(holdGrab, ["j"], { env, stdio: ["pipe", "pipe", "ignore"], detached: true });
  children.push(holder);
  let said = "";
  holder.stdout.on("data", (d) => (said += d));
  await until("the other program's grab", () => said.includes("ready"), 5000);
  const r = await call("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Shift+L", "Ctrl+Shift+J"] });
  assert.deepEqual(r, { ok: false, value: "failed to register shortcut Ctrl+Shift+J: it is taken by another program" });
  assert.deepEqual(await call("plugin:global-shortcut|is_registered", { shortcut: "Ctrl+Shift+L" }), { ok: true, value: false });
  holder.stdin.end();
  await Promise.race([new Promise((res) => holder.on("exit", res)), sleep(3000)]);
  assert.deepEqual(await call("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Shift+J"] }), { ok: true, value: null });
  assert.deepEqual(await call("plugin:global-shortcut|unregister", { shortcuts: ["Ctrl+Shift+J"] }), { ok: true, value: null });
});

await check("the login-token store keeps a value for the main window", async () => {
  const set = await call("plugin:secure-store|set", { key: "login-token", value: "tok-123" });
  assert.deepEqual(set, { ok: true, value: null });
  assert.deepEqual(await call("plugin:secure-store|get", { key: "login-token" }), { ok: true, value: "tok-123" });
  assert.deepEqual(await call("plugin:secure-store|delete", { key: "login-token" }), { ok: true, value: null });
  assert.deepEqual(await call("plugin:secure-store|get", { key: "login-token" }), { ok: true, value: null });
});

await check("a left click on the tray icon shows and focuses the hidden main window", async () => {
  closeMain();
  await until("main hidden", () => !mainWindowId(true), 10000);
  const screen = (e) => {
    throw new Error(`${e.message}; ${describeScreen()}`);
  };
  const icon = await until("the tray icon", () => trayIconId(), 10000).catch(screen);
  const before = new Set(visibleWindows());
  clickWindow(icon, 1);
  await until("main shown by the tray", () => mainWindowId(true), 10000).catch(screen);
  // The menu opens on the left press too, as on a right one.
  const menu = await until("the tray menu on a left click", () => visibleWindows().find((w) => !before.has(w) && w !== mainWindowId(true)), 5000);
  xdo("key", "Escape");
  await until("the menu closed", () => !visibleWindows().includes(menu), 5000);
});

await check("closing main with minimize to tray off sends the page's beacons and ends with 0", async () => {
  assert.deepEqual(await call("set_minimize_to_tray", { enabled: false }), { ok: true, value: `OK: saved to ${settingsFile}` });
  await page.evaluate((port) => {
    window.addEventListener("pagehide", () => navigator.sendBeacon(`http://127.0.0.1:${port}/signout`, "bye"));
  }, BEACON_PORT);
  closeMain();
  const r = await exitOf(host, 15000, "closing main");
  assert.deepEqual(r, { code: 0, signal: null }, host.log());
  await until("the sign-out beacon", () => beacons.some((b) => b.url === "/signout" && b.body === "bye"), 3000);
});

await browser.close().catch(() => {});

await check("process restart starts the program again in place; the tray menu's item quits with 0", async () => {
  const port = DEBUG_PORT + 20;
  const third = startHost({ QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` });
  const browserId = async () => (await (await fetch(`http://127.0.0.1:${port}/json/version`)).json()).webSocketDebuggerUrl;
  const firstId = await until("the third host's endpoint", browserId, 30000, 200);
  const p3 = startProxy(port, port + 1);
  const proxy3 = await p3;
  try {
    const b = await chromium.connectOverCDP(`http://127.0.0.1:${port + 1}`, { timeout: 20000 });
    const pg = await until("its main page", () => b.contexts()[0].pages().find(isMainPage), 20000);
    await until("its host bridge", () => pg.evaluate(() => typeof window.__VORN_HOST__?.invoke === "function"), 15000);
    // The page may go before the evaluation reports back.
    await pg.evaluate(() => { window.__VORN_HOST__.invoke("plugin:process|restart"); }).catch(() => {});
    // The same process (same pid) comes back with a new browser endpoint.
    await until("the restarted endpoint", async () => { const id = await browserId(); return id && id !== firstId; }, 30000, 200);
    assert.equal(third.exitCode, null, third.log());
    await b.close().catch(() => {});
  } finally {
    proxy3.close();
  }
  await quitFromTray();
  const r = await exitOf(third, 15000, "Выход");
  assert.deepEqual(r, { code: 0, signal: null }, third.log());
});
proxy.close();
beaconServer.close();
await check("without an unlocked Secret Service the token store fails with a clear error", async () => {
  // A D-Bus session of its own where the Secret Service is activated on demand but stays locked.
  const port = DEBUG_PORT + 10;
  const ownRuntime = join(root, "run-locked");
  mkdirSync(ownRuntime, { recursive: true });
  chmodSync(ownRuntime, 0o700);
  // Our own bus, so every daemon of this phase is a child we end ourselves.
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"], detached: true });
  children.push(bus);
  let address = "";
  bus.stdout.on("data", (d) => (address += d));
  await until("the private bus", () => address.includes("\n"), 5000);
  // A home without keyrings: storing needs a new keyring, which nobody can unlock here.
  const lockedEnv = {
    ...env,
    HOME: join(root, "home-locked"),
    XDG_DATA_HOME: join(root, "home-locked", "data"),
    XDG_CONFIG_HOME: join(root, "home-locked", "config"),
    XDG_RUNTIME_DIR: ownRuntime,
    DBUS_SESSION_BUS_ADDRESS: address.trim(),
    NO_AT_BRIDGE: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  // The Secret Service is started on demand by the bus, as on a desktop whose keyring nobody unlocked.
  const locked = spawn(exe, [], { env: lockedEnv, stdio: "ignore", detached: true });
  children.push(locked);
  const lockedProxy = await startProxy(port, port + 1);
  try {
    await until("the second debugging endpoint", async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, 30000, 200);
    const b = await chromium.connectOverCDP(`http://127.0.0.1:${port + 1}`, { timeout: 20000 });
    const p = await until("its main page", () => b.contexts()[0].pages().find(isMainPage), 20000);
    await until("its host bridge", () => p.evaluate(() => typeof window.__VORN_HOST__?.invoke === "function"), 15000);
    const r = await p.evaluate(async () => {
      return await window.__VORN_HOST__.invoke("plugin:secure-store|set", { key: "login-token", value: "t" }).then(
        (value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
    });
    // Either the service refuses at once or the store's own time-out answers; both are clear failures.
    assert.equal(r.ok, false, JSON.stringify(r));
    assert.match(r.value, /^secure store unavailable: /);
    await b.close().catch(() => {});
  } finally {
    lockedProxy.close();
    for (const c of [locked, bus]) c.kill("SIGTERM");
  }
});

if (failures()) console.log(`--- host log ---\n${host.log()}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
