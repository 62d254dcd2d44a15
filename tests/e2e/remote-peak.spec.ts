import { expect, test, type Page } from "@playwright/test";
import { remotePeak } from "./remotePeak.mjs";

// The audio probe of the media tests and the soak: it must hear what plays now, and must not grow
// the page it measures (every audio context the web engine closes keeps memory in its process).

/** Plays a tone of its own through an `audio-<name>` element, like a remote participant's track. */
const playTone = (page: Page, name: string) =>
  page.evaluate((name) => {
    const w = window as unknown as { __tones: Record<string, OscillatorNode>; __toneCtx: AudioContext };
    w.__tones ??= {};
    const ctx = (w.__toneCtx ??= new AudioContext());
    const osc = ctx.createOscillator();
    const out = ctx.createMediaStreamDestination();
    osc.connect(out);
    osc.start();
    w.__tones[name] = osc;
    const el = document.createElement("audio");
    el.id = `audio-${name}`;
    el.muted = true;
    el.srcObject = out.stream;
    document.body.append(el);
    return el.play();
  }, name);

/** Silences a tone; its element goes too when `remove`. */
const stopTone = (page: Page, name: string, remove: boolean) =>
  page.evaluate(([name, remove]) => {
    (window as unknown as { __tones: Record<string, OscillatorNode> }).__tones[name].stop();
    if (remove) document.getElementById(`audio-${name}`)?.remove();
  }, [name, remove] as const);

/** Audio contexts made in the page since the count began. */
const contextsMade = (page: Page) => page.evaluate(() => (window as unknown as { __contexts: number }).__contexts);

test("the probe hears what plays now, with one audio context for all its looks", async ({ page }) => {
  await page.goto("about:blank");
  await page.evaluate(() => {
    const w = window as unknown as { __contexts: number };
    w.__contexts = 0;
    const Native = window.AudioContext;
    window.AudioContext = class extends Native {
      constructor(options?: AudioContextOptions) {
        super(options);
        w.__contexts++;
      }
    };
  });
  await playTone(page, "one");
  const toneContexts = await contextsMade(page);

  const looks: { step: string; peak: number }[] = [];
  for (let i = 0; i < 4; i++) looks.push({ step: "tone one", peak: await remotePeak(page, 150) });
  await stopTone(page, "one", false);
  // The analyser still holds the tone's last few milliseconds at the first read.
  await expect.poll(() => remotePeak(page, 150), { timeout: 5_000, intervals: [0] }).toBeLessThan(0.005);
  await stopTone(page, "one", true);
  await playTone(page, "two");
  for (let i = 0; i < 3; i++) looks.push({ step: "tone two", peak: await remotePeak(page, 150) });

  for (const look of looks) {
    expect(look.peak, look.step).toBeGreaterThan(0.5);
  }
  // The tones' own context and the probe's one, whatever the number of looks.
  expect((await contextsMade(page)) - toneContexts).toBe(1);
  // The stopped tone's stream is let go, not tapped for ever.
  const taps = await page.evaluate(() => (window as unknown as { __qvPeakProbe: { taps: Map<unknown, unknown> } }).__qvPeakProbe.taps.size);
  expect(taps).toBe(1);
});
