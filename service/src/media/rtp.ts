// RTP helpers for forwarding one publisher's audio to many subscribers.

/** True for RTCP (payload types 64-95 after masking the marker bit, RFC 5761 demultiplexing). */
export function isRtcp(buf: Uint8Array): boolean {
  if (buf.length < 2) return false;
  const pt = buf[1] & 0x7f;
  return pt >= 64 && pt <= 95;
}

export interface ParsedRtp { headerLength: number; extensionStart: number; extensionEnd: number; hasExtension: boolean }

/** Header layout of an RTP packet, or null when it is not a well-formed version 2 packet. */
export function parseRtp(buf: Uint8Array): ParsedRtp | null {
  if (buf.length < 12 || buf[0] >> 6 !== 2) return null;
  const cc = buf[0] & 0x0f;
  const headerLength = 12 + cc * 4;
  if (buf.length < headerLength) return null;
  const hasExtension = (buf[0] & 0x10) !== 0;
  if (!hasExtension) return { headerLength, extensionStart: headerLength, extensionEnd: headerLength, hasExtension };
  if (buf.length < headerLength + 4) return null;
  const words = (buf[headerLength + 2] << 8) | buf[headerLength + 3];
  const extensionEnd = headerLength + 4 + words * 4;
  if (buf.length < extensionEnd) return null;
  return { headerLength, extensionStart: headerLength, extensionEnd, hasExtension };
}

/** A copy with the given SSRC and payload type (marker bit kept) and without header extensions. */
export function rewriteRtp(buf: Uint8Array, ssrc: number, payloadType: number): Buffer | null {
  const p = parseRtp(buf);
  if (!p) return null;
  const out = Buffer.allocUnsafe(p.headerLength + (buf.length - p.extensionEnd));
  out.set(buf.subarray(0, p.headerLength), 0);
  out.set(buf.subarray(p.extensionEnd), p.headerLength);
  out[0] &= ~0x10;
  out[1] = (buf[1] & 0x80) | (payloadType & 0x7f);
  out.writeUInt32BE(ssrc >>> 0, 8);
  return out;
}

/** The ssrc-audio-level value (0 = loudest, 127 = silence, in -dBov) from a one-byte header extension. */
export function audioLevel(buf: Uint8Array, extId: number): number | null {
  const p = parseRtp(buf);
  if (!p || !p.hasExtension || extId <= 0) return null;
  const profile = (buf[p.extensionStart] << 8) | buf[p.extensionStart + 1];
  if (profile !== 0xbede) return null;
  let i = p.extensionStart + 4;
  while (i < p.extensionEnd) {
    const b = buf[i];
    if (b === 0) { i++; continue; } // padding
    const id = b >> 4;
    const len = (b & 0x0f) + 1;
    if (id === 15) return null;
    if (id === extId) return i + 1 < p.extensionEnd ? buf[i + 1] & 0x7f : null;
    i += 1 + len;
  }
  return null;
}
