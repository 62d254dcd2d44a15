import { describe, expect, it } from "vitest";
import { audioLevel, isRtcp, rewriteRtp } from "../src/media/rtp.js";
import { keepIceCredentials, prepareOffer } from "../src/media/sdp.js";

// V=2, X=1, CC=1, marker set, PT 63, seq 0x1234, ts 0xdeadbeef, SSRC 0x11111111, one CSRC,
// a one-byte-header extension (id 1 = audio level 0x28 with the voice bit, id 3 = 2 bytes), payload.
const packet = Buffer.from([
  0x91, 0x80 | 63, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0x11, 0x11, 0x11, 0x11,
  0xaa, 0xbb, 0xcc, 0xdd,
  0xbe, 0xde, 0x00, 0x02, 0x10, 0xa8, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00,
  0x01, 0x02, 0x03,
]);

describe("RTP forwarding", () => {
  it("rewrites SSRC and payload type, keeps marker, sequence, timestamp and CSRCs, and drops extensions", () => {
    const out = rewriteRtp(packet, 0xcafebabe, 111)!;
    expect([...out]).toEqual([
      0x81, 0x80 | 111, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0xca, 0xfe, 0xba, 0xbe,
      0xaa, 0xbb, 0xcc, 0xdd,
      0x01, 0x02, 0x03,
    ]);
    const plain = Buffer.from([0x80, 0x00 | 63, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9]);
    expect([...rewriteRtp(plain, 7, 111)!]).toEqual([0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 9, 9]);
  });

  it("refuses packets that are too short or not version 2", () => {
    expect(rewriteRtp(packet.subarray(0, 11), 1, 111)).toBeNull();
    expect(rewriteRtp(packet.subarray(0, 20), 1, 111)).toBeNull(); // extension cut short
    expect(rewriteRtp(Buffer.from([0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), 1, 111)).toBeNull();
  });

  it("tells RTCP from RTP and reads the audio level", () => {
    expect(isRtcp(Buffer.from([0x80, 200]))).toBe(true); // sender report
    expect(isRtcp(Buffer.from([0x81, 205]))).toBe(true); // feedback
    expect(isRtcp(packet)).toBe(false);
    expect(audioLevel(packet, 1)).toBe(0x28);
    expect(audioLevel(packet, 4)).toBeNull();
    expect(audioLevel(Buffer.from([0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]), 1)).toBeNull();
  });
});

describe("publisher offer", () => {
  const offer = [
    "v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
    "m=audio 9 UDP/TLS/RTP/SAVPF 63 111 9 0 126", "c=IN IP4 0.0.0.0", "a=mid:0",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level", "a=sendonly", "a=msid:stream-a track-a",
    "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111",
    "a=rtpmap:111 opus/48000/2", "a=rtcp-fb:111 transport-cc", "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtpmap:9 G722/8000", "a=rtpmap:0 PCMU/8000", "a=rtpmap:126 telephone-event/8000",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:1", "a=sctp-port:5000", "",
  ].join("\r\n");

  it("keeps only opus in audio sections and records mid, track and extension ids", () => {
    const p = prepareOffer(offer);
    const lines = p.sdp.split("\r\n");
    expect(lines).toContain("m=audio 9 UDP/TLS/RTP/SAVPF 111");
    expect(lines.filter((l) => /^a=(rtpmap|fmtp|rtcp-fb):/.test(l))).toEqual([
      "a=rtpmap:111 opus/48000/2", "a=rtcp-fb:111 transport-cc", "a=fmtp:111 minptime=10;useinbandfec=1",
    ]);
    expect(lines).toContain("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
    expect(lines).toContain("a=sctp-port:5000");
    expect(p.midTrackIds.get("0")).toBe("track-a");
    expect(p.opusPayloadTypes.get("0")).toBe(111);
    expect(p.audioLevelExtId).toBe(1);
  });

  it("takes an ICE restart offer with the credentials the connection runs on", () => {
    const restart = offer.replace("a=mid:0", "a=ice-ufrag:NEWu\r\na=ice-pwd:newpassword0123456789ab\r\na=mid:0")
      .replace("a=mid:1", "a=ice-ufrag:NEWu\r\na=ice-pwd:newpassword0123456789ab\r\na=mid:1");
    const previous = restart.replace(/NEWu/g, "oldU").replace(/newpassword0123456789ab/g, "oldpassword0123456789ab");
    for (const [name, prev, ufrag, pwd] of [
      ["restart", previous, "oldU", "oldpassword0123456789ab"],
      ["first offer", undefined, "NEWu", "newpassword0123456789ab"],
      ["previous without credentials", offer, "NEWu", "newpassword0123456789ab"],
    ] as const) {
      const lines = keepIceCredentials(restart, prev).split("\r\n");
      expect(lines.filter((l) => l.startsWith("a=ice-ufrag:")), name).toEqual([`a=ice-ufrag:${ufrag}`, `a=ice-ufrag:${ufrag}`]);
      expect(lines.filter((l) => l.startsWith("a=ice-pwd:")), name).toEqual([`a=ice-pwd:${pwd}`, `a=ice-pwd:${pwd}`]);
      expect(lines.length, name).toBe(restart.split("\r\n").length);
    }
  });
});
