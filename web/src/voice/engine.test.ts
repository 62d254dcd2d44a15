import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { VoiceEngine, type EngineProps } from "./engine";
import { FakeAudioContext, FakeRemoteTrack, fakeDeps, participant, playedTones, type FakeDeps } from "./fakeMedia";
import { remoteAudioElements, remoteGainNodes } from "./playback";

const lastOf = <T,>(a: readonly T[] | undefined): T | undefined => (a ? a[a.length - 1] : undefined);

let deps: FakeDeps;
let calls: Record<string, unknown[][]>;

function cb(name: string) {
  return (...a: unknown[]) => {
    (calls[name] ??= []).push(a);
  };
}

function make(extra: Partial<EngineProps> = {}) {
  const props: EngineProps = {
    roomName: "vorn-room-7",
    token: "media-token",
    onParticipantsChange: cb("participants"),
    onParticipantCountChange: cb("count"),
    onDisconnecting: cb("disconnecting"),
    onKicked: cb("kicked"),
    onMuteChange: cb("mute"),
    onChatMessage: cb("chat"),
    onParticipantJoin: cb("join"),
    onParticipantLeave: cb("leave"),
    onLeave: cb("onLeave"),
    ...extra,
  };
  const e = new VoiceEngine(props, deps);
  e.start();
  return { e, props };
}

/** Lets a connect call that waits for an old end get made, resolves it and lets the microphone pipeline finish. */
async function connect(i?: number) {
  await vi.advanceTimersByTimeAsync(0);
  deps.room.connects[i ?? deps.room.connects.length - 1].resolve();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  deps = fakeDeps();
  calls = {};
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  remoteAudioElements.clear();
  remoteGainNodes.clear();
  document.body.innerHTML = "";
});

describe("connection sequence", () => {
  it("retries after 2 s with the notice, then connects without a kick", async () => {
    const { e } = make();
    expect(e.state.connectionStatus).toBe("connecting");
    deps.room.connects[0].reject(new Error("signal down"));
    await vi.advanceTimersByTimeAsync(0);
    expect([e.state.connectionStatus, e.state.statusText]).toEqual(["retrying", "Попытка 1/3..."]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(deps.room.connects).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.room.connects).toHaveLength(2);
    expect([e.state.connectionStatus, e.state.statusText]).toEqual(["connecting", null]);
    deps.room.join(participant("bob")); // nothing: handlers of a new attempt are not yet fired
    deps.room.remoteParticipants.clear();
    await connect();
    expect(e.state.connectionStatus).toBe("connected");
    expect(e.state.isConnected).toBe(true);
    expect(lastOf(calls.count)).toEqual([1]);
    expect(calls.kicked).toBeUndefined();
  });

  it("gives up after the third failure with the client's message", async () => {
    const { e } = make();
    const notices: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      deps.room.connects[i].reject(new Error(`boom${i}`));
      await vi.advanceTimersByTimeAsync(0);
      notices.push(e.state.statusText);
      await vi.advanceTimersByTimeAsync(2000);
    }
    expect(notices).toEqual(["Попытка 1/3...", "Попытка 2/3...", "Не удалось подключиться: boom2. Проверьте интернет-соединение."]);
    expect(e.state.connectionStatus).toBe("failed");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.room.connects).toHaveLength(3);
  });

  it("an empty token never connects", async () => {
    const { e } = make({ token: "" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.room.connects).toHaveLength(0);
    expect(e.state.connectionStatus).toBe("connecting");
  });

  it("a teardown during connect stops the sequence, releases and reports once", async () => {
    const { e } = make();
    e.destroy();
    await connect(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.room.published).toHaveLength(0);
    expect(deps.gum.constraints).toHaveLength(0);
    expect(calls.disconnecting).toEqual([["vorn-room-7", 0]]);
    expect(calls.count).toBeUndefined();
  });

  it("a new token tears the sequence down and starts anew on the same room", async () => {
    const { e, props } = make();
    await connect();
    e.update({ ...props, token: "fresh" });
    expect(calls.disconnecting).toEqual([["vorn-room-7", 0]]);
    await vi.advanceTimersByTimeAsync(0); // the old end, under the client's lock
    expect(deps.room.connects.map((c) => c.token)).toEqual(["media-token", "fresh"]);
  });

  it("the old connection's late end changes nothing for the new token's sequence", async () => {
    deps.room.lateDisconnect = true;
    const { e, props } = make();
    deps.room.emit("connectionStateChanged", "connected");
    await connect();
    deps.room.join(participant("bob"));
    expect(e.state.participants.map((p) => p.identity)).toEqual(["me", "bob"]);
    e.update({ ...props, token: "fresh" });
    await vi.advanceTimersByTimeAsync(0); // the old end reports "disconnected" with its reason now
    expect([e.state.connectionStatus, e.state.isConnected]).toEqual(["connecting", false]);
    expect(deps.room.connects.map((c) => c.token)).toEqual(["media-token", "fresh"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(e.state.connectionStatus).toBe("connecting");
    await connect();
    expect([e.state.connectionStatus, e.state.isConnected]).toEqual(["connected", true]);
    expect(e.state.participants.map((p) => p.identity)).toEqual(["me"]);
    expect(calls.kicked).toBeUndefined();
  });

  it("an old connection whose end never comes holds the new token's sequence for 5 s only", async () => {
    const { e, props } = make();
    await connect();
    deps.room.disconnect = () => new Promise<void>(() => undefined);
    e.update({ ...props, token: "fresh" });
    await vi.advanceTimersByTimeAsync(4900);
    expect(deps.room.connects.map((c) => c.token)).toEqual(["media-token"]);
    await vi.advanceTimersByTimeAsync(100);
    expect(deps.room.connects.map((c) => c.token)).toEqual(["media-token", "fresh"]);
  });
});

describe("an old connection whose end outlasts the wait", () => {
  it.each([
    ["a participant joining", () => deps.room.join(participant("carol"))],
    ["a track subscribed", () => deps.room.emit("trackSubscribed", new FakeRemoteTrack(), {}, participant("bob"))],
    ["speakers changing", () => deps.room.emit("activeSpeakersChanged", [])],
    ["nothing but its own end", () => undefined],
  ])("%s on the old connection meanwhile never reaches the new token's sequence", async (_n, oldEvent) => {
    deps.room.disconnectDelayMs = 8000;
    const { e, props } = make();
    await connect();
    deps.room.join(participant("bob"));
    const reported = { count: calls.count.length, participants: calls.participants.length };
    e.update({ ...props, token: "fresh" });
    await vi.advanceTimersByTimeAsync(5000); // the new sequence goes on; its connect waits for the end
    expect(deps.room.connects.map((c) => c.token)).toEqual(["media-token", "fresh"]);
    const untouched = () => {
      expect([e.state.connectionStatus, e.state.isConnected]).toEqual(["connecting", false]);
      expect([calls.count.length, calls.participants.length, calls.join]).toEqual([reported.count, reported.participants, [["bob"]]]);
      expect(remoteAudioElements.size).toBe(0);
    };
    await vi.advanceTimersByTimeAsync(1000);
    oldEvent();
    untouched();
    await vi.advanceTimersByTimeAsync(2000); // the old end reports "disconnected" with its reason now
    untouched();
    await connect(1);
    expect([e.state.connectionStatus, e.state.isConnected]).toEqual(["connected", true]);
    expect(e.state.participants.map((p) => p.identity)).toEqual(["me"]);
    expect(lastOf(calls.count)).toEqual([1]);
    expect(document.querySelectorAll('audio[id^="audio-"]')).toHaveLength(0);
    expect(calls.kicked).toBeUndefined();
  });
});

describe("server-side end", () => {
  it.each([
    ["removed by the owner after connect", 4, true, true],
    ["client initiated", 1, true, false],
    ["during a connecting attempt", 4, false, false],
  ])("%s", async (_n, reason, afterConnect, kicked) => {
    const { e } = make();
    if (afterConnect) await connect();
    deps.room.emit("disconnected", reason);
    expect(calls.kicked?.length ?? 0).toBe(kicked ? 1 : 0);
    e.destroy();
    expect(calls.disconnecting?.length ?? 0).toBe(kicked ? 0 : 1);
  });
});

describe("microphone pipeline", () => {
  it("captures with the constraints, feeds its own gain and publishes with the options", async () => {
    const { e, props } = make({ micDeviceId: "usb-mic", noiseSuppression: false, inputVolume: 150 });
    await connect();
    expect(deps.gum.constraints[0]).toEqual({
      audio: {
        noiseSuppression: false,
        echoCancellation: true,
        autoGainControl: false,
        sampleRate: 48000,
        channelCount: 1,
        deviceId: { exact: "usb-mic" },
      },
      video: false,
    });
    const micCtx = FakeAudioContext.made[0];
    expect(micCtx.options).toEqual({ sampleRate: 48000 });
    expect(micCtx.gains[0].gain.value).toBe(1.5);
    expect(deps.room.published[0].options).toEqual({
      name: "microphone",
      source: "microphone",
      audioPreset: { maxBitrate: 64000 },
      dtx: true,
      red: true,
    });
    e.update({ ...props, inputVolume: 40 });
    expect(micCtx.gains[0].gain.value).toBe(0.4);
    e.destroy();
    expect(micCtx.closed).toBe(true);
    expect(deps.gum.stopped).toBe(1);
  });

  it.each([
    ["resolves", true],
    ["fails", false],
  ])("a publish of an ended sequence that %s late leaves the new sequence's microphone alone", async (_n, ok) => {
    const lp = deps.room.localParticipant;
    const plain = lp.publishTrack;
    let settle!: () => void;
    lp.publishTrack = (track, options) =>
      new Promise((resolve, reject) => {
        lp.publishTrack = plain;
        settle = () => (ok ? resolve({ track: deps.room.micTrack }) : reject(new Error("publish aborted")));
      }).then(() => plain(track, options));
    const streams: { stopped: boolean }[] = [];
    deps.getUserMedia = async () => {
      const s = { stopped: false };
      streams.push(s);
      return { getTracks: () => [{ stop: () => (s.stopped = true) }] } as unknown as MediaStream;
    };
    const { e, props } = make();
    await connect();
    e.update({ ...props, token: "fresh" });
    await connect(1);
    expect(e.state.connectionStatus).toBe("connected");
    const [oldCtx, newCtx] = FakeAudioContext.made;
    settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(streams.map((s) => s.stopped)).toEqual([true, false]);
    expect([oldCtx.closed, newCtx.closed]).toEqual([true, false]);
    expect(e.micContext).toBe(newCtx as unknown as AudioContext);
    e.update({ ...props, token: "fresh", inputVolume: 30 });
    expect(newCtx.gains[0].gain.value).toBe(0.3);
    expect(deps.room.fallback).toHaveLength(0);
  });

  it("falls back to the client's own capture with the device as a preference", async () => {
    deps.gum.fail = true;
    const { e } = make({ micDeviceId: "usb-mic" });
    await connect();
    expect(deps.room.published).toHaveLength(0);
    expect(deps.room.fallback).toEqual([{ noiseSuppression: true, echoCancellation: true, autoGainControl: false, deviceId: "usb-mic" }]);
    expect(e.state.connectionStatus).toBe("connected");
  });

  it("a failing fallback is a failed attempt; the retry only tries the microphone again", async () => {
    deps.gum.fail = true;
    deps.room.failFallback = true;
    const { e } = make();
    await connect();
    expect(e.state.statusText).toBe("Попытка 1/3...");
    deps.room.failFallback = false;
    await vi.advanceTimersByTimeAsync(2000);
    await connect(1);
    expect(deps.room.fallback).toHaveLength(2);
    expect(e.state.connectionStatus).toBe("connected");
  });

  it("a retry after a microphone failure keeps the playback of the still connected room", async () => {
    deps.gum.fail = true;
    deps.room.failFallback = true;
    make();
    await connect();
    const el = await subscribe("bob");
    deps.room.failFallback = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(deps.room.connects).toHaveLength(2);
    expect(document.getElementById("audio-bob")).toBe(el);
    expect(remoteAudioElements.get("bob")).toBe(el);
  });

  it("the third microphone failure disconnects: no audio, no later removal by the server", async () => {
    deps.gum.fail = true;
    deps.room.failFallback = true;
    const { e } = make();
    await connect();
    await subscribe("bob");
    await vi.advanceTimersByTimeAsync(4000);
    expect(e.state.connectionStatus).toBe("failed");
    expect(e.state.statusText).toBe("Не удалось подключиться: no microphone. Проверьте интернет-соединение.");
    expect(deps.room.disconnects).toBe(1);
    expect(deps.room.state).toBe("disconnected");
    expect(document.getElementById("audio-bob")).toBeNull();
    expect(remoteAudioElements.size).toBe(0);
    deps.room.emit("disconnected", 4);
    deps.room.emit("connectionStateChanged", "disconnected");
    expect(calls.kicked).toBeUndefined();
    expect(e.state.connectionStatus).toBe("failed");
  });

  it("after the third microphone failure the handle is disconnected: no push-to-talk hook, no chat", async () => {
    const invoked: string[] = [];
    deps.loadBridge = async () => ({
      invoke: async (cmd: string) => void invoked.push(cmd),
      listen: async () => () => undefined,
    });
    deps.gum.fail = true;
    deps.room.failFallback = true;
    const { e } = make({ pttMode: true, pttKey: "F5" });
    // Like the client: the connected state is reported while the connect call is still running.
    deps.room.emit("connectionStateChanged", "connected");
    await connect();
    expect([e.state.isConnected, invoked]).toEqual([true, ["start_ptt_listener"]]);
    await vi.advanceTimersByTimeAsync(4000);
    expect([e.state.connectionStatus, e.state.isConnected]).toEqual(["failed", false]);
    expect(invoked).toEqual(["start_ptt_listener", "stop_ptt_listener"]);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "F5", code: "F5", cancelable: true }));
    expect(e.state.isMuted).toBe(true);
    expect(await e.sendChatMessage("hi")).toBe(false);
    expect(deps.room.data).toHaveLength(0);
  });
});

async function subscribe(identity: string) {
  const track = new FakeRemoteTrack();
  deps.room.emit("trackSubscribed", track, {}, participant(identity));
  return track.elements[0];
}

describe("remote playback and volumes", () => {
  it("150 % plays through a gain of 1.5; lowering to 80 % sets that gain to 0.8", async () => {
    const { e, props } = make({ outputVolume: 150 });
    await connect();
    const el = await subscribe("bob");
    expect(el.id).toBe("audio-bob");
    expect(document.getElementById("audio-bob")).toBe(el);
    const gain = remoteGainNodes.get("bob") as unknown as { gain: { value: number } };
    expect(gain.gain.value).toBe(1.5);
    e.update({ ...props, outputVolume: 80 });
    expect(gain.gain.value).toBe(0.8);
  });

  const audible = (el: HTMLMediaElement) => !el.muted && el.volume > 0;
  const gainOf = (identity: string) => (remoteGainNodes.get(identity) as unknown as { gain: { value: number } }).gain.value;

  it.each([
    ["the connection's own start of audio", "connect"],
    ["the unlock button", "unlock"],
  ])("after %s, a boosted participant already in the room plays once and deafen silences them", async (_n, via) => {
    const { e } = make({ outputVolume: 150 });
    let bob!: HTMLMediaElement;
    if (via === "connect") {
      await vi.advanceTimersByTimeAsync(0);
      deps.room.connects[0].resolve();
      bob = await subscribe("bob"); // with the connection, before the engine starts audio
      await vi.advanceTimersByTimeAsync(0);
    } else {
      await connect();
      bob = await subscribe("bob");
      await e.unlockAudio();
    }
    expect(deps.room.remoteAudio.size).toBe(1);
    // Only the boosted graph sounds: the element itself stays silent whatever startAudio did.
    expect([audible(bob), gainOf("bob")]).toEqual([false, 1.5]);
    e.toggleDeafen();
    await e.unlockAudio();
    expect([audible(bob), gainOf("bob")]).toEqual([false, 0]);
    e.toggleDeafen();
    expect([audible(bob), gainOf("bob")]).toEqual([false, 1.5]);
  });

  it.each([
    ["the gain node cannot be made", "createGain"],
    ["the gain cannot reach the output", "connect"],
  ])("a boost that fails because %s plays the participant on the element at volume 1", async (_n, fault) => {
    deps.createAudioContext = (o) => {
      const c = new FakeAudioContext(o);
      if (!o && fault === "createGain")
        c.createGain = () => {
          throw new Error("no gain");
        };
      if (!o && fault === "connect") {
        const plain = c.createGain.bind(c);
        c.createGain = () => {
          const g = plain();
          g.connect = () => {
            throw new Error("no route");
          };
          return g;
        };
      }
      return c as unknown as AudioContext;
    };
    make({ outputVolume: 150 });
    await connect();
    const bob = await subscribe("bob");
    expect([bob.muted, bob.volume, remoteGainNodes.has("bob")]).toEqual([false, 1, false]);
  });

  it.each([
    ["its track is unsubscribed", "unsubscribe"],
    ["a new track replaces it", "resubscribe"],
  ])("a boosted element leaves the output graph when %s", async (_n, what) => {
    make({ outputVolume: 150 });
    await connect();
    const track = new FakeRemoteTrack();
    deps.room.emit("trackSubscribed", track, {}, participant("bob"));
    const out = FakeAudioContext.made.find((c) => c.streamSources.includes(track.elements[0].srcObject))!;
    const gain = out.gains[0];
    expect(gain.connections).toEqual([out.streamDestinations[0]]);
    if (what === "unsubscribe") deps.room.emit("trackUnsubscribed", track, {}, participant("bob"));
    else await subscribe("bob");
    expect(gain.connections).toEqual([]);
    expect(remoteGainNodes.get("bob")).toBe(what === "unsubscribe" ? undefined : out.gains[1]);
  });

  it("boosted participants play through one element on the chosen speaker; a new choice moves everything", async () => {
    const sinks = new Map<HTMLMediaElement, string>();
    const proto = HTMLMediaElement.prototype as HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };
    const plainPlay = proto.play;
    const plainSink = Object.getOwnPropertyDescriptor(proto, "setSinkId");
    proto.setSinkId = function (this: HTMLMediaElement, id: string) {
      sinks.set(this, id);
      return Promise.resolve();
    };
    proto.play = () => Promise.resolve();
    try {
      const { e, props } = make({ outputVolume: 150, speakerDeviceId: "spk-2" });
      await connect();
      const bob = await subscribe("bob");
      const carol = await subscribe("carol");
      const out = FakeAudioContext.made.find((c) => c.streamSources.includes(bob.srcObject))!;
      // The graph takes each element's stream; the element itself stays silent.
      expect(out.streamSources).toEqual([bob.srcObject, carol.srcObject]);
      expect([bob.muted, carol.muted]).toEqual([true, true]);
      const [dest] = out.streamDestinations;
      expect(out.gains.map((g) => g.connections)).toEqual([[dest], [dest]]);
      const players = [...document.querySelectorAll("audio")].filter((el) => el.srcObject === dest.stream);
      expect(players).toHaveLength(1);
      const [player] = players;
      expect(player.id.startsWith("audio-")).toBe(false);
      expect(sinks.get(player)).toBe("spk-2");
      e.update({ ...props, speakerDeviceId: "spk-3" });
      expect([sinks.get(player), sinks.get(bob), sinks.get(carol)]).toEqual(["spk-3", "spk-3", "spk-3"]);
      e.update({ ...props, speakerDeviceId: "default" });
      expect([sinks.get(player), sinks.get(bob)]).toEqual(["", ""]);
      e.destroy();
      expect(player.isConnected).toBe(false);
      expect(out.closed).toBe(true);
    } finally {
      if (plainSink) Object.defineProperty(proto, "setSinkId", plainSink);
      else Reflect.deleteProperty(proto, "setSinkId");
      proto.play = plainPlay;
    }
  });

  it("80 % plays at element volume 0.8; raising to 150 % gives volume 1 and no boost", async () => {
    const { e, props } = make({ outputVolume: 80 });
    await connect();
    const el = await subscribe("bob");
    expect(el.volume).toBeCloseTo(0.8);
    e.update({ ...props, outputVolume: 150 });
    expect(el.volume).toBe(1);
    expect(remoteGainNodes.has("bob")).toBe(false);
  });

  it.each([
    [80, "volume", 0.8],
    [150, "gain", 1.5],
  ])("deafened before a join at %i %%: the newcomer is silent until undeafen", async (vol, via, after) => {
    const { e } = make({ outputVolume: vol });
    await connect();
    e.toggleDeafen();
    const el = await subscribe("carol");
    const read = () => (via === "gain" ? (remoteGainNodes.get("carol") as unknown as { gain: { value: number } }).gain.value : el.volume);
    expect(read()).toBe(0);
    e.toggleDeafen();
    expect(read()).toBeCloseTo(after);
  });

  it("a new connection attempt and the teardown empty the tables and the document", async () => {
    const { e } = make();
    await connect();
    await subscribe("bob");
    const stray = document.createElement("audio");
    stray.id = "audio-ghost";
    document.body.appendChild(stray);
    e.destroy();
    expect(remoteAudioElements.size).toBe(0);
    expect(document.querySelectorAll('audio[id^="audio-"]')).toHaveLength(0);
  });

  it("a participant leaving removes its element and plays the leave cue after the count", async () => {
    make();
    await connect();
    deps.room.join(participant("bob", "Bob [PC-2]"));
    expect(lastOf(calls.count)).toEqual([2]);
    expect(calls.join).toEqual([["bob"]]);
    expect(lastOf(calls.participants)?.[0]).toEqual([
      { identity: "me", name: "Я", isSpeaking: false, isMuted: false, isLocal: true },
      { identity: "bob", name: "Bob [PC-2]", isSpeaking: false, isMuted: false, isLocal: false },
    ]);
    await subscribe("bob");
    deps.room.remoteParticipants.delete("bob");
    deps.room.emit("participantDisconnected", participant("bob"));
    expect(document.getElementById("audio-bob")).toBeNull();
    expect(lastOf(calls.count)).toEqual([1]);
    expect(calls.leave).toEqual([["bob"]]);
  });
});

describe("late refusals of audio playback", () => {
  /** A remote track whose element's start stays pending until `refuse` rejects it. */
  function heldTrack() {
    const track = new FakeRemoteTrack();
    const attach = track.attach.bind(track);
    let refuse!: () => void;
    track.attach = () => {
      const el = attach();
      el.play = () => new Promise((_, reject) => (refuse = () => reject(new Error("NotAllowedError"))));
      return el;
    };
    return { track, refuse: () => refuse() };
  }

  it.each([
    ["the element still playing is refused", "none", true],
    ["the element was replaced by a new subscription", "resubscribe", false],
    ["the element belongs to a sequence ended by a new token", "token", false],
  ])("%s", async (_n, what, blocked) => {
    const { e, props } = make();
    await connect();
    const { track, refuse } = heldTrack();
    deps.room.emit("trackSubscribed", track, {}, participant("bob"));
    if (what === "resubscribe") await subscribe("bob");
    if (what === "token") {
      e.update({ ...props, token: "fresh" });
      await connect(1);
    }
    refuse();
    await vi.advanceTimersByTimeAsync(0);
    expect(e.state.audioBlocked).toBe(blocked);
  });

  it.each([
    ["start of audio", false],
    ["resume of the output context", true],
  ])("a %s that fails after a new token started a new sequence shows no banner", async (_n, viaContext) => {
    let fail!: () => void;
    const pending = new Promise<void>((_, reject) => (fail = () => reject(new Error("refused"))));
    pending.catch(() => undefined);
    if (viaContext) {
      deps.createAudioContext = (o) => {
        const c = new FakeAudioContext(o);
        if (!o) {
          c.state = "suspended";
          c.resume = () => pending;
        }
        return c as unknown as AudioContext;
      };
    } else {
      const plain = deps.room.startAudio.bind(deps.room);
      deps.room.startAudio = () => {
        deps.room.startAudio = plain;
        return pending;
      };
    }
    const { e, props } = make({ outputVolume: 150 });
    deps.room.connects[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    if (viaContext) await subscribe("bob");
    e.update({ ...props, token: "fresh" });
    await connect(1);
    deps.room.canPlaybackAudio = false;
    fail();
    await vi.advanceTimersByTimeAsync(0);
    expect(e.state.audioBlocked).toBe(false);
    expect(e.state.connectionStatus).toBe("connected");
  });
});

describe("mute and deafen", () => {
  it("tones of 300, 500, 200 and 400 Hz, 0.1 s at gain 0.1; the track follows; the overlay is asked", async () => {
    const { e } = make();
    await connect();
    deps.room.micTrack.calls = [];
    await e.toggleMute();
    expect(e.state.isMuted).toBe(true);
    await e.toggleMute();
    e.toggleDeafen();
    e.toggleDeafen();
    expect(playedTones()).toEqual([
      { freq: 300, len: 0.1, gain: 0.1 },
      { freq: 500, len: 0.1, gain: 0.1 },
      { freq: 200, len: 0.1, gain: 0.1 },
      { freq: 400, len: 0.1, gain: 0.1 },
    ]);
    expect(deps.room.micTrack.calls).toEqual(["mute", "unmute"]);
    expect(deps.invoked).toEqual([
      ["show_mute_overlay", { muted: true }],
      ["show_mute_overlay", { muted: false }],
    ]);
    expect(calls.mute).toEqual([[false], [true], [false]]);
  });

  it("every toggle tone plays on one audio context that stays open and is resumed when suspended", async () => {
    const { e } = make();
    await connect();
    const before = FakeAudioContext.made.length;
    await e.toggleMute();
    const ctx = lastOf(FakeAudioContext.made)!;
    ctx.state = "suspended";
    let resumed = 0;
    (ctx as unknown as { resume: () => Promise<void> }).resume = async () => void resumed++;
    e.toggleDeafen();
    await e.toggleMute();
    ctx.oscs.forEach((o) => o.onended?.());
    expect(FakeAudioContext.made.length - before).toBe(1);
    expect(ctx.oscs).toHaveLength(3);
    expect(ctx.closed).toBe(false);
    expect(resumed).toBeGreaterThan(0);
  });

  it("a tone that cannot be built is silence and the toggle still happens", async () => {
    const { e } = make();
    await connect();
    deps.createAudioContext = (o) => {
      const c = new FakeAudioContext(o);
      c.createOscillator = () => {
        throw new Error("no oscillator");
      };
      return c as unknown as AudioContext;
    };
    e.toggleDeafen();
    expect(e.state.isDeafened).toBe(true);
    expect(playedTones()).toEqual([]);
  });

  it("the sent track is switched before the client's own mute and unmute, for toggles and push-to-talk alike", async () => {
    const { e, props } = make();
    await connect();
    const track = deps.room.micTrack;
    track.enabledAtCall = [];
    void e.toggleMute();
    expect(track.mediaStreamTrack.enabled).toBe(false);
    void e.toggleMute();
    expect(track.mediaStreamTrack.enabled).toBe(true);
    e.update({ ...props, pttMode: true });
    expect(track.mediaStreamTrack.enabled).toBe(false);
    e.handlePttPress();
    expect(track.mediaStreamTrack.enabled).toBe(true);
    e.handlePttRelease();
    expect(track.mediaStreamTrack.enabled).toBe(false);
    expect(track.calls.slice(-5)).toEqual(["mute", "unmute", "mute", "unmute", "mute"]);
    expect(track.enabledAtCall).toEqual([false, true, false, true, false]);
    await vi.advanceTimersByTimeAsync(0);
    expect([e.state.isMuted, track.mediaStreamTrack.enabled]).toEqual([true, false]);
  });

  it("toggleMute before any microphone track flips the flag and asks the overlay", async () => {
    const { e } = make();
    (deps.room.localParticipant as unknown as { getMicrophoneTrack: () => undefined }).getMicrophoneTrack = () => undefined;
    await e.toggleMute();
    expect(e.state.isMuted).toBe(true);
    expect(deps.room.micTrack.calls).toEqual([]);
    expect(deps.invoked).toHaveLength(1);
  });

  it("push-to-talk mode mutes the published microphone once connected", async () => {
    const { e } = make({ pttMode: true });
    await connect();
    expect(e.state.isMuted).toBe(true);
    expect(lastOf(deps.room.micTrack.calls)).toBe("mute");
    e.handlePttPress();
    expect([e.state.isMuted, lastOf(deps.room.micTrack.calls)]).toEqual([false, "unmute"]);
    expect(playedTones()).toEqual([]);
  });
});

describe("mute across reconnections", () => {
  const resume = () => {
    deps.room.emit("connectionStateChanged", "reconnecting");
    deps.room.emit("connectionStateChanged", "connected");
  };
  it.each([
    ["a resume of the connection", "resume"],
    ["a republish of the microphone", "republish"],
    ["a new token on the same engine", "token"],
  ])("voice mode: a muted microphone stays muted after %s", async (_n, what) => {
    const { e, props } = make();
    await connect();
    expect([e.state.isMuted, deps.room.micTrack.mediaStreamTrack.enabled]).toEqual([false, true]);
    await e.toggleMute(); // the player, or the room's owner through the handle
    await vi.advanceTimersByTimeAsync(0);
    const callsBefore = deps.room.micTrack.calls.length;
    if (what === "resume") resume();
    else if (what === "republish") deps.room.emit("localTrackPublished", {});
    else {
      e.update({ ...props, token: "fresh" });
      await vi.advanceTimersByTimeAsync(0);
      await connect();
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(e.state.isMuted).toBe(true);
    expect(deps.room.micTrack.mediaStreamTrack.enabled).toBe(false);
    expect(deps.room.micTrack.calls.slice(callsBefore)).not.toContain("unmute");
    expect(lastOf(calls.mute)).toEqual([true]);
  });

  it.each([
    ["with the end of the connect call", false],
    ["by the client before its connect call ends", true],
  ])("voice mode: a mute chosen while the first connection is on its way holds once connected %s", async (_n, early) => {
    const { e } = make();
    await e.toggleMute(); // the player, or the room's owner through the handle
    expect(e.state.isMuted).toBe(true);
    if (early) deps.room.emit("connectionStateChanged", "connected");
    await connect();
    expect([e.state.isConnected, e.state.isMuted]).toEqual([true, true]);
    expect(deps.room.micTrack.mediaStreamTrack.enabled).toBe(false);
    expect(deps.room.micTrack.calls).not.toContain("unmute");
    expect(lastOf(calls.mute)).toEqual([true]);
  });

  it("voice mode: an open microphone stays open after a resume; the first connection and a mode change still set it", async () => {
    const { e, props } = make({ pttMode: true });
    await connect();
    expect(e.state.isMuted).toBe(true); // the mode rule on the first connection
    e.update({ ...props, pttMode: false });
    expect([e.state.isMuted, deps.room.micTrack.mediaStreamTrack.enabled]).toEqual([false, true]);
    resume();
    await vi.advanceTimersByTimeAsync(0);
    expect([e.state.isMuted, deps.room.micTrack.mediaStreamTrack.enabled]).toEqual([false, true]);
  });

  // What the player does, in order: a mode switch, their own mute toggle, the owner's forced mute
  // (which the root applies only to an open microphone) and the push-to-talk key going down.
  type Step = "voice" | "ptt" | "mute" | "owner" | "press";
  const rows: [name: string, startPtt: boolean, connected: Step[], reconnecting: Step[], muted: boolean][] = [
    ["push-to-talk switched to voice opens the microphone", true, [], ["voice"], false],
    ["push-to-talk switched to voice, then muted by the player, stays muted", true, [], ["voice", "mute"], true],
    ["push-to-talk switched to voice, then muted by the owner, stays muted", true, [], ["voice", "owner"], true],
    ["voice muted by the player, switched to push-to-talk and back, opens as the last mode says", false, ["mute"], ["ptt", "voice"], false],
    ["voice switched to push-to-talk closes the microphone until the key", false, [], ["ptt"], true],
    ["push-to-talk held open, switched to voice, stays open", true, ["press"], ["voice"], false],
    ["push-to-talk held open, switched to voice and back, closes until the next press", true, ["press"], ["voice", "ptt"], true],
  ];
  const kinds: [string, "signalReconnecting" | "reconnecting", boolean][] = [
    ["a resume of the signalling", "signalReconnecting", false],
    ["a full reconnection", "reconnecting", true],
  ];
  describe.each(kinds)("mode changes while the room is away, through %s", (_k, lost, republished) => {
    it.each(rows)("%s", async (_n, startPtt, connected, reconnecting, muted) => {
      const made = make({ pttMode: startPtt, pttKey: "" });
      const e = made.e;
      let props = made.props;
      const key = (type: string) => window.dispatchEvent(new KeyboardEvent(type, { key: "`", code: "Backquote", cancelable: true }));
      const run = async (steps: Step[]) => {
        for (const s of steps) {
          if (s === "voice" || s === "ptt") e.update((props = { ...props, pttMode: s === "ptt" }));
          else if (s === "mute") await e.toggleMute();
          else if (s === "owner") {
            if (!e.state.isMuted) await e.toggleMute();
          } else key("keydown");
          await vi.advanceTimersByTimeAsync(0);
        }
      };
      await connect();
      await run(connected);
      deps.room.loseConnection(lost);
      await vi.advanceTimersByTimeAsync(0);
      await run(reconnecting);
      // The button shows what the room will get back.
      expect(e.state.isMuted).toBe(muted);
      deps.room.regainConnection(republished);
      await vi.advanceTimersByTimeAsync(0);
      const track = deps.room.micTrack;
      // The player, the sent track and the other participants agree.
      expect([e.state.isConnected, e.state.isMuted, track.mediaStreamTrack.enabled, track.serverMuted]).toEqual([true, muted, !muted, muted]);
      expect(lastOf(calls.mute)).toEqual([muted]);
      if (!props.pttMode) return;
      // Push-to-talk counts the key from the next press, held through the reconnection or not.
      key("keydown");
      await vi.advanceTimersByTimeAsync(0);
      expect([e.state.isMuted, track.mediaStreamTrack.enabled, track.serverMuted]).toEqual([false, true, false]);
      key("keyup");
      await vi.advanceTimersByTimeAsync(0);
      expect([e.state.isMuted, track.mediaStreamTrack.enabled, track.serverMuted]).toEqual([true, false, true]);
      e.destroy();
    });
  });
});

describe("push-to-talk in the engine", () => {
  /** A host bridge that answers at once and records the listener commands and subscriptions. */
  function hostBridge() {
    const log: string[] = [];
    const handlers = new Map<string, () => void>();
    deps.loadBridge = async () => ({
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        if (cmd.endsWith("_ptt_listener")) log.push(args?.key !== undefined ? `${cmd} ${args.key}` : cmd);
        return null;
      },
      listen: async <T,>(event: string, fn: (p: T) => void) => {
        handlers.set(event, fn as () => void);
        return () => void handlers.delete(event);
      },
    });
    return { log, handlers };
  }
  const keyEvent = (type: string, key: string, code: string) => window.dispatchEvent(new KeyboardEvent(type, { key, code, cancelable: true }));

  it("holds the microphone open while the key is held, in the window and system-wide, once per pair", async () => {
    const host = hostBridge();
    const { e } = make({ pttMode: true, pttKey: "" });
    await connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.log).toEqual(["start_ptt_listener `"]);
    expect(e.state.isMuted).toBe(true);
    keyEvent("keydown", "`", "Backquote");
    host.handlers.get("ptt-press")!(); // the same press from the host
    expect(e.state.isMuted).toBe(false);
    keyEvent("keyup", "`", "Backquote");
    expect(e.state.isMuted).toBe(true);
    host.handlers.get("ptt-release")!();
    expect(deps.room.micTrack.calls.slice(-2)).toEqual(["unmute", "mute"]);
    expect(playedTones()).toEqual([]);
    e.destroy();
    expect(host.log).toEqual(["start_ptt_listener `", "stop_ptt_listener"]);
    keyEvent("keydown", "`", "Backquote");
    expect(host.handlers.size).toBe(0);
  });

  it("follows the mode, the key and the connection, stopping before each new start", async () => {
    const host = hostBridge();
    const { e, props } = make({ pttMode: true, pttKey: "F5" });
    await connect();
    await vi.advanceTimersByTimeAsync(0);
    e.update({ ...props, pttMode: true, pttKey: "Mouse4" });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.log).toEqual(["start_ptt_listener F5", "stop_ptt_listener", "start_ptt_listener Mouse4"]);
    window.dispatchEvent(new MouseEvent("mousedown", { button: 3 }));
    expect(e.state.isMuted).toBe(false);
    // Voice mode: the listener stops and the microphone opens; the window's events do nothing.
    e.update({ ...props, pttMode: false, pttKey: "Mouse4" });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.log.at(-1)).toBe("stop_ptt_listener");
    expect(e.state.isMuted).toBe(false);
    window.dispatchEvent(new MouseEvent("mouseup", { button: 3 }));
    expect(e.state.isMuted).toBe(false);
    // Back to push-to-talk, then the connection drops and returns.
    e.update({ ...props, pttMode: true, pttKey: "F5" });
    await vi.advanceTimersByTimeAsync(0);
    expect(e.state.isMuted).toBe(true);
    deps.room.emit("connectionStateChanged", "reconnecting");
    deps.room.emit("connectionStateChanged", "connected");
    await vi.advanceTimersByTimeAsync(0);
    expect(host.log.slice(4)).toEqual(["start_ptt_listener F5", "stop_ptt_listener", "start_ptt_listener F5"]);
    expect(e.state.isMuted).toBe(true);
    e.destroy();
  });
});

describe("room chat packets", () => {
  it("sends trimmed chat JSON only while connected and with text", async () => {
    const { e } = make();
    expect(await e.sendChatMessage("hi")).toBe(false);
    await connect();
    expect(await e.sendChatMessage("   ")).toBe(false);
    expect(await e.sendChatMessage("  gg wp  ")).toBe(true);
    const sent = JSON.parse(new TextDecoder().decode(deps.room.data[0]));
    expect(Object.keys(sent)).toEqual(["type", "id", "text", "timestamp"]);
    expect(sent.type).toBe("chat");
    expect(sent.text).toBe("gg wp");
    expect(sent.id).toMatch(/^\d+-[0-9a-z]{9}$/);
  });

  it.each([
    ["full packet", { type: "chat", id: "1-abc", text: "yo", timestamp: 5 }, { name: "Bob", identity: "b" }, { id: "1-abc", text: "yo", sender: "Bob", timestamp: 5 }],
    ["missing id and timestamp", { type: "chat", text: "yo" }, { identity: "b" }, { id: "1000", text: "yo", sender: "b", timestamp: 1000 }],
    ["no sender", { type: "chat", id: "x", text: "yo", timestamp: 1 }, undefined, { id: "x", text: "yo", sender: "Unknown", timestamp: 1 }],
    ["other type", { type: "ping" }, { identity: "b" }, null],
  ])("received %s", async (_n, packet, from, want) => {
    vi.setSystemTime(1000);
    make();
    await connect();
    deps.room.emit("dataReceived", new TextEncoder().encode(JSON.stringify(packet)), from);
    expect(calls.chat ?? []).toEqual(want ? [[want]] : []);
  });

  it("drops a packet that is not JSON", async () => {
    make();
    await connect();
    deps.room.emit("dataReceived", new TextEncoder().encode("{nope"), participant("b"));
    expect(calls.chat).toBeUndefined();
    expect(console.error).toHaveBeenCalledWith("Error", expect.anything());
  });
});
