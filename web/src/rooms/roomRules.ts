// Pure rules of the joined-rooms list: room kinds, duplicates, the limit and the successor.
import type { ParticipantInfo } from "../voice/types";
import type { ChatMessage, JoinedRoom, RoomChats, ServiceId } from "./types";

export const CODE_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
export const CHAT_LIMIT = 100;
export const MAX_ROOMS = 5;

export const ownRoomName = (guestId: ServiceId) => `vorn-room-${guestId}`;
export const memberRoomName = (memberId: ServiceId) => `vorn-room-${memberId}`;
export const privateRoomName = (code: string) => `vorn-custom-${code}`;
export const limitText = (max: number) => `Максимум ${max} комнат`;

/** A uniform index below `n` from the platform's cryptographic generator (the code admits to the room). */
function secureIndex(n: number): number {
  const limit = Math.floor(256 / n) * n; // rejection keeps the draw uniform
  const byte = new Uint8Array(1);
  for (let i = 0; i < 64; i++) {
    crypto.getRandomValues(byte);
    if (byte[0] < limit) return byte[0] % n;
  }
  return Math.floor(Math.random() * n);
}

export function makeRoomCode(random?: () => number): string {
  let code = "";
  for (let i = 0; i < 6; i++) {
    const k = random ? Math.floor(random() * CODE_ALPHABET.length) : secureIndex(CODE_ALPHABET.length);
    code += CODE_ALPHABET[k];
  }
  return code;
}

export function findByName(rooms: readonly JoinedRoom[], roomName: string): JoinedRoom | undefined {
  return rooms.find((r) => r.roomName === roomName);
}

/** Outcome of the duplicate-then-limit test every join runs against the list as it started. */
export type JoinCheck = { kind: "listed"; room: JoinedRoom } | { kind: "limit" } | { kind: "free" };

export function checkJoin(rooms: readonly JoinedRoom[], roomName: string | null, max: number): JoinCheck {
  if (roomName !== null) {
    const listed = findByName(rooms, roomName);
    if (listed) return { kind: "listed", room: listed };
  }
  return rooms.length >= max ? { kind: "limit" } : { kind: "free" };
}

/** The first ms from `now` on at which prefix + ms is no listed room's id. */
export function uniqueStamp(rooms: readonly JoinedRoom[], prefix: string, now: number): number {
  const taken = new Set(rooms.map((r) => r.id));
  let t = now;
  while (taken.has(`${prefix}${t}`)) t++; // ends: at most one step per listed room
  return t;
}

export function ownRoomEntry(guestId: ServiceId, token: string, now: number): JoinedRoom {
  return {
    id: `room-${now}`,
    roomName: ownRoomName(guestId),
    token,
    gameName: null,
    displayName: "Моя комната",
    isOwner: true,
    participants: [],
  };
}

export function privateRoomEntry(code: string, token: string, isOwner: boolean, now: number): JoinedRoom {
  return {
    id: `room-${now}`,
    roomName: privateRoomName(code),
    roomCode: code,
    token,
    gameName: null,
    displayName: `Комната ${code.toUpperCase()}`,
    isOwner,
    isPrivateRoom: true,
    participants: [],
  };
}

export function memberRoomEntry(memberId: ServiceId, memberName: string, token: string, now: number): JoinedRoom {
  return {
    id: `vorn-room-${now}`,
    roomName: memberRoomName(memberId),
    token,
    gameName: null,
    displayName: memberName,
    isOwner: false,
    participants: [],
  };
}

export const isOwnKeptRoom = (r: JoinedRoom) => r.isOwner && (r.isGameRoom === true || r.isPrivateRoom === true);

/**
 * The room that becomes active when `goneId` stops being active: the first entry of the list as it
 * was before, skipping the room concerned.
 */
export function successor(
  before: readonly JoinedRoom[],
  goneId: string,
): { activeRoomId: string | null; participants: ParticipantInfo[] } {
  const next = before.find((r) => r.id !== goneId);
  return next ? { activeRoomId: next.id, participants: next.participants ?? [] } : { activeRoomId: null, participants: [] };
}

export function placeholders(count: number): ParticipantInfo[] {
  const n = Number.isFinite(count) && count > 0 ? Math.floor(count) : 0;
  return Array.from({ length: n }, () => ({}));
}

/** Appends to a room's chat unless the id is already there; keeps the last 100. */
export function appendChat(chats: RoomChats, roomId: string, msg: ChatMessage): RoomChats {
  const list = chats[roomId] ?? [];
  if (list.some((m) => m.id === msg.id)) return chats;
  return { ...chats, [roomId]: [...list, msg].slice(-CHAT_LIMIT) };
}
