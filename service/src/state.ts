// In-memory state of the local service: vorns, guests, login tokens, presence, posts, game rooms,
// private rooms and bans. Pure logic with an injectable clock; live events and media actions go out
// through the two ports below so the rules can be tested without sockets.
import { randomBytes } from "node:crypto";
import type { Durations } from "./config.js";

export type PresenceStatus = "online" | "idle" | "dnd" | "invisible";
export const STATUSES: readonly PresenceStatus[] = ["online", "idle", "dnd", "invisible"];
export type Visibility = "my_vorn" | "all_vorns" | "everyone";
export const VISIBILITIES: readonly Visibility[] = ["my_vorn", "all_vorns", "everyone"];
export const SCOPES = ["my_vorn", "all_vorns", "all"] as const;

export interface Vorn { id: number; code: string; name: string }

export interface Guest {
  id: number;
  nickname: string;
  status: PresenceStatus;
  vorn_id: number;
  hardware_id: string | null;
  created_at: string;
}

export interface Post {
  id: number;
  game: string;
  map: string;
  team_size: number;
  current_players: number;
  nickname: string;
  guest_id: number;
  vorn_id: number;
  vorn_name: string;
  visibility: Visibility;
  room_name: string;
  description: string | null;
  game_room_id: number;
  created_at: string;
}

export interface GameRoom {
  id: number;
  livekit_room: string;
  game: string;
  owner_id: number;
  /** The owner's vorn and who may see the post it came with: a vorn-only post's room is the vorn's. */
  vorn_id: number;
  visibility: Visibility;
  post_id: number | null;
  closed: boolean;
}

/** Countdown of a room that closes while fewer than two are inside. */
interface Countdown { count: number; deadline: number | null; idleMs: number }

interface PrivateRoom { name: string; owner_id: number; closed: boolean }

export type Target = { guest: number } | { vorn: number } | { all: true };

export interface LivePort {
  emit(target: Target, event: string, payload: unknown): void;
  /** Drops every live-event connection opened with this login token. */
  dropToken(token: string): void;
}

export interface MediaPort {
  /** Removes one participant from a media room; false when it was not there. */
  removeParticipant(room: string, identity: string): boolean;
  /** Removes everybody from a media room (the room was closed), but `except` when given. */
  closeRoom(room: string, except?: string): void;
  /** Whether a participant is connected to a media room now. */
  hasParticipant(room: string, identity: string): boolean;
}

export class ApiError extends Error {
  constructor(readonly status: number, message: string, readonly extra: Record<string, unknown> = {}) {
    super(message);
  }
}

export const OWN_ROOM_PREFIX = "vorn-room-";
export const PRIVATE_ROOM_PREFIX = "vorn-custom-";
export const GAME_ROOM_PREFIX = "vorn-game-";
const PRIVATE_CODE = /^[a-z0-9]{6}$/;
export const DND_REFUSAL = "Игрок в режиме «Не беспокоить»";
export const BAN_REFUSAL = "Вход в эту комнату запрещён до её перезапуска";

export type RoomKind =
  | { kind: "own"; ownerId: number }
  | { kind: "private"; code: string }
  | { kind: "game"; gameRoom: GameRoom };

export interface MediaGrant { room: string; identity: string; name: string; isOwner: boolean }

export class ServiceState {
  readonly vorns: Vorn[] = [
    { id: 1, code: "DEMO01", name: "Demo Vorn" },
    { id: 2, code: "ARENA2", name: "Arena" },
    // For tests that count a vorn's members while other tests run beside them.
    { id: 3, code: "LOBBY3", name: "Lobby" },
  ];
  private guests = new Map<number, Guest>();
  private tokens = new Map<string, number>();
  private hardware = new Map<string, number>(); // `${vornId}|${hardwareId}` -> guest id
  private pcNumbers = new Map<string, string>(); // same key -> "PC-n"
  private lastPing = new Map<number, number>();
  private sockets = new Map<number, number>(); // guest id -> open live-event connections
  private online = new Set<number>(); // guests announced as online
  private posts = new Map<number, Post>();
  private gameRooms = new Map<number, GameRoom>();
  private privateRooms = new Map<string, PrivateRoom>();
  private countdowns = new Map<string, Countdown>();
  private pendingRemoval = new Map<string, number>(); // room -> time to clear the media room
  private bans = new Map<string, Set<string>>();
  private mediaCounts = new Map<string, number>();
  private nextGuestId = 1;
  private nextPostId = 1;
  private nextGameRoomId = 1;

  constructor(
    readonly durations: Durations,
    private live: LivePort,
    private media: MediaPort,
    private now: () => number = Date.now,
  ) {}

  setMedia(media: MediaPort) { this.media = media; }
  setLive(live: LivePort) { this.live = live; }

  // ---- vorns, guests, tokens ----

  vornByCode(code: unknown): Vorn | undefined {
    if (typeof code !== "string") return undefined;
    const c = code.trim().toUpperCase();
    return this.vorns.find((v) => v.code === c);
  }

  vornOf(guest: Guest): Vorn {
    return this.vorns.find((v) => v.id === guest.vorn_id)!;
  }

  guest(id: number): Guest | undefined { return this.guests.get(id); }

  guestByToken(token: string | undefined | null): Guest | undefined {
    if (!token) return undefined;
    const id = this.tokens.get(token);
    return id === undefined ? undefined : this.guests.get(id);
  }

  requireGuest(token: string | undefined | null): Guest {
    const g = this.guestByToken(token);
    if (!g) throw new ApiError(401, "Требуется вход");
    return g;
  }

  private issueToken(guest: Guest): string {
    const token = randomBytes(24).toString("hex");
    this.tokens.set(token, guest.id);
    this.lastPing.set(guest.id, this.now());
    this.refreshPresence(guest);
    return token;
  }

  private signInAnswer(guest: Guest) {
    const token = this.issueToken(guest);
    const vorn = this.vornOf(guest);
    return { success: true, token, guest: this.guestJson(guest), vorn: { id: vorn.id, name: vorn.name } };
  }

  guestJson(g: Guest) {
    return { id: g.id, nickname: g.nickname, status: g.status, vorn_id: g.vorn_id };
  }

  me(token: string | undefined) {
    const g = this.requireGuest(token);
    const v = this.vornOf(g);
    return { success: true, guest: this.guestJson(g), vorn: { id: v.id, name: v.name } };
  }

  guestLogin(body: Record<string, unknown>) {
    const nickname = typeof body.nickname === "string" ? body.nickname.trim() : "";
    if (!nickname) throw new ApiError(400, "Введите никнейм", { success: false });
    if (nickname.length > 50) throw new ApiError(400, "Никнейм длиннее 50 символов", { success: false });
    if (typeof body.vorn_code !== "string" || !body.vorn_code.trim()) throw new ApiError(400, "Введите код ворна", { success: false });
    const vorn = this.vornByCode(body.vorn_code);
    if (!vorn) throw new ApiError(404, "Ворн не найден", { success: false });
    const hw = body.hardware_id;
    if (hw !== undefined && hw !== null && !validHardwareId(hw)) throw new ApiError(400, "Некорректный hardware_id", { success: false });
    const guest: Guest = {
      id: this.nextGuestId++,
      nickname,
      status: "online",
      vorn_id: vorn.id,
      hardware_id: (hw as string | null | undefined) ?? null,
      created_at: new Date(this.now()).toISOString(),
    };
    this.guests.set(guest.id, guest);
    if (guest.hardware_id) this.bindHardware(guest, guest.hardware_id);
    return this.signInAnswer(guest);
  }

  hardwareLogin(body: Record<string, unknown>) {
    if (!validHardwareId(body.hardware_id)) throw new ApiError(400, "Нужен hardware_id", { success: false });
    if (typeof body.vorn_code !== "string" || !body.vorn_code.trim()) throw new ApiError(400, "Нужен vorn_code", { success: false });
    const vorn = this.vornByCode(body.vorn_code);
    if (!vorn) throw new ApiError(404, "Ворн не найден", { success: false });
    const id = this.hardware.get(`${vorn.id}|${body.hardware_id}`);
    const guest = id === undefined ? undefined : this.guests.get(id);
    if (!guest) throw new ApiError(404, "ПК не привязан к игроку", { success: false });
    return this.signInAnswer(guest);
  }

  saveHardware(token: string | undefined, body: Record<string, unknown>) {
    const g = this.requireGuest(token);
    if (!validHardwareId(body.hardware_id)) throw new ApiError(400, "Нужен hardware_id");
    g.hardware_id = body.hardware_id;
    this.bindHardware(g, body.hardware_id);
    return { success: true };
  }

  private bindHardware(g: Guest, hw: string) {
    const key = `${g.vorn_id}|${hw}`;
    this.hardware.set(key, g.id);
    if (!this.pcNumbers.has(key)) {
      const used = [...this.pcNumbers.keys()].filter((k) => k.startsWith(`${g.vorn_id}|`)).length;
      this.pcNumbers.set(key, `PC-${used + 1}`);
    }
  }

  pcNumberOf(g: Guest): string | null {
    return g.hardware_id ? this.pcNumbers.get(`${g.vorn_id}|${g.hardware_id}`) ?? null : null;
  }

  logout(token: string | undefined) {
    const g = this.requireGuest(token);
    this.tokens.delete(token!);
    this.live.dropToken(token!);
    if (![...this.tokens.values()].includes(g.id)) this.lastPing.delete(g.id);
    this.refreshPresence(g);
    return { success: true };
  }

  // The page-unload sign-out: the player goes offline at once, but the token stays valid, since
  // the client keeps it across restarts to sign in with it again; only POST /auth/logout ends it.
  leave(token: string | undefined) {
    const g = this.requireGuest(token);
    this.live.dropToken(token!);
    this.lastPing.delete(g.id);
    this.refreshPresence(g);
    return { success: true };
  }

  ping(token: string | undefined) {
    const g = this.requireGuest(token);
    this.lastPing.set(g.id, this.now());
    this.refreshPresence(g);
    return { success: true };
  }

  setStatus(token: string | undefined, body: Record<string, unknown>) {
    const g = this.requireGuest(token);
    if (!STATUSES.includes(body.status as PresenceStatus)) throw new ApiError(400, "Неизвестный статус");
    g.status = body.status as PresenceStatus;
    this.lastPing.set(g.id, this.now());
    this.refreshPresence(g, true);
    return { success: true, status: g.status };
  }

  // ---- presence ----

  socketOpened(g: Guest) {
    this.sockets.set(g.id, (this.sockets.get(g.id) ?? 0) + 1);
    this.lastPing.set(g.id, this.now());
    this.refreshPresence(g);
  }

  socketClosed(g: Guest) {
    const n = (this.sockets.get(g.id) ?? 1) - 1;
    if (n > 0) this.sockets.set(g.id, n); else this.sockets.delete(g.id);
    this.refreshPresence(g);
  }

  heartbeat(g: Guest) {
    this.lastPing.set(g.id, this.now());
    this.refreshPresence(g);
  }

  /** Online as others see it: signed in, alive, and not invisible. */
  isVisibleOnline(g: Guest): boolean {
    return this.isAlive(g) && g.status !== "invisible";
  }

  private isAlive(g: Guest): boolean {
    if (![...this.tokens.values()].includes(g.id)) return false;
    if ((this.sockets.get(g.id) ?? 0) > 0) return true;
    const t = this.lastPing.get(g.id);
    return t !== undefined && this.now() - t < this.durations.presenceTimeoutMs;
  }

  private refreshPresence(g: Guest, statusChanged = false) {
    const visible = this.isVisibleOnline(g);
    const was = this.online.has(g.id);
    if (visible === was && !(visible && statusChanged)) return;
    if (visible) this.online.add(g.id); else this.online.delete(g.id);
    this.live.emit({ vorn: g.vorn_id }, "vorn-member-status", {
      guestId: g.id, nickname: g.nickname, isOnline: visible, status: g.status,
    });
    if (visible !== was) this.emitCounts(g.vorn_id);
  }

  emitCounts(vornId: number) {
    this.live.emit({ all: true }, "online-count-update", { count: this.onlineCount() });
    this.live.emit({ vorn: vornId }, "vorn-online-count-update", { count: this.onlineCount(vornId) });
  }

  onlineCount(vornId?: number): number {
    let n = 0;
    for (const id of this.online) if (vornId === undefined || this.guests.get(id)?.vorn_id === vornId) n++;
    return n;
  }

  members(token: string | undefined) {
    const g = this.requireGuest(token);
    const members = this.onlineMembers(g.vorn_id).map((m) => ({
      id: m.id, nickname: m.nickname, status: m.status, pcNumber: this.pcNumberOf(m),
    }));
    return { success: true, members };
  }

  onlineMembers(vornId: number): Guest[] {
    return [...this.online].map((id) => this.guests.get(id)!).filter((m) => m && m.vorn_id === vornId);
  }

  snapshot(vornId: number) {
    return { members: this.onlineMembers(vornId).map((m) => ({ id: m.id, nickname: m.nickname, status: m.status })) };
  }

  vornsOnline(token: string | undefined) {
    const g = this.requireGuest(token);
    return { success: true, count: this.onlineCount(), vorn_count: this.onlineCount(g.vorn_id) };
  }

  // ---- rooms and media tokens ----

  classifyRoom(room: string): RoomKind | undefined {
    if (room.startsWith(OWN_ROOM_PREFIX)) {
      const rest = room.slice(OWN_ROOM_PREFIX.length);
      if (!/^[1-9][0-9]{0,9}$/.test(rest)) return undefined;
      return { kind: "own", ownerId: Number(rest) };
    }
    if (room.startsWith(PRIVATE_ROOM_PREFIX)) {
      const code = room.slice(PRIVATE_ROOM_PREFIX.length);
      return PRIVATE_CODE.test(code) ? { kind: "private", code } : undefined;
    }
    if (room.startsWith(GAME_ROOM_PREFIX)) {
      const gr = [...this.gameRooms.values()].find((r) => r.livekit_room === room);
      return gr ? { kind: "game", gameRoom: gr } : undefined;
    }
    return undefined;
  }

  ownerOf(room: string): number | undefined {
    const k = this.classifyRoom(room);
    if (!k) return undefined;
    if (k.kind === "own") return k.ownerId;
    if (k.kind === "game") return k.gameRoom.owner_id;
    const p = this.privateRooms.get(room);
    return p && !p.closed ? p.owner_id : undefined;
  }

  /** The vorn a room belongs to (its owner's), for occupancy events; undefined when it has no owner now. */
  vornOfRoom(room: string): number | undefined {
    const owner = this.ownerOf(room);
    return owner === undefined ? undefined : this.guests.get(owner)?.vorn_id;
  }

  isBanned(room: string, identity: string): boolean {
    return this.bans.get(room)?.has(identity) ?? false;
  }

  /** Decides whether a guest may enter a room and what the media grant holds. */
  grantFor(token: string | undefined, body: Record<string, unknown>): MediaGrant {
    const g = this.requireGuest(token);
    const room = body.room;
    if (typeof room !== "string" || !room) throw new ApiError(400, "Нужно поле room");
    const kind = this.classifyRoom(room);
    if (!kind) throw new ApiError(404, "Комната не найдена");
    const identity = String(g.id);
    const pc = this.pcNumberOf(g);
    const name = pc ? `${g.nickname} [${pc}]` : g.nickname;
    let isOwner = false;
    if (kind.kind === "own") {
      const owner = this.guests.get(kind.ownerId);
      if (!owner) throw new ApiError(404, "Комната не найдена");
      isOwner = owner.id === g.id;
      if (!isOwner) {
        if (owner.vorn_id !== g.vorn_id) throw new ApiError(403, "Комната доступна только участникам ворна");
        if (owner.status === "dnd") throw new ApiError(403, DND_REFUSAL);
      }
    } else if (kind.kind === "private") {
      let p = this.privateRooms.get(room);
      if (!p || p.closed) {
        // A code nobody holds (or a closed room's code) opens a new room owned by the first comer;
        // whoever is still inside the closed one leaves now rather than after joining the new one.
        if (this.pendingRemoval.delete(room)) this.media.closeRoom(room);
        p = { name: room, owner_id: g.id, closed: false };
        this.privateRooms.set(room, p);
        this.bans.delete(room);
        this.startCountdown(room, this.durations.privateRoomIdleMs);
      }
      isOwner = p.owner_id === g.id;
    } else {
      const gr = kind.gameRoom;
      if (gr.closed) throw new ApiError(404, "Комната закрыта");
      isOwner = gr.owner_id === g.id;
      if (!isOwner && gr.visibility === "my_vorn" && gr.vorn_id !== g.vorn_id) {
        throw new ApiError(403, "Комната доступна только участникам ворна");
      }
    }
    if (!isOwner && this.isBanned(room, identity)) throw new ApiError(403, BAN_REFUSAL);
    return { room, identity, name, isOwner };
  }

  private requireOwner(token: string | undefined, body: Record<string, unknown>): { g: Guest; room: string } {
    const g = this.requireGuest(token);
    const room = body.room;
    if (typeof room !== "string" || !room) throw new ApiError(400, "Нужно поле room");
    const owner = this.ownerOf(room);
    if (owner === undefined) throw new ApiError(404, "Комната не найдена");
    if (owner !== g.id) throw new ApiError(403, "Только владелец комнаты может это сделать");
    return { g, room };
  }

  kick(token: string | undefined, body: Record<string, unknown>) {
    const { g, room } = this.requireOwner(token, body);
    const identity = body.identity;
    if (typeof identity !== "string" || !identity) throw new ApiError(400, "Нужно поле identity");
    if (identity === String(g.id)) throw new ApiError(400, "Нельзя выгнать себя");
    let set = this.bans.get(room);
    if (!set) this.bans.set(room, (set = new Set()));
    set.add(identity);
    const removed = this.media.removeParticipant(room, identity);
    return { success: true, removed };
  }

  mute(token: string | undefined, body: Record<string, unknown>) {
    const { g, room } = this.requireOwner(token, body);
    const identity = body.identity;
    if (typeof identity !== "string" || !identity) throw new ApiError(400, "Нужно поле identity");
    const target = /^[1-9][0-9]{0,9}$/.test(identity) ? this.guests.get(Number(identity)) : undefined;
    // Every guest owns a room, so the owner's right reaches only those inside it.
    if (!target || !this.media.hasParticipant(room, identity)) throw new ApiError(404, "Участник не найден в комнате");
    this.live.emit({ guest: target.id }, "room:muted", { by: g.nickname });
    return { success: true };
  }

  clearBans(token: string | undefined, body: Record<string, unknown>) {
    const { room } = this.requireOwner(token, body);
    this.bans.delete(room);
    return { success: true };
  }

  /** The media server reports how many are in a room; an empty room has restarted. */
  mediaRoomCount(room: string, count: number) {
    const before = this.mediaCounts.get(room) ?? 0;
    if (count > 0) this.mediaCounts.set(room, count); else this.mediaCounts.delete(room);
    if (count === 0 && before > 0) this.bans.delete(room);
    const cd = this.countdowns.get(room);
    if (cd) {
      cd.count = count;
      if (count >= 2) cd.deadline = null;
      else if (cd.deadline === null) cd.deadline = this.now() + cd.idleMs;
    }
    const kind = room.startsWith(GAME_ROOM_PREFIX) ? this.classifyRoom(room) : undefined;
    if (kind?.kind === "game" && kind.gameRoom.post_id !== null) {
      const post = this.posts.get(kind.gameRoom.post_id);
      if (post && post.current_players !== count) {
        post.current_players = count;
        this.live.emit(this.postAudience(post), "lfg:update", { id: post.id, current_players: count });
      }
    }
  }

  private startCountdown(room: string, idleMs: number) {
    const count = this.mediaCounts.get(room) ?? 0;
    this.countdowns.set(room, { count, idleMs, deadline: count >= 2 ? null : this.now() + idleMs });
  }

  private remaining(room: string): number | null {
    const cd = this.countdowns.get(room);
    if (!cd || cd.deadline === null) return null;
    return Math.max(0, cd.deadline - this.now());
  }

  gameRoomStatus(id: string) {
    const gr = /^[0-9]{1,10}$/.test(id) ? this.gameRooms.get(Number(id)) : undefined;
    if (!gr) throw new ApiError(404, "Игровая комната не найдена");
    return this.gameStatusOf(gr);
  }

  gameRoomStatusByName(name: string) {
    const k = this.classifyRoom(name);
    if (k?.kind !== "game") throw new ApiError(404, "Игровая комната не найдена");
    return this.gameStatusOf(k.gameRoom);
  }

  private gameStatusOf(gr: GameRoom) {
    const participant_count = this.mediaCounts.get(gr.livekit_room) ?? 0;
    if (gr.closed) return { success: true, participant_count, time_remaining_ms: 0, status: "closed" };
    return { success: true, participant_count, time_remaining_ms: this.remaining(gr.livekit_room), status: "open" };
  }

  privateRoomStatus(name: string) {
    const p = this.privateRooms.get(name);
    const participant_count = this.mediaCounts.get(name) ?? 0;
    if (!p) return { success: true, exists: false, participant_count, time_remaining_ms: null, status: "closed" };
    // A room this service closed still exists for its status, so the client can tell closed from deleted.
    if (p.closed) return { success: true, exists: true, participant_count, time_remaining_ms: 0, status: "closed" };
    return { success: true, exists: true, participant_count, time_remaining_ms: this.remaining(name), status: "open" };
  }

  /** Closes idle rooms, clears closed media rooms after the grace time and expires presence. */
  tick() {
    const t = this.now();
    for (const [room, cd] of this.countdowns) {
      if (cd.deadline === null || t < cd.deadline) continue;
      this.countdowns.delete(room);
      const k = this.classifyRoom(room);
      if (k?.kind === "game") this.closeGameRoom(k.gameRoom);
      else if (k?.kind === "private") this.closePrivateRoom(room);
    }
    for (const [room, at] of this.pendingRemoval) {
      if (t < at) continue;
      this.pendingRemoval.delete(room);
      this.media.closeRoom(room);
    }
    for (const id of [...this.online]) {
      const g = this.guests.get(id);
      if (g) this.refreshPresence(g);
    }
  }

  private closePrivateRoom(room: string) {
    const p = this.privateRooms.get(room);
    if (!p || p.closed) return;
    p.closed = true;
    this.bans.delete(room);
    this.pendingRemoval.set(room, this.now() + this.durations.closeGraceMs);
  }

  private closeGameRoom(gr: GameRoom, ownerClosed = false) {
    if (gr.closed) return;
    gr.closed = true;
    this.countdowns.delete(gr.livekit_room);
    this.bans.delete(gr.livekit_room);
    if (gr.post_id !== null) this.closePost(gr.post_id);
    // The closing owner's client leaves by itself on the answer; a removal would reach it as a kick.
    if (ownerClosed) this.media.closeRoom(gr.livekit_room, String(gr.owner_id));
    this.pendingRemoval.set(gr.livekit_room, this.now() + this.durations.closeGraceMs);
  }

  // ---- posts and game rooms ----

  private postAudience(p: Post): Target {
    return p.visibility === "my_vorn" ? { vorn: p.vorn_id } : { all: true };
  }

  private closePost(id: number) {
    const p = this.posts.get(id);
    if (!p) return;
    this.posts.delete(id);
    const gr = this.gameRooms.get(p.game_room_id);
    if (gr && gr.post_id === id) gr.post_id = null;
    this.live.emit(this.postAudience(p), "lfg:closed", { id });
  }

  listPosts(token: string | undefined, scope: string | null) {
    const g = this.requireGuest(token);
    const s = scope || "my_vorn";
    if (!(SCOPES as readonly string[]).includes(s)) throw new ApiError(400, "Неизвестный scope");
    const posts = [...this.posts.values()]
      .filter((p) => {
        if (p.vorn_id === g.vorn_id) return true;
        if (s === "my_vorn") return false;
        return p.visibility !== "my_vorn";
      })
      .sort((a, b) => b.id - a.id);
    return { success: true, posts };
  }

  createPost(token: string | undefined, body: Record<string, unknown>) {
    const g = this.requireGuest(token);
    const game = typeof body.game === "string" ? body.game.trim() : "";
    if (!game) throw new ApiError(400, "Введите название игры");
    if (game.length > 50) throw new ApiError(400, "Название игры длиннее 50 символов");
    const map = body.map ?? "";
    if (typeof map !== "string" || map.length > 100) throw new ApiError(400, "Некорректная карта");
    const teamSize = body.team_size ?? 10;
    if (!Number.isInteger(teamSize) || (teamSize as number) < 2 || (teamSize as number) > 10) {
      throw new ApiError(400, "team_size должен быть от 2 до 10");
    }
    const visibility = body.visibility ?? "my_vorn";
    if (!VISIBILITIES.includes(visibility as Visibility)) throw new ApiError(400, "Неизвестная видимость");
    const description = body.description ?? null;
    if (description !== null && (typeof description !== "string" || description.length > 500)) {
      throw new ApiError(400, "Некорректное описание");
    }
    // One open post per author. The previous game room stays open for those still inside (the author's
    // client tells them they can carry on) and closes by its own countdown.
    for (const p of [...this.posts.values()]) if (p.guest_id === g.id) this.closePost(p.id);

    const vorn = this.vornOf(g);
    const grId = this.nextGameRoomId++;
    const gr: GameRoom = {
      id: grId,
      livekit_room: `${GAME_ROOM_PREFIX}${grId}`,
      game,
      owner_id: g.id,
      vorn_id: vorn.id,
      visibility: visibility as Visibility,
      post_id: null,
      closed: false,
    };
    this.gameRooms.set(grId, gr);
    const post: Post = {
      id: this.nextPostId++,
      game,
      map,
      team_size: teamSize as number,
      current_players: this.mediaCounts.get(gr.livekit_room) ?? 0,
      nickname: g.nickname,
      guest_id: g.id,
      vorn_id: vorn.id,
      vorn_name: vorn.name,
      visibility: visibility as Visibility,
      room_name: gr.livekit_room,
      description,
      game_room_id: grId,
      created_at: new Date(this.now()).toISOString(),
    };
    gr.post_id = post.id;
    this.posts.set(post.id, post);
    this.startCountdown(gr.livekit_room, this.durations.gameRoomIdleMs);
    this.live.emit(this.postAudience(post), "lfg:new", post);
    return { success: true, post, game_room: { id: gr.id, livekit_room: gr.livekit_room } };
  }

  private postById(id: string): Post {
    const p = /^[0-9]{1,10}$/.test(id) ? this.posts.get(Number(id)) : undefined;
    if (!p) throw new ApiError(404, "Пост не найден");
    return p;
  }

  deletePost(token: string | undefined, id: string) {
    const g = this.requireGuest(token);
    const p = this.postById(id);
    if (p.guest_id !== g.id) throw new ApiError(403, "Это не ваш пост");
    this.closePost(p.id);
    return { success: true };
  }

  joinPost(token: string | undefined, id: string) {
    const g = this.requireGuest(token);
    const p = this.postById(id);
    if (p.vorn_id !== g.vorn_id && p.visibility === "my_vorn") throw new ApiError(403, "Пост доступен только участникам ворна");
    const gr = this.gameRooms.get(p.game_room_id);
    if (!gr || gr.closed) throw new ApiError(404, "Комната не найдена или закрыта");
    if (p.guest_id !== g.id && p.current_players >= p.team_size) throw new ApiError(409, "Группа уже собрана");
    return { success: true, roomName: gr.livekit_room, gameRoomId: gr.id };
  }

  myGameRoom(token: string | undefined) {
    const g = this.requireGuest(token);
    const gr = [...this.gameRooms.values()].filter((r) => r.owner_id === g.id && !r.closed).at(-1); // the newest
    return gr ? { success: true, room: { id: gr.id, livekit_room: gr.livekit_room, game: gr.game } } : { success: true };
  }

  deleteGameRoom(token: string | undefined, id: string) {
    const g = this.requireGuest(token);
    const gr = /^[0-9]{1,10}$/.test(id) ? this.gameRooms.get(Number(id)) : undefined;
    if (!gr || gr.closed) throw new ApiError(404, "Игровая комната не найдена");
    if (gr.owner_id !== g.id) throw new ApiError(403, "Только владелец комнаты может это сделать");
    this.closeGameRoom(gr, true);
    return { success: true };
  }
}

function validHardwareId(v: unknown): v is string {
  return typeof v === "string" && /^[0-9A-Za-z_-]{1,64}$/.test(v);
}
