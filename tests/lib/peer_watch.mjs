// What the soak reads of a page's peer connections around a media drop: their state changes and
// the audio packets each one sent and received, so a slow recovery names the hop that stayed quiet.

/**
 * Page side: wraps RTCPeerConnection so every connection the page makes from now on logs its state
 * changes to window.__qvPeerLog and can be read by window.__qvPeerCounts(). Run it in the page
 * before the media client makes its connections (an init script, or before joining a room).
 */
export function watchPeers() {
  if (window.__qvPeerLog) return;
  const log = (window.__qvPeerLog = []);
  const peers = (window.__qvPeers = []);
  const Native = window.RTCPeerConnection;
  // The publisher is the connection that sends a track; the subscriber only receives.
  const role = (pc) => (pc.getSenders().some((s) => s.track) ? "publisher" : "subscriber");
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      peers.push(this);
      const note = (what) => log.push({ at: Date.now(), pc: role(this), what });
      this.addEventListener("connectionstatechange", () => note(`connection ${this.connectionState}`));
      this.addEventListener("iceconnectionstatechange", () => note(`ice ${this.iceConnectionState}`));
    }
  };
  /** Audio packets sent and received over all open connections. */
  window.__qvPeerCounts = async () => {
    let sent = 0, received = 0;
    for (const pc of peers) {
      if (pc.connectionState === "closed") continue;
      const stats = await pc.getStats().catch(() => null);
      stats?.forEach((s) => {
        if (s.kind !== "audio") return;
        if (s.type === "outbound-rtp") sent += s.packetsSent ?? 0;
        if (s.type === "inbound-rtp") received += s.packetsReceived ?? 0;
      });
    }
    return { sent, received };
  };
}

/** The page's packet counts, or null when it cannot say (not watched, or busy navigating). */
export const peerCounts = (page) => page.evaluate(() => window.__qvPeerCounts?.() ?? null).catch(() => null);

/** The page's peer state changes since `since` (ms since the epoch). */
export const peerChanges = (page, since) =>
  page.evaluate((since) => (window.__qvPeerLog ?? []).filter((l) => l.at >= since), since).catch(() => []);

/**
 * The longest stretch, within samples { at, n } of a rising counter, in which it rose by less than
 * `minPerSecond`: { from, to } in ms after `origin`, or null when it never did.
 */
export function longestStall(samples, origin, minPerSecond = 0) {
  let best = null;
  for (let i = 1, still = 0; i < samples.length; i++) {
    const dt = (samples[i].at - samples[i - 1].at) / 1000;
    if (samples[i].n - samples[i - 1].n > minPerSecond * dt) {
      still = i;
      continue;
    }
    const from = samples[still].at, to = samples[i].at;
    if (!best || to - from > best.to - best.from) best = { from: from - origin, to: to - origin };
  }
  return best;
}
