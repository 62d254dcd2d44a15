// The web engine's own memory while it sends audio: the host's renderer on the sign-in screen for a
// minute as it is, then with two plain peer connections in its page, one sending the page's
// microphone to the other (no service, no media client, none of our audio code), sampled once a
// minute. Qt WebEngine 6.4 keeps about 2 KB per packet sent until it holds some 18 MiB (about the
// sixth minute), the same in a connected room: this tells how much and how soon, and whether a
// later web engine still does. Prints bench rows (see scripts/bench).
// Usage (inside dbus-run-session): node bench_rtc_growth.mjs <quillmora-vorn> [MINUTES]
import { benchRow as row, LOOPBACK_MEDIA_FLAGS, loadAverage, makeHome, pageDriver, sleep, startDesktop, startHost, tempRoot } from "./host_harness.mjs";
import { setupDialog, treeMemory } from "./host_room.mjs";

const [exe, minutesArg] = process.argv.slice(2);
if (!exe) {
  console.error("usage: bench_rtc_growth.mjs <executable> [MINUTES]");
  process.exit(2);
}
const MINUTES = Math.max(2, Math.min(30, Number(minutesArg ?? 7)));
const DEBUG_PORT = Number(process.env.QV_BENCH_DEBUG_PORT ?? 63262);

const root = tempRoot("qv-bench-rtc-");
const { env: homeEnv } = makeHome(root);
const { env } = await startDesktop({ homeEnv, debugPort: DEBUG_PORT, chromiumFlags: LOOPBACK_MEDIA_FLAGS });
const hostProcess = startHost(exe, env);

// Attached only to set the page up.
const drive = pageDriver(DEBUG_PORT, DEBUG_PORT + 10);

const renderer = () => {
  const m = treeMemory(hostProcess.pid);
  const r = m.processes.filter((p) => p.kind === "renderer");
  return { anon: r.reduce((s, p) => s + p.anon, 0), pss: m.total };
};

/** Per-minute growth (MiB) of the renderer's anonymous memory over `minutes`, from now. */
async function perMinute(what, minutes) {
  const deltas = [];
  let last = renderer();
  for (let i = 0; i < minutes; i++) {
    await sleep(60000);
    const now = renderer();
    deltas.push(now.anon - last.anon);
    console.log(`[rtc] ${what}, minute ${i + 1}: renderer anonymous ${now.anon.toFixed(1)} MiB (+${(now.anon - last.anon).toFixed(1)}), tree PSS ${now.pss.toFixed(1)} MiB; load ${loadAverage()}`);
    last = now;
  }
  return deltas;
}

try {
  await drive((a) => setupDialog(a).waitFor({ state: "visible", timeout: 30000 }));
  await sleep(20000); // start-up's garbage and the detached agents' memory go first
  const control = await perMinute("sign-in screen", 1);
  const state = await drive((a) =>
    a.evaluate(async () => {
      const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
      const send = new RTCPeerConnection(), receive = new RTCPeerConnection();
      send.onicecandidate = (e) => e.candidate && receive.addIceCandidate(e.candidate);
      receive.onicecandidate = (e) => e.candidate && send.addIceCandidate(e.candidate);
      send.addTrack(mic.getAudioTracks()[0], mic);
      const offer = await send.createOffer();
      await send.setLocalDescription(offer);
      await receive.setRemoteDescription(offer);
      const answer = await receive.createAnswer();
      await receive.setLocalDescription(answer);
      await send.setRemoteDescription(answer);
      window.__rtcGrowth = [mic, send, receive]; // kept for the page's life
      for (let i = 0; i < 100 && send.connectionState !== "connected"; i++) await new Promise((r) => setTimeout(r, 100));
      return send.connectionState;
    }),
  );
  if (state !== "connected") throw new Error(`the two peer connections did not connect (${state})`);
  const sending = await perMinute("two peer connections sending the microphone", MINUTES);
  const what = "renderer anonymous growth, two peer connections in the page sending the microphone";
  row(`${what}: per minute`, "MiB/min", sending, `the same page sending nothing: ${control[0].toFixed(1)} MiB/min`);
  row(`${what}: over ${MINUTES} minutes`, "MiB", [sending.reduce((a, b) => a + b, 0)]);
  row(`${what}: the last minute`, "MiB", [sending.at(-1)]);
} catch (e) {
  console.error(`rtc growth bench failed: ${e.stack ?? e}\n--- host log ---\n${hostProcess.log().slice(-3000)}`);
}
await drive((a) => a.evaluate(() => { window.__VORN_HOST__?.invoke("plugin:process|exit", { code: 0 }); })).catch(() => {});
await Promise.race([hostProcess.exited, sleep(10000)]);
process.exit(0);
