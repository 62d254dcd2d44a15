// The two request loops of publishing a post: the post itself, repeated only when no answer came,
// and the media-server token of its game room, repeated on refusals too.
import { api, ConnectionError, type ApiAnswer, type JsonObject } from "../api";

export const CREATE_ATTEMPTS = 3;
export const PAUSE_MS = 1000;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface PostBody {
  game: string;
  map: string;
  team_size: number;
  description: string | null;
  visibility: string;
}

export type CreateOutcome =
  | { kind: "answer"; answer: ApiAnswer<JsonObject> }
  /** No answer after the last attempt, or an answer that is not JSON. */
  | { kind: "failed"; error: unknown }
  /** The sign-in the request was made for has ended. */
  | { kind: "stale" };

export async function sendPost(loginToken: string, body: PostBody, alive: () => boolean): Promise<CreateOutcome> {
  for (let attempt = 1; attempt <= CREATE_ATTEMPTS; attempt++) {
    if (attempt > 1) {
      await sleep(PAUSE_MS);
      if (!alive()) return { kind: "stale" };
    }
    try {
      const answer = await api("/lfg", { body, token: loginToken });
      return alive() ? { kind: "answer", answer } : { kind: "stale" };
    } catch (e) {
      if (!alive()) return { kind: "stale" };
      // An answer that came but is not JSON is not repeated: the service did receive the post.
      if (!(e instanceof ConnectionError) || e.reason === "not-json") return { kind: "failed", error: e };
      console.error(`[Vorn LFG] Create attempt ${attempt} failed:`, e);
      if (attempt === CREATE_ATTEMPTS) return { kind: "failed", error: e };
    }
  }
  return { kind: "failed", error: new Error("unreachable") };
}

export type RoomTokenOutcome =
  | { kind: "token"; token: string }
  /** Three refusals, or an accepted answer without a token. */
  | { kind: "none" }
  /** The last attempt got no answer, or an accepted answer that is not JSON. */
  | { kind: "failed"; error: unknown }
  | { kind: "stale" };

export async function gameRoomToken(loginToken: string, room: string, alive: () => boolean): Promise<RoomTokenOutcome> {
  for (let attempt = 1; attempt <= CREATE_ATTEMPTS; attempt++) {
    if (attempt > 1) {
      await sleep(PAUSE_MS);
      if (!alive()) return { kind: "stale" };
    }
    try {
      // Refusals are not read: only an accepted answer has to be JSON.
      const answer = await api("/livekit/token", { body: { room }, token: loginToken, read: "ok" });
      if (!alive()) return { kind: "stale" };
      if (!answer.httpOk) continue;
      const token = answer.data.token;
      return typeof token === "string" && token ? { kind: "token", token } : { kind: "none" };
    } catch (e) {
      if (!alive()) return { kind: "stale" };
      console.error(`Voice token attempt ${attempt} failed:`, e);
      if (attempt === CREATE_ATTEMPTS) return { kind: "failed", error: e };
    }
  }
  return { kind: "none" };
}
