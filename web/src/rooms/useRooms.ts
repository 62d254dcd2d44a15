// The joined-rooms holder: at most MAX_ROOMS rooms, one active, tokens per room.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../api";
import { moderate } from "./moderation";
import {
  checkJoin,
  isOwnKeptRoom,
  limitText,
  makeRoomCode,
  memberRoomEntry,
  memberRoomName,
  ownRoomEntry,
  ownRoomName,
  privateRoomEntry,
  privateRoomName,
  successor,
  uniqueStamp,
} from "./roomRules";
import { getVoiceToken as requestVoiceToken } from "./voiceToken";
import type { ShowToast } from "../types";
import type { Guest } from "../signin/types";
import type { ParticipantInfo } from "../voice/types";
import type { JoinedRoom, RoomChats, ServiceId, VoiceTokenResult } from "./types";

type SetState<T> = (next: T | ((prev: T) => T)) => void;

/** The fields of a post this holder reads when it closes a game room. */
export interface PostLike {
  id: ServiceId;
  guest_id?: ServiceId;
  room_name?: string;
}

export interface UseRoomsInput {
  token: string | null | undefined;
  guest: Pick<Guest, "id"> | null | undefined;
  showToast: ShowToast;
  setView: (view: "login" | "main") => void;
  MAX_ROOMS: number;
  /** The post list; entries are read as `PostLike`. */
  lfgPosts?: readonly unknown[];
  setLfgPosts?: (next: (prev: any[]) => any[]) => void;
}

/** A state cell whose latest value is readable at once, also between a set and the next render. */
function useEagerState<T>(initial: T): [T, SetState<T>, { current: T }] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(initial);
  const set = useCallback<SetState<T>>((next) => {
    const v = typeof next === "function" ? (next as (p: T) => T)(ref.current) : next;
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref];
}

export function useRooms(input: UseRoomsInput) {
  const [rooms, setRooms, roomsRef] = useEagerState<JoinedRoom[]>([]);
  const [activeRoomId, setActiveId, activeRef] = useEagerState<string | null>(null);
  const [participants, setParticipants, participantsRef] = useEagerState<ParticipantInfo[]>([]);
  const [roomChats, setRoomChats] = useEagerState<RoomChats>({});

  const inRef = useRef(input);
  inRef.current = input;

  /** Bumped by `reset`: work begun before a sign-out never acts after it. */
  const generation = useRef(0);
  /** Rows whose token request is on the way, per generation. */
  const pendingRows = useRef(new Set<string>());
  /**
   * The login token of a sign-out under way: the sign-out begins at the click, but the token stays
   * until its request has ended, and nothing may be joined under it meanwhile.
   */
  const leavingToken = useRef<string | null>(null);
  /** From the sign-out click until its sign-in has ended. */
  const signingOut = useCallback(() => leavingToken.current !== null && inRef.current.token === leavingToken.current, []);

  /**
   * Marks the sign-in a piece of work starts under; the returned check is false once the player
   * signed out (from the click on) or another one signed in, so a late answer is dropped instead
   * of reaching them.
   */
  const sessionCheck = useCallback(() => {
    const gen = generation.current;
    const { token, guest } = inRef.current;
    return () =>
      !signingOut() && generation.current === gen && inRef.current.token === token && inRef.current.guest?.id === guest?.id;
  }, []);

  /** Makes a room active; the participants shown and acted on become that room's at once. */
  const setActiveRoomId = useCallback<SetState<string | null>>(
    (next) => {
      const id = typeof next === "function" ? next(activeRef.current) : next;
      if (id === activeRef.current) return;
      setActiveId(id);
      setParticipants(roomsRef.current.find((r) => r.id === id)?.participants ?? []);
    },
    [activeRef, roomsRef, setActiveId, setParticipants],
  );

  const clear = useCallback(() => {
    generation.current++;
    pendingRows.current = new Set();
    setRooms([]);
    setActiveId(null);
    setParticipants([]);
    setRoomChats({});
  }, [setActiveId, setParticipants, setRoomChats, setRooms]);

  /** Drops everything of the signed-in player: the list, the active room, the chats, pending work. */
  const reset = useCallback(() => {
    leavingToken.current = inRef.current.token ?? null;
    clear();
  }, [clear]);

  // When a sign-in ends (token gone or replaced), nothing of it stays listed for the next player,
  // and its sign-out is over: the service may hand the same token out again to a later sign-in.
  const lastToken = useRef(input.token);
  useEffect(() => {
    const before = lastToken.current;
    lastToken.current = input.token;
    if (before === input.token) return;
    leavingToken.current = null;
    if (before) clear();
  }, [input.token, clear]);

  const getVoiceToken = useCallback(
    (roomName: string, attempts = 3): Promise<VoiceTokenResult> =>
      requestVoiceToken(inRef.current.token ?? null, roomName, attempts),
    [],
  );

  /** Takes a room out of the active slot by the successor rule, using the list as it was before. */
  const passActive = useCallback(
    (before: readonly JoinedRoom[], goneId: string) => {
      if (activeRef.current !== goneId) return;
      const next = successor(before, goneId);
      setActiveId(next.activeRoomId);
      setParticipants(next.participants);
    },
    [activeRef, setActiveId, setParticipants],
  );

  const dropChat = useCallback(
    (roomId: string) =>
      setRoomChats((m) => {
        if (!(roomId in m)) return m;
        const { [roomId]: _gone, ...rest } = m;
        return rest;
      }),
    [setRoomChats],
  );

  /** Duplicate and limit rules of a join; true when the join may go on. */
  const admit = useCallback(
    (roomName: string | null, listedText: string): boolean => {
      const check = checkJoin(roomsRef.current, roomName, inRef.current.MAX_ROOMS);
      if (check.kind === "listed") {
        setActiveRoomId(check.room.id);
        inRef.current.showToast(listedText, "info");
        return false;
      }
      if (check.kind === "limit") {
        inRef.current.showToast(limitText(inRef.current.MAX_ROOMS), "error");
        return false;
      }
      return true;
    },
    [roomsRef, setActiveRoomId],
  );

  /** An answer without a usable token is a failure: the room could never connect with it. */
  const tokenOf = (r: VoiceTokenResult): string | null =>
    r.success && typeof r.data.token === "string" && r.data.token !== "" ? r.data.token : null;

  /** A local id of the form prefix + ms that no listed room has (two joins may land in one ms). */
  const freeStamp = (prefix: string) => uniqueStamp(roomsRef.current, prefix, Date.now());

  const joinMyRoom = useCallback(async () => {
    const { token, guest, showToast, setView } = inRef.current;
    if (signingOut()) return;
    if (!token || !guest) return setView("login");
    const name = ownRoomName(guest.id);
    if (!admit(name, "Вы уже в своей комнате")) return;
    showToast("Подключение...", "info");
    const current = sessionCheck();
    const r = await getVoiceToken(name);
    if (!current()) return;
    const t = tokenOf(r);
    if (t === null) return inRef.current.showToast("Ошибка соединения", "error");
    // Another join may have listed the room, or filled the list, while the token was on its way.
    if (!admit(name, "Вы уже в своей комнате")) return;
    const entry = ownRoomEntry(guest.id, t, freeStamp("room-"));
    setRooms((l) => [...l, entry]);
    setActiveRoomId(entry.id);
    inRef.current.showToast("Подключился к своей комнате", "success");
  }, [admit, getVoiceToken, sessionCheck, setActiveRoomId, setRooms]);

  const createCustomRoom = useCallback(async () => {
    const { token, guest, showToast, setView } = inRef.current;
    if (signingOut()) return;
    if (!token || !guest) return setView("login");
    if (!admit(null, "")) return;
    const code = makeRoomCode();
    showToast("Создание комнаты...", "info");
    const current = sessionCheck();
    const r = await getVoiceToken(privateRoomName(code));
    if (!current()) return;
    const t = tokenOf(r);
    if (t === null) return inRef.current.showToast("Ошибка создания комнаты", "error");
    if (!admit(null, "")) return;
    const entry = privateRoomEntry(code, t, true, freeStamp("room-"));
    setRooms((l) => [...l, entry]);
    inRef.current.showToast(`Комната создана! Код: ${code.toUpperCase()}`, "success");
  }, [admit, getVoiceToken, sessionCheck, setRooms]);

  const joinByCode = useCallback(
    async (text: string) => {
      const { token, guest, showToast, setView } = inRef.current;
      if (signingOut()) return;
      if (!token || !guest) return setView("login");
      const code = String(text ?? "").toLowerCase().trim();
      if (code.length !== 6) return showToast("Код должен быть 6 символов", "error");
      const name = privateRoomName(code);
      if (!admit(name, "Вы уже в этой комнате")) return;
      showToast("Подключение...", "info");
      const current = sessionCheck();
      const r = await getVoiceToken(name);
      if (!current()) return;
      const t = tokenOf(r);
      if (t === null) return inRef.current.showToast("Не удалось подключиться", "error");
      if (!admit(name, "Вы уже в этой комнате")) return;
      const entry = privateRoomEntry(code, t, false, freeStamp("room-"));
      setRooms((l) => [...l, entry]);
      setActiveRoomId(entry.id);
      inRef.current.showToast(`Подключился к комнате ${code.toUpperCase()}`, "success");
    },
    [admit, getVoiceToken, sessionCheck, setActiveRoomId, setRooms],
  );

  const joinVornMemberRoom = useCallback(
    async (memberId: ServiceId, memberName: string) => {
      const { token, showToast, setView } = inRef.current;
      if (signingOut()) return;
      if (!token) return setView("login");
      const name = memberRoomName(memberId);
      if (!admit(name, `Вы уже в комнате ${memberName}`)) return;
      showToast(`Подключение к ${memberName}...`, "info");
      const current = sessionCheck();
      const r = await getVoiceToken(name);
      if (!current()) return;
      const t = tokenOf(r);
      if (t === null) {
        const message = !r.success ? r.message : undefined;
        return inRef.current.showToast(message || "Не удалось подключиться", "error");
      }
      if (!admit(name, `Вы уже в комнате ${memberName}`)) return;
      const entry = memberRoomEntry(memberId, memberName, t, freeStamp("vorn-room-"));
      setRooms((l) => [...l, entry]);
      setActiveRoomId(entry.id);
      inRef.current.showToast(`Подключился к комнате ${memberName}`, "success");
    },
    [admit, getVoiceToken, sessionCheck, setActiveRoomId, setRooms],
  );

  /**
   * A click on a listed room: a room without a token gets one first (one request per row at a
   * time), then the room becomes active unless it left the list or the player signed out meanwhile.
   */
  const openRoom = useCallback(
    async (roomId: string) => {
      const room = roomsRef.current.find((r) => r.id === roomId);
      if (!room || signingOut()) return;
      if (room.token) return setActiveRoomId(roomId);
      const pending = pendingRows.current;
      if (pending.has(roomId)) return;
      pending.add(roomId);
      const current = sessionCheck();
      let r: VoiceTokenResult;
      try {
        r = await getVoiceToken(room.roomName);
      } finally {
        pending.delete(roomId);
      }
      if (!current() || !roomsRef.current.some((x) => x.id === roomId)) return;
      const t = tokenOf(r);
      if (t === null) return inRef.current.showToast("Не удалось подключиться к комнате", "error");
      setRooms((l) => l.map((x) => (x.id === roomId && !x.token ? { ...x, token: t } : x)));
      setActiveRoomId(roomId);
    },
    [getVoiceToken, roomsRef, sessionCheck, setActiveRoomId, setRooms],
  );

  const leaveVoiceRoom = useCallback(
    (roomId: string | null = activeRef.current) => {
      if (!roomId) return;
      const before = roomsRef.current;
      const room = before.find((r) => r.id === roomId);
      if (!room) return;
      const { guest, token, showToast } = inRef.current;
      if (guest && room.roomName === ownRoomName(guest.id)) {
        // A refusal is a failure too; either is only logged.
        api("/livekit/clear-bans", { body: { room: room.roomName }, token }).then(
          (a) => {
            if (!a.ok) console.error("[Vorn] clear-bans failed:", a.error ?? `status ${a.status}`);
          },
          (e) => console.error("[Vorn] clear-bans failed:", e),
        );
      }
      if (isOwnKeptRoom(room)) {
        setRooms((l) => l.map((r) => (r.id === roomId ? { ...r, token: null } : r)));
        passActive(before, roomId);
        showToast("Отключено от комнаты. Нажмите чтобы переподключиться.", "info");
      } else {
        setRooms((l) => l.filter((r) => r.id !== roomId));
        dropChat(roomId);
        passActive(before, roomId);
        showToast("Вы вышли из комнаты", "info");
      }
    },
    [activeRef, dropChat, passActive, roomsRef, setRooms],
  );

  const moderationContext = () => {
    const active = roomsRef.current.find((r) => r.id === activeRef.current);
    return {
      loginToken: inRef.current.token ?? null,
      roomName: active?.roomName,
      participants: participantsRef.current,
      showToast: inRef.current.showToast,
    };
  };
  const kickUser = useCallback((identity: string) => moderate("kick", identity, moderationContext()), []);
  const muteParticipant = useCallback((identity: string) => moderate("mute", identity, moderationContext()), []);

  const closeGameRoom = useCallback(
    async (room: JoinedRoom) => {
      const { token, guest } = inRef.current;
      if (!token || !room.isGameRoom || !room.isOwner) return;
      const current = sessionCheck();
      if (room.gameRoomId !== undefined && room.gameRoomId !== null) {
        try {
          await api(`/gamerooms/${encodeURIComponent(String(room.gameRoomId))}`, { method: "DELETE", token, read: "none" });
        } catch {
          if (current()) inRef.current.showToast("Ошибка закрытия комнаты", "error");
          return;
        }
        if (!current()) return;
      }
      const posts = (inRef.current.lfgPosts ?? []) as PostLike[];
      const post = guest ? posts.find((p) => p.guest_id === guest.id && p.room_name === room.roomName) : undefined;
      if (post) {
        try {
          await api(`/lfg/${encodeURIComponent(String(post.id))}`, { method: "DELETE", token, read: "none" });
        } catch (e) {
          console.error("[Vorn LFG] Post delete failed:", e);
        }
        if (!current()) return;
        inRef.current.setLfgPosts?.((l: PostLike[]) => l.filter((p) => p !== post && p.id !== post.id));
      }
      setRooms((l) => l.filter((r) => r.id !== room.id));
      if (activeRef.current === room.id) {
        setActiveRoomId(null);
        setParticipants([]);
      }
      inRef.current.showToast("Комната закрыта", "success");
    },
    [activeRef, sessionCheck, setActiveRoomId, setParticipants, setRooms],
  );

  const closePrivateRoom = useCallback(
    async (room: JoinedRoom) => {
      const { token } = inRef.current;
      if (!token || !room.isPrivateRoom || !room.isOwner) return;
      const current = sessionCheck();
      const occupants = activeRef.current === room.id ? participantsRef.current : room.participants ?? [];
      for (const p of occupants) {
        if (!current()) return;
        if (p.isLocal) continue;
        // A placeholder participant has no identity: its request carries the room alone.
        const body = p.identity !== undefined ? { identity: p.identity, room: room.roomName } : { room: room.roomName };
        try {
          await api("/livekit/kick", { body, token, read: "none" });
        } catch {
          /* each kick's failure is ignored */
        }
      }
      if (!current()) return;
      const before = roomsRef.current;
      setRooms((l) => l.filter((r) => r.id !== room.id));
      dropChat(room.id);
      passActive(before, room.id);
      inRef.current.showToast("Комната закрыта", "success");
    },
    [activeRef, dropChat, participantsRef, passActive, roomsRef, sessionCheck, setRooms],
  );

  const handleKicked = useCallback(
    (roomId: string | null = activeRef.current) => {
      if (!roomId) return;
      const before = roomsRef.current;
      setRooms((l) => l.filter((r) => r.id !== roomId));
      passActive(before, roomId);
      inRef.current.showToast("Вас удалили из комнаты", "error");
    },
    [activeRef, passActive, roomsRef, setRooms],
  );

  const updateRoomParticipants = useCallback(
    (roomId: string, list: ParticipantInfo[]) => {
      setRooms((l) => l.map((r) => (r.id === roomId ? { ...r, participants: list } : r)));
      if (activeRef.current === roomId) setParticipants(list);
    },
    [activeRef, setParticipants, setRooms],
  );

  const activeRoom = useMemo(() => rooms.find((r) => r.id === activeRoomId), [rooms, activeRoomId]);
  const chatMessages = useMemo(() => (activeRoomId ? roomChats[activeRoomId] ?? [] : []), [roomChats, activeRoomId]);

  return {
    rooms,
    activeRoomId,
    participants,
    roomChats,
    activeRoom,
    voiceRoom: activeRoom?.roomName ?? null,
    voiceToken: activeRoom?.token ?? null,
    chatMessages,
    setRooms,
    setActiveRoomId,
    setParticipants,
    setRoomChats,
    roomsRef,
    activeRoomIdRef: activeRef,
    getVoiceToken,
    sessionCheck,
    signingOut,
    reset,
    joinMyRoom,
    createCustomRoom,
    joinByCode,
    joinVornMemberRoom,
    openRoom,
    leaveVoiceRoom,
    kickUser,
    muteParticipant,
    closeGameRoom,
    closePrivateRoom,
    handleKicked,
    updateRoomParticipants,
  };
}

export type RoomsState = ReturnType<typeof useRooms>;
