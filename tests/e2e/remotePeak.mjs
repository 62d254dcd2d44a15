// Shared by the browser and host end-to-end tests.

/**
 * Loudest sample of the page's remote playback elements over `ms`, measured in the page's own
 * audio graph, so it shows what a player would hear.
 * @param {{ evaluate: Function }} page a Playwright page
 * @param {number} [ms]
 * @returns {Promise<number>}
 */
export function remotePeak(page, ms = 1500) {
  return page.evaluate(async (ms) => {
    const els = [...document.querySelectorAll('audio[id^="audio-"]')];
    const streams = els.map((e) => e.srcObject).filter((s) => s instanceof MediaStream);
    if (streams.length === 0) return 0;
    const ctx = new AudioContext();
    await ctx.resume();
    const analysers = streams.map((s) => {
      const a = ctx.createAnalyser();
      a.fftSize = 2048;
      ctx.createMediaStreamSource(s).connect(a);
      return a;
    });
    const buf = new Float32Array(2048);
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end) {
      for (const a of analysers) {
        a.getFloatTimeDomainData(buf);
        for (const v of buf) peak = Math.max(peak, Math.abs(v));
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    await ctx.close();
    return peak;
  }, ms);
}
