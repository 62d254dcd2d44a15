// The real host against hostile input: page arguments, navigations out of the program, the
// hand-over socket, the settings file, launch arguments and launch sequences around a shutdown.
// Usage (inside dbus-run-session): node host_hardening.mjs <quillmora-vorn> <wm_close>
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, symlinkSync, readdirSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import assert from "node:assert/strict";
import { WebSocket } from "ws";
import {
  attachHost, checker, children, exitOf, hostEnv, invokeIn, isMainPage, makeHome, sleep, startHost, startTray, startXvfb, tempRoot,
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
// The driver may wait for ever for a navigation the host refused: leave it, bounded.
async function detach(b, px) {
  await Promise.race([b.close().catch(() => {}), sleep(3000)]);
  try { px.close(); } catch {}
}

// A server of another origin: the main window must never ask it for a page.
const pageRequests = [];
const pageServer = http.createServer((req, res) => {
  pageRequests.push(req.url);
  res.writeHead(200, { "content-type": "text/html" });
  res.end("<!doctype html><html><body>foreign</body></html>");
});
await new Promise((r) => pageServer.listen(PAGE_PORT, "127.0.0.1", r));

// ---- one host for the page's and the files' checks ------------------------------------------
const home = freshHome("main", null);
const env = envFor(home);
// The system's handler for addresses: records what it is given.
const bin = join(root, "bin");
const openedFile = join(root, "opened.txt");
mkdirSync(bin, { recursive: true });
// An address with "/held-" in it is held until a check lets it go ("/held-late-" by a gate of
// its own), then refused; its end is recorded too.
const letGo = join(root, "let-go");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#:$1" >> '${openedFile}'\n` +
  `case "$1" in *"/held-"*) gate='${letGo}'; case "$1" in *"/held-late-"*) gate='${letGo}-late';; esac\n` +
  `  while [ ! -e "$gate" ]; do sleep 0.05; done; printf 'ended %s\\n' "$1" >> '${openedFile}'; exit 3;; esac\n`);
chmodSync(join(bin, "xdg-open"), 0o755);
env.PATH = `${bin}:${env.PATH}`;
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
 * page can, past the bridge's own invoke, under the document's name as the host's answers give it;
 * gives each answer as { ok, value }.
 */
const rawCalls = (calls) => page.evaluate(async (calls) => {
  const t = window.qt.webChannelTransport;
  const passOn = t.onmessage;
  const INIT = 900000, FIRST = 800000;
  const answers = new Map();
  let objects;
  let answered = -1;
  let documentName;
  t.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.type === 10 && msg.id >= INIT) { if (msg.id === INIT) objects = msg.data; return; }
    if (msg.type === 1 && msg.signal === answered && msg.args[0] === documentName && msg.args[1] >= FIRST) {
      answers.set(msg.args[1], { ok: msg.args[2], value: JSON.parse(msg.args[3]) });
      return;
    }
    // The host names the document in each answer of the bridge's own.
    if (msg.type === 1 && msg.signal === answered && documentName === undefined) documentName = msg.args[0];
    passOn.call(t, m);
  };
  try {
    t.send(JSON.stringify({ type: 3, id: INIT }));
    for (let i = 0; i < 100 && !objects; i++) await new Promise((r) => setTimeout(r, 50));
    const bridge = objects.vornBridge;
    answered = bridge.signals.find(([name]) => name === "answered")[1];
    const invoke = bridge.methods.find(([name]) => name === "invoke")[1];
    await window.__VORN_HOST__.invoke("plugin:app|version");
    if (typeof documentName !== "string") throw new Error("the host's answers name no document");
    calls.forEach(([cmd, text], i) =>
      t.send(JSON.stringify({ type: 6, object: "vornBridge", method: invoke, args: [documentName, FIRST + i, cmd, text], id: INIT + 1 + i })));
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

await check("answers of a document that went never reach the next one, round after round under load", async () => {
  assert.deepEqual(await call("plugin:secure-store|set", { key: "hardening-probe", value: "tok-stray-7" }), { ok: true, value: null });
  // Every next document records what the channel sends it, whichever script runs first.
  await page.addInitScript(() => {
    window.__got = [];
    const t = window.qt && window.qt.webChannelTransport;
    if (!t) return;
    let inner = t.onmessage;
    const wrap = function (m) {
      window.__got.push(String(m.data));
      if (inner) return inner.call(t, m);
    };
    Object.defineProperty(t, "onmessage", { configurable: true, get: () => wrap, set: (f) => { inner = f; } });
  });
  // Busy processes beside the host, ended with the check.
  const busy = [];
  for (let i = 0; i < 3; i++) {
    busy.push(spawn("timeout", ["120", process.execPath, "-e", "for (;;) {}"], { stdio: "ignore", detached: true }));
  }
  try {
    for (let round = 0; round < 8; round++) {
      await page.evaluate(() => {
        for (let i = 0; i < 40; i++) window.__VORN_HOST__.invoke("plugin:secure-store|get", { key: "hardening-probe" }).catch(() => {});
        location.reload();
      }).catch(() => {});
      await until(`the next document of round ${round}`, () => page.evaluate(() =>
        Array.isArray(window.__got) && typeof window.__VORN_HOST__?.invoke === "function" && document.readyState === "complete"
      ).catch(() => false), 20000, 100);
      await sleep(1000);
      const got = await page.evaluate(() => window.__got);
      // The recorder works: the channel's own set-up reply is there.
      assert.ok(got.some((m) => JSON.parse(m).type === 10), `round ${round}: ${JSON.stringify(got).slice(0, 300)}`);
      assert.equal(got.some((m) => m.includes("tok-stray")), false, `round ${round}: ${JSON.stringify(got).slice(0, 500)}`);
      assert.equal(isMainPage(page), true, page.url());
    }
    // The last document's own calls are answered.
    assert.deepEqual(await call("plugin:secure-store|get", { key: "hardening-probe" }), { ok: true, value: "tok-stray-7" });
  } finally {
    for (const b of busy) { try { process.kill(-b.pid, "SIGKILL"); } catch {} }
  }
  assert.equal(alive(host), true);
});

/**
 * A debugging connection of its own to the main window's page. After a navigation the host
 * refused, the driver waits for it for ever; this one goes on across every navigation.
 */
async function mainWindowOverCdp() {
  const targets = await (await fetch(`http://127.0.0.1:${DEBUG_PORT}/json/list`, { signal: AbortSignal.timeout(10000) })).json();
  const target = targets.find((t) => t.type === "page" && t.url.startsWith("app://localhost/index.html"));
  assert.ok(target, JSON.stringify(targets.map((t) => t.url)));
  const cdp = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((res, rej) => { cdp.once("open", res); cdp.once("error", rej); });
  let nextId = 1;
  const send = (method, params) => new Promise((res, rej) => {
    const id = nextId++;
    const timer = setTimeout(() => rej(new Error(`no answer to ${method} ${JSON.stringify(params)}`)), 10000);
    const onMessage = (data) => {
      const m = JSON.parse(String(data));
      if (m.id !== id) return;
      clearTimeout(timer);
      cdp.off("message", onMessage);
      if (m.error) rej(new Error(`${method}: ${JSON.stringify(m.error)}`));
      else res(m.result);
    };
    cdp.on("message", onMessage);
    cdp.send(JSON.stringify({ id, method, params }));
  });
  const inPage = async (expression) => {
    const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails).slice(0, 300)}`);
    return r.result.value;
  };
  return { send, inPage, close: () => cdp.close() };
}

await check("the main window stays on the program's pages; a link the player follows goes to the system's handler", async () => {
  const start = page.url();
  const asked = pageRequests.length;
  const cdp = await mainWindowOverCdp();
  const { inPage } = cdp;
  // The player clicks a plain link out of the program: the system's handler gets it.
  const box = await page.evaluate((port) => {
    const a = document.createElement("a");
    a.id = "qv-probe-link";
    a.href = `http://127.0.0.1:${port}/clicked.html?x=1`;
    a.textContent = "probe link";
    a.style.cssText = "position:fixed;left:20px;top:20px;z-index:100000;background:#fff;color:#000;padding:12px";
    document.body.appendChild(a);
    const r = a.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, PAGE_PORT);
  await page.mouse.click(box.x, box.y);
  const opened = await until("the system's handler",
    () => (existsSync(openedFile) && readFileSync(openedFile, "utf8").includes("clicked") ? readFileSync(openedFile, "utf8") : null), 10000);
  assert.ok(opened.split("\n").includes(`1:http://127.0.0.1:${PAGE_PORT}/clicked.html?x=1`), opened);
  await sleep(500);
  assert.equal(await inPage("location.href"), start);
  await inPage(`document.getElementById("qv-probe-link").remove()`);
  // A script sends the window elsewhere (as the update dialog did with its download address):
  // refused, the page and its bridge stay.
  await inPage(`setTimeout(() => { location.href = "http://127.0.0.1:${PAGE_PORT}/scripted.html"; }, 0)`);
  await sleep(2000);
  assert.equal(await inPage("location.href"), start);
  assert.equal(pageRequests.length, asked, `the window asked the foreign server: ${pageRequests.slice(asked).join(" ")}`);
  assert.equal(await inPage(`window.__VORN_HOST__.invoke("get_minimize_to_tray").then((v) => JSON.stringify(v))`), "true");
  console.log(`     the system's handler got: ${JSON.stringify(readFileSync(openedFile, "utf8"))}`);
  cdp.close();
});

// Routes out of the program that the engine takes without asking the host whether to go.
const leaving = (to) => [
  [`location.href to ${to}`, "script", `location.href = ${JSON.stringify(to)}`],
  [`a link to ${to}`, "script", `const a = document.createElement("a"); a.href = ${JSON.stringify(to)}; document.body.append(a); a.click()`],
  [`a form to ${to}`, "script", `const f = document.createElement("form"); f.action = ${JSON.stringify(to)}; document.body.append(f); f.submit()`],
  [`a meta refresh to ${to}`, "script",
    `const m = document.createElement("meta"); m.httpEquiv = "refresh"; m.content = "0;url=" + ${JSON.stringify(to)}; document.head.append(m)`],
  [`a browser-side load of ${to}`, "navigate", to],
];
const leaveRoutes = [
  ...leaving("about:blank"),
  ...leaving("about:srcdoc"),
  ["a link the engine blocks", "script",
    `const a = document.createElement("a"); a.href = "http://example.invalid/%0a--help%0d%00"; document.body.append(a); a.click()`],
  // A load of the program's page after the engine's error page: the page keeps its bridge.
  ["a browser-side load of about:srcdoc, then of the program's page", "navigate", "about:srcdoc", "app://localhost/index.html"],
];
const MAIN_PAGE = "app://localhost/index.html";
const answersIn = (inPage) => inPage(`Promise.race([
  window.__VORN_HOST__.invoke("get_minimize_to_tray").then((v) => JSON.stringify(v), (e) => "rejected: " + e),
  new Promise((r) => setTimeout(() => r("no answer"), 5000))])`);
{
  const cdp = await mainWindowOverCdp();
  const { inPage, send } = cdp;
  const backOnMainPage = () => until("the program's page with its bridge", async () =>
    (await inPage(`location.href.startsWith(${JSON.stringify(MAIN_PAGE)}) && document.readyState === "complete" &&
      typeof window.__VORN_HOST__?.invoke === "function"`)) || null, 15000, 200);
  // Navigations the host lets through that never commit: the document that stays is answered.
  const staying = [
    ["an app navigation stopped at once", `location.href = "${MAIN_PAGE}?x"; window.stop()`],
    ["a reload stopped at once", `location.reload(); window.stop()`],
    ["an app navigation overtaken by a refused one", `location.href = "${MAIN_PAGE}?y"; location.href = "http://127.0.0.1:${PAGE_PORT}/overtaken.html"`],
  ];
  for (const [name, what] of staying) {
    await check(`calls are answered after ${name}`, async () => {
      if (!(await inPage(`location.href`)).startsWith(MAIN_PAGE)) await send("Page.navigate", { url: MAIN_PAGE });
      await backOnMainPage();
      await inPage(`window.__stayed = ${JSON.stringify(name)}; setTimeout(() => {
        window.__early = window.__VORN_HOST__.invoke("get_minimize_to_tray").then((v) => JSON.stringify(v), (e) => "rejected: " + e);
        ${what};
      }, 0), true`);
      await sleep(1500);
      // The same document: the navigation never replaced it.
      assert.equal(await inPage(`window.__stayed`), name);
      assert.equal(await inPage(`Promise.race([window.__early, new Promise((r) => setTimeout(() => r("no answer"), 5000))])`), "true");
      assert.equal(await answersIn(inPage), "true");
    });
  }

  // A call whose answer the system's handler holds, made just before the page changes its own
  // address during a navigation that is then stopped: the document stays and gets its answer.
  const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8") : "");
  const heldUrl = (tag) => `http://127.0.0.1:${PAGE_PORT}/held-${tag}`;
  const heldCall = (tag) => `Promise.race([
    window.__VORN_HOST__.invoke("plugin:opener|open_url", { url: "${heldUrl(tag)}" }).then((v) => "resolved " + JSON.stringify(v), (e) => "rejected: " + e),
    new Promise((r) => setTimeout(() => r("no answer"), 8000))])`;
  const refused = (tag) => `rejected: xdg-open could not open ${heldUrl(tag)} (exit status 3)`;
  const withinTheDocument = [
    ["history.pushState", `history.pushState({}, "", "/index.html?pushed=1")`],
    ["history.replaceState", `history.replaceState({}, "", "/index.html?replaced=1")`],
    ["a hash change", `location.hash = "changed"`],
  ];
  for (const [i, [name, change]] of withinTheDocument.entries()) {
    await check(`a held answer reaches the document that asked after ${name} during a navigation that is stopped`, async () => {
      rmSync(letGo, { force: true });
      rmSync(`${letGo}-late`, { force: true });
      if (!(await inPage(`location.href`)).startsWith(MAIN_PAGE)) await send("Page.navigate", { url: MAIN_PAGE });
      await backOnMainPage();
      const tag = `within-${i}`;
      await inPage(`window.__asked = ${i}; setTimeout(() => {
        window.__held = ${heldCall(tag)};
        location.href = "${MAIN_PAGE}?leaving"; ${change}; window.stop();
      }, 0), true`);
      await until("the held call at the handler", () => opened().includes(`:${heldUrl(tag)}\n`) || null, 10000, 50);
      assert.equal(await inPage(`window.__asked`), i);
      // A call made after it, let go once the first has ended, comes back too.
      await inPage(`window.__late = ${heldCall(`late-${tag}`)}, true`);
      await until("the late call at the handler", () => opened().includes(`:${heldUrl(`late-${tag}`)}\n`) || null, 10000, 50);
      writeFileSync(letGo, "");
      await until("the first call's end", () => opened().includes(`ended ${heldUrl(tag)}\n`) || null, 10000, 50);
      writeFileSync(`${letGo}-late`, "");
      assert.equal(await inPage(`window.__held`), refused(tag));
      assert.equal(await inPage(`window.__late`), refused(`late-${tag}`));
      assert.equal(await inPage(`window.__asked`), i);
    });
  }

  for (const [name, kind, what, then] of leaveRoutes) {
    await check(`the main window comes back to its page with its bridge after ${name}`, async () => {
      // Each route starts on the program's page, whatever the one before left.
      if (!(await inPage(`location.href`)).startsWith(MAIN_PAGE)) await send("Page.navigate", { url: MAIN_PAGE });
      await until("the program's page", async () => (await inPage(`location.href`)).startsWith(MAIN_PAGE), 10000, 200);
      const lines = host.log().split("\n").length;
      const asked = pageRequests.length;
      await inPage(`window.__left = true`);
      if (kind === "script") await inPage(`setTimeout(() => { ${what} }, 0), true`);
      else await send("Page.navigate", { url: what }).catch(() => {});
      if (then) {
        await sleep(1500);
        await send("Page.navigate", { url: then });
      }
      await until("a document after the one that left", async () => (await inPage(`window.__left !== true`)) || null, 10000, 100);
      await backOnMainPage();
      assert.equal(await answersIn(inPage), "true");
      const said = host.log().split("\n").slice(lines - 1).join("\n");
      assert.match(said, /\[Shell\] the main window left the program's pages for \S+: loading index\.html again/, said);
      assert.equal(pageRequests.length, asked, pageRequests.slice(asked).join(" "));
    });
  }

  await check("every page of the program has its bridge after the engine's error page and steps through history", async () => {
    for (const last of [`location.href = "about:blank"`, "location.reload()"]) {
      if (!(await inPage(`location.href`)).startsWith(MAIN_PAGE)) await send("Page.navigate", { url: MAIN_PAGE });
      await backOnMainPage();
      let mark = 0;
      // One step; one that has an entry to go to shows another document, which ends on the program's page.
      const step = async (what, by) => {
        const { currentIndex, entries } = await send("Page.getNavigationHistory");
        const moves = by === undefined || (currentIndex + by >= 0 && currentIndex + by < entries.length);
        await inPage(`window.__mark = ${++mark}`);
        if (what === "about:srcdoc") await send("Page.navigate", { url: what }).catch(() => {});
        else await inPage(`setTimeout(() => { ${what} }, 0), true`);
        if (moves) await until(`a document after ${what}`, async () => (await inPage(`window.__mark !== ${mark}`)) || null, 10000, 100);
        await backOnMainPage();
      };
      await step("about:srcdoc");
      for (const [what, by] of [["history.back()", -1], ["history.back()", -1], ["history.forward()", 1], ["history.forward()", 1],
        ["history.go(-2)", -2]]) await step(what, by);
      await step(last);
      assert.equal(await answersIn(inPage), "true", last);
    }
  });
  cdp.close();
}

await detach(browser, proxy);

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

await check("the toolkit takes none of the program's arguments", async () => {
  for (const args of [["-platform", "offscreen"], ["-display", ":4242"]]) {
    const h = freshHome(`args${args[0]}`, null);
    const e = envFor(h, 0);
    e.QTWEBENGINE_REMOTE_DEBUGGING = "";
    const p = startHost(exe, e, args);
    await until(`the window on the display with ${args.join(" ")}`, () => mainWindows(e).length === 1 || !alive(p), 30000, 200);
    assert.equal(alive(p), true, `${args.join(" ")}: ${p.log()}`);
    assert.equal(mainWindows(e).length, 1);
    p.kill("SIGTERM");
    await exitOf(p, 15000, `host started with ${args.join(" ")}`);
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

await check("a relative HOME is taken against the working directory: the page is answered and the host ends on its exit call", async () => {
  const h = freshHome("relative-home", null);
  const e = envFor(h);
  // The home as "home" in the folder the host starts in, with relative XDG folders beside it.
  e.HOME = "home";
  e.XDG_DATA_HOME = "home/data";
  e.XDG_CONFIG_HOME = "home/config";
  e.XDG_CACHE_HOME = "home/cache";
  const p = spawn(exe, [], { env: e, cwd: join(root, "relative-home"), stdio: ["ignore", "pipe", "pipe"], detached: true });
  children.push(p);
  let log = "";
  p.stdout.on("data", (d) => (log += d));
  p.stderr.on("data", (d) => (log += d));
  const ended = new Promise((resolve) => p.on("exit", (code, signal) => resolve({ code, signal })));
  const { browser: b, page: pg, proxy: px } = await attachHost(DEBUG_PORT, PROXY_PORT);
  try {
    // Past the splash's update check, where the host used to spin with the page unanswered.
    const shown = () => Promise.race([pg.evaluate(() => document.body.innerText), sleep(3000).then(() => "")]);
    await until("the first-run screen after the splash", async () => (await shown()).includes("Настроить ворн"), 30000, 200);
    const answer = await Promise.race([invokeIn(pg, "plugin:app|version", {}), sleep(15000).then(() => "no answer")]);
    assert.equal(answer.ok, true, `${JSON.stringify(answer)}\n${log}`);
    // The web profile lives in the home taken against the working directory.
    assert.equal(existsSync(join(h.home, ".local", "share", IDENTIFIER)), true, readdirSync(h.home).join(", "));
    pg.evaluate(() => { window.__VORN_HOST__.invoke("plugin:process|exit", { code: 0 }); }).catch(() => {});
    const r = await Promise.race([ended, sleep(15000).then(() => null)]);
    assert.deepEqual(r, { code: 0, signal: null }, log);
  } finally {
    await detach(b, px);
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
