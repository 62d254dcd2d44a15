// Inactivity countdown of the active game or private room: polls the service, ticks locally,
// warns once per flag cycle and drops the room when the service has closed it.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import type { ShowToast } from "../app/types";
import type { ChatMessage, JoinedRoom, RoomStatus } from "./types";

export const POLL_MS = 5000;
export const TICK_MS = 1000;
export const WARNING_MS = 300_000;
export const WARNING_TEXT = "⚠️ Комната закроется через 5 минут из-за неактивности";

export type RoomRoute = { path: string; isPrivate: boolean } | null;

export function statusRoute(room: JoinedRoom | undefined | null): RoomRoute {
  if (!room) return null;
  const enc = encodeURIComponent;
  if (room.isGameRoom && room.gameRoomId !== undefined && room.gameRoomId !== null && room.gameRoomId !== "") {
    return { path: `/gamerooms/${enc(String(room.gameRoomId))}/status`, isPrivate: false };
  }
  if (room.isGameRoom && (room.roomName.startsWith("game-") || room.roomName.startsWith("vorn-"))) {
    return { path: `/gamerooms/by-room/${enc(room.roomName)}/status`, isPrivate: false };
  }
  if (room.isPrivateRoom && (room.roomName.startsWith("custom-") || room.roomName.startsWith("vorn-custom-"))) {
    return { path: `/private-room/status/${enc(room.roomName)}`, isPrivate: true };
  }
  return null;
}

type Setter<T> = (next: T | ((prev: T) => T)) => void;

export interface TimerRunInput {
  route: NonNullable<RoomRoute>;
  warningShown: boolean;
  setTimer: Setter<number | null>;
  setWarningShown: (v: boolean) => void;
  appendWarning: (msg: ChatMessage) => void;
  dropRoom: () => void;
  showToast: ShowToast;
  fetchStatus?: (path: string) => Promise<{ ok: boolean; data: RoomStatus }>;
}

async function defaultFetchStatus(path: string) {
  const a = await api<RoomStatus>(path, { read: "ok" });
  return { ok: a.httpOk, data: a.data };
}

/** One run of the timer; gives the function that ends it. */
export function startTimerRun(o: TimerRunInput): () => void {
  const fetchStatus = o.fetchStatus ?? defaultFetchStatus;
  let ended = false;
  let dropped = false;
  let firstPoll = true;

  const poll = async () => {
    const skip = o.route.isPrivate && firstPoll;
    firstPoll = false;
    if (skip || dropped || ended) return;
    let answer: { ok: boolean; data: RoomStatus };
    try {
      answer = await fetchStatus(o.route.path);
    } catch (e) {
      if (!ended) console.error("[RoomTimer] Status check error:", e);
      return;
    }
    if (ended || dropped) return;
    if (!answer.ok) return o.setTimer(null);
    const s = answer.data ?? {};
    const drop = (text: string) => {
      dropped = true;
      o.showToast(text, "error");
      o.dropRoom();
      o.setTimer(null);
    };
    if (o.route.isPrivate && s.exists === false) return drop("Комната удалена");
    if (typeof s.participant_count === "number" && s.participant_count >= 2) {
      o.setTimer(null);
      o.setWarningShown(false);
      return;
    }
    const left = s.time_remaining_ms;
    if (typeof left === "number") {
      o.setTimer(left);
      if (left <= WARNING_MS && !o.warningShown) {
        o.setWarningShown(true);
        const now = Date.now();
        o.appendWarning({ id: `warning-${now}`, text: WARNING_TEXT, sender: "Система", timestamp: now, isSystem: true, isWarning: true });
      }
      if (left <= 0 || s.status === "closed") drop("Комната закрыта из-за неактивности");
      return;
    }
    o.setTimer(null);
  };

  void poll();
  const pollTimer = setInterval(() => void poll(), POLL_MS);
  const tickTimer = setInterval(() => o.setTimer((t) => (typeof t === "number" && t > 0 ? Math.max(0, t - TICK_MS) : t)), TICK_MS);
  return () => {
    ended = true;
    clearInterval(pollTimer);
    clearInterval(tickTimer);
  };
}

export interface UseRoomTimerInput {
  activeRoom: JoinedRoom | undefined;
  activeRoomId: string | null;
  setRooms: Setter<JoinedRoom[]>;
  setActiveRoomId: (id: string | null) => void;
  appendChat: (roomId: string, msg: ChatMessage) => void;
  showToast: ShowToast;
  /** The root may hold the countdown and the warning flag itself. */
  state?: {
    gameRoomTimer: number | null;
    setGameRoomTimer: Setter<number | null>;
    inactivityWarningShown: boolean;
    setInactivityWarningShown: (v: boolean) => void;
  };
}

export function useRoomTimer(input: UseRoomTimerInput) {
  const [ownTimer, setOwnTimer] = useState<number | null>(null);
  const [ownWarning, setOwnWarning] = useState(false);
  const gameRoomTimer = input.state ? input.state.gameRoomTimer : ownTimer;
  const setGameRoomTimer = input.state?.setGameRoomTimer ?? setOwnTimer;
  const inactivityWarningShown = input.state ? input.state.inactivityWarningShown : ownWarning;
  const setInactivityWarningShown = input.state?.setInactivityWarningShown ?? setOwnWarning;
  const latest = useRef(input);
  latest.current = input;
  const r = input.activeRoom;

  useEffect(() => {
    const room = latest.current.activeRoom;
    const roomId = latest.current.activeRoomId;
    const route = statusRoute(room);
    if (!route || !roomId) {
      setGameRoomTimer(null);
      setInactivityWarningShown(false);
      return;
    }
    return startTimerRun({
      route,
      warningShown: inactivityWarningShown,
      setTimer: setGameRoomTimer,
      setWarningShown: setInactivityWarningShown,
      appendWarning: (msg) => latest.current.appendChat(roomId, msg),
      dropRoom: () => {
        latest.current.setRooms((l) => l.filter((x) => x.id !== roomId));
        latest.current.setActiveRoomId(null);
      },
      showToast: (m, t) => latest.current.showToast(m, t),
    });
  }, [r?.isGameRoom, r?.gameRoomId, r?.isPrivateRoom, r?.roomName, input.activeRoomId, inactivityWarningShown]);

  return { gameRoomTimer, setGameRoomTimer, inactivityWarningShown, setInactivityWarningShown };
}

/** 245,000 ms reads "4:05". */
export function formatCountdown(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(ms / 60000)}:${String(total % 60).padStart(2, "0")}`;
}
