// Short sine tones of the mute and deafen buttons, each on an audio context of its own.
export type AudioContextFactory = (options?: AudioContextOptions) => AudioContext;

export const defaultAudioContext: AudioContextFactory = (o) => new AudioContext(o);

export function playTone(frequency: number, make: AudioContextFactory = defaultAudioContext): void {
  let ctx: AudioContext | null = null;
  try {
    ctx = make();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = frequency;
    gain.gain.value = 0.1;
    osc.connect(gain);
    gain.connect(ctx.destination);
    const own = ctx;
    osc.onended = () => void own.close().catch(() => undefined);
    osc.start();
    osc.stop(ctx.currentTime + 0.1);
  } catch {
    // No tone; a context made before the failure would otherwise stay open.
    void ctx?.close().catch(() => undefined);
  }
}

export const playMuteTone = (muted: boolean, make?: AudioContextFactory) => playTone(muted ? 300 : 500, make);
export const playDeafenTone = (deafened: boolean, make?: AudioContextFactory) => playTone(deafened ? 200 : 400, make);
