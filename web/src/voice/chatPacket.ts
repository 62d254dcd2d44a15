// The room chat on the media server's data channel, and the id every chat message carries.

export interface ChatDataMessage {
  type: "chat";
  id: string;
  text: string;
  timestamp: number;
}

export interface ReceivedChat {
  id: string;
  text: string;
  sender: string;
  timestamp: number;
}

export function randomBase36(n: number, random: () => number = Math.random): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

export const messageId = (now: number, random: () => number = Math.random) => `${now}-${randomBase36(9, random)}`;

export function encodeChat(text: string, now = Date.now()): Uint8Array<ArrayBuffer> {
  const msg: ChatDataMessage = { type: "chat", id: messageId(now), text: text.trim(), timestamp: now };
  return new TextEncoder().encode(JSON.stringify(msg)) as Uint8Array<ArrayBuffer>;
}

/**
 * A received packet as a chat record, or null for other packet types. Throws on bytes that are not
 * UTF-8 JSON, so the caller can log and drop them.
 */
export function decodeChat(
  payload: Uint8Array,
  from: { name?: string; identity?: string } | undefined,
  now = Date.now(),
): ReceivedChat | null {
  const data = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(payload)) as Record<string, unknown> | null;
  if (!data || typeof data !== "object" || data.type !== "chat") return null;
  return {
    id: typeof data.id === "string" && data.id !== "" ? data.id : String(now),
    text: typeof data.text === "string" ? data.text : String(data.text ?? ""),
    sender: from?.name || from?.identity || "Unknown",
    timestamp: typeof data.timestamp === "number" ? data.timestamp : now,
  };
}
