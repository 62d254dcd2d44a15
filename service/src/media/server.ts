// A small media server speaking the LiveKit signalling protocol (WebSocket + protobuf) with two
// peer connections per participant: the client publishes on one, the server sends on the other.
// Audio is forwarded packet by packet; data packets are relayed on the subscribers' channels.
import { createServer, type IncomingMessage, type Server as HttpServer, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { randomBytes, randomInt } from "node:crypto";
import { WebSocketServer, type WebSocket } from "ws";
import nodeDataChannel from "node-datachannel";
import {
  DataPacket,
  DataPacket_Kind,
  DisconnectReason,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  ParticipantUpdate,
  Pong,
  ReconnectResponse,
  Room as RoomInfo,
  ServerInfo,
  ServerInfo_Edition,
  SessionDescription,
  SignalRequest,
  SignalResponse,
  SignalTarget,
  SpeakerInfo,
  SpeakersChanged,
  TrackInfo,
  TrackPublishedResponse,
  TrackSource,
  TrackType,
  TrickleRequest,
} from "@livekit/protocol";
import type { MediaTokens } from "../grants.js";
import type { MediaPort } from "../state.js";
import { audioLevel, isRtcp, rewriteRtp } from "./rtp.js";
import { keepIceCredentials, prepareOffer } from "./sdp.js";

const { PeerConnection, Audio } = nodeDataChannel;
type PC = InstanceType<typeof PeerConnection>;
type NdcTrack = ReturnType<PC["addTrack"]>;
type NdcChannel = ReturnType<PC["createDataChannel"]>;

const SERVER_VERSION = "1.9.0";
const SUBSCRIBER_OPUS_PT = 111;
const SPEAKING_LEVEL = 50; // -dBov; quieter than this is silence
const SPEAKING_HOLD_MS = 600;
const MAX_SIGNAL_MESSAGE = 256 * 1024;
const MAX_PARTICIPANTS_PER_ROOM = 50;
const MAX_PUBLICATIONS = 4;
const PING_INTERVAL_S = 5;
const PING_TIMEOUT_S = 15;

export interface MediaServerOptions {
  host: string;
  port: number;
  tokens: MediaTokens;
  isBanned(room: string, identity: string): boolean;
  onRoomCount(room: string, count: number): void;
  /** How long a participant whose signalling dropped is held for the client's resume. */
  resumeGraceMs: number;
}

interface Publication {
  info: TrackInfo;
  cid: string;
  media?: NdcTrack;
  sourcePt?: number;
  levelExtId: number;
  lastLoudAt: number;
  level: number;
}

interface DownTrack { track: NdcTrack; ssrc: number; mid: string }

interface Claims { room: string; identity: string; name: string; canPublish: boolean; canSubscribe: boolean; canPublishData: boolean }

class Participant {
  readonly joinedAt = Date.now();
  publications = new Map<string, Publication>(); // by track sid
  downTracks = new Map<string, DownTrack>(); // by the forwarded track's sid
  publisher?: PC;
  subscriber?: PC;
  subChannels = new Map<string, NdcChannel>();
  pubChannels: NdcChannel[] = []; // kept so they are not collected
  subscriberReady = false; // answer to our last offer received
  renegotiate = false;
  offerId = 0;
  midCounter = 0;
  speaking = false;
  closed = false;
  /** Set while the signalling connection is gone and the session waits for a resume. */
  graceTimer?: NodeJS.Timeout;
  lastSignalAt = Date.now();
  readonly sid = "PA_" + randomId();
  constructor(public ws: WebSocket, readonly room: MediaRoom, readonly identity: string, readonly name: string, readonly permission: { canPublish: boolean; canSubscribe: boolean; canPublishData: boolean }) {}

  info(state = ParticipantInfo_State.ACTIVE): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.name,
      state,
      tracks: [...this.publications.values()].filter((p) => p.media).map((p) => p.info),
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: ++this.room.version,
      permission: new ParticipantPermission({ ...this.permission, canUpdateMetadata: false }),
      isPublisher: [...this.publications.values()].some((p) => p.media),
    });
  }
}

class MediaRoom {
  readonly sid = "RM_" + randomId();
  readonly createdAt = Date.now();
  participants = new Map<string, Participant>(); // by identity
  version = 0;
  constructor(readonly name: string) {}
  info(): RoomInfo {
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      emptyTimeout: 300,
      departureTimeout: 20,
      maxParticipants: MAX_PARTICIPANTS_PER_ROOM,
      creationTime: BigInt(Math.floor(this.createdAt / 1000)),
      creationTimeMs: BigInt(this.createdAt),
      numParticipants: this.participants.size,
    });
  }
}

export class MediaServer implements MediaPort {
  private http: HttpServer;
  private wss = new WebSocketServer({ noServer: true, maxPayload: MAX_SIGNAL_MESSAGE });
  private rooms = new Map<string, MediaRoom>();
  private speakerTimer?: NodeJS.Timeout;
  port = 0;

  constructor(private opts: MediaServerOptions) {
    this.http = createServer((req, res) => this.onHttp(req, res));
    this.http.on("upgrade", (req, socket, head) => this.onUpgrade(req, socket as Socket, head));
  }

  async start(): Promise<void> {
    await new Promise<void>((resolve, reject) => {
      this.http.once("error", reject);
      this.http.listen(this.opts.port, this.opts.host, () => resolve());
    });
    this.port = (this.http.address() as AddressInfo).port;
    this.speakerTimer = setInterval(() => this.updateSpeakers(), 300);
    this.speakerTimer.unref();
  }

  async stop(): Promise<void> {
    clearInterval(this.speakerTimer);
    for (const room of [...this.rooms.values()]) {
      for (const p of [...room.participants.values()]) this.remove(p, DisconnectReason.SERVER_SHUTDOWN);
    }
    this.wss.close();
    this.http.closeAllConnections?.();
    await new Promise<void>((resolve) => this.http.close(() => resolve()));
  }

  // ---- MediaPort ----

  removeParticipant(room: string, identity: string): boolean {
    const p = this.rooms.get(room)?.participants.get(identity);
    if (!p) return false;
    this.remove(p, DisconnectReason.PARTICIPANT_REMOVED);
    return true;
  }

  closeRoom(room: string, except?: string): void {
    const r = this.rooms.get(room);
    if (!r) return;
    for (const p of [...r.participants.values()]) if (p.identity !== except) this.remove(p, DisconnectReason.ROOM_DELETED);
  }

  hasParticipant(room: string, identity: string): boolean {
    return this.rooms.get(room)?.participants.has(identity) ?? false;
  }

  participantIdentities(room: string): string[] {
    return [...(this.rooms.get(room)?.participants.keys() ?? [])];
  }

  // ---- HTTP and WebSocket entry ----

  private onHttp(req: IncomingMessage, res: ServerResponse) {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    const url = new URL(req.url ?? "/", "http://local");
    if (url.pathname === "/rtc/validate") {
      const token = url.searchParams.get("access_token") ?? bearer(req);
      this.opts.tokens.verify(token ?? "").then(
        () => res.writeHead(200, { "Content-Type": "text/plain" }).end("success"),
        (err: Error) => res.writeHead(401, { "Content-Type": "text/plain" }).end(`invalid token: ${err.message}`),
      );
      return;
    }
    // Includes /rtc/v1 and its validate path: the client then falls back to /rtc.
    res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
  }

  private onUpgrade(req: IncomingMessage, socket: Socket, head: Buffer) {
    const url = new URL(req.url ?? "/", "http://local");
    const refuse = (status: number, text: string) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`);
    };
    if (url.pathname !== "/rtc") return refuse(404, "not found");
    const token = url.searchParams.get("access_token") ?? bearer(req);
    if (!token) return refuse(401, "missing token");
    const resume = url.searchParams.get("reconnect") === "1";
    this.opts.tokens.verify(token).then(
      (claims) => {
        if (this.opts.isBanned(claims.room, claims.identity)) return refuse(403, "participant is banned from this room");
        if (resume) {
          try {
            this.wss.handleUpgrade(req, socket, head, (ws) => this.resume(ws, claims, url.searchParams.get("sid")));
          } catch (err) {
            console.error("[media] resume failed:", err);
            socket.destroy();
          }
          return;
        }
        const room = this.rooms.get(claims.room);
        if (room && room.participants.size >= MAX_PARTICIPANTS_PER_ROOM && !room.participants.has(claims.identity)) {
          return refuse(403, "room is full");
        }
        try {
          this.wss.handleUpgrade(req, socket, head, (ws) => this.join(ws, claims, Number(url.searchParams.get("protocol") ?? 15)));
        } catch (err) {
          console.error("[media] join failed:", err);
          socket.destroy();
        }
      },
      () => refuse(401, "invalid token"),
    );
  }

  // ---- participants ----

  private join(ws: WebSocket, claims: Claims, protocol: number) {
    let room = this.rooms.get(claims.room);
    if (!room) {
      room = new MediaRoom(claims.room);
      this.rooms.set(room.name, room);
    }
    // The same identity joining again is the client's full reconnect (or a second session taking
    // over): the old session ends without a leave for the others, who see the newer session (a new
    // sid, so their duplicate filter of reliable data starts afresh) replace it.
    const old = room.participants.get(claims.identity);
    if (old) this.retire(old);
    const p = new Participant(ws, room, claims.identity, claims.name, {
      canPublish: claims.canPublish, canSubscribe: claims.canSubscribe, canPublishData: claims.canPublishData,
    });
    const others = [...room.participants.values()].filter((o) => o !== old);
    room.participants.set(p.identity, p);
    this.attachSignal(p, ws);

    this.send(p, {
      case: "join",
      value: new JoinResponse({
        room: room.info(),
        participant: p.info(ParticipantInfo_State.JOINED),
        otherParticipants: others.map((o) => o.info()),
        serverVersion: SERVER_VERSION,
        serverRegion: "local",
        serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION, protocol: Number.isFinite(protocol) ? protocol : 15, region: "local", nodeId: "local" }),
        subscriberPrimary: true,
        fastPublish: true,
        pingInterval: PING_INTERVAL_S,
        pingTimeout: PING_TIMEOUT_S,
        iceServers: [],
      }),
    });
    this.broadcastUpdate(room, p);
    this.setupSubscriber(p);
    if (!old) this.opts.onRoomCount(room.name, room.participants.size);
  }

  /** Routes a signalling socket's messages to the participant; its loss starts the resume grace. */
  private attachSignal(p: Participant, ws: WebSocket) {
    p.ws = ws;
    p.lastSignalAt = Date.now();
    ws.on("message", (data, isBinary) => {
      if (p.ws !== ws || !isBinary) return;
      p.lastSignalAt = Date.now();
      let req: SignalRequest;
      try {
        req = SignalRequest.fromBinary(toBytes(data));
      } catch {
        return;
      }
      try {
        this.onSignal(p, req);
      } catch (err) {
        console.error(`[media] signal from ${p.identity} failed:`, err);
      }
    });
    const lost = () => this.signalLost(p, ws);
    ws.on("close", lost);
    ws.on("error", lost);
  }

  private signalLost(p: Participant, ws: WebSocket) {
    if (p.closed || p.ws !== ws || p.graceTimer) return;
    p.graceTimer = setTimeout(() => this.remove(p, DisconnectReason.SIGNAL_CLOSE, false), this.opts.resumeGraceMs);
    p.graceTimer.unref();
  }

  /**
   * The client's resume: the same participant gets the new socket and the resume answer; its peer
   * connections stay. A session that is not held any more is told to rejoin (the client then makes
   * a full reconnect).
   */
  private resume(ws: WebSocket, claims: Claims, sid: string | null) {
    const p = this.rooms.get(claims.room)?.participants.get(claims.identity);
    if (!p || p.closed || (sid && sid !== p.sid)) {
      ws.send(new SignalResponse({ message: { case: "leave", value: new LeaveRequest({ canReconnect: true, reason: DisconnectReason.STATE_MISMATCH, action: LeaveRequest_Action.RECONNECT }) } }).toBinary());
      setTimeout(() => ws.close(), 200).unref();
      return;
    }
    clearTimeout(p.graceTimer);
    p.graceTimer = undefined;
    const previous = p.ws;
    this.attachSignal(p, ws);
    if (previous !== ws && previous.readyState !== previous.CLOSED) previous.terminate();
    this.send(p, {
      case: "reconnect",
      value: new ReconnectResponse({
        iceServers: [],
        serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION, protocol: 15, region: "local", nodeId: "local" }),
      }),
    });
    // What the others did while the socket was gone.
    const others = [...p.room.participants.values()].filter((o) => o !== p).map((o) => o.info());
    if (others.length) this.send(p, { case: "update", value: new ParticipantUpdate({ participants: others }) });
    // An offer sent into the dead socket is sent again; otherwise renegotiate what is pending.
    const pending = p.subscriber?.localDescription();
    if (!p.subscriberReady && pending?.type === "offer") {
      this.send(p, { case: "offer", value: new SessionDescription({ type: "offer", sdp: pending.sdp, id: ++p.offerId }) });
    } else if (p.renegotiate) {
      this.offerSubscriber(p);
    }
  }

  /** Ends a session that a new one of the same identity replaces, without telling the others. */
  private retire(p: Participant) {
    if (p.closed) return;
    p.closed = true;
    clearTimeout(p.graceTimer);
    if (p.ws.readyState === p.ws.OPEN) {
      this.send(p, { case: "leave", value: new LeaveRequest({ canReconnect: false, reason: DisconnectReason.DUPLICATE_IDENTITY, action: LeaveRequest_Action.DISCONNECT }) });
      const ws = p.ws;
      setTimeout(() => ws.terminate(), 200).unref();
    }
    this.closePeers(p);
  }

  private closePeers(p: Participant) {
    for (const pc of [p.publisher, p.subscriber]) {
      try { pc?.close(); } catch { /* already closed */ }
    }
    for (const other of p.room.participants.values()) {
      for (const pub of p.publications.values()) other.downTracks.delete(pub.info.sid);
    }
  }

  private remove(p: Participant, reason: DisconnectReason, tellClient = true) {
    if (p.closed) return;
    p.closed = true;
    clearTimeout(p.graceTimer);
    const room = p.room;
    if (tellClient && p.ws.readyState === p.ws.OPEN) {
      this.send(p, { case: "leave", value: new LeaveRequest({ canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT }) });
      const ws = p.ws;
      setTimeout(() => ws.close(), 200).unref();
    } else if (p.ws.readyState === p.ws.OPEN) {
      p.ws.close();
    }
    if (room.participants.get(p.identity) === p) room.participants.delete(p.identity);
    this.closePeers(p);
    const gone = p.info(ParticipantInfo_State.DISCONNECTED);
    gone.disconnectReason = reason;
    for (const other of room.participants.values()) this.send(other, { case: "update", value: new ParticipantUpdate({ participants: [gone] }) });
    if (room.participants.size === 0 && this.rooms.get(room.name) === room) this.rooms.delete(room.name);
    this.opts.onRoomCount(room.name, room.participants.size);
  }

  private send(p: Participant, message: SignalResponse["message"]) {
    if (p.ws.readyState !== p.ws.OPEN) return;
    p.ws.send(new SignalResponse({ message }).toBinary());
  }

  private broadcastUpdate(room: MediaRoom, about: Participant) {
    const info = about.info();
    for (const other of room.participants.values()) {
      if (other !== about) this.send(other, { case: "update", value: new ParticipantUpdate({ participants: [info] }) });
    }
  }

  private onSignal(p: Participant, req: SignalRequest) {
    if (p.closed) return;
    const m = req.message;
    switch (m.case) {
      case "offer":
        return this.onPublisherOffer(p, m.value);
      case "answer":
        if (!p.subscriber) return;
        p.subscriber.setRemoteDescription(m.value.sdp, "answer");
        p.subscriberReady = true;
        if (p.renegotiate) this.offerSubscriber(p);
        return;
      case "trickle":
        return this.onTrickle(p, m.value);
      case "addTrack": {
        const r = m.value;
        if (!p.permission.canPublish || r.type !== TrackType.AUDIO || p.publications.size >= MAX_PUBLICATIONS) return;
        const info = new TrackInfo({
          sid: "TR_" + randomId(),
          type: TrackType.AUDIO,
          name: r.name,
          muted: r.muted,
          source: r.source === TrackSource.UNKNOWN ? TrackSource.MICROPHONE : r.source,
          mimeType: "audio/opus",
          disableDtx: r.disableDtx,
          stereo: r.stereo,
          disableRed: true,
          stream: r.stream,
        });
        p.publications.set(info.sid, { info, cid: r.cid, levelExtId: 0, lastLoudAt: 0, level: 127 });
        this.send(p, { case: "trackPublished", value: new TrackPublishedResponse({ cid: r.cid, track: info }) });
        return;
      }
      case "mute": {
        const pub = p.publications.get(m.value.sid);
        if (!pub) return;
        pub.info.muted = m.value.muted;
        this.broadcastUpdate(p.room, p);
        return;
      }
      case "leave":
        return this.remove(p, DisconnectReason.CLIENT_INITIATED, false);
      case "ping":
        this.send(p, { case: "pong", value: BigInt(Date.now()) });
        return;
      case "pingReq":
        this.send(p, { case: "pongResp", value: new Pong({ lastPingTimestamp: m.value.timestamp, timestamp: BigInt(Date.now()) }) });
        return;
      default:
        return; // subscription settings, layers, metadata: nothing to do for audio-only rooms
    }
  }

  private onTrickle(p: Participant, t: TrickleRequest) {
    const pc = t.target === SignalTarget.SUBSCRIBER ? p.subscriber : p.publisher;
    if (!pc) return;
    let init: { candidate?: string; sdpMid?: string };
    try {
      init = JSON.parse(t.candidateInit);
    } catch {
      return;
    }
    if (!init.candidate) return;
    try {
      pc.addRemoteCandidate(init.candidate, init.sdpMid ?? "0");
    } catch { /* a candidate the transport cannot use */ }
  }

  private newPc(p: Participant, role: string): PC {
    return new PeerConnection(`${p.identity}-${role}`, {
      iceServers: [],
      bindAddress: this.opts.host,
      forceMediaTransport: true,
      disableAutoNegotiation: role === "sub",
    });
  }

  private wireCandidates(p: Participant, pc: PC, target: SignalTarget) {
    pc.onLocalCandidate((candidate, mid) => {
      this.send(p, {
        case: "trickle",
        value: new TrickleRequest({ candidateInit: JSON.stringify({ candidate, sdpMid: mid, sdpMLineIndex: null }), target }),
      });
    });
  }

  private setupSubscriber(p: Participant) {
    const pc = this.newPc(p, "sub");
    p.subscriber = pc;
    this.wireCandidates(p, pc, SignalTarget.SUBSCRIBER);
    pc.onLocalDescription((sdp, type) => {
      if (type !== "offer") return;
      this.send(p, { case: "offer", value: new SessionDescription({ type: "offer", sdp, id: ++p.offerId }) });
    });
    p.subChannels.set("_reliable", pc.createDataChannel("_reliable", {}));
    p.subChannels.set("_lossy", pc.createDataChannel("_lossy", { unordered: true, maxRetransmits: 0 }));
    for (const other of p.room.participants.values()) {
      if (other === p) continue;
      for (const pub of other.publications.values()) if (pub.media) this.addDownTrack(p, other, pub);
    }
    p.subscriberReady = true;
    this.offerSubscriber(p);
  }

  private offerSubscriber(p: Participant) {
    if (!p.subscriber || p.closed) return;
    if (!p.subscriberReady) {
      p.renegotiate = true;
      return;
    }
    p.renegotiate = false;
    p.subscriberReady = false;
    p.subscriber.setLocalDescription("offer");
  }

  private addDownTrack(sub: Participant, pubOwner: Participant, pub: Publication) {
    if (!sub.subscriber || !sub.permission.canSubscribe || sub.downTracks.has(pub.info.sid)) return;
    const mid = `a${sub.midCounter++}`;
    const media = new Audio(mid, "SendOnly");
    media.addOpusCodec(SUBSCRIBER_OPUS_PT);
    const ssrc = randomInt(1, 0xffffffff);
    media.addSSRC(ssrc, `${pubOwner.sid}`, `${pubOwner.sid}|${pub.info.sid}`, pub.info.sid);
    const track = sub.subscriber.addTrack(media);
    sub.downTracks.set(pub.info.sid, { track, ssrc, mid });
  }

  private onPublisherOffer(p: Participant, offer: SessionDescription) {
    if (!p.publisher) {
      const pc = this.newPc(p, "pub");
      p.publisher = pc;
      this.wireCandidates(p, pc, SignalTarget.PUBLISHER);
      pc.onDataChannel((dc) => {
        p.pubChannels.push(dc);
        dc.onMessage((msg) => {
          if (typeof msg === "string") return;
          this.onData(p, dc.getLabel(), Buffer.isBuffer(msg) ? msg : Buffer.from(msg as ArrayBuffer));
        });
      });
    }
    const pc = p.publisher;
    // The transport cannot restart ICE: a resume's restart offer is taken with the credentials the
    // connection already runs on, which keeps the working path (the answer keeps ours too).
    const prepared = prepareOffer(keepIceCredentials(offer.sdp, pc.remoteDescription()?.sdp));
    const answerId = offer.id;
    pc.onLocalDescription((sdp, type) => {
      if (type !== "answer") return;
      this.send(p, { case: "answer", value: new SessionDescription({ type: "answer", sdp, id: answerId }) });
    });
    pc.onTrack((track) => this.onPublishedMedia(p, track, prepared, offer.midToTrackId));
    pc.setRemoteDescription(prepared.sdp, "offer");
  }

  private onPublishedMedia(p: Participant, track: NdcTrack, prepared: ReturnType<typeof prepareOffer>, midToTrackId: Record<string, string>) {
    const mid = track.mid();
    const cid = midToTrackId[mid] ?? prepared.midTrackIds.get(mid);
    const pubs = [...p.publications.values()];
    const pub = pubs.find((x) => x.cid === cid && !x.media) ?? pubs.find((x) => !x.media);
    if (!pub) {
      track.onMessage(() => {}); // unpublished media: keep the track alive but drop its packets
      return;
    }
    pub.media = track;
    pub.info.mid = mid;
    pub.sourcePt = prepared.opusPayloadTypes.get(mid);
    pub.levelExtId = prepared.audioLevelExtId;
    track.onMessage((msg) => this.forward(p, pub, msg));
    // Tell the others about the track before their offers carry it.
    this.broadcastUpdate(p.room, p);
    for (const other of p.room.participants.values()) {
      if (other === p) continue;
      this.addDownTrack(other, p, pub);
      this.offerSubscriber(other);
    }
  }

  private forward(from: Participant, pub: Publication, msg: Buffer) {
    if (from.closed || isRtcp(msg)) return;
    if (pub.sourcePt !== undefined && (msg[1] & 0x7f) !== pub.sourcePt) return;
    const level = audioLevel(msg, pub.levelExtId);
    if (level !== null) {
      pub.level = level;
      if (level < SPEAKING_LEVEL) pub.lastLoudAt = Date.now();
    }
    for (const other of from.room.participants.values()) {
      if (other === from) continue;
      const down = other.downTracks.get(pub.info.sid);
      if (!down || !down.track.isOpen()) continue;
      const out = rewriteRtp(msg, down.ssrc, SUBSCRIBER_OPUS_PT);
      if (out) {
        try { down.track.sendMessageBinary(out); } catch { /* closing */ }
      }
    }
  }

  private onData(from: Participant, label: string, bytes: Buffer) {
    if (from.closed || !from.permission.canPublishData) return;
    let packet: DataPacket;
    try {
      packet = DataPacket.fromBinary(bytes);
    } catch {
      return;
    }
    // The sender's identity is what the server knows, never what the packet claims.
    packet.participantIdentity = from.identity;
    packet.participantSid = from.sid;
    let destinations = packet.destinationIdentities;
    if (packet.value.case === "user") {
      const user = packet.value.value;
      user.participantIdentity = from.identity;
      user.participantSid = from.sid;
      if (!destinations.length && user.destinationIdentities.length) destinations = user.destinationIdentities;
      if (!destinations.length && user.destinationSids.length) {
        const sids = new Set(user.destinationSids);
        destinations = [...from.room.participants.values()].filter((o) => sids.has(o.sid)).map((o) => o.identity);
      }
    }
    const channel = label === "_lossy" || packet.kind === DataPacket_Kind.LOSSY ? "_lossy" : "_reliable";
    const out = packet.toBinary();
    const only = destinations.length ? new Set(destinations) : null;
    for (const other of from.room.participants.values()) {
      if (other === from || (only && !only.has(other.identity))) continue;
      const dc = other.subChannels.get(channel);
      if (dc?.isOpen()) {
        try { dc.sendMessageBinary(out); } catch { /* closing */ }
      }
    }
  }

  private updateSpeakers() {
    const now = Date.now();
    for (const room of this.rooms.values()) {
      const changed: SpeakerInfo[] = [];
      for (const p of room.participants.values()) {
        // A client pings every few seconds; a silent socket is a dead one (its network went away).
        if (!p.graceTimer && now - p.lastSignalAt > PING_TIMEOUT_S * 1000) p.ws.terminate();
        let loud = false;
        let level = 0;
        for (const pub of p.publications.values()) {
          if (pub.media && !pub.info.muted && now - pub.lastLoudAt < SPEAKING_HOLD_MS) {
            loud = true;
            level = Math.max(level, Math.pow(10, -pub.level / 20));
          }
        }
        if (loud !== p.speaking) {
          p.speaking = loud;
          changed.push(new SpeakerInfo({ sid: p.sid, level: loud ? level : 0, active: loud }));
        }
      }
      if (!changed.length) continue;
      for (const p of room.participants.values()) this.send(p, { case: "speakersChanged", value: new SpeakersChanged({ speakers: changed }) });
    }
  }
}

function randomId(): string {
  return randomBytes(6).toString("base64url");
}

function bearer(req: IncomingMessage): string | undefined {
  const m = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? "");
  return m?.[1];
}

function toBytes(data: unknown): Uint8Array {
  if (Buffer.isBuffer(data)) return data;
  if (Array.isArray(data)) return Buffer.concat(data as Buffer[]);
  return new Uint8Array(data as ArrayBuffer);
}
