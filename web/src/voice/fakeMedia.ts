// A fake media room and audio graph for the engine's tests: records what the engine does to them.
import type { EngineDeps } from "./engine";
import type { MediaEventName, MediaLocalTrack, MediaParticipant, MediaRemoteTrack, MediaRoom, PublishOptions, CaptureOptions } from "./media";

export class FakeParam {
  value = 1;
  events: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(["ramp", v, t]);
  }
}

export class FakeNode {
  connections: unknown[] = [];
  connect(n: unknown) {
    this.connections.push(n);
    return n;
  }
  disconnect() {
    this.connections = [];
  }
}
export class FakeGain extends FakeNode {
  gain = new FakeParam();
}
export class FakeOsc extends FakeNode {
  frequency = new FakeParam();
  type = "";
  started: number | null = null;
  stopped: number | null = null;
  onended: (() => void) | null = null;
  start(t = 0) {
    this.started = t;
  }
  stop(t = 0) {
    this.stopped = t;
  }
}

export class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  state: AudioContextState = "running";
  currentTime = 0;
  destination = new FakeNode();
  gains: FakeGain[] = [];
  oscs: FakeOsc[] = [];
  elementSources: HTMLMediaElement[] = [];
  closed = false;
  constructor(public options?: AudioContextOptions) {
    FakeAudioContext.made.push(this);
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createOscillator() {
    const o = new FakeOsc();
    this.oscs.push(o);
    return o;
  }
  streamSources: unknown[] = [];
  createMediaStreamSource(stream: unknown) {
    this.streamSources.push(stream);
    return new FakeNode();
  }
  createMediaElementSource(el: HTMLMediaElement) {
    this.elementSources.push(el);
    return new FakeNode();
  }
  streamDestinations: { stream: unknown }[] = [];
  createMediaStreamDestination() {
    const dest = { ...new FakeNode(), connect() {}, stream: { getAudioTracks: () => [{ kind: "audio", id: "dest-track" }] } };
    this.streamDestinations.push(dest);
    return dest;
  }
  resume() {
    this.state = "running";
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

export class FakeLocalTrack implements MediaLocalTrack {
  calls: string[] = [];
  /** What the sent track's enabled flag was each time the client was asked to mute or unmute. */
  enabledAtCall: boolean[] = [];
  mediaStreamTrack = { enabled: true } as MediaStreamTrack;
  /** The client's own flag: a mute of a muted track (an unmute of an open one) does nothing. */
  isMuted = false;
  /** What the server was last told, and so what the other participants see; published open. */
  serverMuted = false;
  /** The room's signalling is away: the client drops what it would tell the server meanwhile. */
  away = false;
  /** Like the client: the flags follow only after a wait (its lock). */
  mute() {
    this.calls.push("mute");
    this.enabledAtCall.push(this.mediaStreamTrack.enabled);
    return Promise.resolve().then(() => this.setMuted(true));
  }
  unmute() {
    this.calls.push("unmute");
    this.enabledAtCall.push(this.mediaStreamTrack.enabled);
    return Promise.resolve().then(() => this.setMuted(false));
  }
  private setMuted(muted: boolean) {
    if (this.isMuted === muted) return;
    this.isMuted = muted;
    this.mediaStreamTrack.enabled = !muted;
    if (!this.away) this.serverMuted = muted;
  }
}

export class FakeRemoteTrack implements MediaRemoteTrack {
  kind = "audio";
  elements: HTMLMediaElement[] = [];
  attach() {
    const el = document.createElement("audio");
    // Like the client: the element plays a stream of the received track.
    Object.defineProperty(el, "srcObject", { value: { getAudioTracks: () => [{ kind: "audio" }] }, writable: true });
    el.play = () => Promise.resolve();
    el.pause = () => undefined;
    this.elements.push(el);
    return el;
  }
  detach() {
    return this.elements.splice(0);
  }
}

export function participant(identity: string, name = identity, mic = true): MediaParticipant {
  return { identity, name, isSpeaking: false, isMicrophoneEnabled: mic };
}

export class FakeRoom implements MediaRoom {
  state = "disconnected";
  canPlaybackAudio = true;
  handlers = new Map<string, ((...a: any[]) => void)[]>();
  remoteParticipants = new Map<string, MediaParticipant>();
  /** One entry per connect call: resolve or reject it from the test. */
  connects: { url: string; token: string; resolve: () => void; reject: (e: Error) => void }[] = [];
  disconnects = 0;
  published: { track: unknown; options: PublishOptions }[] = [];
  fallback: CaptureOptions[] = [];
  data: Uint8Array[] = [];
  micTrack = new FakeLocalTrack();
  failFallback = false;
  localParticipant = {
    identity: "me",
    name: "Я",
    isSpeaking: false,
    isMicrophoneEnabled: true,
    publishTrack: async (track: MediaStreamTrack, options: PublishOptions) => {
      this.published.push({ track, options });
      return { track: this.micTrack };
    },
    setMicrophoneEnabled: async (_on: true, o: CaptureOptions) => {
      this.fallback.push(o);
      if (this.failFallback) throw new Error("no microphone");
      return undefined;
    },
    getMicrophoneTrack: () => this.micTrack,
    publishData: async (d: Uint8Array<ArrayBuffer>) => {
      this.data.push(d);
    },
  };
  /**
   * Like the client, a disconnect holds the room's lock until its end, then reports the disconnected
   * state and its reason to whatever handlers are registered by then; a connect takes the same lock
   * first, so it waits for an end under way. `lateDisconnect` ends after a timer tick,
   * `disconnectDelayMs` after that long.
   */
  lateDisconnect = false;
  disconnectDelayMs = 0;
  private lock: Promise<void> = Promise.resolve();
  private takeLock(): Promise<() => void> {
    const before = this.lock;
    let release!: () => void;
    this.lock = new Promise<void>((r) => (release = r));
    return before.then(() => release);
  }
  /**
   * Like the client: a connect of a connected room resolves at once; otherwise it stays on the way
   * until the test answers its entry in `connects` (recorded at the call, whether or not the lock is
   * free yet).
   */
  connect(url: string, token: string): Promise<void> {
    let answer!: { resolve: () => void; reject: (e: Error) => void };
    const answered = new Promise<void>((resolve, reject) => (answer = { resolve, reject }));
    answered.catch(() => undefined);
    this.connects.push({ url, token, ...answer });
    return this.takeLock().then(async (unlock) => {
      if (this.state === "connected") return unlock();
      this.state = "connecting";
      unlock();
      try {
        await answered;
      } catch (e) {
        this.state = "disconnected";
        throw e;
      }
      this.state = "connected";
    });
  }
  async disconnect() {
    this.disconnects++;
    const unlock = await this.takeLock();
    try {
      if (this.state === "disconnected") return;
      const wait = this.disconnectDelayMs || (this.lateDisconnect ? 0 : null);
      if (wait !== null) await new Promise((r) => setTimeout(r, wait));
      this.state = "disconnected";
      this.remoteParticipants.clear();
      this.remoteAudio.clear();
      this.emit("connectionStateChanged", "disconnected");
      this.emit("disconnected", 1);
    } finally {
      unlock();
    }
  }
  /** The remote audio tracks the client holds: those reported subscribed and not yet unsubscribed. */
  remoteAudio = new Set<FakeRemoteTrack>();
  /**
   * Like the client with web-audio mixing off: un-mutes every element attached to a remote audio
   * track and plays it; the volume stays as it is.
   */
  async startAudio() {
    const elements = [...this.remoteAudio].flatMap((t) => t.elements);
    await Promise.all(
      elements.map((e) => {
        e.muted = false;
        return e.play();
      }),
    );
  }
  /**
   * Like the client losing a connection: "signalReconnecting" while it resumes the signalling,
   * "reconnecting" when the peer connections went too or a full reconnection runs. The local
   * tracks stay as they are, their mute included.
   */
  loseConnection(state: "signalReconnecting" | "reconnecting") {
    this.state = state;
    this.micTrack.away = true;
    this.emit("connectionStateChanged", state);
  }
  /**
   * Like the client coming back. A full reconnection first unpublishes and republishes the same
   * local track objects, the server told their own mute flag, while the room still says
   * reconnecting; "connected" follows.
   */
  regainConnection(republished: boolean) {
    this.micTrack.away = false;
    if (republished) {
      this.micTrack.serverMuted = this.micTrack.isMuted;
      this.emit("localTrackPublished", { track: this.micTrack });
    }
    this.state = "connected";
    this.emit("connectionStateChanged", "connected");
  }
  on(ev: MediaEventName, h: (...a: any[]) => void) {
    this.handlers.set(ev, [...(this.handlers.get(ev) ?? []), h]);
  }
  removeAllListeners() {
    this.handlers.clear();
  }
  emit(ev: MediaEventName, ...args: unknown[]) {
    if (args[0] instanceof FakeRemoteTrack) {
      if (ev === "trackSubscribed") this.remoteAudio.add(args[0]);
      if (ev === "trackUnsubscribed") this.remoteAudio.delete(args[0]);
    }
    for (const h of this.handlers.get(ev) ?? []) h(...args);
  }
  join(p: MediaParticipant) {
    this.remoteParticipants.set(p.identity, p);
    this.emit("participantConnected", p);
  }
}

export interface FakeDeps extends EngineDeps {
  room: FakeRoom;
  gum: { constraints: MediaStreamConstraints[]; fail: boolean; stopped: number };
  invoked: [string, unknown][];
}

export function fakeDeps(): FakeDeps {
  const room = new FakeRoom();
  const gum = { constraints: [] as MediaStreamConstraints[], fail: false, stopped: 0 };
  const invoked: [string, unknown][] = [];
  FakeAudioContext.made = [];
  return {
    room,
    gum,
    invoked,
    createRoom: () => room,
    url: "ws://media.test",
    getUserMedia: async (c) => {
      gum.constraints.push(c);
      if (gum.fail) throw new Error("NotFoundError");
      return { getTracks: () => [{ stop: () => gum.stopped++ }] } as unknown as MediaStream;
    },
    createAudioContext: (o) => new FakeAudioContext(o) as unknown as AudioContext,
    document,
    loadBridge: async () => ({
      invoke: async (cmd: string, args?: unknown) => {
        invoked.push([cmd, args]);
        throw new Error("not in host");
      },
      listen: async () => () => undefined,
    }),
  };
}

/** Frequencies and lengths of the tones played so far (oscillators are made only for tones). */
export function playedTones(): { freq: number; len: number; gain: number }[] {
  return FakeAudioContext.made.flatMap((c) =>
    c.oscs.map((o, i) => ({ freq: o.frequency.value, len: (o.stopped ?? 0) - (o.started ?? 0), gain: c.gains[i].gain.value })),
  );
}
