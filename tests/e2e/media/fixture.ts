// Browser side of the media test: one livekit-client room per page, driven from Playwright
// through window.qvMedia. Bundled by esbuild when the test starts.
import { DataPacket_Kind, DisconnectReason, Room, RoomEvent, Track, type RemoteTrack } from "livekit-client";

interface Received { from: string | null; text: string; kind: string }

// Signalling sockets of this page, so a test can cut one as a network fault would.
const sockets: WebSocket[] = [];
let after: "resume" | "refuse" | "block" = "resume";
const NativeWebSocket = window.WebSocket;
window.WebSocket = class extends NativeWebSocket {
  constructor(url: string | URL, protocols?: string | string[]) {
    let target = String(url);
    // "refuse": a resume names a session the server does not know, so the client must fall back to
    // a full reconnect; "block": the server cannot be reached at all.
    if (after === "refuse" && target.includes("reconnect=1")) target = target.replace(/([?&]sid=)[^&]*/, "$1PA_unknown");
    if (after === "block" && target.includes("/rtc")) target = "ws://127.0.0.1:9/rtc";
    super(target, protocols);
    if (target.includes("/rtc")) sockets.push(this);
  }
};

// "?v0": the two-connection signalling path from the start, as the product's media room dials it.
const room = new Room(location.search.includes("v0") ? { singlePeerConnection: false } : {});
const received: Received[] = [];
const left: string[] = [];
const roomEvents: { event: string; at: number }[] = [];
for (const event of [RoomEvent.Reconnecting, RoomEvent.Reconnected, RoomEvent.SignalReconnecting]) {
  room.on(event, () => roomEvents.push({ event, at: Date.now() }));
}
room.on(RoomEvent.ParticipantDisconnected, (p) => left.push(p.identity));

/** Closes the open signalling socket; `then` says what becomes of the client's next tries. */
function dropSignal(then: typeof after = "resume") {
  after = then;
  const open = sockets.filter((ws) => ws.readyState === NativeWebSocket.OPEN);
  for (const ws of open) ws.close();
  return { closed: open.length, at: Date.now() };
}
const remoteTracks: RemoteTrack[] = [];
const joined: string[] = [];
const speakers = new Set<string>();
const mutedRemotes: string[] = [];
let disconnectReason: number | null = null;
let audioContext: AudioContext | null = null;

room.on(RoomEvent.DataReceived, (payload, participant, kind) => {
  received.push({ from: participant?.identity ?? null, text: new TextDecoder().decode(payload), kind: kind === DataPacket_Kind.RELIABLE ? "reliable" : "lossy" });
});
room.on(RoomEvent.TrackSubscribed, (track) => {
  if (track.kind !== Track.Kind.Audio) return;
  remoteTracks.push(track);
  // Chromium delivers remote WebRTC audio to Web Audio only while a media element plays it.
  const el = track.attach();
  el.muted = true;
  document.body.append(el);
});
room.on(RoomEvent.TrackUnsubscribed, (track) => {
  const i = remoteTracks.indexOf(track);
  if (i >= 0) remoteTracks.splice(i, 1);
});
room.on(RoomEvent.ParticipantConnected, (p) => joined.push(p.identity));
room.on(RoomEvent.ActiveSpeakersChanged, (list) => {
  for (const p of list) if (p !== room.localParticipant) speakers.add(p.identity);
});
room.on(RoomEvent.TrackMuted, (_pub, p) => {
  if (p !== room.localParticipant) mutedRemotes.push(p.identity);
});
room.on(RoomEvent.Disconnected, (reason) => {
  disconnectReason = reason ?? DisconnectReason.UNKNOWN_REASON;
});

async function connect(url: string, token: string) {
  await room.connect(url, token);
  await room.localParticipant.setMicrophoneEnabled(true);
  return { identity: room.localParticipant.identity, others: [...room.remoteParticipants.keys()] };
}

/** Largest absolute sample of the first remote audio track over `ms` milliseconds. */
async function remotePeak(ms: number): Promise<number> {
  const track = remoteTracks[0];
  if (!track) return -1;
  audioContext ??= new AudioContext();
  await audioContext.resume();
  const source = audioContext.createMediaStreamSource(new MediaStream([track.mediaStreamTrack]));
  const analyser = audioContext.createAnalyser();
  analyser.fftSize = 2048;
  source.connect(analyser);
  const buf = new Float32Array(analyser.fftSize);
  let peak = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    analyser.getFloatTimeDomainData(buf);
    for (const v of buf) peak = Math.max(peak, Math.abs(v));
    await new Promise((r) => setTimeout(r, 20));
  }
  source.disconnect();
  return peak;
}

async function send(text: string, destinationIdentities?: string[]) {
  await room.localParticipant.publishData(new TextEncoder().encode(text), { reliable: true, destinationIdentities });
}

function state() {
  return {
    connection: room.state,
    remoteAudio: remoteTracks.length,
    remoteTrackSids: remoteTracks.map((t) => t.sid),
    remotes: [...room.remoteParticipants.values()].map((p) => ({ identity: p.identity, name: p.name })),
    received,
    joined,
    left,
    roomEvents,
    sid: room.localParticipant.sid,
    disconnectReason,
    speakers: [...speakers],
    mutedRemotes,
  };
}

async function setMuted(muted: boolean) {
  await room.localParticipant.setMicrophoneEnabled(!muted);
}

(window as unknown as { qvMedia: unknown }).qvMedia = { connect, remotePeak, send, state, setMuted, dropSignal, disconnect: () => room.disconnect() };
