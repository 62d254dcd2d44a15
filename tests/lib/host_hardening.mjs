// The real host against hostile input: page arguments, a page of another origin, the hand-over
// socket, the settings file and launch sequences around a shutdown.
// Usage (inside dbus-run-session): node host_hardening.mjs <quillmora-vorn> <wm_close>
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync, symlinkSync, readdirSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import assert from "node:assert/strict";
import {
  attachHost, checker, exitOf, hostEnv, invokeIn, makeHome, sleep, startHost, startTray, startXvfb, tempRoot,
  unlockKeyring, until,
} from "./host_harness.mjs";

const [exe, wmClose] = process.argv.slice(2);
if (!exe || !wmClose) {
  console.error("usage: host_hardening.mjs <executable> <wm_close>");
  process.exit(2);
}
const DEBUG_PORT = Number(process.env.QV_HOST_DEBUG_PORT ?? 61322);
const PROXY_PORT = DEBUG_PORT + 1;
const PAGE_PORT = DEBUG_PORT + 2;
const IDENTIFIER = process.env.QV_APP_IDENTIFIER ?? "com.quillmora.vorn";

const root = tempRoot("qv-hard-");
const display = await startXvfb();
const { check, failures } = checker();

/** A fresh home with the given settings file content (null: none). */
function freshHome(name, settings) {
  const h = makeHome(join(root, name));
  if (settings !== null) {
    mkdirSync(join(h.env.XDG_DATA_HOME, IDENTIFIER), { recursive: true });
    writeFileSync(join(h.env.XDG_DATA_HOME, IDENTIFIER, "settings.conf"), settings);
  }
  return h;
}
const envFor = (h, debugPort = DEBUG_PORT) => hostEnv({ display, homeEnv: h.env, debugPort });
const mainWindows = (env, onlyVisible = true) =>
  spawnSync("xdotool", ["search", ...(onlyVisible ? ["--onlyvisible"] : []), "--name", "^Quillmora Vorn$"], {
    env, encoding: "utf8", timeout: 5000,
  }).stdout.trim().split("\n").filter(Boolean);
const alive = (p) => p.exitCode === null && p.signalCode === null;

// A page of another origin that records every message the host's channel sends it.
const pageServer = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html" });
  res.end(`<!doctype html><html><head><script>
    window.__got = [];
    var t = window.qt && window.qt.webChannelTransport;
    if (t) { var orig = t.onmessage; t.onmessage = function (m) { window.__got.push(String(m.data)); if (orig) orig.call(t, m); }; }
  </script></head><body>foreign</body></html>`);
});
await new Promise((r) => pageServer.listen(PAGE_PORT, "127.0.0.1", r));

// ---- one host for the page's and the files' checks ------------------------------------------
const home = freshHome("main", null);
const env = envFor(home);
await startTray(env);
unlockKeyring(env);
const host = startHost(exe, env);
const { browser, page, proxy } = await attachHost(DEBUG_PORT, PROXY_PORT);
const call = (cmd, args) => invokeIn(page, cmd, args);

await check("a key text out of every range is refused and the host goes on", async () => {
  for (const text of ["F99999999999", "Ctrl+F4294967296", "F0"]) {
    const r = await call("plugin:global-shortcut|register", { shortcuts: [text] });
    assert.deepEqual(r, { ok: false, value: `invalid shortcut: ${text}` });
  }
  assert.equal(alive(host), true, host.log());
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: true });
});

await check("links and NUL bytes cannot carry a file call out of its scope", async () => {
  const outside = join(root, "outside");
  mkdirSync(join(outside, "deep"), { recursive: true });
  writeFileSync(join(outside, "keep.txt"), "x");
  symlinkSync(outside, join(home.temp, "link_out"));
  const appdata = join(home.env.XDG_DATA_HOME, IDENTIFIER, "Quillmora");
  mkdirSync(appdata, { recursive: true });
  writeFileSync(join(appdata, "keep.json"), "{}");
  const refused = [
    ["plugin:fs|read_dir", "$TEMP/link_out"],
    ["plugin:fs|remove", "$TEMP/link_out/keep.txt"],
    ["plugin:fs|remove", "$TEMP/link_out/deep"],
    ["plugin:fs|remove", "$APPDATA/Quillmora/\u0000x"],
  ];
  for (const [cmd, path] of refused) {
    const r = await call(cmd, { path, options: { recursive: true } });
    assert.deepEqual(r, { ok: false, value: `forbidden path: ${path}` }, `${cmd} ${JSON.stringify(path)}`);
  }
  assert.deepEqual(readdirSync(outside).sort(), ["deep", "keep.txt"]);
  assert.equal(existsSync(join(appdata, "keep.json")), true);
  // The link itself lies in the scope and goes as a link.
  assert.deepEqual(await call("plugin:fs|remove", { path: "$TEMP/link_out", options: { recursive: true } }), { ok: true, value: null });
  assert.deepEqual(readdirSync(outside).sort(), ["deep", "keep.txt"]);
});

/**
 * Sends each [cmd, argsText] straight over the page's web channel transport, as a script of the
 * page can, past the bridge's own invoke; gives each answer as { ok, value }.
 */
const rawCalls = (calls) => page.evaluate(async (calls) => {
  const t = window.qt.webChannelTransport;
  const passOn = t.onmessage;
  const INIT = 900000, FIRST = 800000;
  const answers = new Map();
  let objects;
  let answered = -1;
  t.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.type === 10 && msg.id >= INIT) { if (msg.id === INIT) objects = msg.data; return; }
    if (msg.type === 1 && msg.signal === answered && msg.args[0] >= FIRST) {
      answers.set(msg.args[0], { ok: msg.args[1], value: JSON.parse(msg.args[2]) });
      return;
    }
    passOn.call(t, m);
  };
  try {
    t.send(JSON.stringify({ type: 3, id: INIT }));
    for (let i = 0; i < 100 && !objects; i++) await new Promise((r) => setTimeout(r, 50));
    const bridge = objects.vornBridge;
    answered = bridge.signals.find(([name]) => name === "answered")[1];
    const invoke = bridge.methods.find(([name]) => name === "invoke")[1];
    calls.forEach(([cmd, text], i) =>
      t.send(JSON.stringify({ type: 6, object: "vornBridge", method: invoke, args: [FIRST + i, cmd, text], id: INIT + 1 + i })));
    for (let i = 0; i < 200 && answers.size < calls.length; i++) await new Promise((r) => setTimeout(r, 50));
    return calls.map((_, i) => answers.get(FIRST + i) ?? "no answer");
  } finally {
    t.onmessage = passOn;
  }
}, calls);

await check("arguments nested 100,000 deep over the channel's own transport are refused and the host goes on", async () => {
  const deep = "[".repeat(100_000) + "]".repeat(100_000);
  const refused = (cmd) => ({ ok: false, value: `invalid args for command \`${cmd}\`: nested deeper than 64 levels` });
  const cases = [
    ["plugin:event|emit", `{"event":"probe","payload":${deep}}`],
    ["plugin:event|emit_to", `{"event":"probe","target":"main","payload":${deep}}`],
    ["open_url", `{"url":"-x","junk":${deep}}`],
    ["show_mute_overlay", `{"muted":true,"junk":${deep}}`],
    ["plugin:opener|open_url", `{"url":"https://example.com/","junk":${deep}}`],
    ["plugin:event|emit", deep],
  ];
  const got = await rawCalls([["plugin:app|version", "{}"], ...cases]);
  assert.deepEqual(got, [{ ok: true, value: "0.3.20-vorn" }, ...cases.map(([cmd]) => refused(cmd))]);
  // The same depth as the channel message itself rather than as the argument text.
  await page.evaluate((deep) => window.qt.webChannelTransport.send(
    `{"type":6,"object":"vornBridge","method":999999,"args":[1,"plugin:event|emit",${deep}]}`), deep);
  await sleep(500);
  assert.equal(alive(host), true, host.log());
  assert.deepEqual(await call("get_minimize_to_tray"), { ok: true, value: true });
});

await check("integers past the signed range are refused, not wrapped", async () => {
  const outOfRange = (cmd, key) => ({ ok: false, value: `invalid args \`${key}\` for command \`${cmd}\`: out of range` });
  const got = await rawCalls([
    ["plugin:process|exit", `{"code":18446744073709551615}`],
    ["plugin:updater|download", `{"rid":9223372036854776000}`],
    ["plugin:event|unlisten", `{"event":"e","eventId":9223372036854776000}`],
  ]);
  assert.deepEqual(got, [
    outOfRange("plugin:process|exit", "code"),
    outOfRange("plugin:updater|download", "rid"),
    outOfRange("plugin:event|unlisten", "eventId"),
  ]);
  // The same through the bridge's invoke, where the page's number is a double.
  assert.deepEqual(await call("plugin:process|exit", { code: 18446744073709551615 }), outOfRange("plugin:process|exit", "code"));
  assert.equal(alive(host), true, host.log());
});

await check("answers of a page that navigated away never reach the next page", async () => {
  assert.deepEqual(await call("plugin:secure-store|set", { key: "login-token", value: "tok-secret-7" }), { ok: true, value: null });
  assert.deepEqual(await call("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Shift+K"] }), { ok: true, value: null });
  spawnSync("xdotool", ["key", "shift"], { env, timeout: 5000 });  // brings the keyboard mapping
  await page.evaluate((port) => {
    for (let i = 0; i < 40; i++) window.__VORN_HOST__.invoke("plugin:secure-store|get", { key: "login-token" }).catch(() => {});
    location.href = `http://127.0.0.1:${port}/foreign.html`;
  }, PAGE_PORT);
  await page.waitForURL(`http://127.0.0.1:${PAGE_PORT}/foreign.html`, { timeout: 10000 });
  // An event sent while the foreign page is shown must not reach it either.
  const r = spawnSync("xdotool", ["key", "ctrl+shift+k"], { env, timeout: 5000 });
  assert.equal(r.status, 0);
  await sleep(1500);
  const got = await page.evaluate(() => window.__got ?? null);
  assert.ok(Array.isArray(got), "the foreign page has no transport to record");
  // The recorder works: the channel's own set-up reply is there (it carries no call's answer).
  assert.ok(got.some((m) => JSON.parse(m).type === 10), JSON.stringify(got).slice(0, 300));
  const signals = got.map((m) => JSON.parse(m)).filter((m) => m.type === 1);
  assert.deepEqual(signals, [], JSON.stringify(got).slice(0, 500));
  assert.equal(got.some((m) => m.includes("tok-secret")), false);
  // Its own calls get no answer either: nothing of the channel reaches it.
  const own = await page.evaluate(() => new Promise((res) => {
    window.__VORN_HOST__.invoke("plugin:app|version").then(() => res("answered"), () => res("refused"));
    setTimeout(() => res("none"), 1000);
  }));
  assert.equal(own, "none");
  assert.equal(alive(host), true);
});

await browser.close().catch(() => {});
proxy.close();

await check("a client that trickles bytes into the hand-over socket does not make a second instance", async () => {
  const socketPath = join(home.runtime, `${IDENTIFIER}-sim`);
  const slow = net.createConnection(socketPath);
  await new Promise((res, rej) => { slow.once("connect", res); slow.once("error", rej); });
  const timer = setInterval(() => slow.write("x"), 400);
  try {
    const second = startHost(exe, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: "" });
    const r = await exitOf(second, 15000, "second launch beside a slow client");
    assert.deepEqual(r, { code: 0, signal: null }, second.log());
    assert.equal(alive(host), true);
  } finally {
    clearInterval(timer);
    slow.destroy();
  }
});

await check("the hand-over socket refuses another user's client", async () => {
  if (process.getuid() !== 0) return;
  const socketPath = join(home.runtime, `${IDENTIFIER}-sim`);
  // As nobody: connect (the folder is opened to that user for the moment) and send a hand-over.
  const opened = [root, join(root, "main"), home.runtime];
  for (const d of opened) spawnSync("chmod", ["0755", d]);
  spawnSync("chmod", ["0777", socketPath]);
  const script = `const s=require("net").createConnection(${JSON.stringify(socketPath)});s.on("connect",()=>s.write("/x|exe\\0"));` +
    `s.on("data",()=>{console.log("answered");process.exit(0)});s.on("close",()=>{console.log("closed");process.exit(0)});s.on("error",e=>{console.log("error "+e.code);process.exit(0)});`;
  const r = spawnSync("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", process.execPath, "-e", script], {
    encoding: "utf8", timeout: 10000,
  });
  for (const d of opened) spawnSync("chmod", ["0700", d]);
  // It reached the socket and was dropped unanswered.
  assert.ok(["closed", "error ECONNRESET", "error EPIPE"].includes(r.stdout.trim()), r.stdout + r.stderr);
  assert.equal(alive(host), true);
});

host.kill("SIGTERM");
await exitOf(host, 15000, "the first host");

// ---- launch sequences around a shutdown -----------------------------------------------------
await check("a start while the first instance is ending leaves exactly one instance", async () => {
  for (const delay of [0, 150, 300]) {
    const h = freshHome(`race-${delay}`, "false");
    const e = envFor(h, 0);
    e.QTWEBENGINE_REMOTE_DEBUGGING = "";
    const first = startHost(exe, e);
    const id = await until("the first window", () => mainWindows(e)[0], 30000, 200);
    await sleep(500);
    const r = spawnSync(wmClose, [id], { env: e, timeout: 5000 });
    assert.equal(r.status, 0, String(r.stderr));
    await sleep(delay);
    const second = startHost(exe, e);
    const ended = await exitOf(first, 15000, `first instance (delay ${delay})`);
    assert.deepEqual(ended, { code: 0, signal: null });
    await until(`the second instance's window (delay ${delay})`, () => mainWindows(e).length === 1, 30000, 200);
    await sleep(500);
    assert.equal(alive(second), true, `no instance left after a start ${delay} ms into the shutdown\n${second.log()}`);
    second.kill("SIGTERM");
    await exitOf(second, 15000, "second instance");
  }
});

await check("a settings file that is a FIFO or huge does not hold start-up", async () => {
  for (const kind of ["fifo", "huge"]) {
    const h = freshHome(`settings-${kind}`, null);
    const file = join(h.env.XDG_DATA_HOME, IDENTIFIER, "settings.conf");
    mkdirSync(join(h.env.XDG_DATA_HOME, IDENTIFIER), { recursive: true });
    if (kind === "fifo") assert.equal(spawnSync("mkfifo", [file]).status, 0);
    else assert.equal(spawnSync("truncate", ["-s", "1G", file]).status, 0);
    const e = envFor(h, 0);
    e.QTWEBENGINE_REMOTE_DEBUGGING = "";
    const p = startHost(exe, e);
    const started = Date.now();
    await until(`the window with a ${kind} settings file`, () => mainWindows(e).length === 1, 20000, 100);
    console.log(`     window after ${Date.now() - started} ms with a ${kind} settings file`);
    p.kill("SIGTERM");
    await exitOf(p, 15000, `host with a ${kind} settings file`);
  }
});

await check("without a display the host ends with the fixed message and 101", async () => {
  const h = freshHome("nodisplay", null);
  const e = { ...envFor(h, 0), QTWEBENGINE_REMOTE_DEBUGGING: "" };
  delete e.DISPLAY;
  delete e.WAYLAND_DISPLAY;
  const p = startHost(exe, e);
  const r = await exitOf(p, 15000, "host without a display");
  assert.deepEqual(r, { code: 101, signal: null }, p.log());
  assert.match(p.log(), /^error while running the application: no display: DISPLAY is not set$/m);
});

pageServer.close();
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
