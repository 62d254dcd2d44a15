import { beforeEach, describe, expect, it } from "vitest";
import { createSounds } from "./useSounds";
import { FakeAudioContext } from "./fakeMedia";

beforeEach(() => {
  FakeAudioContext.made = [];
});

describe("sound cues", () => {
  it.each([
    ["playJoinSound", [600, 0, 0.1, 0.2, 0.01], [900, 0.08, 0.23, 0.2, 0.01]],
    ["playLeaveSound", [700, 0, 0.1, 0.2, 0.01], [450, 0.08, 0.23, 0.2, 0.01]],
    ["playMessageSound", [800, 0, 0.04, 0.12, 0.001], [1000, 0.04, 0.07, 0.1, 0.001]],
  ] as const)("%s schedules two enveloped sine tones from the context's time", (cue, first, second) => {
    const sounds = createSounds((o) => new FakeAudioContext(o) as unknown as AudioContext);
    sounds.playJoinSound(); // the context is made on the first cue and kept
    const ctx = FakeAudioContext.made[0];
    ctx.currentTime = 10;
    ctx.state = "suspended";
    sounds[cue]();
    expect(FakeAudioContext.made).toHaveLength(1);
    expect(ctx.state).toBe("running");
    const oscs = ctx.oscs.slice(2);
    const gains = ctx.gains.slice(2);
    const got = oscs.map((o, i) => [
      o.type,
      o.frequency.value,
      o.started! - 10,
      o.stopped! - 10,
      gains[i].gain.events.map(([k, v, t]) => [k, v, +(t - 10).toFixed(3)]),
    ]);
    expect(got).toEqual(
      [first, second].map(([f, s, e, g, floor]) => ["sine", f, expect.closeTo(s, 6), expect.closeTo(e, 6), [["set", g, s], ["ramp", floor, e]]]),
    );
  });

  it("a context that cannot be made gives silence without an error", () => {
    const sounds = createSounds(() => {
      throw new Error("no audio");
    });
    expect(() => sounds.playMessageSound()).not.toThrow();
  });
});
