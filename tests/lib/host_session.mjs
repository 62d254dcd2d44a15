// End to end against the local service: the real host signs in, keeps its login token in the
// Secret Service across restarts, moves an old "vorn_token" there, and talks by voice with a
// second player in Debian's Chromium.
// The settings dialog's start-with-the-system and minimize-to-tray switches act on the real system.
// In that room the hotkeys work while another program's window has the focus.
// Usage (inside dbus-run-session): node host_session.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port> <wm_close> <x_key_window>
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { remotePeak } from "../e2e/remotePeak.mjs";
import { serveWeb } from "./host_room.mjs";
import {
  attachHost, checker, children, exitOf, focusedKeyWindow, hostEnv, invokeIn, LOOPBACK_MEDIA_FLAGS, makeHome, sleep, startHost,
  startTray, startXvfb, tempRoot, unlockKeyring, until, x11,
} from "./host_harness.mjs";

const [exe, webDist, serviceDir, servicePortArg, mediaPortArg, wmClose, keyWindowExe] = process.argv.slice(2);
if (!exe || !webDist || !serviceDir || !servicePortArg || !mediaPortArg || !wmClose || !keyWindowExe) {
  console.error("usage: host_session.mjs <executable> <web-dist> <service-dir> <service-port> <media-port> <wm_close> <x_key_window>");
  process.exit(2);
}
const SERVICE_PORT = Number(servicePortArg);
const MEDIA_PORT = Number(mediaPortArg);
const SERVICE = `http://127.0.0.1:${SERVICE_PORT}`;
const DEBUG_PORT = Number(process.env.QV_HOST_SESSION_DEBUG_PORT ?? 62222);
const PROXY_PORT = DEBUG_PORT + 1;
const WEB_PORT = DEBUG_PORT + 2;
const IDENTIFIER = process.env.QV_APP_IDENTIFIER ?? "com.quillmora.vorn";
const VORN_CODE = "DEMO01";
const PHASE_MS = 60000;

// The web UI inside the host calls the service at the address it was built for; a mismatch would
// look like a sign-in failure, so say it plainly.
const builtFor = readdirSync(join(webDist, "assets")).some((f) =>
  f.endsWith(".js") && readFileSync(join(webDist, "assets", f), "utf8").includes(`127.0.0.1:${SERVICE_PORT}`));
if (!builtFor) {
  console.error(`the web UI in ${webDist} was not built for ${SERVICE}`);
  process.exit(1);
}

const root = tempRoot("qv-session-");
const { home, env: homeEnv } = makeHome(root);
const display = await startXvfb();
/**
 * A mono 16-bit WAV of tone bursts at other pitches and another rhythm than Chromium's own fake
 * microphone. With both sides beeping the same beep in step, the host's echo canceller takes its
 * own microphone for an echo of what it plays and fades it out, as it should with a real echo.
 */
function writeVoiceLikeWav(path) {
  const rate = 48000;
  const seconds = 1.7;
  const bursts = [[0.0, 0.22, 420], [0.45, 0.18, 760], [0.95, 0.3, 590], [1.4, 0.12, 930]];
  const n = Math.round(rate * seconds);
  const pcm = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    let v = 0;
    for (const [start, len, hz] of bursts) {
      if (t >= start && t < start + len) v = 0.5 * Math.sin(2 * Math.PI * hz * (t - start)) * Math.sin((Math.PI * (t - start)) / len);
    }
    pcm.writeInt16LE(Math.round(v * 32767), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(pcm.length, 40);
  writeFileSync(path, Buffer.concat([head, pcm]));
}
const hostVoice = join(root, "host-voice.wav");
writeVoiceLikeWav(hostVoice);

const env = hostEnv({
  display,
  homeEnv,
  debugPort: DEBUG_PORT,
  // WebRTC to the loopback media server, and a fake microphone playing the file above in place of
  // a real one. Media permission itself is left to the host.
  chromiumFlags: `${LOOPBACK_MEDIA_FLAGS} --use-file-for-fake-audio-capture=${hostVoice}`,
});
await startTray(env);
const { quitFromTray, xdo } = x11(env, IDENTIFIER);
if (!unlockKeyring(env)) {
  console.error("no unlocked Secret Service: run inside dbus-run-session with gnome-keyring-daemon installed");
  process.exit(1);
}
const { check, failures } = checker();

// ---- the local service ---------------------------------------------------------------------
const service = spawn(process.execPath, ["--import", "tsx", "src/main.ts", "--port", String(SERVICE_PORT), "--media-port", String(MEDIA_PORT), "--fast"], {
  cwd: serviceDir,
  env: { ...process.env, ...homeEnv },
  stdio: ["ignore", "pipe", "pipe"],
  detached: true,
});
children.push(service);
let serviceLog = "";
service.stdout.on("data", (d) => (serviceLog += d));
service.stderr.on("data", (d) => (serviceLog += d));
// Any answer will do: the version check itself wants a query.
await until("the local service", async () => (await fetch(`${SERVICE}/api-vorn/version`)).status > 0, 30000, 200).catch((e) => {
  console.error(`${e.message}\n${serviceLog}`);
  process.exit(1);
});

async function api(method, path, { token, body } = {}) {
  const headers = {};
  if (token) headers.authorization = `Bearer ${token}`;
  if (body) headers["content-type"] = "application/json";
  const res = await fetch(`${SERVICE}/api-vorn${path}`, { method, headers, body: body ? JSON.stringify(body) : undefined });
  return { status: res.status, json: await res.json().catch(() => null) };
}
/** The nickname the service knows for a login token, or null when it rejects the token. */
async function nicknameOf(token) {
  const r = await api("GET", "/auth/me", { token });
  return r.status === 200 ? r.json.guest.nickname : null;
}

// ---- what the host keeps, read from outside the host ----------------------------------------
/** Every item of the Secret Service whose attributes name our login-token key. */
function keyringItems() {
  const r = spawnSync("secret-tool", ["search", "--all", "--unlock", "user", "login-token"], { env, encoding: "utf8", timeout: 10000 });
  const items = [];
  let cur = null;
  for (const line of `${r.stdout}\n${r.stderr}`.split("\n")) {
    if (line.startsWith("[")) items.push((cur = { attributes: {} }));
    else if (cur && line.startsWith("secret = ")) cur.secret = line.slice("secret = ".length);
    else if (cur && line.startsWith("attribute.")) {
      const [k, ...v] = line.slice("attribute.".length).split(" = ");
      cur.attributes[k] = v.join(" = ");
    }
  }
  return items;
}
/** The login token as the Secret Service holds it for this application, or null. */
function keyringToken() {
  const mine = keyringItems().filter((i) => Object.values(i.attributes).includes(IDENTIFIER));
  assert.ok(mine.length <= 1, `more than one login-token item: ${JSON.stringify(mine)}`);
  return mine[0]?.secret ?? null;
}
/** The web view's local storage folder on disk. */
function localStorageDir() {
  const found = [];
  const walk = (d, depth) => {
    if (depth > 6 || !existsSync(d)) return;
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) {
        if (e.name === "Local Storage") found.push(p);
        else walk(p, depth + 1);
      }
    }
  };
  walk(home, 0);
  return found[0] ?? null;
}
/** Whether the text appears in any file of the web view's local storage on disk. */
function onDiskInLocalStorage(text) {
  const dir = localStorageDir();
  if (!dir) return false;
  const needle = Buffer.from(text, "latin1");
  const walk = (d) => readdirSync(d).some((n) => {
    const p = join(d, n);
    return statSync(p).isDirectory() ? walk(p) : readFileSync(p).includes(needle);
  });
  return walk(dir);
}
/** Every entry of the page's local storage. */
const localEntries = (page) => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));

// ---- the host's runs -------------------------------------------------------------------------
let current = null;
async function runHost() {
  // A run left behind by a failed check would hold the single-instance lock and the ports.
  if (current) {
    const left = current;
    current = null;
    await detach(left);
    if (left.process.exitCode === null && left.process.signalCode === null) left.process.kill("SIGKILL");
    await exitOf(left.process, 5000, "the previous run");
  }
  const p = startHost(exe, env);
  try {
    const attached = await attachHost(DEBUG_PORT, PROXY_PORT);
    attached.page.on("pageerror", (err) => console.log(`[host pageerror] ${err.message}`));
    return (current = { process: p, ...attached });
  } catch (e) {
    throw new Error(`${e.message}\n--- host log ---\n${p.log()}`);
  }
}
async function detach(run) {
  await run.browser.close().catch(() => {});
  run.proxy.close();
}
/** Quits by the page's own exit command, which does not unload the page. */
async function quitByCommand(run) {
  await run.page.evaluate(() => { window.__VORN_HOST__.invoke("plugin:process|exit", { code: 0 }); }).catch(() => {});
  const r = await exitOf(run.process, 15000, "plugin:process|exit");
  assert.deepEqual(r, { code: 0, signal: null }, run.process.log());
  await detach(run);
  current = null;
}
const username = (page) => page.locator(".header-username");
const setupDialog = (page) => page.locator(".modal").filter({ has: page.getByPlaceholder("LUMEN4187") });

/** The setup dialog with the vorn code, then the nickname form. */
async function signInAsGuest(page, nickname) {
  const dialog = setupDialog(page);
  await dialog.waitFor({ state: "visible", timeout: 30000 });
  await dialog.getByPlaceholder("LUMEN4187").fill(VORN_CODE);
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await until(`the main layout for ${nickname}`, async () => (await username(page).textContent({ timeout: 1000 })) === nickname, 20000, 200);
}
/** After a restart: the main layout comes by itself and no setup or sign-in form is on view. */
async function expectSignedInAgain(page, nickname) {
  await until(`the main layout for ${nickname}`, async () => (await username(page).textContent({ timeout: 1000 })) === nickname, 30000, 200);
  assert.equal(await page.locator(".modal").count(), 0, "a dialog is open over the main layout");
  assert.equal(await page.getByPlaceholder("Никнейм").count(), 0, "the nickname form is on view");
}
async function expectNoTokenInLocalStorage(page, tokens) {
  const entries = await localEntries(page);
  assert.equal("vornLoginToken" in entries, false, JSON.stringify(entries));
  assert.equal("vorn_token" in entries, false, JSON.stringify(entries));
  for (const t of tokens) {
    const holder = Object.entries(entries).find(([, v]) => typeof v === "string" && v.includes(t));
    assert.equal(holder, undefined, `local storage holds a login token under ${holder?.[0]}`);
  }
}

let host = null;
let firstToken = null;
let movedToken = null;

await check("first run: setup with the vorn code, guest sign-in; the token goes to the Secret Service only", async () => {
  assert.equal(keyringToken(), null, "the keyring holds a token before the first sign-in");
  host = await runHost();
  await signInAsGuest(host.page, "HostQ");
  firstToken = await until("the token in the Secret Service", () => keyringToken(), 10000, 200);
  assert.equal(await nicknameOf(firstToken), "HostQ");
  assert.deepEqual(await invokeIn(host.page, "plugin:secure-store|get", { key: "login-token" }), { ok: true, value: firstToken });
  await expectNoTokenInLocalStorage(host.page, [firstToken]);
  await quitByCommand(host);
  host = null;
});

await check("second run signs in with the stored token, without the setup screen", async () => {
  assert.ok(firstToken, "no token from the first run");
  host = await runHost();
  await expectSignedInAgain(host.page, "HostQ");
  // A sign-in by hardware identifier would have minted and stored a new token.
  assert.equal(keyringToken(), firstToken);
  await expectNoTokenInLocalStorage(host.page, [firstToken]);
});

await check("an old vorn_token in local storage moves to the Secret Service at the next start and leaves local storage", async () => {
  assert.ok(host, "no running host");
  // A token of another player, so the next sign-in shows whose token was used.
  const guest = await api("POST", "/auth/guest", { body: { nickname: "MovedQ", vorn_code: VORN_CODE, hardware_id: null } });
  assert.equal(guest.status, 200, JSON.stringify(guest));
  movedToken = guest.json.token;
  await host.page.evaluate((t) => localStorage.setItem("vorn_token", t), movedToken);
  // Local storage reaches the disk in batches; the next start must find it there.
  await until("vorn_token on disk", () => onDiskInLocalStorage(movedToken), 20000, 250);
  // This time quit from the tray menu.
  await quitFromTray();
  const r = await exitOf(host.process, 15000, "Выход");
  assert.deepEqual(r, { code: 0, signal: null }, host.process.log());
  await detach(host);
  current = null;
  assert.equal(keyringToken(), firstToken, "the keyring changed before the restart");

  host = await runHost();
  await expectSignedInAgain(host.page, "MovedQ");
  assert.equal(keyringToken(), movedToken);
  await expectNoTokenInLocalStorage(host.page, [firstToken, movedToken]);
});

// ---- voice between the host and Debian's Chromium -------------------------------------------
// The built web UI over plain HTTP for the second player's browser.
const webServer = await serveWeb(webDist, WEB_PORT);

async function pollPeak(page, what, test, timeoutMs = 30000) {
  let last = null;
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    last = await remotePeak(page);
    if (test(last)) return last;
  }
  throw new Error(`${what}: last peak ${last}`);
}
const cards = (page) => page.locator(".participants .participant");
const countIs = (page, n, what) => until(what, async () => (await cards(page).count()) === n, 20000, 200);

let browser = null;
let guestPage = null;
await check("the host and a Chromium player of the same vorn hear each other in the host player's room", async () => {
  assert.ok(host, "no running host");
  const a = host.page;
  const logs = [];
  a.on("console", (m) => { if (/VoiceRoom|Connection error|Microphone/.test(m.text())) logs.push(m.text()); });
  const withLogs = (e) => new Error(`${e.message}\n--- host page console ---\n${logs.join("\n")}`);
  try {
    await a.locator(".voice-controls .voice-btn", { hasText: "Подключиться" }).click();
    await countIs(a, 1, "the host's own card");
    assert.match(await cards(a).first().locator(".participant-name").textContent(), /\(ты\)/);

    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
        "--autoplay-policy=no-user-gesture-required", "--allow-loopback-in-peer-connection",
      ],
      timeout: 30000,
    });
    const b = await (await browser.newContext()).newPage();
    guestPage = b;
    b.on("pageerror", (err) => console.log(`[chromium pageerror] ${err.message}`));
    await b.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
    await signInAsGuest(b, "GuestQ");
    const member = b.locator(".friend-item", { hasText: "MovedQ" });
    await member.waitFor({ state: "visible", timeout: 15000 });
    await member.locator(".friend-actions button").click();
    await countIs(b, 2, "two cards in Chromium");
    await countIs(a, 2, "two cards in the host");
    assert.match(await cards(a).nth(1).locator(".participant-name").textContent(), /GuestQ/);
    assert.match(await cards(b).nth(1).locator(".participant-name").textContent(), /MovedQ/);

    // The fake microphones beep about once a second: real samples both ways.
    const heardInHost = await pollPeak(a, "the Chromium player's voice in the host", (p) => p > 0.02);
    const heardInChromium = await pollPeak(b, "the host player's voice in Chromium", (p) => p > 0.02);
    console.log(`     peaks: ${heardInHost.toFixed(3)} in the host, ${heardInChromium.toFixed(3)} in Chromium`);
    // The host plays what it receives: its element runs and audio was not refused.
    // Outside the host the token is kept under the browser's key; the media identity is the guest id.
    const guestToken = await b.evaluate(() => localStorage.getItem("vornLoginToken"));
    const me = await api("GET", "/auth/me", { token: guestToken });
    assert.equal(me.json?.guest?.nickname, "GuestQ", JSON.stringify(me));
    const playing = await a.evaluate(() => [...document.querySelectorAll('audio[id^="audio-"]')].map((e) => [e.id, e.paused]));
    assert.deepEqual(playing, [[`audio-${me.json.guest.id}`, false]]);
    assert.equal(await a.locator(".audio-unlock-banner").count(), 0, "the host refused to play audio");
    // The host mutes: the other side hears silence, so the measure follows the sound; each toggle
    // shows the overlay's badge in the new state.
    const overlay = a.context().pages().find((p) => p.url() === "app://localhost/overlay.html");
    assert.ok(overlay, "the host has no overlay page");
    const badgeIs = (classes) => until(`the badge "${classes}"`, () => overlay.evaluate((c) =>
      document.getElementById("status").className === c && document.getElementById("container").classList.contains("visible"), classes), 3000, 50);
    await a.locator(".voice-btn.mute").click();
    await badgeIs("mic-status muted");
    await pollPeak(b, "silence in Chromium after the host muted", (p) => p < 0.005, 20000);
    await a.locator(".voice-btn.mute").click();
    await badgeIs("mic-status unmuted");
    await pollPeak(b, "the host player's voice again", (p) => p > 0.02, 20000);
  } catch (e) {
    throw withLogs(e);
  }
  // The engine's own capture and gain stage was used, not the client's fallback, at the first attempt.
  assert.deepEqual(logs.filter((l) => /Microphone error|Connection error/.test(l)), []);
});

await check("with another window focused: the microphone key toggles with its tone, the deafen key deafens, push-to-talk opens the microphone while held", async () => {
  assert.ok(host && guestPage, "no room with two players");
  const a = host.page;
  const b = guestPage;
  const dialog = a.locator(".modal.settings-modal");
  const openAudioSettings = async () => {
    await a.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
    await dialog.getByRole("button", { name: "Звук" }).click({ timeout: 10000 });
  };
  const isActive = async (which) => /\bactive\b/.test(await a.locator(`.voice-btn.${which}`).getAttribute("class"));
  const stateIs = (which, on) => until(`${which} ${on ? "on" : "off"}`, async () => (await isActive(which)) === on, 5000, 50);
  // From an open microphone and sound on, whatever an earlier check left.
  for (const which of ["mute", "deafen"]) {
    if (await isActive(which)) await a.locator(`.voice-btn.${which}`).click();
    await stateIs(which, false);
  }
  // The settings dialog records F8 for the microphone and F9 for deafening.
  await openAudioSettings();
  for (const [nth, key] of [[0, "F8"], [1, "F9"]]) {
    await dialog.locator(".hotkey-btn").nth(nth).click();
    await a.keyboard.press(key);
    await until(`${key} on the button`, async () => (await dialog.locator(".hotkey-btn").nth(nth).textContent()) === key, 5000, 50);
  }
  const mode = (m) => dialog.getByRole("combobox", { name: "Режим передачи" }).selectOption(m);
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  // The tones the page starts, by pitch.
  await a.evaluate(() => {
    window.__tones = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...args) {
      window.__tones.push(this.frequency.value);
      return start.apply(this, args);
    };
  });
  const tones = () => a.evaluate(() => window.__tones.splice(0));
  const volumes = () => a.evaluate(() => [...document.querySelectorAll('audio[id^="audio-"]')].map((e) => e.volume));

  xdo("key", "shift"); // the first synthetic key on a fresh server only brings the keyboard mapping
  await sleep(300);
  const { keyWindow, got, windowId } = await focusedKeyWindow(keyWindowExe, env, xdo);
  const sent = [];
  const key = (k) => {
    assert.equal(xdo("key", k).status, 0);
    sent.push(`press ${k}`, `release ${k}`);
  };

  // Voice mode (the first start's): the microphone key is a toggle.
  key("F8");
  await stateIs("mute", true);
  await pollPeak(b, "silence in Chromium after the microphone key", (p) => p < 0.005, 20000);
  key("F8");
  await stateIs("mute", false);
  await pollPeak(b, "the host player's voice after the second press", (p) => p > 0.02, 20000);
  assert.deepEqual(await tones(), [300, 500]);
  key("F9");
  await stateIs("deafen", true);
  assert.deepEqual(await volumes(), [0]);
  key("F9");
  await stateIs("deafen", false);
  assert.deepEqual(await volumes(), [1]);
  assert.deepEqual(await tones(), [200, 400]);

  // Push-to-talk: silence until the key is held, the voice while it is, silence after.
  await openAudioSettings();
  await mode("ptt");
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  assert.equal(xdo("getwindowfocus").stdout.trim(), windowId, "the settings dialog took the focus back");
  await pollPeak(b, "silence in Chromium in push-to-talk mode", (p) => p < 0.005, 20000);
  assert.equal(xdo("keydown", "F8").status, 0);
  sent.push("press F8");
  try {
    await pollPeak(b, "the host player's voice while the key is held", (p) => p > 0.02, 20000);
  } finally {
    assert.equal(xdo("keyup", "F8").status, 0);
    sent.push("release F8");
  }
  await pollPeak(b, "silence in Chromium after the key is let go", (p) => p < 0.005, 20000);
  key("F9");
  await stateIs("deafen", true);
  key("F9");
  await stateIs("deafen", false);
  assert.deepEqual(await tones(), [200, 400]);

  // Every key reached the focused window too.
  await until("the keys in the focused window", () => got().length >= sent.length, 5000);
  assert.deepEqual(got(), sent);
  keyWindow.p.stdin.end();
  await openAudioSettings();
  await mode("voice");
  await dialog.getByRole("button", { name: "Закрыть" }).click();
});
// A failed check above may have left the dialog open over the page.
if (host && (await host.page.locator(".modal.settings-modal").count().catch(() => 0)) > 0) {
  await host.page.locator(".modal.settings-modal").getByRole("button", { name: "Закрыть" }).click().catch(() => {});
}


// ---- the settings dialog's switches on the real system --------------------------------------
const autostartEntry = join(homeEnv.XDG_CONFIG_HOME, "autostart", `${IDENTIFIER}.desktop`);
const mainWindow = (onlyVisible) =>
  xdo("search", ...(onlyVisible ? ["--onlyvisible"] : []), "--name", "^Quillmora Vorn$").stdout.trim().split("\n").filter(Boolean)[0] ?? null;
function closeMain() {
  const id = mainWindow(false);
  assert.ok(id, "no main window found");
  const r = spawnSync(wmClose, [id], { env, timeout: 5000 });
  assert.equal(r.status, 0, String(r.stderr));
}
async function openAppSettings(page) {
  await page.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
  const dialog = page.locator(".modal.settings-modal");
  await dialog.getByRole("button", { name: "Приложение" }).click({ timeout: 10000 });
  return dialog;
}
const toastSaying = (page, text) => until(`the toast "${text}"`, async () => (await page.locator(".toast").allTextContents()).includes(text), 10000, 100);
const switchOn = async (dialog, name) => (await dialog.getByRole("switch", { name }).getAttribute("class")) === "toggle active";

await check("the autostart switch writes and removes the autostart entry with --minimized", async () => {
  if (!host) host = await runHost();
  const { page } = host;
  await until("the main layout", async () => (await username(page).count()) > 0, 30000, 200);
  assert.equal(existsSync(autostartEntry), false, "an autostart entry before the switch was used");
  const dialog = await openAppSettings(page);
  assert.equal(await switchOn(dialog, "Запуск при старте Windows"), false);
  await dialog.getByRole("switch", { name: "Запуск при старте Windows" }).click();
  await toastSaying(page, "Автозапуск включен");
  assert.equal(await switchOn(dialog, "Запуск при старте Windows"), true);
  const entry = readFileSync(autostartEntry, "utf8");
  assert.match(entry, /^Exec=.*--minimized/m, entry);
  await dialog.getByRole("switch", { name: "Запуск при старте Windows" }).click();
  await toastSaying(page, "Автозапуск выключен");
  assert.equal(existsSync(autostartEntry), false, "the autostart entry is still there");
  assert.equal(await switchOn(dialog, "Запуск при старте Windows"), false);
  await dialog.getByRole("button", { name: "Закрыть" }).click();
});

await check("the minimize-to-tray switch decides what closing the window does, and survives a restart", async () => {
  assert.ok(host, "no running host");
  // On (the first start's value): closing hides the window, the process lives on.
  closeMain();
  await until("main hidden", () => !mainWindow(true) && mainWindow(false), 10000);
  assert.equal(host.process.exitCode, null, "closing with minimize to tray on ended the process");
  const second = startHost(exe, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: "" });
  assert.deepEqual(await exitOf(second, 20000, "second launch"), { code: 0, signal: null }, second.log());
  await until("main shown again", () => mainWindow(true), 10000);

  const dialog = await openAppSettings(host.page);
  assert.equal(await switchOn(dialog, "Сворачивать в трей"), true);
  await dialog.getByRole("switch", { name: "Сворачивать в трей" }).click();
  await toastSaying(host.page, "При закрытии — выход из приложения");
  assert.equal(await switchOn(dialog, "Сворачивать в трей"), false);
  await dialog.getByText("При закрытии — выход", { exact: true }).waitFor({ timeout: 5000 });
  // Off: closing ends the program.
  closeMain();
  assert.deepEqual(await exitOf(host.process, 15000, "closing with minimize to tray off"), { code: 0, signal: null }, host.process.log());
  await detach(host);
  current = null;

  host = await runHost();
  await until("the main layout", async () => (await username(host.page).count()) > 0, 30000, 200);
  assert.deepEqual(await invokeIn(host.page, "get_minimize_to_tray", {}), { ok: true, value: false });
  const again = await openAppSettings(host.page);
  assert.equal(await switchOn(again, "Сворачивать в трей"), false);
  await again.getByRole("switch", { name: "Сворачивать в трей" }).click();
  await toastSaying(host.page, "При закрытии — сворачивание в трей");
  await again.getByRole("button", { name: "Закрыть" }).click();
});

if (browser) await browser.close().catch(() => {});
webServer.close();
if (host) {
  await check("the host quits with 0 by its exit command", async () => quitByCommand(host));
}
service.kill("SIGTERM");
await Promise.race([new Promise((r) => service.on("exit", r)), sleep(6000)]);
if (failures() && host) console.log(`--- host log ---\n${host.process.log()}`);
if (failures()) console.log(`--- service log ---\n${serviceLog.slice(-4000)}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
