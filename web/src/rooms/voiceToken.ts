// Exchange of the login token for one media-server token per room.
import { api, ConnectionError, type ApiAnswer, type JsonObject } from "../api";
import type { VoiceTokenResult } from "./types";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** HTTP status of an answer the client could not read; the client names it in the message. */
function unreadableStatus(e: ConnectionError): number | null {
  const s = (e as ConnectionError & { status?: number }).status;
  if (typeof s === "number") return s;
  if (e.reason !== "not-json") return null;
  const m = /\(status (\d{3})\)/.exec(e.message);
  return m ? Number(m[1]) : null;
}

function refusal(data: JsonObject): VoiceTokenResult {
  const text = typeof data.error === "string" ? data.error : undefined;
  if (text?.includes("Не беспокоить")) return { success: false, error: "dnd" };
  if (text?.includes("запрещён")) return { success: false, error: "banned", message: text };
  return text === undefined ? { success: false, error: "forbidden" } : { success: false, error: "forbidden", message: text };
}

export async function getVoiceToken(loginToken: string | null, roomName: string, attempts = 3): Promise<VoiceTokenResult> {
  for (let attempt = 1; attempt <= attempts; attempt++) {
    if (attempt > 1) await sleep(1000);
    const last = attempt === attempts;
    let answer: ApiAnswer<JsonObject>;
    try {
      answer = await api("/livekit/token", { body: { room: roomName }, token: loginToken });
    } catch (e) {
      if (e instanceof ConnectionError) {
        // An answer whose body could not be read (not JSON, or cut off) still has its status.
        const status = unreadableStatus(e);
        if (status === 403) return refusal({});
        if (status === 404) return { success: false, error: "not_found" };
        if (status !== null && (status < 200 || status >= 300)) continue; // another status: retried
        if (last) return { success: false, error: "network" };
        continue;
      }
      throw e;
    }
    if (answer.httpOk) return { success: true, data: answer.data };
    if (answer.status === 403) return refusal(answer.data);
    if (answer.status === 404) return { success: false, error: "not_found" };
  }
  return { success: false, error: "failed" };
}
