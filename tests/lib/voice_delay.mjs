// Voice delay: the real host sends a steady tone from its fake microphone, a Chromium player in the
// same room on the local service listens. Over N toggles it measures unmute (and push-to-talk press)
// to the first sound at the listener, split by hop: the host page's clock (click, track enabled), a
// packet capture of loopback (the tone's first packet into and out of the media server: RTP headers
// are not encrypted), and the listener's own audio graph and WebRTC statistics. Prints bench rows.
// Usage (in a network namespace of its own, inside dbus-run-session):
//   node voice_delay.mjs <quillmora-vorn> <x_inject> <x_key_window> <web-dist> <service-dir> <service-port> <media-port>
// Settings: QV_VOICE_TOGGLES (50).
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { attachHost, children, LOOPBACK_MEDIA_FLAGS, loadAverage, makeHome, sleep, startDesktop, startHost, tempRoot, until } from "./host_harness.mjs";
import { rtpFlows, readPcap } from "./pcap.mjs";
import { writeToneWav } from "./tone.mjs";
import { launchChromium, serveWeb, startService } from "./host_room.mjs";

const [exe, injectExe, keyWindowExe, webDist, serviceDir, servicePortArg, mediaPortArg] = process.argv.slice(2);
if (!mediaPortArg) {
  console.error("usage: voice_delay.mjs <executable> <x_inject> <x_key_window> <web-dist> <service-dir> <service-port> <media-port>");
  process.exit(2);
}
const TOGGLES = Math.max(1, Number(process.env.QV_VOICE_TOGGLES ?? 50) | 0);
const SERVICE = `http://127.0.0.1:${servicePortArg}`;
const DEBUG_PORT = 63322;
const WEB_PORT = DEBUG_PORT + 2;
const TONE_HZ = 880;
/** Tone amplitude (of full scale) at the listener that counts as heard. */
const HEARD = 0.01;
/** A packet with more payload than this (SRTP tag included) carries sound; silence goes as DTX frames. */
const SOUND_PAYLOAD = 30;
const MUTED_MS = 1000;
const HEARD_WITHIN_MS = 3000;

const loadavg = loadAverage;
const loadAtStart = loadavg();
const root = tempRoot("qv-voice-");
const { env: homeEnv } = makeHome(root);

const wav = join(root, "tone.wav");
writeToneWav(wav, TONE_HZ);

// Every UDP packet on loopback, headers only, from before anyone joins.
const capture = spawn("tcpdump", ["-i", "lo", "-n", "-U", "-s", "200", "-w", "-", "udp"], { stdio: ["ignore", "pipe", "pipe"], detached: true });
children.push(capture);
const pcapChunks = [];
capture.stdout.on("data", (d) => pcapChunks.push(d));
let captureErr = "";
capture.stderr.on("data", (d) => (captureErr += d));
await until("the packet capture", () => captureErr.includes("listening"), 10000, 50);

const { env } = await startDesktop({
  homeEnv,
  debugPort: DEBUG_PORT,
  chromiumFlags: `${LOOPBACK_MEDIA_FLAGS} --use-file-for-fake-audio-capture=${wav}`,
});
const service = await startService(serviceDir, servicePortArg, mediaPortArg, homeEnv);
const webServer = await serveWeb(webDist, WEB_PORT);

async function signIn(page, nickname) {
  const dialog = page.locator(".modal").filter({ has: page.getByPlaceholder("LUMEN4187") });
  await dialog.waitFor({ state: "visible", timeout: 30000 });
  await dialog.getByPlaceholder("LUMEN4187").fill("DEMO01");
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await until(`${nickname} signed in`, async () => (await page.locator(".header-username").textContent({ timeout: 1000 })) === nickname, 20000, 200);
}
const cards = (page) => page.locator(".participants .participant");

/** Page clock (timeOrigin + now) to wall clock: Date.now() counts whole ms, so take the mean. */
const clockOffset = (page) =>
  page.evaluate(() => {
    let sum = 0;
    const n = 20000;
    for (let i = 0; i < n; i++) sum += Date.now() - (performance.timeOrigin + performance.now());
    return sum / n + 0.5;
  });

// ---- the listener's ear: the tone's onsets in its remote playback, and its receive statistics ----
const listenerInit = () => {
  const pcs = (window.__qvPcs = []);
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = function (...a) {
    const pc = new Native(...a);
    pcs.push(pc);
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
};
async function startEar(page) {
  await page.evaluate(async ({ hz, heard }) => {
    const el = await new Promise((resolve, reject) => {
      const end = Date.now() + 20000;
      const look = () => {
        const e = document.querySelector('audio[id^="audio-"]');
        if (e?.srcObject instanceof MediaStream && e.srcObject.getAudioTracks().length) resolve(e);
        else if (Date.now() > end) reject(new Error("no remote playback element"));
        else setTimeout(look, 50);
      };
      look();
    });
    const code = `
      class Ear extends AudioWorkletProcessor {
        constructor() { super(); this.loud = false; this.quiet = 0; this.peak = 0; }
        process(inputs) {
          const x = inputs[0] && inputs[0][0];
          if (!x) return true;
          const c = 2 * Math.cos(2 * Math.PI * ${hz} / sampleRate);
          let s1 = 0, s2 = 0;
          for (let i = 0; i < x.length; i++) { const s = x[i] + c * s1 - s2; s2 = s1; s1 = s; }
          const amp = (2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - c * s1 * s2))) / x.length;
          if (this.loud) this.peak = Math.max(this.peak, amp);
          if (!this.loud && amp > ${heard}) { this.loud = true; this.peak = amp; this.quiet = 0; this.port.postMessage({ on: true, amp }); }
          else if (this.loud && amp < ${heard} / 2) {
            if (++this.quiet > 40) { this.loud = false; this.port.postMessage({ on: false, peak: this.peak }); }
          } else this.quiet = 0;
          return true;
        }
      }
      registerProcessor("qv-ear", Ear);`;
    const ctx = new AudioContext({ latencyHint: "interactive" });
    await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([code], { type: "text/javascript" })));
    const node = new AudioWorkletNode(ctx, "qv-ear");
    ctx.createMediaStreamSource(el.srcObject).connect(node);
    node.connect(ctx.destination);
    await ctx.resume();
    window.__qvEar = { ctx, node, onsets: [], peaks: [] };
    node.port.onmessage = (e) => {
      if (e.data.on) window.__qvEar.onsets.push(performance.timeOrigin + performance.now());
      else window.__qvEar.peaks.push(e.data.peak);
    };
  }, { hz: TONE_HZ, heard: HEARD });
}
/** The listener's inbound audio statistics and the ports of its selected pair. */
const receiveStats = (page) =>
  page.evaluate(async () => {
    for (const pc of window.__qvPcs) {
      const stats = [...(await pc.getStats()).values()];
      const inbound = stats.find((s) => s.type === "inbound-rtp" && s.kind === "audio" && s.packetsReceived > 0);
      if (!inbound) continue;
      const transport = stats.find((s) => s.type === "transport");
      const pair = stats.find((s) => s.type === "candidate-pair" && (s.id === transport?.selectedCandidatePairId || s.nominated));
      const local = stats.find((s) => s.id === pair?.localCandidateId);
      const remote = stats.find((s) => s.id === pair?.remoteCandidateId);
      return {
        jitterBufferDelay: inbound.jitterBufferDelay, emitted: inbound.jitterBufferEmittedCount,
        target: inbound.jitterBufferTargetDelay, packets: inbound.packetsReceived,
        localPort: local?.port, remotePort: remote?.port,
      };
    }
    return null;
  });

// ---- the host page: clicks, the microphone track enabled, push-to-talk events ------------------
const hostInit = () => {
  const t = (window.__qvT = { enabled: [], clicks: [], ptt: [] });
  const now = () => performance.timeOrigin + performance.now();
  const d = Object.getOwnPropertyDescriptor(MediaStreamTrack.prototype, "enabled");
  Object.defineProperty(MediaStreamTrack.prototype, "enabled", {
    configurable: true,
    get: d.get,
    set(v) {
      if (this.kind === "audio" && v) t.enabled.push(now());
      d.set.call(this, v);
    },
  });
  document.addEventListener("click", (e) => e.target.closest?.(".voice-btn.mute") && t.clicks.push(now()), true);
  window.__VORN_HOST__.onEvent((name) => name === "ptt-press" && t.ptt.push(now()));
};

// ---- run --------------------------------------------------------------------------------------
const hostProcess = startHost(exe, env);
const host = await attachHost(DEBUG_PORT, DEBUG_PORT + 1);
const browser = await launchChromium();
const a = host.page;
const b = await (await browser.newContext()).newPage();
const hostConsole = [];
a.on("console", (m) => hostConsole.push(m.text()));
try {
  await signIn(a, "HostV");
  await a.evaluate(hostInit);
  await a.locator(".voice-controls .voice-btn", { hasText: "Подключиться" }).click();
  await until("the host's own card", async () => (await cards(a).count()) === 1, 60000, 200);
  await b.addInitScript(listenerInit);
  await b.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
  await signIn(b, "EarV");
  const member = b.locator(".friend-item", { hasText: "HostV" });
  await member.waitFor({ state: "visible", timeout: 20000 });
  await member.locator(".friend-actions button").click();
  for (const p of [a, b]) await until("two cards", async () => (await cards(p).count()) === 2, 30000, 200);
  await startEar(b);
  await until("the tone at the listener", () => b.evaluate(() => window.__qvEar.onsets.length > 0), 20000, 100);
} catch (e) {
  console.error(`setup failed: ${e.stack ?? e}\n--- host console ---\n${hostConsole.slice(-40).join("\n")}\n--- host log ---\n${hostProcess.log().slice(-3000)}\n--- service log ---\n${service.log().slice(-3000)}`);
  process.exit(1);
}
const offA = await clockOffset(a);
const offB = await clockOffset(b);
const pageTimes = async () => {
  const t = await a.evaluate(() => window.__qvT);
  return { enabled: t.enabled.map((x) => x + offA), clicks: t.clicks.map((x) => x + offA), ptt: t.ptt.map((x) => x + offA) };
};
const onsets = async () => (await b.evaluate(() => window.__qvEar.onsets)).map((x) => x + offB);
const muteButton = a.locator(".voice-btn.mute");
// Waits happen in the pages, so polling over the debugging connection does not load the host.
const waitInPage = (page, list, from, offset, ms) =>
  page.evaluate(
    ([list, from, ms]) =>
      new Promise((resolve) => {
        const end = performance.now() + ms;
        const look = () => {
          const times = list === "onsets" ? window.__qvEar.onsets : window.__qvT[list];
          const hit = times.find((x) => x > from);
          if (hit !== undefined || performance.now() > end) resolve(hit ?? null);
          else setTimeout(look, 1);
        };
        look();
      }),
    [list, from - offset, ms],
  ).then((x) => (x === null ? null : x + offset));
const heardAfter = async (at) => {
  const t = await waitInPage(b, "onsets", at, offB, HEARD_WITHIN_MS);
  if (t === null) throw new Error("no tone");
  return t;
};

/** One talk spell: start() opens the microphone and gives the wall time of the player's action. */
async function spells(n, open, close) {
  const out = [];
  for (let i = 0; i < n; i++) {
    await close();
    await sleep(MUTED_MS);
    const before = await receiveStats(b);
    const acted = await open();
    let heard = null;
    try {
      heard = await heardAfter(acted);
    } catch {
      console.log(`[voice] spell ${i + 1}: no tone within ${HEARD_WITHIN_MS} ms`);
    }
    await sleep(500);
    const after = await receiveStats(b);
    // Means over the samples the jitter buffer gave out during this spell.
    const per = (k) => (after && before && after.emitted > before.emitted ? (1000 * (after[k] - before[k])) / (after.emitted - before.emitted) : NaN);
    out.push({ acted, heard, jb: per("jitterBufferDelay"), target: per("target") });
  }
  return out;
}

console.log(`[voice] ${TOGGLES} unmute toggles, open microphone`);
const unmute = await spells(
  TOGGLES,
  async () => {
    const before = Date.now() - 1;
    await muteButton.click();
    const t = await waitInPage(a, "clicks", before, offA, 5000);
    if (t === null) throw new Error("the click was not seen");
    return t;
  },
  async () => {
    await muteButton.click();
    await until("muted", async () => (await muteButton.getAttribute("class"))?.includes("active"), 5000, 20);
  },
);
// Push-to-talk while another program's window has the focus, as in a game.
console.log(`[voice] ${TOGGLES} push-to-talk presses`);
const lines = (p) => {
  const got = [];
  createInterface({ input: p.stdout }).on("line", (l) => got.push(l));
  return got;
};
const inject = spawn(injectExe, [], { env, stdio: ["pipe", "pipe", "inherit"], detached: true });
children.push(inject);
const injected = lines(inject);
const send = async (cmd) => {
  const n = injected.length;
  inject.stdin.write(`${cmd}\n`);
  const line = await until(`${cmd} sent`, () => injected[n], 5000, 2);
  if (!/^\d+$/.test(line)) throw new Error(`${cmd}: ${line}`);
  return Number(line) / 1000;
};
let ptt = [];
try {
  await a.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
  const dialog = a.locator(".modal.settings-modal");
  await dialog.waitFor({ state: "visible", timeout: 10000 });
  await dialog.getByRole("combobox", { name: "Режим передачи" }).selectOption("ptt");
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  await until("push-to-talk mode", async () => (await muteButton.getAttribute("class"))?.includes("active"), 5000, 20);
  const keyWindow = spawn(keyWindowExe, [], { env, stdio: ["pipe", "pipe", "inherit"], detached: true });
  children.push(keyWindow);
  lines(keyWindow);
  await sleep(1000);
  // The listener thread opens its display connection after its start: press until a press is heard.
  await until("the push-to-talk listener", async () => {
    const n = (await pageTimes()).ptt.length;
    await send("down grave");
    await sleep(150);
    await send("up grave");
    return (await pageTimes()).ptt.length > n;
  }, 15000, 200);
  ptt = await spells(
    TOGGLES,
    () => send("down grave"),
    () => send("up grave"),
  );
  await send("up grave");
} catch (e) {
  console.log(`[voice] push-to-talk not measured: ${String(e.message).split("\n")[0]}`);
  console.log(hostConsole.slice(-20).join("\n"));
  await a.screenshot({ path: join(process.env.QV_BENCH_OUT ?? root, "voice-ptt-failed.png") }).catch(() => {});
}
const loadAtEnd = loadavg();

// ---- the hop split from the capture -----------------------------------------------------------
const times = await pageTimes();
const ports = await receiveStats(b);
capture.kill("SIGINT");
await Promise.race([new Promise((r) => capture.on("exit", r)), sleep(3000)]);
const pcap = Buffer.concat(pcapChunks);
if (process.env.QV_BENCH_OUT) writeFileSync(join(process.env.QV_BENCH_OUT, "voice.pcap"), pcap);
const packets = readPcap(pcap);
const { toListener, intoServer } = rtpFlows(packets, ports?.remotePort, ports?.localPort);

const quantile = (xs, q) => {
  const s = xs.filter(Number.isFinite).sort((x, y) => x - y);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] : NaN;
};
const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : "-");
const row = (figure, unit, values, yard = "-") => {
  const v = values.filter(Number.isFinite);
  console.log(["ROW", figure, unit, v.length, fmt(Math.min(...v)), fmt(quantile(v, 0.5)), fmt(Math.max(...v)), yard].join("\t"));
};
const p95row = (figure, unit, values) => {
  const p = quantile(values, 0.95);
  console.log(["ROW", `${figure}, p95`, unit, values.filter(Number.isFinite).length, fmt(p), fmt(p), fmt(p), "-"].join("\t"));
};

function split(spellsDone, enabledAfter) {
  return spellsDone.map((s) => {
    const enabled = enabledAfter(s.acted);
    const out = toListener.find((p) => p.t > s.acted && p.payload > SOUND_PAYLOAD);
    const inTime = out ? intoServer.get(out.key) : undefined;
    return {
      total: s.heard === null ? NaN : s.heard - s.acted,
      toEnabled: enabled - s.acted,
      toServer: inTime !== undefined ? inTime - enabled : NaN,
      server: inTime !== undefined ? out.t - inTime : NaN,
      toSound: out && s.heard !== null ? s.heard - out.t : NaN,
      jb: s.jb,
      target: s.target,
    };
  });
}
const firstAfter = (xs, t) => xs.find((x) => x >= t) ?? NaN;
const report = (label, action, r, enabledLabel) => {
  row(`${label} to first sound at the other player`, "ms", r.map((x) => x.total));
  p95row(`${label} to first sound at the other player`, "ms", r.map((x) => x.total));
  row(`  ${action} to ${enabledLabel}`, "ms", r.map((x) => x.toEnabled));
  row("  track enabled to first sound packet into the media server", "ms", r.map((x) => x.toServer));
  row("  through the media server (packet in to out)", "ms", r.map((x) => x.server));
  row("  packet out of the media server to sound at the other player", "ms", r.map((x) => x.toSound), `jitter buffer mean ${fmt(quantile(r.map((x) => x.jb), 0.5))} ms, target ${fmt(quantile(r.map((x) => x.target), 0.5))} ms`);
};
report("unmute click", "click", split(unmute, (t) => firstAfter(times.enabled, t)), "track enabled");
if (ptt.length) {
  const r = split(ptt, (t) => firstAfter(times.enabled, t));
  report("push-to-talk press (XTest)", "press", r, "track enabled");
  row("  press to page ptt-press", "ms", ptt.map((s) => firstAfter(times.ptt, s.acted) - s.acted));
}
// How evenly the tone's packets arrive: the listener's jitter buffer sizes itself to the worst gaps.
const gaps = (flow) => flow.slice(1).map((p, i) => p.t - flow[i].t).filter((g) => g < 200);
const talk = toListener.filter((p) => p.payload > SOUND_PAYLOAD);
const talkIn = talk.map((p) => intoServer.get(p.key)).filter((t) => t !== undefined).map((t) => ({ t }));
row("gap between sound packets into the media server", "ms", gaps(talkIn), `p95 ${fmt(quantile(gaps(talkIn), 0.95))} ms, p99 ${fmt(quantile(gaps(talkIn), 0.99))} ms`);
row("gap between sound packets out of the media server", "ms", gaps(talk), `p95 ${fmt(quantile(gaps(talk), 0.95))} ms, p99 ${fmt(quantile(gaps(talk), 0.99))} ms`);
const peaks = await b.evaluate(() => window.__qvEar.peaks);
console.log(`[voice] tone peak at the listener per spell: median ${quantile(peaks, 0.5)?.toFixed(3)} of full scale; packets captured ${packets.length}, to the listener ${toListener.length}`);
row("load average (1 min) at start", "-", [Number(loadAtStart.split(" ")[0])], loadAtStart);
row("load average (1 min) at end", "-", [Number(loadAtEnd.split(" ")[0])], loadAtEnd);

await browser.close().catch(() => {});
webServer.close();
await a.evaluate(() => { window.__VORN_HOST__?.invoke("plugin:process|exit", { code: 0 }); }).catch(() => {});
await Promise.race([hostProcess.exited, sleep(10000)]);
await host.browser.close().catch(() => {});
host.proxy.close();
process.exit(0);
