// Pieces shared by the tests that drive the real host under Xvfb from its page over CDP.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { WebSocketServer, WebSocket } from "ws";
import { chromium } from "playwright-core";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The machine's 1, 5 and 15 minute load averages, printed beside measured figures. */
export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** The q-quantile of xs as the nearest sample (q = 0.5: the median, the upper of an even count). */
export const quantile = (xs, q) => [...xs].sort((x, y) => x - y)[Math.min(xs.length - 1, Math.floor(q * (xs.length - 1) + 0.5))];

/** One bench row (see scripts/bench) of the finite values: runs, min, median and max to 0.1. */
export function benchRow(figure, unit, values, yardstick = "-") {
  const v = values.filter((x) => Number.isFinite(x));
  if (!v.length) return;
  const f = (x) => x.toFixed(1);
  console.log(["ROW", figure, unit, v.length, f(Math.min(...v)), f(quantile(v, 0.5)), f(Math.max(...v)), yardstick].join("\t"));
}

/**
 * The web view's switches for WebRTC over loopback in a namespace that has only lo, with the fake
 * microphone: loopback candidates allowed, and none hidden behind mDNS names, which no responder
 * answers there (the page would offer no candidate at all).
 */
export const LOOPBACK_MEDIA_FLAGS =
  "--disable-gpu --allow-loopback-in-peer-connection --use-fake-device-for-media-stream --disable-features=WebRtcHideLocalIpsWithMdns";

export async function until(what, fn, timeoutMs = 15000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// Every process a test starts goes here, so none outlives it. Each is started in a process group
// of its own (detached), and the whole group goes: a program's own children go with it.
export const children = [];
const roots = [];
export function endGroup(c, signal = "SIGKILL") {
  try {
    process.kill(-c.pid, signal);
  } catch {
    if (c.exitCode === null && c.signalCode === null) c.kill(signal);
  }
}
process.on("exit", () => {
  for (const c of children) endGroup(c);
  for (const r of roots) rmSync(r, { recursive: true, force: true });
});

/** A temporary folder removed when the test ends. */
export function tempRoot(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  roots.push(root);
  return root;
}

/** A home with its own XDG folders under root, so the user's files are never touched. */
export function makeHome(root) {
  const home = join(root, "home");
  const runtime = join(root, "run");
  const temp = join(root, "tmp");
  for (const d of [home, runtime, temp]) mkdirSync(d, { recursive: true });
  chmodSync(runtime, 0o700);
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: temp,
  };
  return { home, runtime, temp, env };
}

/** The environment the host runs in: display, home, and the web view's settings for Xvfb. */
export function hostEnv({ display, homeEnv, debugPort, chromiumFlags = "--disable-gpu", extra = {} }) {
  const env = {
    ...process.env,
    DISPLAY: display,
    ...homeEnv,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_CHROMIUM_FLAGS: chromiumFlags,
    ...extra,
  };
  delete env.LOCALAPPDATA;
  delete env.USERPROFILE;
  return env;
}

// ---- display, tray, keyring ----------------------------------------------------------------
export async function startXvfb() {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
    detached: true,
  });
  children.push(x);
  let out = "";
  x.stdio[3].on("data", (d) => (out += d));
  await until("Xvfb", () => out.includes("\n"), 10000);
  return `:${out.trim()}`;
}

/**
 * A tray host, so the host's icon has somewhere to live. Resolves once its panel is mapped: a
 * venue desktop's tray is up before the client starts, and an icon docked into a tray that is
 * still coming up can end up under the panel, where no click reaches it.
 */
export async function startTray(env) {
  const tray = spawn("trayer", ["--edge", "top", "--align", "right", "--width", "10", "--height", "24"], {
    env,
    stdio: "ignore",
    detached: true,
  });
  children.push(tray);
  try {
    await until("the tray panel", () => trayPanel(env), 10000, 50);
  } catch (e) {
    // Seen once under a loaded CI run and not since: say whether the tray host was still up.
    const state = tray.exitCode !== null || tray.signalCode ? `trayer ended (${tray.exitCode ?? tray.signalCode})` : "trayer still running";
    throw new Error(`${e.message} on ${env.DISPLAY}; ${state}`);
  }
  return tray;
}

/** The tray host's panel window (trayer names it "panel"), or null while it is not mapped. */
export function trayPanel(env) {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^panel$"], { env, encoding: "utf8", timeout: 5000 });
  return r.stdout.trim().split("\n").filter(Boolean)[0] ?? null;
}

/** An unlocked Secret Service inside this test's own D-Bus session; false when there is none. */
export function unlockKeyring(env) {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return false;
  const kr = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
    env,
    input: "test-password",
    encoding: "utf8",
    timeout: 10000,
  });
  if (kr.status !== 0) console.log(`note: gnome-keyring-daemon did not start: ${kr.stderr}`);
  return kr.status === 0;
}

/**
 * A desktop for one host: a display of its own with a tray, and an unlocked keyring. A script
 * without a keyring (not inside dbus-run-session) ends here with status 1.
 * @param {object} options hostEnv's options but the display
 */
export async function startDesktop(options) {
  const display = await startXvfb();
  const env = hostEnv({ display, ...options });
  await startTray(env);
  if (!unlockKeyring(env)) {
    console.error("no unlocked Secret Service: run inside dbus-run-session with gnome-keyring-daemon installed");
    process.exit(1);
  }
  return { display, env };
}

// ---- the host ------------------------------------------------------------------------------
export function startHost(exe, env, args = []) {
  const p = spawn(exe, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let log = "";
  p.stdout.on("data", (d) => (log += d));
  p.stderr.on("data", (d) => (log += d));
  p.log = () => log;
  p.exited = new Promise((resolve) => p.on("exit", (code, signal) => resolve({ code, signal })));
  children.push(p);
  return p;
}

export async function exitOf(p, timeoutMs, what) {
  const r = await Promise.race([p.exited, sleep(timeoutMs).then(() => null)]);
  if (!r) throw new Error(`${what}: the process did not end within ${timeoutMs} ms\n${p.log()}`);
  return r;
}

/** CDP proxy: Qt refuses Browser.setDownloadBehavior, which Playwright sends on attach. */
export async function startProxy(debugPort, proxyPort) {
  const server = http.createServer(async (req, res) => {
    try {
      const upstream = await fetch(`http://127.0.0.1:${debugPort}${req.url}`);
      const text = (await upstream.text()).replaceAll(`127.0.0.1:${debugPort}`, `127.0.0.1:${proxyPort}`);
      res.writeHead(upstream.status, { "content-type": "application/json" });
      res.end(text);
    } catch (e) {
      res.writeHead(502);
      res.end(String(e));
    }
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    wss.handleUpgrade(req, socket, head, (client) => {
      const up = new WebSocket(`ws://127.0.0.1:${debugPort}${req.url}`, { perMessageDeflate: false });
      const queue = [];
      up.on("open", () => queue.splice(0).forEach((m) => up.send(m)));
      up.on("message", (m, binary) => client.readyState === 1 && client.send(m, { binary }));
      up.on("close", () => client.close());
      up.on("error", () => client.close());
      client.on("message", (m) => {
        const text = m.toString();
        try {
          const msg = JSON.parse(text);
          if (msg.method === "Browser.setDownloadBehavior") {
            const reply = { id: msg.id, result: {} };
            if (msg.sessionId) reply.sessionId = msg.sessionId;
            client.send(JSON.stringify(reply));
            return;
          }
        } catch {}
        if (up.readyState === 1) up.send(text);
        else queue.push(text);
      });
      client.on("close", () => up.close());
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(proxyPort, "127.0.0.1", resolve);
  });
  return { close: () => { wss.close(); server.close(); server.closeAllConnections(); } };
}

export const isMainPage = (p) => p.url().startsWith("app://localhost/index.html");

/**
 * Waits for the host's debugging endpoint, connects through a proxy on proxyPort and gives the
 * browser, the main page (with its bridge ready) and the proxy.
 */
export async function attachHost(debugPort, proxyPort) {
  await until("the debugging endpoint", async () => (await fetch(`http://127.0.0.1:${debugPort}/json/version`)).ok, 30000, 200);
  const proxy = await startProxy(debugPort, proxyPort);
  try {
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${proxyPort}`, { timeout: 20000 });
    const page = await until("the main page", () => browser.contexts()[0].pages().find(isMainPage), 20000);
    await until("the host bridge", () => page.evaluate(() => typeof window.__VORN_HOST__?.invoke === "function"), 15000);
    return { browser, page, proxy };
  } catch (e) {
    proxy.close();
    throw e;
  }
}

/** Starts the host and attaches to it; a host that cannot be attached ends the test with its log. */
export async function startAttachedHost(exe, env, debugPort, proxyPort) {
  const hostProcess = startHost(exe, env);
  try {
    return { hostProcess, attached: await attachHost(debugPort, proxyPort) };
  } catch (e) {
    console.error(`${e.message}\n--- host log ---\n${hostProcess.log()}`);
    process.exit(1);
  }
}

/**
 * A driver of the host's main page: drive(fn) attaches (each time on the next proxy port from
 * firstProxyPort), gives fn the page and detaches after it. Nothing stays attached between calls:
 * the debugging agents keep what they report, which would be counted as the host's memory.
 */
export function pageDriver(debugPort, firstProxyPort) {
  let proxyPort = firstProxyPort;
  return async (fn) => {
    const host = await attachHost(debugPort, proxyPort++);
    try {
      return await fn(host.page);
    } finally {
      await host.browser.close().catch(() => {});
      host.proxy.close();
    }
  };
}

/** Runs invoke in the page; gives { ok, value } so rejections can be compared exactly. */
export const invokeIn = (page, cmd, args) =>
  page.evaluate(
    ([c, a]) => window.__VORN_HOST__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })),
    [cmd, args],
  );

// ---- X11 ------------------------------------------------------------------------------------
export function x11(env, identifier) {
  const xdo = (...args) => spawnSync("xdotool", args, { env, encoding: "utf8", timeout: 5000 });
  const visibleWindows = () => xdo("search", "--onlyvisible", "--name", ".*").stdout.trim().split("\n").filter(Boolean);
  const geometry = (id) => {
    const out = xdo("getwindowgeometry", "--shell", id).stdout;
    const v = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
    return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
  };
  // The icon's window carries the application's name, the identifier, and sits inside the tray's
  // panel; the tray menu and tooltips carry the same name but lie outside it.
  const inside = (a, b) => a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
  const trayIconId = () => {
    const panel = trayPanel(env);
    if (!panel) return undefined;
    const area = geometry(panel);
    return visibleWindows().find((w) => xdo("getwindowname", w).stdout.trim() === identifier && inside(geometry(w), area));
  };
  /** What is on the screen, for a failure message: every visible window and the pointer's. */
  const describeScreen = () => {
    const wins = visibleWindows().map((w) => `${w} "${xdo("getwindowname", w).stdout.trim()}" ${JSON.stringify(geometry(w))}`);
    return `visible: ${wins.join("; ")}; pointer: ${xdo("getmouselocation").stdout.trim()}`;
  };
  const clickWindow = (id, button) => {
    const g = geometry(id);
    const r = xdo("mousemove", String(g.x + Math.floor(g.w / 2)), String(g.y + Math.floor(g.h / 2)), "click", String(button));
    assert.equal(r.status, 0, r.stderr);
  };
  /** Right-clicks the tray icon; gives the click on the one item of its menu, "Выход". */
  const openTrayMenu = async () => {
    const icon = await until("the tray icon", () => trayIconId(), 20000, 200);
    const before = new Set(visibleWindows());
    clickWindow(icon, 3);
    const menu = await until("the tray menu", () => visibleWindows().find((w) => !before.has(w)), 5000);
    return () => clickWindow(menu, 1);
  };
  /** Right-clicks the tray icon and clicks the one item of its menu, "Выход". */
  const quitFromTray = async () => (await openTrayMenu())();
  return { xdo, visibleWindows, geometry, trayIconId, clickWindow, openTrayMenu, quitFromTray, describeScreen };
}

/** A helper that answers one line per line it is given, or prints lines of its own. */
export function lineProcess(path, env, args = []) {
  const p = spawn(path, args, { env, stdio: ["pipe", "pipe", "inherit"], detached: true });
  children.push(p);
  const lines = [];
  const waiters = [];
  createInterface({ input: p.stdout }).on("line", (l) => {
    lines.push(l);
    for (const w of waiters.splice(0)) w();
  });
  const next = async (from, ms = 5000) => {
    const end = Date.now() + ms;
    while (lines.length <= from) {
      if (Date.now() > end) throw new Error(`${path}: no answer`);
      await new Promise((r) => {
        waiters.push(r);
        setTimeout(r, 50);
      });
    }
    return lines[from];
  };
  return { p, lines, next, send: (l) => p.stdin.write(`${l}\n`) };
}

/**
 * Another program's window (tests/lib/x_key_window.c) that takes the keyboard focus and reports
 * the keys it gets; `got()` lists them as "press F8" / "release F8", a held key's repeats left out.
 */
export async function focusedKeyWindow(exe, env, xdo) {
  const keyWindow = lineProcess(exe, env);
  const ready = await keyWindow.next(0, 10000);
  const windowId = ready.split(" ")[1];
  await until("the key window to have the focus", () => xdo("getwindowfocus").stdout.trim() === windowId, 5000);
  const got = () => keyWindow.lines.filter((l) => /^(press|release) /.test(l)).map((l) => l.split(" ").slice(0, 2).join(" "))
    .filter((l, i, all) => !(l.startsWith("press ") && all[i - 1] === l));
  return { keyWindow, windowId, got };
}

// ---- reporting ------------------------------------------------------------------------------
/** Named checks that report one line each and count failures instead of stopping the run. */
export function checker() {
  let failures = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        console.log(`ok   ${name}`);
        return true;
      } catch (e) {
        failures++;
        console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split("\n").join("\n     ")}`);
        return false;
      }
    },
    failures: () => failures,
  };
}
