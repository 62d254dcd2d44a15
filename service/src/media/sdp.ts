// The few SDP edits the media server needs on a publisher's offer.

export interface OfferInfo {
  sdp: string;
  /** mid -> the track id of the a=msid line of that media section. */
  midTrackIds: Map<string, string>;
  /** Payload type of opus per audio mid. */
  opusPayloadTypes: Map<string, number>;
  audioLevelExtId: number;
}

/**
 * Keeps only opus in every audio section, so the answer makes the browser send plain opus (no RED or
 * other codecs that subscribers were never offered), and records what forwarding needs.
 */
export function prepareOffer(sdp: string): OfferInfo {
  const eol = sdp.includes("\r\n") ? "\r\n" : "\n";
  const lines = sdp.split(/\r?\n/);
  const sections: string[][] = [[]];
  for (const line of lines) {
    if (line.startsWith("m=")) sections.push([]);
    sections[sections.length - 1].push(line);
  }
  const midTrackIds = new Map<string, string>();
  const opusPayloadTypes = new Map<string, number>();
  let audioLevelExtId = 0;
  const out: string[] = [...sections[0]];
  for (const sec of sections.slice(1)) {
    const mid = sec.find((l) => l.startsWith("a=mid:"))?.slice(6).trim();
    const msid = sec.find((l) => l.startsWith("a=msid:"));
    if (mid && msid) {
      const parts = msid.slice(7).trim().split(/\s+/);
      if (parts[1]) midTrackIds.set(mid, parts[1]);
    }
    if (!sec[0].startsWith("m=audio")) {
      out.push(...sec);
      continue;
    }
    const opus = sec.map((l) => /^a=rtpmap:(\d+) opus\/48000/i.exec(l)).find((m) => m);
    const ext = sec.map((l) => /^a=extmap:(\d+)(?:\/\S+)? urn:ietf:params:rtp-hdrext:ssrc-audio-level/.exec(l)).find((m) => m);
    if (ext) audioLevelExtId = Number(ext[1]);
    if (!opus) {
      out.push(...sec);
      continue;
    }
    const pt = opus[1];
    if (mid) opusPayloadTypes.set(mid, Number(pt));
    const m = sec[0].split(" ");
    out.push([...m.slice(0, 3), pt].join(" "));
    for (const l of sec.slice(1)) {
      const fmt = /^a=(?:rtpmap|fmtp|rtcp-fb):(\d+)/.exec(l);
      if (fmt && fmt[1] !== pt) continue;
      out.push(l);
    }
  }
  return { sdp: out.join(eol), midTrackIds, opusPayloadTypes, audioLevelExtId };
}

/** The offer with the ICE credentials of `previous` (when it has them) in place of its own. */
export function keepIceCredentials(offer: string, previous: string | undefined): string {
  if (!previous) return offer;
  const ufrag = /^a=ice-ufrag:(.+?)\r?$/m.exec(previous)?.[1];
  const pwd = /^a=ice-pwd:(.+?)\r?$/m.exec(previous)?.[1];
  if (!ufrag || !pwd) return offer;
  return offer.replace(/^a=ice-ufrag:.+?(\r?)$/gm, `a=ice-ufrag:${ufrag}$1`).replace(/^a=ice-pwd:.+?(\r?)$/gm, `a=ice-pwd:${pwd}$1`);
}
