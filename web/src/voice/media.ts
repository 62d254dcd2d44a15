// The thin seam between the voice engine and the media client. The engine only sees these shapes;
// `createMediaRoom` gives the real LiveKit room, tests give a fake one.
import { Room, Track } from "livekit-client";

export const MediaEvent = {
  ParticipantConnected: "participantConnected",
  ParticipantDisconnected: "participantDisconnected",
  ActiveSpeakersChanged: "activeSpeakersChanged",
  TrackMuted: "trackMuted",
  TrackUnmuted: "trackUnmuted",
  LocalTrackPublished: "localTrackPublished",
  TrackPublished: "trackPublished",
  TrackSubscribed: "trackSubscribed",
  TrackUnsubscribed: "trackUnsubscribed",
  ConnectionStateChanged: "connectionStateChanged",
  Disconnected: "disconnected",
  DataReceived: "dataReceived",
  AudioPlaybackStatusChanged: "audioPlaybackChanged",
} as const;
export type MediaEventName = (typeof MediaEvent)[keyof typeof MediaEvent];

/** The LiveKit protocol's reason for a disconnect the client asked for itself. */
export const CLIENT_INITIATED = 1;

export interface MediaLocalTrack {
  /** The track the client sends; enabled while the microphone is open. */
  readonly mediaStreamTrack?: MediaStreamTrack;
  mute(): Promise<unknown> | unknown;
  unmute(): Promise<unknown> | unknown;
}

export interface MediaRemoteTrack {
  kind: string;
  attach(): HTMLMediaElement;
  detach(): HTMLMediaElement[];
}

export interface MediaParticipant {
  identity: string;
  name?: string;
  isSpeaking: boolean;
  isMicrophoneEnabled: boolean;
}

export interface PublishOptions {
  name: string;
  source: "microphone";
  audioPreset: { maxBitrate: number };
  dtx: boolean;
  red: boolean;
}

export interface CaptureOptions {
  noiseSuppression: boolean;
  echoCancellation: boolean;
  autoGainControl: boolean;
  deviceId?: string;
}

export interface MediaLocalParticipant extends MediaParticipant {
  publishTrack(track: MediaStreamTrack, options: PublishOptions): Promise<{ track?: MediaLocalTrack }>;
  setMicrophoneEnabled(enabled: true, options: CaptureOptions): Promise<unknown>;
  getMicrophoneTrack(): MediaLocalTrack | undefined;
  publishData(data: Uint8Array<ArrayBuffer>, options: { reliable: true }): Promise<void>;
}

export interface MediaRoom {
  readonly state: string;
  readonly canPlaybackAudio: boolean;
  readonly localParticipant: MediaLocalParticipant;
  readonly remoteParticipants: ReadonlyMap<string, MediaParticipant>;
  connect(url: string, token: string): Promise<void>;
  disconnect(): Promise<void>;
  startAudio(): Promise<void>;
  on(event: MediaEventName, handler: (...args: any[]) => void): void;
  removeAllListeners(): void;
}

/**
 * A LiveKit room with the client's defaults, seen through the seam, on the two-connection signalling
 * path: the single-connection path first builds an offer for every kind of media before it dials
 * (0.5 to 1.8 s in Chromium), and a server without that path makes the browser print the refused
 * address, access token included, before the client falls back.
 */
export function createMediaRoom(): MediaRoom {
  const room = new Room({ singlePeerConnection: false });
  // Read the local participant on every use: the client may replace it while connecting.
  const lp = () => room.localParticipant;
  const localView: MediaLocalParticipant = {
    get identity() {
      return lp().identity;
    },
    get name() {
      return lp().name;
    },
    get isSpeaking() {
      return lp().isSpeaking;
    },
    get isMicrophoneEnabled() {
      return lp().isMicrophoneEnabled;
    },
    publishTrack: (track, o) =>
      lp().publishTrack(track, { name: o.name, source: Track.Source.Microphone, audioPreset: o.audioPreset, dtx: o.dtx, red: o.red }),
    setMicrophoneEnabled: (enabled, o) =>
      lp().setMicrophoneEnabled(enabled, {
        noiseSuppression: o.noiseSuppression,
        echoCancellation: o.echoCancellation,
        autoGainControl: o.autoGainControl,
        ...(o.deviceId ? { deviceId: o.deviceId } : {}),
      }),
    getMicrophoneTrack: () => lp().getTrackPublication(Track.Source.Microphone)?.track,
    publishData: (data, o) => lp().publishData(data, o),
  };
  return {
    get state() {
      return room.state as string;
    },
    get canPlaybackAudio() {
      return room.canPlaybackAudio;
    },
    localParticipant: localView,
    get remoteParticipants() {
      return room.remoteParticipants;
    },
    connect: (url, token) => room.connect(url, token),
    disconnect: () => room.disconnect(),
    startAudio: () => room.startAudio(),
    on: (event, handler) => {
      room.on(event as never, handler as never);
    },
    removeAllListeners: () => {
      room.removeAllListeners();
    },
  };
}
