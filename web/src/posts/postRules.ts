// Pure rules of the post list: the filter and its suggestions, the live events, and the joined-room
// entries that posts add.
import type { JoinedRoom, ServiceId } from "../rooms/types";
import { GAMES_LIST, OTHER_GAME } from "./tables";
import type { GameRoom, LfgPost } from "./types";

const has = (text: string, part: string) => text.toLowerCase().includes(part.toLowerCase());

export const isOwnGameRoom = (r: JoinedRoom) => r.isGameRoom === true && r.isOwner === true;

/** The posts whose game contains the filter, ignoring case (all posts for an empty filter). */
export function filterPosts(posts: readonly LfgPost[], filter: string): LfgPost[] {
  return filter ? posts.filter((p) => has(String(p.game ?? ""), filter)) : [...posts];
}

export type Suggestion = { kind: "listed"; value: string; label: string } | { kind: "posted"; value: string; label: string };

/** Listed games whose label contains the text, then the posts' own games (first occurrence order). */
export function suggestions(search: string, posts: readonly LfgPost[]): Suggestion[] {
  const listed: Suggestion[] = GAMES_LIST.filter((g) => g.value !== OTHER_GAME && has(g.label, search)).map((g) => ({
    kind: "listed",
    value: g.value,
    label: g.label,
  }));
  const known = new Set(GAMES_LIST.map((g) => g.value));
  const seen = new Set<string>();
  const posted: Suggestion[] = [];
  for (const p of posts) {
    const game = typeof p.game === "string" ? p.game : "";
    if (!game || known.has(game) || seen.has(game) || !has(game, search)) continue;
    seen.add(game);
    posted.push({ kind: "posted", value: game, label: game });
  }
  return [...listed, ...posted];
}

function isPost(v: unknown): v is LfgPost {
  if (typeof v !== "object" || v === null) return false;
  const id = (v as { id?: unknown }).id;
  return typeof id === "number" || typeof id === "string";
}

/**
 * "lfg:new": in the scope "my_vorn" only posts of the signed-in vorn; never a second copy of an id.
 * Anything that is not a post object changes nothing.
 */
export function addNewPost(posts: LfgPost[], post: unknown, scope: string, vornId: ServiceId | undefined): LfgPost[] {
  if (!isPost(post)) return posts;
  if (scope === "my_vorn" && (post.vorn_id === undefined || post.vorn_id === null || post.vorn_id !== vornId)) return posts;
  if (posts.some((p) => p.id === post.id)) return posts;
  return [post, ...posts];
}

/** "lfg:update": only `current_players` of the listed post changes. */
export function updatePost(posts: LfgPost[], update: unknown): LfgPost[] {
  if (!isPost(update)) return posts;
  const { id, current_players } = update as { id: ServiceId; current_players?: unknown };
  if (typeof current_players !== "number" || !posts.some((p) => p.id === id)) return posts;
  return posts.map((p) => (p.id === id ? { ...p, current_players } : p));
}

/** "lfg:closed": the post leaves the list. */
export function removePost(posts: LfgPost[], closed: unknown): LfgPost[] {
  if (!isPost(closed)) return posts;
  const { id } = closed;
  return posts.some((p) => p.id === id) ? posts.filter((p) => p.id !== id) : posts;
}

const lfgName = (game: string | undefined | null) => `${game ?? ""} • LFG`;

/** The game room of a post just created by the user. */
export function createdGameRoomEntry(gameRoom: GameRoom, game: string, token: string, now: number): JoinedRoom {
  return {
    id: `gameroom-${now}`,
    roomName: gameRoom.livekit_room,
    token,
    gameName: game,
    displayName: lfgName(game),
    isOwner: true,
    isGameRoom: true,
    gameRoomId: gameRoom.id,
    participants: [],
  };
}

/** The user's open game room brought back after a start or a reconnection; not connected. */
export function restoredGameRoomEntry(gameRoom: GameRoom): JoinedRoom {
  return {
    id: `gameroom-restored-${gameRoom.id}`,
    roomName: gameRoom.livekit_room,
    token: null,
    gameName: gameRoom.game ?? null,
    displayName: lfgName(gameRoom.game),
    isOwner: true,
    isGameRoom: true,
    gameRoomId: gameRoom.id,
    participants: [],
  };
}

/** The room name a join from a post goes to: the service's, else the post's, else the author's LFG name. */
export function joinTarget(answerRoom: unknown, postRoom: string | undefined, authorId: ServiceId): string {
  if (typeof answerRoom === "string" && answerRoom) return answerRoom;
  if (postRoom) return postRoom;
  return `vorn-lfg-${authorId}`;
}

/** The game room of another player's post, joined from the list. */
export function joinedPostRoomEntry(
  roomName: string,
  token: string | null,
  post: { nickname?: string; game?: string },
  gameRoomId: unknown,
  now: number,
): JoinedRoom {
  const id = typeof gameRoomId === "number" || typeof gameRoomId === "string" ? gameRoomId : undefined;
  return {
    id: `vorn-lfg-${now}`,
    roomName,
    token,
    gameName: post.game ?? null,
    displayName: post.nickname || post.game || "LFG",
    isOwner: false,
    isGameRoom: true,
    gameRoomId: id ?? null,
    participants: [],
  };
}
