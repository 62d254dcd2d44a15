// Inactivity countdown of the active game or private room: polls the service, ticks locally,
// warns once per flag cycle and drops the room when the service has closed it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { api } from "../api";
import type { ShowToast } from "../types";
import type { ChatMessage, JoinedRoom, RoomStatus } from "./types";

export const POLL_MS = 5000;
export const TICK_MS = 1000;
export const WARNING_MS = 300_000;
/** A status request that has not answered by then counts as failed, before the next poll is due. */
export const STATUS_LIMIT_MS = 4000;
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
  /** Sends one status request; `signal` ends it, body included, once the limit has passed. */
  fetchStatus?: (path: string, signal: AbortSignal) => Promise<{ ok: boolean; data: RoomStatus }>;
  /** False once the run's room is no longer the active room (read at once, before any render). */
  isActive?: () => boolean;
  /** Status paths with a request on its way, shared by the runs of one holder: one per room. */
  inFlight?: Set<string>;
}

async function defaultFetchStatus(path: string, signal: AbortSignal) {
  const a = await api<RoomStatus>(path, { read: "ok", signal });
  return { ok: a.httpOk, data: a.data };
}

/**
 * The answer, or a failure once `ms` have passed without one. One signal, fired at the limit,
 * ends the request itself (body included), so no request outlives its poll.
 */
function withLimit<T>(send: (signal: AbortSignal) => Promise<T>, ms: number): Promise<T> {
  const ctl = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      ctl.abort();
      reject(new Error(`no status answer within ${ms} ms`));
    }, ms);
  });
  return Promise.race([send(ctl.signal), late]).finally(() => clearTimeout(timer));
}

/** One run of the timer; gives the function that ends it. */
export function startTimerRun(o: TimerRunInput): () => void {
  const fetchStatus = o.fetchStatus ?? defaultFetchStatus;
  const inFlight = o.inFlight ?? new Set<string>();
  let ended = false;
  let dropped = false;
  let firstPoll = true;
  // The active room can change before this run is ended (the end follows the next render).
  const over = () => ended || (o.isActive ? !o.isActive() : false);

  const poll = async () => {
    const skip = o.route.isPrivate && firstPoll;
    firstPoll = false;
    // A request still on its way for this room: the next one waits for its turn.
    if (skip || dropped || over() || inFlight.has(o.route.path)) return;
    inFlight.add(o.route.path);
    let answer: { ok: boolean; data: RoomStatus };
    try {
      answer = await withLimit((signal) => fetchStatus(o.route.path, signal), STATUS_LIMIT_MS);
    } catch (e) {
      if (!over()) console.error("[RoomTimer] Status check error:", e);
      return;
    } finally {
      inFlight.delete(o.route.path);
    }
    if (over() || dropped) return;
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
  setActiveRoomId: Setter<string | null>;
  /** The active room id as the rooms holder has it at once, before the next render. */
  activeRoomIdRef?: { current: string | null };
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
  const inFlight = useRef(new Set<string>()).current;

  // Another room's countdown is not this one's: hidden before the switch is drawn, until the new
  // room's own answer.
  const timerRoom = useRef(input.activeRoomId);
  useLayoutEffect(() => {
    if (timerRoom.current === input.activeRoomId) return;
    timerRoom.current = input.activeRoomId;
    setGameRoomTimer(null);
  }, [input.activeRoomId]);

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
        latest.current.setActiveRoomId((id) => (id === roomId ? null : id));
      },
      showToast: (m, t) => latest.current.showToast(m, t),
      isActive: () => {
        const { activeRoomIdRef, activeRoomId } = latest.current;
        return (activeRoomIdRef ? activeRoomIdRef.current : activeRoomId) === roomId;
      },
      inFlight,
    });
  }, [r?.isGameRoom, r?.gameRoomId, r?.isPrivateRoom, r?.roomName, input.activeRoomId, inactivityWarningShown]);

  return { gameRoomTimer, setGameRoomTimer, inactivityWarningShown, setInactivityWarningShown };
}

/** 245,000 ms reads "4:05". */
export function formatCountdown(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(ms / 60000)}:${String(total % 60).padStart(2, "0")}`;
}
