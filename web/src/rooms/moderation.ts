// The owner's moderation requests and the forced mute that reaches a muted player.
import { api, ConnectionError } from "../api";
import type { ShowToast } from "../types";
import type { ParticipantInfo } from "../voice/types";

export type ModerationAction = "kick" | "mute";

export interface ModerationContext {
  loginToken: string | null;
  roomName: string | null | undefined;
  participants: readonly ParticipantInfo[];
  showToast: ShowToast;
}

export async function moderate(action: ModerationAction, identity: string, ctx: ModerationContext): Promise<void> {
  if (!ctx.loginToken || !ctx.roomName) return;
  const name = ctx.participants.find((p) => p.identity === identity)?.name || identity;
  try {
    const a = await api(`/livekit/${action}`, { body: { identity, room: ctx.roomName }, token: ctx.loginToken });
    if (a.httpOk) ctx.showToast(action === "kick" ? `${name} удалён из комнаты` : `${name} заглушен`, "success");
    else ctx.showToast(a.error ?? "Ошибка", "error");
  } catch (e) {
    if (!(e instanceof ConnectionError)) throw e;
    ctx.showToast("Ошибка соединения", "error");
  }
}

/** The part of the engine handle a forced mute needs. */
export interface MutableHandle {
  isMuted: boolean;
  toggleMute: () => Promise<void> | void;
}

export function handleRoomMuted(
  payload: { by?: unknown } | null | undefined,
  handle: MutableHandle | null | undefined,
  showToast: ShowToast,
): void {
  const by = typeof payload?.by === "string" && payload.by !== "" ? payload.by : "Владелец комнаты";
  showToast(`${by} заглушил ваш микрофон`, "info");
  if (handle && !handle.isMuted) void handle.toggleMute();
}
