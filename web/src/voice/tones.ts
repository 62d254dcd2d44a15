// Short sine tones of the mute and deafen buttons. They share one audio context for the page's
// life, resumed before each tone: a web view may keep what a closed context took (Qt WebEngine
// about 6 MB each), so a context per tone grew the process with every toggle.
export type AudioContextFactory = (options?: AudioContextOptions) => AudioContext;

export const defaultAudioContext: AudioContextFactory = (o) => new AudioContext(o);

export interface Tones {
  mute: (muted: boolean) => void;
  deafen: (deafened: boolean) => void;
}

export function createTones(make: AudioContextFactory = defaultAudioContext): Tones {
  let ctx: AudioContext | null = null;
  const play = (frequency: number) => {
    try {
      ctx ??= make();
      if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = frequency;
      gain.gain.value = 0.1;
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.onended = () => gain.disconnect();
      osc.start();
      osc.stop(ctx.currentTime + 0.1);
    } catch {
      /* no audio: silence */
    }
  };
  return { mute: (muted) => play(muted ? 300 : 500), deafen: (deafened) => play(deafened ? 200 : 400) };
}

/** The page's tones, on its one context (made with the first tone). */
export const pageTones: Tones = createTones();
