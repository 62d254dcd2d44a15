// Reads a packet capture of loopback (tcpdump -w) and finds the RTP packets of forwarded audio.
// SRTP leaves the RTP header in the clear, so sequence number, timestamp and payload size show.

/** UDP datagrams of a pcap file (Ethernet link layer, IPv4 or IPv6): { t (ms), sport, dport, data }. */
export function readPcap(buf) {
  const out = [];
  if (buf.length < 24) return out;
  const le = buf.readUInt32LE(0) === 0xa1b2c3d4 || buf.readUInt32LE(0) === 0xa1b23c4d;
  const nano = buf.readUInt32LE(0) === 0xa1b23c4d || buf.readUInt32BE(0) === 0xa1b23c4d;
  const u32 = (o) => (le ? buf.readUInt32LE(o) : buf.readUInt32BE(o));
  const link = u32(20);
  for (let o = 24; o + 16 <= buf.length; ) {
    const t = u32(o) * 1000 + u32(o + 4) / (nano ? 1e6 : 1e3);
    const len = u32(o + 8);
    const p = o + 16;
    o = p + len;
    if (o > buf.length) break;
    let ip = p, type;
    if (link === 1) {
      type = buf.readUInt16BE(p + 12);
      ip = p + 14;
    } else if (link === 113) {
      type = buf.readUInt16BE(p + 14);
      ip = p + 16;
    } else continue;
    let udp;
    if (type === 0x0800 && buf[ip + 9] === 17) udp = ip + (buf[ip] & 0x0f) * 4;
    else if (type === 0x86dd && buf[ip + 6] === 17) udp = ip + 40;
    else continue;
    if (udp + 8 > o) continue;
    const udpLen = buf.readUInt16BE(udp + 4) - 8;
    out.push({ t, sport: buf.readUInt16BE(udp), dport: buf.readUInt16BE(udp + 2), length: udpLen, data: buf.subarray(udp + 8, o) });
  }
  return out;
}

/** Header of an RTP packet (not RTCP, STUN or DTLS), with its payload size, or null. */
export function rtpHeader(d, length) {
  if (d.length < 12 || d[0] >> 6 !== 2) return null;
  const pt = d[1] & 0x7f;
  if (pt >= 64 && pt <= 95) return null;
  let header = 12 + (d[0] & 0x0f) * 4;
  if (d[0] & 0x10) {
    if (d.length < header + 4) return null;
    header += 4 + d.readUInt16BE(header + 2) * 4;
  }
  return { seq: d.readUInt16BE(2), ts: d.readUInt32BE(4), ssrc: d.readUInt32BE(8), payload: length - header };
}

/**
 * The packets the server sends to the listener (from serverPort to listenerPort) in time order, and
 * for each of them (by sequence number and timestamp, which forwarding keeps) the time the same
 * packet went into the server on another flow.
 */
export function rtpFlows(packets, serverPort, listenerPort) {
  const toListener = [];
  const seen = new Map();
  for (const p of packets) {
    const h = rtpHeader(p.data, p.length);
    if (!h) continue;
    const key = `${h.seq}:${h.ts}`;
    if (p.sport === serverPort && p.dport === listenerPort) toListener.push({ t: p.t, key, payload: h.payload });
    else if (!seen.has(key)) seen.set(key, p.t);
  }
  const intoServer = new Map();
  for (const o of toListener) {
    const t = seen.get(o.key);
    if (t !== undefined && t <= o.t && o.t - t < 1000) intoServer.set(o.key, t);
  }
  return { toListener, intoServer };
}

/**
 * Every RTP flow (source port, destination port, SSRC) with packets in [from, to] ms, and its
 * longest gap there: between two of its packets, or from `from` to its first packet or from its
 * last packet to `to`. Flows are keyed "sport>dport ssrc".
 * @returns {{ key: string, sport: number, dport: number, ssrc: number, packets: number, gap: { from: number, to: number } }[]}
 */
export function rtpGaps(packets, from, to) {
  const flows = new Map();
  for (const p of packets) {
    if (p.t < from || p.t > to) continue;
    const h = rtpHeader(p.data, p.length);
    if (!h) continue;
    const key = `${p.sport}>${p.dport} ${h.ssrc}`;
    let f = flows.get(key);
    if (!f) flows.set(key, (f = { key, sport: p.sport, dport: p.dport, ssrc: h.ssrc, packets: 0, last: from, gap: { from, to: from } }));
    if (p.t - f.last > f.gap.to - f.gap.from) f.gap = { from: f.last, to: p.t };
    f.last = p.t;
    f.packets++;
  }
  return [...flows.values()].map(({ last, ...f }) => (to - last > f.gap.to - f.gap.from ? { ...f, gap: { from: last, to } } : f));
}
