// The voice engine of the active room: connection sequence with retries, microphone pipeline,
// remote playback, volumes, mute/deafen, chat packets and the server-side end of a connection.
// It talks to the media client only through the MediaRoom seam.
import { decodeChat, encodeChat, type ReceivedChat } from "./chatPacket";
import { CLIENT_INITIATED, MediaEvent, type MediaLocalTrack, type MediaParticipant, type MediaRemoteTrack, type MediaRoom } from "./media";
import type { NativeBridge } from "./nativeBridge";
import { applyVolume, applyVolumes, clearPlayback, dropGain, remoteAudioElements, remoteGainNodes, removeElement } from "./playback";
import { startNativeHold, startWindowHold } from "./pushToTalk";
import { createTones, type AudioContextFactory, type Tones } from "./tones";
import type { ParticipantInfo } from "./types";

export const MAX_CONNECT_ATTEMPTS = 3;
export const CONNECT_RETRY_DELAY_MS = 2000;
/** How long a new sequence waits for the old connection's end before it goes on regardless. */
export const DISCONNECT_WAIT_MS = 5000;
export const AUDIO_BITRATE = 64000;
export const SAMPLE_RATE = 48000;

export type ConnectionStatus = "connecting" | "retrying" | "connected" | "disconnected" | "failed";

export interface EngineProps {
  roomName: string;
  token: string;
  onLeave?: () => void;
  onParticipantsChange?: (list: ParticipantInfo[]) => void;
  onParticipantCountChange?: (count: number) => void;
  onDisconnecting?: (roomName: string, remaining: number) => void;
  micDeviceId?: string;
  speakerDeviceId?: string;
  noiseSuppression?: boolean;
  pttMode?: boolean;
  pttKey?: string;
  onMuteChange?: (muted: boolean) => void;
  isOwner?: boolean;
  onKick?: (identity: string) => void;
  onMuteParticipant?: (identity: string) => void;
  onKicked?: () => void;
  inputVolume?: number;
  outputVolume?: number;
  onChatMessage?: (msg: ReceivedChat) => void;
  onParticipantJoin?: (identity: string) => void;
  onParticipantLeave?: (identity: string) => void;
}

export interface EngineState {
  connectionStatus: ConnectionStatus;
  statusText: string | null;
  isConnected: boolean;
  isMuted: boolean;
  isDeafened: boolean;
  audioBlocked: boolean;
  participants: ParticipantInfo[];
}

export interface EngineDeps {
  createRoom: () => MediaRoom;
  url: string;
  getUserMedia: (c: MediaStreamConstraints) => Promise<MediaStream>;
  createAudioContext: AudioContextFactory;
  document: Document;
  loadBridge: () => Promise<NativeBridge | null>;
  /** Tone player, shared by the page's engines; without one the engine makes its own. */
  tones?: Tones;
}

interface Sequence {
  torn: boolean;
  failed: number;
  /** The connect call of the current attempt has resolved. */
  connectDone: boolean;
  /**
   * The end of an older connection still under way when this attempt registered its handlers:
   * until it settles, whatever the room reports is that connection's (the client's connect waits
   * for it), so the handlers do nothing.
   */
  heldBy: Promise<void> | null;
  timer: ReturnType<typeof setTimeout> | null;
}

const errMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Directs an element to an output device ("" = the system default); a refusal is ignored. */
function directToSpeaker(el: HTMLMediaElement, deviceId: string): void {
  const sink = (el as HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> }).setSinkId;
  if (!sink) return;
  try {
    void sink.call(el, deviceId).catch(() => undefined);
  } catch {
    /* ignored */
  }
}

export class VoiceEngine {
  readonly room: MediaRoom;
  private props: EngineProps;
  private seq: Sequence | null = null;
  private listeners = new Set<(s: EngineState) => void>();
  private wasKicked = false;
  private destroyed = false;
  /** The disconnect of an ended sequence, at most the wait: the next sequence starts after it. */
  private disconnecting: Promise<void> | null = null;
  /** The same disconnect without the wait's bound: the room's events are the old connection's until it settles. */
  private ending: Promise<void> | null = null;
  private pttPressed = false;
  /** Hold-to-talk of the current push-to-talk run: its key and its teardown. */
  private ptt: { key: string; end: () => void } | null = null;
  micStream: MediaStream | null = null;
  micContext: AudioContext | null = null;
  micGain: GainNode | null = null;
  micTrack: MediaLocalTrack | null = null;
  outputContext: AudioContext | null = null;
  /**
   * Where the boosted graph plays: one element on the chosen device. The host's engine cannot
   * direct an audio context to a device, only an element.
   */
  outputElement: HTMLAudioElement | null = null;
  private outputSink: MediaStreamAudioDestinationNode | null = null;
  state: EngineState = {
    connectionStatus: "connecting",
    statusText: null,
    isConnected: false,
    isMuted: false,
    isDeafened: false,
    audioBlocked: false,
    participants: [],
  };

  constructor(
    props: EngineProps,
    private deps: EngineDeps,
  ) {
    this.props = props;
    this.room = deps.createRoom();
  }

  subscribe(fn: (s: EngineState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<EngineState>): void {
    const wasConnected = this.state.isConnected;
    const mutedBefore = this.state.isMuted;
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn(this.state);
    if (patch.isMuted !== undefined && patch.isMuted !== mutedBefore) this.props.onMuteChange?.(this.state.isMuted);
    if (!wasConnected && this.state.isConnected) this.onConnected();
    if (wasConnected !== this.state.isConnected) this.syncPtt();
  }

  /** Starts the engine: reports the initial muted flag and runs the first connection sequence. */
  start(): void {
    this.props.onMuteChange?.(false);
    this.startSequence();
  }

  /** New inputs from the owner. A new room name or token tears the sequence down and starts anew. */
  update(next: EngineProps): void {
    const prev = this.props;
    this.props = next;
    if (this.destroyed) return;
    if (prev.roomName !== next.roomName || prev.token !== next.token) {
      this.teardown(prev.roomName);
      this.startSequence();
      return;
    }
    if ((prev.outputVolume ?? 100) !== (next.outputVolume ?? 100)) applyVolumes(this.outputVolume, this.state.isDeafened);
    if ((prev.speakerDeviceId ?? "") !== (next.speakerDeviceId ?? "")) this.moveToSpeaker();
    if ((prev.inputVolume ?? 100) !== (next.inputVolume ?? 100) && this.micGain) this.micGain.gain.value = (next.inputVolume ?? 100) / 100;
    if (Boolean(prev.pttMode) !== Boolean(next.pttMode)) this.applyMicMode();
    this.syncPtt();
  }

  destroy(): void {
    if (this.destroyed) return;
    this.teardown(this.props.roomName);
    this.destroyed = true;
    this.syncPtt();
  }

  /**
   * Hold-to-talk runs while connected in push-to-talk mode, one run per key and connection. The
   * old run's "stop_ptt_listener" goes out before the new run's "start_ptt_listener".
   */
  private syncPtt(): void {
    const active = !this.destroyed && Boolean(this.props.pttMode) && this.state.isConnected;
    const key = this.props.pttKey ?? "";
    if (this.ptt && (!active || this.ptt.key !== key)) {
      this.ptt.end();
      this.ptt = null;
    }
    if (!active || this.ptt) return;
    const press = () => this.handlePttPress();
    const release = () => this.handlePttRelease();
    const win = this.deps.document.defaultView;
    const endWindow = win ? startWindowHold(win, key, press, release) : () => undefined;
    const endNative = startNativeHold(this.deps.loadBridge, key, press, release);
    this.ptt = {
      key,
      end: () => {
        endWindow();
        endNative();
      },
    };
  }

  private get outputVolume(): number {
    return this.props.outputVolume ?? 100;
  }

  private startSequence(): void {
    const { roomName, token } = this.props;
    this.seq = null;
    this.set({ connectionStatus: "connecting", statusText: null, isConnected: false });
    if (!roomName || !token) return; // nothing happens while either is empty
    const seq: Sequence = { torn: false, failed: 0, connectDone: false, heldBy: null, timer: null };
    this.seq = seq;
    void this.attempt(seq);
  }

  private async attempt(seq: Sequence): Promise<void> {
    if (seq.torn) return;
    seq.connectDone = false;
    this.set({ connectionStatus: "connecting", statusText: null });
    // The old connection's end reports its state and reason after a wait; handlers registered
    // before it finishes would take them for this sequence's.
    while (this.disconnecting && this.room.state !== "disconnected") {
      await this.disconnecting;
      if (seq.torn) return;
    }
    // A retry after a microphone failure finds the room still connected: what plays stays, since
    // tracks subscribed before raise no new event.
    if (this.room.state !== "connected") clearPlayback(this.deps.document);
    const held = this.ending;
    seq.heldBy = held;
    if (held)
      void held.then(() => {
        if (seq.heldBy === held) seq.heldBy = null;
      });
    this.registerHandlers(seq);
    try {
      await this.room.connect(this.deps.url, this.props.token);
    } catch (e) {
      return this.failAttempt(seq, e);
    }
    // The client's connect went on only after the old end: what comes now is this connection's.
    seq.heldBy = null;
    if (seq.torn) {
      this.disconnectRoom();
      return;
    }
    seq.connectDone = true;
    try {
      await this.room.startAudio();
    } catch {
      if (!seq.torn && !this.room.canPlaybackAudio) this.set({ audioBlocked: true });
    }
    if (seq.torn) return;
    try {
      await this.publishMicrophone(seq);
    } catch (e) {
      return this.failAttempt(seq, e);
    }
    if (seq.torn) return;
    this.report();
    const count = this.room.remoteParticipants.size + 1;
    console.log(`[VoiceRoom] Connected, initial count=${count}`);
    this.props.onParticipantCountChange?.(count);
    this.set({ isConnected: true, connectionStatus: "connected" });
    seq.failed = 0;
  }

  private failAttempt(seq: Sequence, e: unknown): void {
    if (seq.torn) return;
    console.error("Connection error:", e);
    seq.failed += 1;
    if (seq.failed < MAX_CONNECT_ATTEMPTS) {
      this.set({ connectionStatus: "retrying", statusText: `Попытка ${seq.failed}/${MAX_CONNECT_ATTEMPTS}...` });
      seq.timer = setTimeout(() => {
        seq.timer = null;
        if (seq.torn) return;
        this.room.removeAllListeners();
        void this.attempt(seq);
      }, CONNECT_RETRY_DELAY_MS);
    } else {
      // A player shown the failure is neither heard nor seen nor playing audio: the connection goes
      // too (without handlers, so its end is neither a state change nor a removal by the server),
      // and the handle says so itself, since no state change will.
      this.set({
        connectionStatus: "failed",
        statusText: `Не удалось подключиться: ${errMessage(e)}. Проверьте интернет-соединение.`,
        isConnected: false,
      });
      this.room.removeAllListeners();
      this.disconnectRoom();
      clearPlayback(this.deps.document);
      this.releaseMic();
    }
  }

  /** Disconnects the media room; the next sequence waits for the end of it. */
  private disconnectRoom(): void {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const end = this.room.disconnect().then(
      () => undefined,
      () => undefined,
    );
    this.ending = end;
    void end.then(() => {
      if (this.ending === end) this.ending = null;
    });
    const done: Promise<void> = Promise.race([
      end,
      // An end that never comes must not hold the next sequence for ever.
      new Promise<void>((resolve) => (timer = setTimeout(resolve, DISCONNECT_WAIT_MS))),
    ]).finally(() => clearTimeout(timer));
    this.disconnecting = done;
    void done.then(() => {
      if (this.disconnecting === done) this.disconnecting = null;
    });
  }

  private releaseMic(): void {
    const ctx = this.micContext;
    this.micContext = null;
    this.micGain = null;
    if (ctx) void ctx.close().catch(() => undefined);
    this.micStream?.getTracks().forEach((t) => {
      try {
        t.stop();
      } catch {
        /* ignored */
      }
    });
    this.micStream = null;
    this.micTrack = null;
  }

  /**
   * What a torn-down sequence acquired after its teardown. The engine's own fields may by now hold
   * a newer sequence's microphone, so only these objects are released.
   */
  private dropAcquired(stream: MediaStream | null, ctx: AudioContext | null): void {
    stream?.getTracks().forEach((t) => {
      try {
        t.stop();
      } catch {
        /* ignored */
      }
    });
    if (ctx) void ctx.close().catch(() => undefined);
  }

  private async publishMicrophone(seq: Sequence): Promise<void> {
    const p = this.props;
    const device = p.micDeviceId && p.micDeviceId !== "default" ? p.micDeviceId : null;
    const noiseSuppression = p.noiseSuppression ?? true;
    let stream: MediaStream | null = null;
    let ctx: AudioContext | null = null;
    try {
      stream = await this.deps.getUserMedia({
        audio: {
          noiseSuppression,
          echoCancellation: true,
          autoGainControl: false,
          sampleRate: SAMPLE_RATE,
          channelCount: 1,
          ...(device ? { deviceId: { exact: device } } : {}),
        },
        video: false,
      });
      if (seq.torn) return this.dropAcquired(stream, null);
      ctx = this.deps.createAudioContext({ sampleRate: SAMPLE_RATE });
      const source = ctx.createMediaStreamSource(stream);
      const gain = ctx.createGain();
      gain.gain.value = (p.inputVolume ?? 100) / 100;
      const dest = ctx.createMediaStreamDestination();
      source.connect(gain);
      gain.connect(dest);
      this.micStream = stream;
      this.micContext = ctx;
      this.micGain = gain;
      const pub = await this.room.localParticipant.publishTrack(dest.stream.getAudioTracks()[0], {
        name: "microphone",
        source: "microphone",
        audioPreset: { maxBitrate: AUDIO_BITRATE },
        dtx: true,
        red: true,
      });
      if (seq.torn) return this.dropAcquired(stream, ctx);
      this.micTrack = pub.track ?? null;
      if (this.state.isConnected) this.keepMicState();
      return;
    } catch (e) {
      if (seq.torn) return this.dropAcquired(stream, ctx);
      console.error("[VoiceRoom] Microphone error:", e);
      if (this.micStream === null) stream?.getTracks().forEach((t) => t.stop());
      if (this.micContext === null && ctx) void ctx.close().catch(() => undefined);
      this.releaseMic();
    }
    // Fallback: the media client captures and publishes the microphone itself, without a gain stage.
    await this.room.localParticipant.setMicrophoneEnabled(true, {
      noiseSuppression,
      echoCancellation: true,
      autoGainControl: false,
      ...(device ? { deviceId: device } : {}),
    });
  }

  private registerHandlers(seq: Sequence): void {
    const room = this.room;
    const live = (fn: (...a: any[]) => void) => (...a: any[]) => {
      if (!seq.torn && !seq.heldBy) fn(...a);
    };
    room.on(
      MediaEvent.AudioPlaybackStatusChanged,
      live(() => this.set({ audioBlocked: !room.canPlaybackAudio })),
    );
    room.on(
      MediaEvent.ParticipantConnected,
      live((p: MediaParticipant) => {
        this.report();
        const count = room.remoteParticipants.size + 1;
        console.log(`[VoiceRoom] ParticipantConnected: ${p.identity}, count=${count}`);
        this.props.onParticipantCountChange?.(count);
        this.props.onParticipantJoin?.(p.identity);
      }),
    );
    room.on(
      MediaEvent.ParticipantDisconnected,
      live((p: MediaParticipant) => {
        const el = remoteAudioElements.get(p.identity);
        if (el) removeElement(el);
        remoteAudioElements.delete(p.identity);
        this.report();
        const count = room.remoteParticipants.size + 1;
        console.log(`[VoiceRoom] ParticipantDisconnected: ${p.identity}, count=${count}`);
        this.props.onParticipantCountChange?.(count);
        this.props.onParticipantLeave?.(p.identity);
      }),
    );
    for (const ev of [MediaEvent.ActiveSpeakersChanged, MediaEvent.TrackMuted, MediaEvent.TrackUnmuted, MediaEvent.TrackPublished]) {
      room.on(ev, live(() => this.report()));
    }
    room.on(
      MediaEvent.LocalTrackPublished,
      live(() => {
        this.report();
        if (this.state.isConnected) this.keepMicState();
      }),
    );
    room.on(
      MediaEvent.TrackSubscribed,
      live((track: MediaRemoteTrack, _pub: unknown, p: MediaParticipant) => {
        if (track.kind === "audio") this.playRemote(seq, track, p.identity);
      }),
    );
    room.on(
      MediaEvent.TrackUnsubscribed,
      live((track: MediaRemoteTrack, _pub: unknown, p: MediaParticipant) => {
        if (track.kind !== "audio") return;
        try {
          track.detach();
        } catch {
          /* ignored */
        }
        const el = remoteAudioElements.get(p.identity);
        if (el) removeElement(el);
        remoteAudioElements.delete(p.identity);
        dropGain(p.identity);
      }),
    );
    room.on(
      MediaEvent.ConnectionStateChanged,
      live((state: string) => {
        const connected = state === "connected";
        const patch: Partial<EngineState> = { isConnected: connected };
        if (connected) patch.connectionStatus = "connected";
        else if (state === "disconnected") patch.connectionStatus = "disconnected";
        this.set(patch);
      }),
    );
    room.on(
      MediaEvent.Disconnected,
      live((reason?: number) => {
        console.log(`[VoiceRoom] Disconnected, reason=${reason}`);
        if (reason !== CLIENT_INITIATED && seq.connectDone && !this.wasKicked) {
          this.wasKicked = true;
          this.props.onKicked?.();
        }
      }),
    );
    room.on(
      MediaEvent.DataReceived,
      live((payload: Uint8Array, from?: MediaParticipant) => {
        let msg: ReceivedChat | null;
        try {
          msg = decodeChat(payload, from);
        } catch (e) {
          console.error("Error", e);
          return;
        }
        if (msg) this.props.onChatMessage?.(msg);
      }),
    );
  }

  private playRemote(seq: Sequence, track: MediaRemoteTrack, identity: string): void {
    const doc = this.deps.document;
    const old = remoteAudioElements.get(identity);
    if (old) {
      removeElement(old);
      remoteAudioElements.delete(identity);
    }
    dropGain(identity);
    const el = track.attach();
    el.id = `audio-${identity}`;
    el.controls = false;
    el.style.display = "none";
    const speaker = this.props.speakerDeviceId;
    if (speaker && speaker !== "default") directToSpeaker(el, speaker);
    const v = this.outputVolume;
    let gain: GainNode | undefined;
    if (v <= 100) el.volume = v / 100;
    else {
      try {
        const ctx = this.ensureOutputContext(seq);
        // The host's engine gives silence for an element source of a received stream: the graph
        // takes the element's stream, and the element, kept for the track's delivery, is silenced.
        const stream = el.srcObject;
        if (!stream || !("getAudioTracks" in stream)) throw new Error("no stream to boost");
        const src = ctx.createMediaStreamSource(stream);
        gain = ctx.createGain();
        gain.gain.value = v / 100;
        src.connect(gain);
        gain.connect(this.outputSink!);
        remoteGainNodes.set(identity, gain);
        // Volume 0 as well as muted: the client's startAudio un-mutes every attached element (it
        // leaves the volume alone), which would play the participant a second time, unboosted
        // and deaf to deafen.
        el.muted = true;
        el.volume = 0;
      } catch {
        gain = undefined;
        remoteGainNodes.delete(identity);
        el.muted = false;
        el.volume = 1;
      }
    }
    if (this.state.isDeafened) applyVolume(el, gain, v, true);
    doc.body.appendChild(el);
    try {
      const played = el.play();
      // Removing or replacing the element interrupts its start; only a refusal of the element still
      // playing for this sequence is the web view's autoplay rule.
      const refused = () => {
        if (!seq.torn && remoteAudioElements.get(identity) === el) this.set({ audioBlocked: true });
      };
      if (played && typeof played.catch === "function") played.catch(refused);
    } catch {
      this.set({ audioBlocked: true });
    }
    remoteAudioElements.set(identity, el);
  }

  /** The shared output context, its graph ending in a stream that the output element plays. */
  private ensureOutputContext(seq: Sequence): AudioContext {
    if (!this.outputContext) {
      const ctx = this.deps.createAudioContext();
      try {
        const sink = ctx.createMediaStreamDestination();
        const el = this.deps.document.createElement("audio");
        el.id = "voice-output";
        el.controls = false;
        el.style.display = "none";
        el.srcObject = sink.stream;
        const speaker = this.props.speakerDeviceId;
        if (speaker && speaker !== "default") directToSpeaker(el, speaker);
        this.deps.document.body.appendChild(el);
        this.outputSink = sink;
        this.outputElement = el;
        this.playOutput(seq);
      } catch (e) {
        void ctx.close().catch(() => undefined);
        throw e;
      }
      this.outputContext = ctx;
    }
    const ctx = this.outputContext;
    if (ctx.state === "suspended")
      void ctx.resume().catch(() => {
        if (!seq.torn) this.set({ audioBlocked: true });
      });
    return ctx;
  }

  private playOutput(seq: Sequence | null): void {
    const el = this.outputElement;
    if (!el) return;
    const refused = () => {
      if (seq && !seq.torn && this.outputElement === el) this.set({ audioBlocked: true });
    };
    try {
      const played = el.play();
      if (played && typeof played.catch === "function") played.catch(refused);
    } catch {
      refused();
    }
  }

  /** A new speaker choice moves what already plays: every participant's element and the boosted output. */
  private moveToSpeaker(): void {
    const speaker = this.props.speakerDeviceId;
    const id = speaker && speaker !== "default" ? speaker : "";
    for (const el of remoteAudioElements.values()) directToSpeaker(el, id);
    if (this.outputElement) directToSpeaker(this.outputElement, id);
  }

  /** Builds the participant list (local first), stores it and reports it. */
  report(): void {
    const info = (p: MediaParticipant, isLocal: boolean): ParticipantInfo => ({
      identity: p.identity,
      name: p.name || p.identity,
      isSpeaking: p.isSpeaking,
      isMuted: !p.isMicrophoneEnabled,
      isLocal,
    });
    const list = [info(this.room.localParticipant, true), ...[...this.room.remoteParticipants.values()].map((p) => info(p, false))];
    this.set({ participants: list });
    this.props.onParticipantsChange?.(list);
  }

  private currentMicTrack(): MediaLocalTrack | null {
    if (!this.micTrack) this.micTrack = this.room.localParticipant.getMicrophoneTrack() ?? null;
    return this.micTrack;
  }

  private setTrackMuted(muted: boolean): void {
    const t = this.currentMicTrack();
    if (!t) return;
    try {
      // Sound flows from the moment the sent track is enabled; the client's own mute and unmute
      // only get there after its lock and the re-render this toggle causes, which under load cost
      // tens of milliseconds of the first word. Its bookkeeping and the signal follow as before.
      const sent = t.mediaStreamTrack;
      if (sent) sent.enabled = !muted;
      // While the room is away the client drops what it would tell the server, yet keeps its own
      // flag, and a later call of the same then does nothing: the reconnection calls it instead.
      if (!this.state.isConnected) return;
      const r = muted ? t.mute() : t.unmute();
      if (r && typeof (r as Promise<unknown>).catch === "function") (r as Promise<unknown>).catch(() => undefined);
    } catch {
      /* ignored */
    }
  }

  /**
   * Push-to-talk goes back to closed on every connection: a hold ended with the connection, so no
   * release can come for it. Voice mode keeps the muted flag, which is open unless the player (or
   * the room's owner) muted meanwhile, on the first connection as on any later one.
   */
  private onConnected(): void {
    if (this.props.pttMode) this.applyMicMode();
    else this.keepMicState();
  }

  /** A new or republished microphone track takes the engine's muted flag. */
  private keepMicState(): void {
    if (!this.state.isConnected || this.destroyed) return;
    this.setTrackMuted(this.state.isMuted);
  }

  /**
   * Push-to-talk mode keeps the microphone closed until the key is held; voice mode opens it. A
   * switch while the room is away takes effect at once as well: the button shows the mode chosen
   * last, a mute chosen after it holds, and the reconnection finds the track as the player left it.
   */
  applyMicMode(): void {
    if (this.destroyed) return;
    if (this.props.pttMode) {
      this.setTrackMuted(true);
      this.pttPressed = false;
      this.set({ isMuted: true });
    } else {
      this.setTrackMuted(false);
      this.set({ isMuted: false });
    }
  }

  handlePttPress(): void {
    if (this.pttPressed) return;
    this.pttPressed = true;
    this.setTrackMuted(false);
    this.set({ isMuted: false });
  }

  handlePttRelease(): void {
    if (!this.pttPressed) return;
    this.pttPressed = false;
    this.setTrackMuted(true);
    this.set({ isMuted: true });
  }

  private ownTones: Tones | null = null;
  private tones(): Tones {
    return this.deps.tones ?? (this.ownTones ??= createTones(this.deps.createAudioContext));
  }

  async toggleMute(): Promise<void> {
    const target = !this.state.isMuted;
    this.setTrackMuted(target);
    this.set({ isMuted: target });
    this.tones().mute(target);
    try {
      const bridge = await this.deps.loadBridge();
      if (bridge) await bridge.invoke("show_mute_overlay", { muted: target });
    } catch {
      /* no host: ignored */
    }
  }

  toggleDeafen(): void {
    const target = !this.state.isDeafened;
    this.set({ isDeafened: target });
    applyVolumes(this.outputVolume, target);
    this.tones().deafen(target);
  }

  async sendChatMessage(text: string): Promise<boolean> {
    if (!this.state.isConnected || !text || text.trim() === "") return false;
    try {
      await this.room.localParticipant.publishData(encodeChat(text), { reliable: true });
      return true;
    } catch (e) {
      console.error("Error", e);
      return false;
    }
  }

  /** "Назад" and "Выйти из комнаты": disconnect, then leave the room. */
  async leave(): Promise<void> {
    try {
      await this.room.disconnect();
    } catch {
      /* ignored */
    }
    this.props.onLeave?.();
  }

  async unlockAudio(): Promise<void> {
    try {
      await this.room.startAudio();
      this.set({ audioBlocked: false });
      if (this.outputElement?.paused) this.playOutput(this.seq);
      const ctx = this.outputContext;
      if (ctx && ctx.state === "suspended") await ctx.resume();
    } catch {
      /* the banner stays */
    }
  }

  private teardown(roomName: string): void {
    const seq = this.seq;
    if (seq) {
      seq.torn = true;
      if (seq.timer) clearTimeout(seq.timer);
    }
    this.seq = null;
    if (!this.wasKicked) {
      const n = this.room.remoteParticipants.size;
      console.log(`[VoiceRoom] Disconnecting, remaining=${n}`);
      this.props.onDisconnecting?.(roomName, n);
    }
    this.disconnectRoom();
    this.room.removeAllListeners();
    clearPlayback(this.deps.document);
    const out = this.outputContext;
    this.outputContext = null;
    this.outputSink = null;
    if (this.outputElement) removeElement(this.outputElement);
    this.outputElement = null;
    if (out) void out.close().catch(() => undefined);
    this.releaseMic();
  }
}
