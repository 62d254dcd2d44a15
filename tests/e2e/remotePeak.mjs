// Shared by the browser and host end-to-end tests.

/**
 * Loudest sample of the page's remote playback elements over `ms`, measured in the page's own
 * audio graph, so it shows what a player would hear.
 *
 * The page keeps one audio context and one analyser per playback stream for all its looks: the web
 * engine keeps memory for every context closed, so a context per look would grow the very process
 * a soak measures.
 * @param {{ evaluate: Function }} page a Playwright page
 * @param {number} [ms]
 * @returns {Promise<number>}
 */
export function remotePeak(page, ms = 1500) {
  return page.evaluate(async (ms) => {
    const streams = [...document.querySelectorAll('audio[id^="audio-"]')]
      .map((e) => e.srcObject)
      .filter((s) => s instanceof MediaStream);
    const probe = (window.__qvPeakProbe ??= { ctx: null, taps: new Map() });
    // A source follows the track it was made for: streams no longer played, or playing another
    // track now, are let go.
    const trackOf = (s) => s.getAudioTracks()[0] ?? null;
    for (const [stream, tap] of probe.taps) {
      if (!streams.includes(stream) || trackOf(stream) !== tap.track) {
        tap.source.disconnect();
        probe.taps.delete(stream);
      }
    }
    if (streams.length === 0) return 0;
    probe.ctx ??= new AudioContext();
    await probe.ctx.resume();
    for (const s of streams) {
      if (probe.taps.has(s) || !trackOf(s)) continue;
      const analyser = probe.ctx.createAnalyser();
      analyser.fftSize = 2048;
      const source = probe.ctx.createMediaStreamSource(s);
      source.connect(analyser);
      probe.taps.set(s, { source, analyser, track: trackOf(s) });
    }
    const analysers = streams.filter((s) => probe.taps.has(s)).map((s) => probe.taps.get(s).analyser);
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
    return peak;
  }, ms);
}
