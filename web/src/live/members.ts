// Rules for the vorn member list: the fetch's answer and the two live events.
import type { PresenceStatus } from "../types";
import type { VornMember, VornMemberStatusEvent, VornMembersSnapshotEvent } from "./types";

type Id = number | string;

/** The fetched list without the signed-in guest, each entry with `username` = `nickname`. */
export function fromFetch(members: unknown, ownId: Id | undefined): VornMember[] {
  if (!Array.isArray(members)) return [];
  return members
    .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null && (m as { id?: unknown }).id !== ownId)
    .map((m) => ({ ...m, username: m.nickname }) as VornMember);
}

/** "vorn-member-status": update, append or remove one member. */
export function applyMemberStatus(list: VornMember[], e: VornMemberStatusEvent, ownId: Id | undefined): VornMember[] {
  if (!e || e.guestId === ownId) return list;
  const status: PresenceStatus = e.status ?? "online";
  const at = list.findIndex((m) => m.id === e.guestId);
  if (e.isOnline) {
    if (at >= 0) return list.map((m, i) => (i === at ? { ...m, status } : m));
    return [...list, { id: e.guestId, username: e.nickname, status }];
  }
  return at >= 0 ? list.filter((_, i) => i !== at) : list;
}

/** "vorn-members-snapshot": the whole list anew; a payload without a list changes nothing. */
export function applySnapshot(list: VornMember[], e: VornMembersSnapshotEvent, ownId: Id | undefined): VornMember[] {
  if (!e || !Array.isArray(e.members)) return list;
  return e.members
    .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null && (m as { id?: unknown }).id !== ownId)
    .map((m) => ({ id: m.id as Id, username: m.nickname as string, status: (m.status as PresenceStatus | undefined) ?? "online" }));
}
