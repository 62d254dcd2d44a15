import { describe, expect, it } from "vitest";
import { FakeAudioContext } from "./fakeMedia";
import { createTones } from "./tones";

describe("toggle tones", () => {
  it("make one context, lazily, and a failed first attempt is tried again on the next tone", () => {
    let attempts = 0;
    const tones = createTones(() => {
      attempts++;
      if (attempts === 1) throw new Error("no audio device");
      return new FakeAudioContext() as unknown as AudioContext;
    });
    tones.mute(true);
    tones.mute(false);
    tones.deafen(true);
    expect(attempts).toBe(2);
  });
});
