// The real host and a Chromium player in one room on the local service: what the host's player
// chose holds in the host's own web engine. Boosted playback (above 100 %) plays on the chosen
// speaker and follows a new choice; a microphone muted before the host's media signalling is cut
// for 6 s stays muted once it is back; push-to-talk switched to voice mode while that signalling is
// away opens the microphone once it is back; a participant already in the room when the host joins plays
// once above 100 %, and not at all while deafened.
// Usage (inside dbus-run-session): node host_voice.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port>
import assert from "node:assert/strict";
import { join } from "node:path";
import { remotePeak } from "../e2e/remotePeak.mjs";
import { attachHost, checker, LOOPBACK_MEDIA_FLAGS, makeHome, sleep, startDesktop, startHost, tempRoot, until } from "./host_harness.mjs";
import { cards, joinRoom, launchChromium, serveWeb, signIn, startService } from "./host_room.mjs";
import { writeToneWav } from "./tone.mjs";

const [exe, webDist, serviceDir, servicePort, mediaPort] = process.argv.slice(2);
if (!exe || !webDist || !serviceDir || !servicePort || !mediaPort) {
  console.error("usage: host_voice.mjs <executable> <web-dist> <service-dir> <service-port> <media-port>");
  process.exit(2);
}
// Beside host_session's ports: both run alone, but a port just closed may still be held a while.
const DEBUG_PORT = Number(process.env.QV_HOST_SESSION_DEBUG_PORT ?? 62222) + 5;
const PROXY_PORT = DEBUG_PORT + 1;
const WEB_PORT = DEBUG_PORT + 2;
const CUT_MS = 6000;

const root = tempRoot("qv-voice-host-");
const { env: homeEnv } = makeHome(root);
// Each player speaks a steady tone of its own. With the fake device's beep on both sides, the
// speaker's echo canceller takes its own beep for the other's echo whenever the two fall in step,
// and the listener hears silence from an open microphone. Loud, as the sender's noise suppression
// wears a steady tone down to a fraction.
const hostTone = join(root, "host-tone.wav");
const guestTone = join(root, "guest-tone.wav");
writeToneWav(hostTone, 500, 0.8);
writeToneWav(guestTone, 700, 0.8);
const { env } = await startDesktop({
  homeEnv,
  debugPort: DEBUG_PORT,
  chromiumFlags: `${LOOPBACK_MEDIA_FLAGS} --use-file-for-fake-audio-capture=${hostTone}`,
});
const service = await startService(serviceDir, servicePort, mediaPort, homeEnv);
const webServer = await serveWeb(webDist, WEB_PORT);
const { check, failures } = checker();

const hostProcess = startHost(exe, env);
const host = await attachHost(DEBUG_PORT, PROXY_PORT);
const a = host.page;
const hostConsole = [];
a.on("console", (m) => hostConsole.push({ at: Date.now(), text: m.text() }));

// Before the page dials the media server: its signalling sockets can be cut (closed, and new ones
// refused for a while), as a network fault would, while the peer connections live on. What the
// page's audio graph takes from an element is recorded: such an element plays through the graph,
// not on its own device.
await a.evaluate(() => {
  const Native = window.WebSocket;
  const sockets = [];
  let refuseUntil = 0;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      const media = String(url).includes("/rtc");
      super(media && Date.now() < refuseUntil ? "ws://127.0.0.1:9/rtc" : url, protocols);
      if (media) sockets.push(this);
    }
  };
  window.__qvCutMediaSignal = (ms) => {
    refuseUntil = Date.now() + ms;
    const open = sockets.filter((ws) => ws.readyState === Native.OPEN);
    for (const ws of open) ws.close();
    return open.length;
  };
  window.__qvTaken = new Set();
  const take = AudioContext.prototype.createMediaElementSource;
  AudioContext.prototype.createMediaElementSource = function (el) {
    window.__qvTaken.add(el);
    return take.call(this, el);
  };
});

/** Per element that sounds on a device of its own: id, sink, and the loudest sample of its stream over ms. */
const ownOutputs = (page, ms) =>
  page.evaluate(async (ms) => {
    const els = [...document.querySelectorAll("audio")].filter((e) =>
      !e.paused && !e.muted && e.volume > 0 && e.srcObject instanceof MediaStream && !window.__qvTaken.has(e));
    // One context for every look: the engine keeps memory for each one closed.
    const ctx = (window.__qvOwnProbe ??= new AudioContext());
    await ctx.resume();
    const sources = els.map((e) => ctx.createMediaStreamSource(e.srcObject));
    const probes = sources.map((src) => {
      const an = ctx.createAnalyser();
      an.fftSize = 2048;
      src.connect(an);
      return an;
    });
    const peaks = probes.map(() => 0);
    const buf = new Float32Array(2048);
    const end = performance.now() + ms;
    while (performance.now() < end) {
      probes.forEach((an, i) => {
        an.getFloatTimeDomainData(buf);
        for (const v of buf) peaks[i] = Math.max(peaks[i], Math.abs(v));
      });
      await new Promise((r) => setTimeout(r, 20));
    }
    sources.forEach((src) => src.disconnect());
    return els.map((e, i) => ({ id: e.id, sink: e.sinkId, peak: peaks[i] }));
  }, ms);

const dialog = a.locator(".modal.settings-modal");
async function inSettings(fn) {
  await a.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
  await dialog.waitFor({ state: "visible", timeout: 10000 });
  await fn();
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  await dialog.waitFor({ state: "detached", timeout: 5000 });
}

let browser = null;
let b = null;
let speakers = [];
await check("boosted playback plays on the chosen speaker and moves with a new choice", async () => {
  await signIn(a, "HostV");
  // Device ids stay hidden until the page has used the microphone once; the settings holder
  // reads the list again on a device change.
  speakers = await a.evaluate(async () => {
    (await navigator.mediaDevices.getUserMedia({ audio: true })).getTracks().forEach((t) => t.stop());
    navigator.mediaDevices.dispatchEvent(new Event("devicechange"));
    const all = await navigator.mediaDevices.enumerateDevices();
    return all.filter((d) => d.kind === "audiooutput" && !["default", "communications", ""].includes(d.deviceId)).map((d) => d.deviceId);
  });
  assert.ok(speakers.length >= 2, `two output devices for the page, got ${JSON.stringify(speakers)}`);
  const [first, second] = speakers;
  await inSettings(async () => {
    await dialog.getByRole("combobox", { name: "Динамики" }).selectOption(second);
    await dialog.getByRole("slider", { name: "Громкость динамиков" }).fill("150");
    await until("150 %", async () => (await dialog.getByRole("slider", { name: "Громкость динамиков" }).inputValue()) === "150", 5000, 50);
  });
  browser = await launchChromium([`--use-file-for-fake-audio-capture=${guestTone}`]);
  b = await (await browser.newContext()).newPage();
  await b.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
  await joinRoom(a, "HostV", b, "GuestV");
  // The guest's voice plays on the chosen speaker, and on nothing else of its own.
  const heardOn = async (sink) => {
    let last = null;
    try {
      return await until(`the guest's voice on ${sink}`, async () => {
        last = await ownOutputs(a, 700);
        const loud = last.filter((o) => o.peak > 0.02);
        return loud.length > 0 && loud.every((o) => o.sink === sink) ? last : null;
      }, 30000, 0);
    } catch (e) {
      const all = await a.evaluate(() => [...document.querySelectorAll("audio")].map((e) => ({ id: e.id, paused: e.paused, sink: e.sinkId, taken: window.__qvTaken.has(e) })));
      throw new Error(`${e.message}; playing on their own: ${JSON.stringify(last)}; all elements: ${JSON.stringify(all)}`);
    }
  };
  console.log(`     on the second speaker: ${JSON.stringify(await heardOn(second))}`);
  await inSettings(() => dialog.getByRole("combobox", { name: "Динамики" }).selectOption(first));
  console.log(`     moved to the first: ${JSON.stringify(await heardOn(first))}`);
});

await check(`a muted microphone stays muted after the host's media signalling is cut for ${CUT_MS / 1000} s`, async () => {
  assert.ok(b, "no room with two players");
  const hostCard = cards(b).filter({ hasText: "HostV" });
  await until("the host's voice in Chromium", async () => (await remotePeak(b, 700)) > 0.02, 30000, 0);
  // The listener's microphone stays off while silence is measured: nothing for the host's echo
  // canceller to take the host's own tone for.
  await b.locator(".voice-btn.mute").click();
  await a.locator(".voice-btn.mute").click();
  await until("silence in Chromium after the mute", async () => (await remotePeak(b, 700)) < 0.005, 15000, 0);
  const cutAt = Date.now();
  assert.equal(await a.evaluate((ms) => window.__qvCutMediaSignal(ms), CUT_MS), 1);
  await until("the host's media client connected again", () =>
    hostConsole.some((l) => l.at >= cutAt && /connection state changed: \w*[rR]econnecting -> connected/.test(l.text)), CUT_MS + 30000, 200);
  const backAfter = Date.now() - cutAt;
  assert.ok(backAfter >= CUT_MS, `back after ${backAfter} ms, before the cut ended`);
  const peak = await remotePeak(b, 3000);
  assert.ok(peak < 0.005, `Chromium hears the host after the reconnection: peak ${peak}`);
  assert.match(await a.locator(".voice-btn.mute").getAttribute("class"), /\bactive\b/);
  assert.match(await a.locator(".voice-btn.mute").textContent(), /Микрофон выкл\./);
  assert.equal(await cards(a).first().locator(".participant-mic.muted").count(), 1);
  await until("the host muted on the guest's card", async () => (await hostCard.locator(".participant-status").textContent()) === "Микрофон выкл.", 5000, 100);
  // The guest is still heard in the host, and the next click opens the microphone.
  await b.locator(".voice-btn.mute").click();
  await until("the guest's voice in the host", async () => (await remotePeak(a, 700)) > 0.02, 15000, 0);
  await a.locator(".voice-btn.mute").click();
  await until("the host's voice in Chromium again", async () => (await remotePeak(b, 700)) > 0.02, 15000, 0);
  console.log(`     connected again ${backAfter} ms after the cut; silence until the click`);
});

await check("push-to-talk switched to voice mode while the host's media signalling is away: the host is heard once it is back", async () => {
  assert.ok(b, "no room with two players");
  const hostCard = cards(b).filter({ hasText: "HostV" });
  const since = (at, re) => () => hostConsole.some((l) => l.at >= at && re.test(l.text));
  await inSettings(() => dialog.getByRole("combobox", { name: "Режим передачи" }).selectOption("ptt"));
  await b.locator(".voice-btn.mute").click();
  await until("silence in Chromium in push-to-talk mode", async () => (await remotePeak(b, 700)) < 0.005, 15000, 0);
  // Away until the test lets it back, after the switch.
  const cutAt = Date.now();
  const back = since(cutAt, /connection state changed: \w*[rR]econnecting -> connected/);
  assert.equal(await a.evaluate(() => window.__qvCutMediaSignal(1e9)), 1);
  try {
    await until("the host's media client away", since(cutAt, /connection state changed: connected -> \w*[rR]econnecting/), 15000, 100);
    await inSettings(() => dialog.getByRole("combobox", { name: "Режим передачи" }).selectOption("voice"));
    assert.match(await a.locator(".voice-btn.mute").textContent(), /Микрофон вкл\./);
    assert.ok(!back(), "connected again before the switch");
  } finally {
    // Nothing is open while held: this only lets the client back, for the later checks too.
    await a.evaluate(() => window.__qvCutMediaSignal(0));
  }
  await until("the host's media client connected again", back, 30000, 200);
  await until("the host's voice in Chromium", async () => (await remotePeak(b, 700)) > 0.02, 15000, 0);
  await until("the host open on the guest's card", async () => (await hostCard.locator(".participant-status").textContent()) !== "Микрофон выкл.", 5000, 100);
  assert.match(await a.locator(".voice-btn.mute").textContent(), /Микрофон вкл\./);
  await b.locator(".voice-btn.mute").click();
});

await check("a participant in the room before the host joins plays once above 100 %, and not at all while deafened", async () => {
  assert.ok(b, "no room with two players");
  const connectButton = a.locator(".voice-controls .voice-btn", { hasText: "Подключиться" });
  await a.locator(".voice-btn.disconnect").click();
  await connectButton.waitFor({ state: "visible", timeout: 15000 });
  await connectButton.click();
  await until("two cards in the host", async () => (await cards(a).count()) === 2, 60000, 200);
  // The listener's microphone is off: only the guest's tone plays back to the host.
  await a.locator(".voice-btn.mute").click();
  const loud = (outputs) => outputs.filter((o) => o.peak > 0.02);
  const heardOnce = async () => {
    await until("the guest's voice in the host", async () => loud(await ownOutputs(a, 700)).length > 0, 30000, 0);
    const outputs = await ownOutputs(a, 2000);
    assert.deepEqual(loud(outputs).map((o) => o.id), ["voice-output"], `the guest plays once, through the boost: ${JSON.stringify(outputs)}`);
    return outputs;
  };
  console.log(`     joined: ${JSON.stringify(await heardOnce())}`);
  await a.locator(".voice-btn.deafen").click();
  await until("deafened", async () => /\bactive\b/.test(await a.locator(".voice-btn.deafen").getAttribute("class")), 5000, 50);
  const deafened = await ownOutputs(a, 3000);
  const peak = Math.max(0, ...deafened.map((o) => o.peak));
  assert.ok(peak < 0.005, `the host hears the guest while deafened: ${JSON.stringify(deafened)}`);
  console.log(`     deafened: ${JSON.stringify(deafened)}`);
  await a.locator(".voice-btn.deafen").click();
  console.log(`     undeafened: ${JSON.stringify(await heardOnce())}`);
});

if (browser) await browser.close().catch(() => {});
await host.browser.close().catch(() => {});
host.proxy.close();
webServer.close();
service.kill("SIGTERM");
await Promise.race([new Promise((r) => service.on("exit", r)), sleep(6000)]);
if (failures()) console.log(`--- host log ---\n${hostProcess.log().slice(-4000)}\n--- service log ---\n${service.log().slice(-4000)}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
