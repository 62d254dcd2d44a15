// Browser side of the media test: one livekit-client room per page, driven from Playwright
// through window.qvMedia. Bundled by esbuild when the test starts.
import { DataPacket_Kind, DisconnectReason, Room, RoomEvent, Track, type RemoteTrack } from "livekit-client";

interface Received { from: string | null; text: string; kind: string }

const room = new Room();
const received: Received[] = [];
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
    disconnectReason,
    speakers: [...speakers],
    mutedRemotes,
  };
}

async function setMuted(muted: boolean) {
  await room.localParticipant.setMicrophoneEnabled(!muted);
}

(window as unknown as { qvMedia: unknown }).qvMedia = { connect, remotePeak, send, state, setMuted, disconnect: () => room.disconnect() };
