// The join, leave and message cues: two sine tones each, on one audio context kept for the page.
import { useMemo } from "react";
import { defaultAudioContext, type AudioContextFactory } from "./tones";

interface Tone {
  freq: number;
  start: number;
  end: number;
  gain: number;
  floor: number;
}

export const CUES: Record<"join" | "leave" | "message", [Tone, Tone]> = {
  join: [
    { freq: 600, start: 0, end: 0.1, gain: 0.2, floor: 0.01 },
    { freq: 900, start: 0.08, end: 0.23, gain: 0.2, floor: 0.01 },
  ],
  leave: [
    { freq: 700, start: 0, end: 0.1, gain: 0.2, floor: 0.01 },
    { freq: 450, start: 0.08, end: 0.23, gain: 0.2, floor: 0.01 },
  ],
  message: [
    { freq: 800, start: 0, end: 0.04, gain: 0.12, floor: 0.001 },
    { freq: 1000, start: 0.04, end: 0.07, gain: 0.1, floor: 0.001 },
  ],
};

export function createSounds(make: AudioContextFactory = defaultAudioContext) {
  let ctx: AudioContext | null = null;
  const play = (tones: [Tone, Tone]) => {
    try {
      ctx ??= make();
      if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
      const t = ctx.currentTime;
      for (const tone of tones) {
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = "sine";
        osc.frequency.value = tone.freq;
        gain.gain.setValueAtTime(tone.gain, t + tone.start);
        gain.gain.exponentialRampToValueAtTime(tone.floor, t + tone.end);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(t + tone.start);
        osc.stop(t + tone.end);
      }
    } catch {
      /* no audio: silence */
    }
  };
  return {
    playJoinSound: () => play(CUES.join),
    playLeaveSound: () => play(CUES.leave),
    playMessageSound: () => play(CUES.message),
  };
}

export function useSounds() {
  return useMemo(() => createSounds(), []);
}
