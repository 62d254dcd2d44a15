// The post state holder: loads the list and the own game room, publishes, closes and joins posts,
// and applies the live post events. The root holds the post state; this holder decides.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, seg } from "../api";
import { limitText, uniqueStamp } from "../rooms/roomRules";
import type { ShowToast } from "../types";
import type { JoinedRoom, ServiceId, VoiceTokenResult } from "../rooms/types";
import type { Guest, VornInfo } from "../signin/types";
import type { User } from "../types";
import { gameRoomToken, sendPost } from "./createRequests";
import {
  addNewPost,
  createdGameRoomEntry,
  isOwnGameRoom,
  joinedPostRoomEntry,
  joinTarget,
  removePost,
  restoredGameRoomEntry,
  updatePost,
} from "./postRules";
import { OTHER_GAME } from "./tables";
import type { GameRoom, LfgPost } from "./types";

type SetState<T> = (next: T | ((prev: T) => T)) => void;

export interface UseLfgInput {
  token: string | null | undefined;
  user: User | null | undefined;
  guest: Guest | null | undefined;
  vorn: VornInfo | null | undefined;
  showToast: ShowToast;
  setView: (view: "login" | "main") => void;
  MAX_ROOMS: number;
  rooms: JoinedRoom[];
  setRooms: SetState<JoinedRoom[]>;
  activeRoomId: string | null;
  setActiveRoomId: SetState<string | null>;
  getVoiceToken: (roomName: string) => Promise<VoiceTokenResult>;
  lfgPosts: LfgPost[];
  setLfgPosts: SetState<LfgPost[]>;
  game: string;
  customGame: string;
  map: string;
  teamSize: number | null | undefined;
  description?: string | null;
  visibility: string | null | undefined;
  setMap: (v: string) => void;
  setCustomGame: (v: string) => void;
  setShowCreateLFG: (v: boolean) => void;
  setShowLFGRoomWarning: (v: boolean) => void;
  lfgScope: string;
  /** The joined-rooms holder's mark of the sign-in a piece of work starts under. */
  sessionCheck: () => () => boolean;
  /** Read at once after an update, before the next render (the joined-rooms holder's own cells). */
  roomsRef?: { current: JoinedRoom[] };
  activeRoomIdRef?: { current: string | null };
}

/** The sign-in an operation started under; every await is followed by a look at whether it still holds. */
interface SignIn {
  token: string;
  holds: () => boolean;
}

export function useLfg(input: UseLfgInput) {
  const [joiningLfgRooms, setJoiningLfgRooms] = useState<ReadonlySet<string>>(() => new Set());
  const inRef = useRef(input);
  inRef.current = input;
  /** Numbers the loads, so an answer older than one already shown is dropped. */
  const loads = useRef({ sent: 0, shown: 0 });

  const roomsNow = () => inRef.current.roomsRef?.current ?? inRef.current.rooms;
  const activeNow = () => (inRef.current.activeRoomIdRef ? inRef.current.activeRoomIdRef.current : inRef.current.activeRoomId);

  const signIn = (): SignIn | null => {
    const { token, sessionCheck } = inRef.current;
    return token ? { token, holds: sessionCheck() } : null;
  };

  const mark = useCallback((name: string | undefined, on: boolean) => {
    if (!name) return;
    setJoiningLfgRooms((prev) => {
      if (prev.has(name) === on) return prev;
      const next = new Set(prev);
      if (on) next.add(name);
      else next.delete(name);
      return next;
    });
  }, []);

  const loadLFG = useCallback(async () => {
    const s = signIn();
    if (!s || !s.holds()) return;
    const scope = inRef.current.lfgScope || "my_vorn";
    const n = ++loads.current.sent;
    try {
      const [list] = await Promise.all([
        api<{ posts?: unknown }>(`/lfg?scope=${seg(scope)}`, { token: s.token }),
        api("/vorns/online", { token: s.token }),
      ]);
      // A later load already shown, another scope or another sign-in: this answer is out of date.
      if (!s.holds() || (inRef.current.lfgScope || "my_vorn") !== scope || n < loads.current.shown) return;
      loads.current.shown = n;
      const posts = list.data.posts;
      inRef.current.setLfgPosts(Array.isArray(posts) ? (posts as LfgPost[]) : []);
    } catch (e) {
      console.error("[Vorn LFG] Load error:", e);
    }
  }, []);

  const loadMyGameRoom = useCallback(async () => {
    const s = signIn();
    if (!s || !s.holds()) return;
    try {
      const answer = await api<{ room?: GameRoom }>("/gamerooms/my", { token: s.token, read: "ok" });
      if (!s.holds() || !answer.httpOk) return;
      const room = answer.data.room;
      if (!room || typeof room !== "object" || typeof room.livekit_room !== "string") return;
      inRef.current.setRooms((l) => (l.some((r) => r.roomName === room.livekit_room) ? l : [...l, restoredGameRoomEntry(room)]));
    } catch (e) {
      console.error("Error", e);
    }
  }, []);

  const createLFG = useCallback(async (event?: { preventDefault(): void } | null, force = false) => {
    event?.preventDefault();
    const i = inRef.current;
    const s = signIn();
    if (!s || !i.guest) return i.setView("login");
    // A sign-out under way: the leaving player's click does nothing.
    if (!s.holds()) return;
    const game = i.game === OTHER_GAME ? i.customGame.trim() : i.game;
    if (!game) return i.showToast("Введите название игры", "error");
    if (!force && roomsNow().some((r) => isOwnGameRoom(r) && (r.participants?.length ?? 0) >= 2)) {
      return i.setShowLFGRoomWarning(true);
    }

    // The old own game room goes from the list; the service keeps it for whoever is still inside.
    const old = roomsNow().find(isOwnGameRoom);
    if (old) {
      i.setRooms((l) => l.filter((r) => r.id !== old.id));
      if (activeNow() === old.id) i.setActiveRoomId(null);
    }
    i.setShowCreateLFG(false);
    i.setShowLFGRoomWarning(false);

    const teamSize = i.teamSize || 10;
    const visibility = i.visibility || "my_vorn";
    const localId = Date.now();
    const local: LfgPost = {
      id: localId,
      game,
      map: i.map,
      team_size: teamSize,
      current_players: 0,
      nickname: i.guest.nickname,
      guest_id: i.guest.id,
      vorn_name: i.vorn?.name,
      visibility,
      description: null,
    };
    i.setLfgPosts((l) => [local, ...l]);
    const rollback = () => inRef.current.setLfgPosts((l) => l.filter((p) => p.id !== localId));
    const body = { game, map: i.map, team_size: teamSize, description: i.description ?? null, visibility };
    i.setMap("");
    i.setCustomGame("");

    const sent = await sendPost(s.token, body, s.holds);
    if (sent.kind === "stale") return rollback();
    if (sent.kind === "failed") {
      console.error("CreateLFG error:", sent.error);
      rollback();
      return inRef.current.showToast("Ошибка соединения", "error");
    }
    const { answer } = sent;
    if (!answer.httpOk) {
      rollback();
      return inRef.current.showToast(answer.error || "Ошибка создания поста", "error");
    }

    void loadLFG();
    const gameRoom = answer.data.game_room as GameRoom | undefined;
    const toast = inRef.current.showToast;
    if (!gameRoom || typeof gameRoom !== "object" || typeof gameRoom.livekit_room !== "string") {
      return toast("Пост создан!", "success");
    }
    const full = () => roomsNow().filter((r) => r.roomName !== gameRoom.livekit_room).length >= inRef.current.MAX_ROOMS;
    if (full()) return toast("Пост создан! Выйди из одной комнаты чтобы подключиться.", "info");

    const got = await gameRoomToken(s.token, gameRoom.livekit_room, s.holds);
    if (got.kind === "stale") return;
    if (got.kind === "failed") {
      console.error("Voice connection error:", got.error);
      return inRef.current.showToast("Пост создан! Нажми 'Подключиться' в комнате.", "success");
    }
    if (got.kind === "none") return inRef.current.showToast("Пост создан! Подключись к комнате вручную.", "success");
    // Other joins may have filled the list while the token was on its way.
    if (full()) return inRef.current.showToast("Пост создан! Выйди из одной комнаты чтобы подключиться.", "info");
    const listed = roomsNow().find((r) => r.roomName === gameRoom.livekit_room);
    const entry = listed ? { ...listed, token: got.token } : createdGameRoomEntry(gameRoom, game, got.token, uniqueStamp(roomsNow(), "gameroom-", Date.now()));
    inRef.current.setRooms((l) => (listed ? l.map((r) => (r.id === listed.id ? entry : r)) : [...l, entry]));
    inRef.current.setActiveRoomId(entry.id);
    inRef.current.showToast("Пост создан! Ты в игровой комнате — жди тиммейтов.", "success");
  }, [loadLFG]);

  const confirmCreateLFG = useCallback(() => createLFG(null, true), [createLFG]);

  const cancelLFG = useCallback(async (postId: ServiceId) => {
    const s = signIn();
    if (!s) return;
    inRef.current.setLfgPosts((l) => l.filter((p) => p.id !== postId));
    inRef.current.showToast("Поиск закрыт", "success");
    let refused = false;
    try {
      const answer = await api(`/lfg/${seg(postId)}`, { method: "DELETE", token: s.token, read: "none" });
      refused = !answer.httpOk;
    } catch {
      refused = true;
    }
    // The service still has the post: the reload brings it back.
    if (refused && s.holds()) void loadLFG();
  }, [loadLFG]);

  const joinLFG = useCallback(
    async (postId: ServiceId, authorId: ServiceId, nickname: string, game: string, postRoom?: string) => {
      const i = inRef.current;
      const s = signIn();
      if (!s) return i.setView("login");
      if (!s.holds()) return;
      if (roomsNow().length >= i.MAX_ROOMS) return i.showToast(limitText(i.MAX_ROOMS), "error");
      mark(postRoom, true);
      const done = (message: string, type: "success" | "error" | "info") => {
        mark(postRoom, false);
        inRef.current.showToast(message, type);
      };

      let answer;
      try {
        answer = await api<{ roomName?: unknown; gameRoomId?: unknown }>(`/lfg/${seg(postId)}/join`, { method: "POST", token: s.token });
      } catch {
        if (!s.holds()) return mark(postRoom, false);
        return done("Ошибка соединения", "error");
      }
      if (!s.holds()) return mark(postRoom, false);
      if (!answer.httpOk) return done(answer.error || "Ошибка", "error");

      const target = joinTarget(answer.data.roomName, postRoom, authorId);
      const listedNow = () => roomsNow().find((r) => r.roomName === target);
      const listed = listedNow();
      if (listed) {
        inRef.current.setActiveRoomId(listed.id);
        return done("Вы уже в этой комнате", "info");
      }

      const r = await inRef.current.getVoiceToken(target);
      if (!s.holds()) return mark(postRoom, false);
      if (!r.success) {
        if (r.error === "not_found") return done("Комната не найдена или закрыта", "error");
        return done(r.message || "Не удалось подключиться", "error");
      }
      // Another join of the same room, or of others up to the limit, may have landed meanwhile.
      const joined = listedNow();
      if (joined) {
        inRef.current.setActiveRoomId(joined.id);
        return done("Вы уже в этой комнате", "info");
      }
      if (roomsNow().length >= inRef.current.MAX_ROOMS) return done(limitText(inRef.current.MAX_ROOMS), "error");
      // An answer without a token could never connect: it is a failure, not a joined room.
      const token = typeof r.data.token === "string" && r.data.token ? r.data.token : null;
      if (token === null) return done("Не удалось подключиться", "error");
      const entry = joinedPostRoomEntry(target, token, { nickname, game }, answer.data.gameRoomId, uniqueStamp(roomsNow(), "vorn-lfg-", Date.now()));
      inRef.current.setRooms((l) => [...l, entry]);
      inRef.current.setActiveRoomId(entry.id);
      done(`Подключился к ${game || nickname}`, "success");
    },
    [mark],
  );

  // ---- live post events; each reads the scope and vorn of the moment ----
  const onNewPost = useCallback((post: unknown) => {
    const { lfgScope, vorn } = inRef.current;
    inRef.current.setLfgPosts((l) => addNewPost(l, post, lfgScope, vorn?.id));
  }, []);
  const onUpdatePost = useCallback((e: unknown) => inRef.current.setLfgPosts((l) => updatePost(l, e)), []);
  const onClosedPost = useCallback((e: unknown) => inRef.current.setLfgPosts((l) => removePost(l, e)), []);
  const onReconnect = useCallback(() => {
    console.log("[App] Socket reconnected — refreshing LFG, game rooms...");
    void loadLFG();
    if (inRef.current.token) void loadMyGameRoom();
  }, [loadLFG, loadMyGameRoom]);

  // ---- reloads ----
  const userId = input.user?.id;
  useEffect(() => {
    void loadLFG();
  }, [userId, input.token, input.lfgScope, loadLFG]);
  useEffect(() => {
    if (input.token) void loadMyGameRoom();
  }, [input.token, loadMyGameRoom]);

  return {
    joiningLfgRooms,
    loadLFG,
    loadMyGameRoom,
    createLFG,
    confirmCreateLFG,
    cancelLFG,
    joinLFG,
    onNewPost,
    onUpdatePost,
    onClosedPost,
    onReconnect,
  };
}

export type LfgState = ReturnType<typeof useLfg>;
