import { act, renderHook } from "@testing-library/react";
import { useCallback, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getVoiceToken } from "../rooms/voiceToken";
import type { JoinedRoom } from "../rooms/types";
import { advance, FAKE_TIMERS, fakeFetch, settle, type Route } from "../signin/testkit";
import { useLfg } from "./useLfg";
import type { LfgPost } from "./types";
import { room } from "../rooms/testkit";

const GUEST = { id: 7, nickname: "Ann" };
const VORN = { id: 1, name: "Demo Vorn" };

const ownGameRoom = (participants: number) =>
  room("g-old", { roomName: "vorn-game-1", isOwner: true, isGameRoom: true, gameRoomId: 1, participants: Array.from({ length: participants }, () => ({})) });
const post = (id: number | string, extra: Partial<LfgPost> = {}): LfgPost => ({
  id,
  game: "Rust",
  map: "",
  team_size: 4,
  nickname: "Bob",
  guest_id: 9,
  vorn_id: 1,
  room_name: `vorn-game-${id}`,
  ...extra,
});

/** Answers a request later, when the test says so. */
function deferred() {
  let resolve!: (r: Awaited<ReturnType<Route>>) => void;
  const promise = new Promise<Awaited<ReturnType<Route>>>((r) => (resolve = r));
  return { route: (() => promise) as Route, resolve };
}

/** State readable at once after a set, as the joined-rooms holder gives it. */
function useEagerState<T>(initial: T): [T, (next: T | ((p: T) => T)) => void, { current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T | ((p: T) => T)) => {
    ref.current = typeof next === "function" ? (next as (p: T) => T)(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, set, ref];
}

interface Setup {
  rooms?: JoinedRoom[];
  active?: string | null;
  posts?: LfgPost[];
  game?: string;
  customGame?: string;
  map?: string;
  teamSize?: number | null;
  visibility?: string;
  scope?: string;
  token?: string | null;
}

let toasts: [string, string | undefined][];
let views: string[];

function setup(routes: Record<string, Route>, o: Setup = {}) {
  const net = fakeFetch({
    "GET /lfg": () => ({ body: { posts: o.posts ?? [] } }),
    "GET /vorns/online": () => ({ body: { count: 1 } }),
    "GET /gamerooms/my": () => ({ body: {} }),
    ...routes,
  });
  const hook = renderHook(
    ({ token, scope }: { token: string | null; scope: string }) => {
      const tokenRef = useRef(token);
      tokenRef.current = token;
      const [rooms, setRooms, roomsRef] = useEagerState<JoinedRoom[]>(o.rooms ?? []);
      const [activeRoomId, setActiveRoomId, activeRoomIdRef] = useEagerState<string | null>(o.active ?? null);
      const [lfgPosts, setLfgPosts] = useState<LfgPost[]>(o.posts ?? []);
      const [map, setMap] = useState(o.map ?? "");
      const [customGame, setCustomGame] = useState(o.customGame ?? "");
      const [showCreateLFG, setShowCreateLFG] = useState(true);
      const [showLFGRoomWarning, setShowLFGRoomWarning] = useState(false);
      const lfg = useLfg({
        token,
        user: token ? { id: GUEST.id, username: GUEST.nickname, isVornGuest: true, vornName: VORN.name } : null,
        guest: token ? GUEST : null,
        vorn: token ? VORN : null,
        showToast: (m, t) => toasts.push([m, t]),
        setView: (v) => views.push(v),
        MAX_ROOMS: 5,
        rooms,
        setRooms,
        activeRoomId,
        setActiveRoomId,
        getVoiceToken: (name) => getVoiceToken(token, name),
        lfgPosts,
        setLfgPosts,
        game: o.game ?? "Tarkov",
        customGame,
        map,
        teamSize: o.teamSize === undefined ? 3 : o.teamSize,
        description: null,
        visibility: o.visibility ?? "all_vorns",
        setMap,
        setCustomGame,
        setShowCreateLFG,
        setShowLFGRoomWarning,
        lfgScope: scope,
        sessionCheck: () => {
          const at = tokenRef.current;
          return () => tokenRef.current === at;
        },
        roomsRef,
        activeRoomIdRef,
      });
      return { lfg, rooms, activeRoomId, lfgPosts, map, customGame, showCreateLFG, showLFGRoomWarning };
    },
    { initialProps: { token: o.token === undefined ? "login" : o.token, scope: o.scope ?? "my_vorn" } },
  );
  return { ...net, ...hook };
}

beforeEach(() => {
  toasts = [];
  views = [];
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const created = { status: 200, body: { success: true, post: { id: 50 }, game_room: { id: 12, livekit_room: "vorn-game-12" } } };

describe("createLFG", () => {
  it("puts a local post first, closes the dialog, sends the form and joins the new game room", async () => {
    const answer = deferred();
    const t = setup({ "POST /lfg": answer.route, "POST /livekit/token": () => ({ body: { token: "media-1" } }) }, { map: " Customs ", posts: [post(1)] });
    await settle();
    act(() => void t.result.current.lfg.createLFG({ preventDefault: vi.fn() }));
    await act(async () => undefined);
    const now = t.result.current;
    expect(now.lfgPosts[0]).toMatchObject({ game: "Tarkov", map: " Customs ", team_size: 3, current_players: 0, nickname: "Ann", guest_id: 7, vorn_name: "Demo Vorn", visibility: "all_vorns", description: null });
    expect(typeof now.lfgPosts[0].id).toBe("number");
    expect([now.showCreateLFG, now.map, now.customGame]).toEqual([false, "", ""]);
    expect(t.of("POST /lfg")[0].body).toEqual({ game: "Tarkov", map: " Customs ", team_size: 3, description: null, visibility: "all_vorns" });

    const loadsBefore = t.of("GET /lfg").length;
    answer.resolve(created);
    await settle();
    expect(t.of("GET /lfg").length).toBe(loadsBefore + 1); // the reload replaces the local post
    expect(t.of("POST /livekit/token")[0].body).toEqual({ room: "vorn-game-12" });
    const r = t.result.current;
    expect(r.rooms).toHaveLength(1);
    expect(r.rooms[0]).toMatchObject({ roomName: "vorn-game-12", token: "media-1", gameName: "Tarkov", displayName: "Tarkov • LFG", isOwner: true, isGameRoom: true, gameRoomId: 12, participants: [] });
    expect(r.rooms[0].id).toMatch(/^gameroom-\d+$/);
    expect(r.activeRoomId).toBe(r.rooms[0].id);
    expect(r.lfgPosts.map((p) => p.id)).toEqual([1]);
    expect(toasts).toEqual([["Пост создан! Ты в игровой комнате — жди тиммейтов.", "success"]]);
  });

  it("sends a custom name trimmed, 10 players and my_vorn when the dialog gives none; refuses a blank name", async () => {
    const t = setup({ "POST /lfg": () => ({ body: { success: true } }) }, { game: "other", customGame: "  Deep Rock ", teamSize: null, visibility: "" });
    await act(() => t.result.current.lfg.createLFG());
    expect(t.of("POST /lfg")[0].body).toEqual({ game: "Deep Rock", map: "", team_size: 10, description: null, visibility: "my_vorn" });
    expect(toasts).toEqual([["Пост создан!", "success"]]);

    toasts = [];
    const blank = setup({}, { game: "other", customGame: "   " });
    await act(() => blank.result.current.lfg.createLFG());
    expect(blank.of("POST /lfg")).toHaveLength(0);
    expect(toasts).toEqual([["Введите название игры", "error"]]);
    expect(blank.result.current.showCreateLFG).toBe(true);
  });

  it("without a sign-in goes to the login view", async () => {
    const t = setup({}, { token: null });
    await act(() => t.result.current.lfg.createLFG());
    expect(views).toEqual(["login"]);
    expect(t.of("POST /lfg")).toHaveLength(0);
  });

  it("asks first when the own game room has players, and drops it without a request once confirmed", async () => {
    const t = setup({ "POST /lfg": () => ({ body: { success: true } }) }, { rooms: [room("a"), ownGameRoom(2)], active: "g-old" });
    await act(() => t.result.current.lfg.createLFG());
    expect(t.result.current.showLFGRoomWarning).toBe(true);
    expect(t.result.current.showCreateLFG).toBe(true);
    expect(t.result.current.rooms).toHaveLength(2);
    expect(t.of("POST /lfg")).toHaveLength(0);

    await act(() => t.result.current.lfg.confirmCreateLFG());
    expect(t.result.current.rooms.map((r) => r.id)).toEqual(["a"]);
    expect(t.result.current.activeRoomId).toBeNull();
    expect([t.result.current.showLFGRoomWarning, t.result.current.showCreateLFG]).toEqual([false, false]);
    expect(t.seen.filter((r) => r.path.includes("gamerooms/1") || r.method === "DELETE")).toHaveLength(0);
    expect(t.of("POST /lfg")).toHaveLength(1);
  });

  it("drops an own game room with fewer players without asking", async () => {
    const t = setup({ "POST /lfg": () => ({ body: { success: true } }) }, { rooms: [ownGameRoom(1), room("a")], active: "a" });
    await act(() => t.result.current.lfg.createLFG());
    expect(t.result.current.showLFGRoomWarning).toBe(false);
    expect(t.result.current.rooms.map((r) => r.id)).toEqual(["a"]);
    expect(t.result.current.activeRoomId).toBe("a");
  });

  it("repeats only when no answer came: three network failures, two pauses of 1,000 ms, then Ошибка соединения", async () => {
    vi.useFakeTimers(FAKE_TIMERS as never);
    const t = setup({ "POST /lfg": () => new TypeError("Failed to fetch") });
    await settle();
    act(() => void t.result.current.lfg.createLFG());
    await settle();
    expect(t.result.current.lfgPosts).toHaveLength(1);
    await advance(999);
    expect(t.of("POST /lfg")).toHaveLength(1);
    await advance(1);
    expect(t.of("POST /lfg")).toHaveLength(2);
    await advance(1000);
    const sent = t.of("POST /lfg");
    expect(sent.map((r) => r.at - sent[0].at)).toEqual([0, 1000, 2000]);
    expect(toasts).toEqual([["Ошибка соединения", "error"]]);
    expect(t.result.current.lfgPosts).toEqual([]);
    const logged = vi.mocked(console.error).mock.calls.map((c) => c[0]);
    expect(logged).toEqual(["[Vorn LFG] Create attempt 1 failed:", "[Vorn LFG] Create attempt 2 failed:", "[Vorn LFG] Create attempt 3 failed:", "CreateLFG error:"]);
  });

  it.each([
    ["a refusal with the service's text", { status: 400, body: { error: "Название игры длиннее 50 символов" } }, "Название игры длиннее 50 символов"],
    ["a refusal without text", { status: 500, body: {} }, "Ошибка создания поста"],
    ["an answer that is not JSON, not repeated", { status: 200, raw: "<html>" }, "Ошибка соединения"],
  ])("%s rolls the local post back", async (_name, reply, text) => {
    const t = setup({ "POST /lfg": () => reply }, { posts: [post(1)], rooms: [ownGameRoom(0)] });
    await settle();
    await act(() => t.result.current.lfg.createLFG());
    expect(t.of("POST /lfg")).toHaveLength(1);
    expect(toasts).toEqual([[text, "error"]]);
    expect(t.result.current.lfgPosts.map((p) => p.id)).toEqual([1]);
    expect(t.result.current.rooms).toEqual([]); // the old game room stays dropped
  });

  it("with MAX_ROOMS joined rooms publishes but does not join the game room", async () => {
    const five = ["a", "b", "c", "d", "e"].map((id) => room(id));
    const t = setup({ "POST /lfg": () => created }, { rooms: five });
    await act(() => t.result.current.lfg.createLFG());
    expect(toasts).toEqual([["Пост создан! Выйди из одной комнаты чтобы подключиться.", "info"]]);
    expect(t.of("POST /livekit/token")).toHaveLength(0);
    expect(t.result.current.rooms).toHaveLength(5);
  });

  it("with four rooms besides the own game room it drops, joins the new one and makes it active", async () => {
    const four = ["a", "b", "c", "d"].map((id) => room(id));
    const t = setup({ "POST /lfg": () => created, "POST /livekit/token": () => ({ body: { token: "m" } }) }, { rooms: [...four, ownGameRoom(1)] });
    await act(() => t.result.current.lfg.createLFG());
    expect(t.result.current.rooms.map((r) => r.roomName)).toEqual(["name-a", "name-b", "name-c", "name-d", "vorn-game-12"]);
    expect(t.result.current.activeRoomId).toBe(t.result.current.rooms[4].id);
  });

  it.each([
    ["three refusals", () => ({ status: 500, body: {} }), "Пост создан! Подключись к комнате вручную.", []],
    ["an accepted answer without a token", () => ({ body: {} }), "Пост создан! Подключись к комнате вручную.", []],
    [
      "three network failures",
      () => new TypeError("Failed to fetch"),
      "Пост создан! Нажми 'Подключиться' в комнате.",
      ["Voice token attempt 1 failed:", "Voice token attempt 2 failed:", "Voice token attempt 3 failed:", "Voice connection error:"],
    ],
  ])("game-room token: %s", async (name, reply, text, logs) => {
    vi.useFakeTimers(FAKE_TIMERS as never);
    const t = setup({ "POST /lfg": () => created, "POST /livekit/token": reply });
    await settle();
    act(() => void t.result.current.lfg.createLFG());
    await settle();
    await advance(2000);
    const sent = t.of("POST /livekit/token");
    const attempts = name.startsWith("an accepted") ? [0] : [0, 1000, 2000];
    expect(sent.map((r) => r.at - sent[0].at)).toEqual(attempts);
    expect(toasts).toEqual([[text, "success"]]);
    expect(t.result.current.rooms).toEqual([]);
    expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toEqual(logs);
  });

  it("a sign-out while the post is on its way: no game room, no toast, the local post gone", async () => {
    const answer = deferred();
    const t = setup({ "POST /lfg": answer.route, "POST /livekit/token": () => ({ body: { token: "m" } }) });
    await settle();
    act(() => void t.result.current.lfg.createLFG());
    await act(async () => undefined);
    expect(t.result.current.lfgPosts).toHaveLength(1);
    t.rerender({ token: null, scope: "my_vorn" });
    answer.resolve(created);
    await settle();
    expect(t.of("POST /livekit/token")).toHaveLength(0);
    expect(t.result.current.rooms).toEqual([]);
    expect(t.result.current.lfgPosts).toEqual([]);
    expect(toasts).toEqual([]);
  });
});

describe("joinLFG", () => {
  const join = (t: ReturnType<typeof setup>, p: LfgPost) =>
    act(() => t.result.current.lfg.joinLFG(p.id, p.guest_id, p.nickname, p.game, p.room_name));
  const startJoin = (t: ReturnType<typeof setup>, p: LfgPost) =>
    act(() => void t.result.current.lfg.joinLFG(p.id, p.guest_id, p.nickname, p.game, p.room_name));

  it("joins the game room the service names, marking the post while the join is under way", async () => {
    const answer = deferred();
    const t = setup({ "POST /lfg/5/join": answer.route, "POST /livekit/token": () => ({ body: { token: "m5" } }) });
    startJoin(t, post(5, { game: "CS2" }));
    await settle();
    expect([...t.result.current.lfg.joiningLfgRooms]).toEqual(["vorn-game-5"]);
    expect(t.of("POST /lfg/5/join")[0].headers).toEqual({ Authorization: "Bearer login" }); // no content type
    answer.resolve({ body: { success: true, roomName: "vorn-game-5", gameRoomId: 33 } });
    await settle();
    const r = t.result.current;
    expect(r.rooms).toHaveLength(1);
    expect(r.rooms[0]).toMatchObject({ roomName: "vorn-game-5", token: "m5", gameName: "CS2", displayName: "Bob", isOwner: false, isGameRoom: true, gameRoomId: 33 });
    expect(r.rooms[0].id).toMatch(/^vorn-lfg-\d+$/);
    expect(r.activeRoomId).toBe(r.rooms[0].id);
    expect(r.lfg.joiningLfgRooms.size).toBe(0);
    expect(toasts).toEqual([["Подключился к CS2", "success"]]);
  });

  it("falls back to the post's room, then to vorn-lfg- and the author's id; names the author when there is no game", async () => {
    const t = setup({ "POST /lfg/6/join": () => ({ body: {} }), "POST /lfg/7/join": () => ({ body: {} }), "POST /livekit/token": () => ({ body: { token: "m" } }) });
    await join(t, post(6, { room_name: undefined, game: "", nickname: "Zed", guest_id: "g-9" }));
    expect(t.of("POST /livekit/token")[0].body).toEqual({ room: "vorn-lfg-g-9" });
    expect(t.result.current.rooms[0]).toMatchObject({ roomName: "vorn-lfg-g-9", displayName: "Zed", gameRoomId: null });
    expect(toasts).toEqual([["Подключился к Zed", "success"]]);
    await join(t, post(7, { room_name: "vorn-game-7" }));
    expect(t.of("POST /livekit/token")[1].body).toEqual({ room: "vorn-game-7" });
  });

  it("with five rooms refuses at once and sends nothing", async () => {
    const t = setup({}, { rooms: ["a", "b", "c", "d", "e"].map((id) => room(id)) });
    await settle();
    const before = t.seen.length;
    await join(t, post(5));
    expect(t.seen.length).toBe(before);
    expect(toasts).toEqual([["Максимум 5 комнат", "error"]]);
  });

  it("activates a room already joined, with no second entry and no token request", async () => {
    const t = setup({ "POST /lfg/5/join": () => ({ body: { roomName: "name-b" } }) }, { rooms: [room("a"), room("b")], active: "a" });
    await join(t, post(5));
    expect(t.result.current.rooms).toHaveLength(2);
    expect(t.result.current.activeRoomId).toBe("b");
    expect(t.of("POST /livekit/token")).toHaveLength(0);
    expect(toasts).toEqual([["Вы уже в этой комнате", "info"]]);
  });

  it.each([
    ["a refusal with text", { "POST /lfg/5/join": () => ({ status: 409, body: { error: "Группа уже собрана" } }) }, "Группа уже собрана"],
    ["a refusal without text", { "POST /lfg/5/join": () => ({ status: 403, body: {} }) }, "Ошибка"],
    ["no answer", { "POST /lfg/5/join": () => new TypeError("Failed to fetch") }, "Ошибка соединения"],
    ["an answer that is not JSON", { "POST /lfg/5/join": () => ({ status: 502, raw: "Bad gateway" }) }, "Ошибка соединения"],
    [
      "a media token refused as not found",
      { "POST /lfg/5/join": () => ({ body: {} }), "POST /livekit/token": () => ({ status: 404, body: {} }) },
      "Комната не найдена или закрыта",
    ],
    [
      "a media token refused with a text",
      { "POST /lfg/5/join": () => ({ body: {} }), "POST /livekit/token": () => ({ status: 403, body: { error: "Вход в эту комнату запрещён до её перезапуска" } }) },
      "Вход в эту комнату запрещён до её перезапуска",
    ],
    [
      "a media token answer without a token",
      { "POST /lfg/5/join": () => ({ body: {} }), "POST /livekit/token": () => ({ body: { success: true } }) },
      "Не удалось подключиться",
    ],
    [
      "a media token refused without a text",
      { "POST /lfg/5/join": () => ({ body: {} }), "POST /livekit/token": () => ({ status: 403, body: {} }) },
      "Не удалось подключиться",
    ],
  ])("%s: toast, no room, join mark removed", async (_name, routes, text) => {
    const t = setup(routes);
    await join(t, post(5));
    expect(toasts).toEqual([[text, "error"]]);
    expect(t.result.current.rooms).toEqual([]);
    expect(t.result.current.lfg.joiningLfgRooms.size).toBe(0);
  });

  it("two posts joined in the same millisecond get distinct ids", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_000);
    const t = setup({
      "POST /lfg/5/join": () => ({ body: { roomName: "vorn-game-5" } }),
      "POST /lfg/6/join": () => ({ body: { roomName: "vorn-game-6" } }),
      "POST /livekit/token": () => ({ body: { token: "m" } }),
    });
    await act(() =>
      Promise.all([5, 6].map((id) => t.result.current.lfg.joinLFG(id, 9, "Bob", "Rust", `vorn-game-${id}`))).then(() => undefined),
    );
    const ids = t.result.current.rooms.map((r) => r.id);
    expect(t.result.current.rooms.map((r) => r.roomName)).toEqual(["vorn-game-5", "vorn-game-6"]);
    expect(new Set(ids).size).toBe(2);
  });

  it("drops a token that arrives after the sign-out", async () => {
    const media = deferred();
    const t = setup({ "POST /lfg/5/join": () => ({ body: {} }), "POST /livekit/token": media.route });
    startJoin(t, post(5));
    await settle();
    expect(t.of("POST /livekit/token")).toHaveLength(1);
    t.rerender({ token: null, scope: "my_vorn" });
    media.resolve({ body: { token: "late" } });
    await settle();
    expect(t.result.current.rooms).toEqual([]);
    expect(t.result.current.lfg.joiningLfgRooms.size).toBe(0);
    expect(toasts).toEqual([]);
  });

  it("without a sign-in goes to the login view", async () => {
    const t = setup({}, { token: null });
    await join(t, post(5));
    expect(views).toEqual(["login"]);
  });
});

describe("loading, closing and live events", () => {
  it("loads the list and the online count together for the scope, replacing the whole list", async () => {
    const t = setup({ "GET /lfg": (req) => ({ body: { posts: [post(req.path.endsWith("all_vorns") ? 2 : 1)] } }) }, { posts: [post(99)] });
    await settle();
    expect(t.of("GET /lfg")[0].path).toBe("/lfg?scope=my_vorn");
    expect(t.of("GET /vorns/online")).toHaveLength(1);
    expect(t.result.current.lfgPosts.map((p) => p.id)).toEqual([1]);
    t.rerender({ token: "login", scope: "all_vorns" });
    await settle();
    expect(t.result.current.lfgPosts.map((p) => p.id)).toEqual([2]);
  });

  it.each([
    ["an error object without posts empties the list", { "GET /lfg": () => ({ status: 401, body: { error: "Требуется вход" } }) }, []],
    ["a failed online count leaves the list", { "GET /vorns/online": () => new TypeError("Failed to fetch") }, [99]],
    ["an online count that is not JSON leaves the list", { "GET /vorns/online": () => ({ status: 502, raw: "" }) }, [99]],
    ["a list that is not JSON leaves the list", { "GET /lfg": () => ({ raw: "oops" }) }, [99]],
  ])("%s", async (_name, routes, ids) => {
    const t = setup(routes as Record<string, Route>, { posts: [post(99)] });
    await settle();
    expect(t.result.current.lfgPosts.map((p) => p.id)).toEqual(ids);
  });

  it("drops the answer of a scope no longer chosen", async () => {
    const first = deferred();
    const t = setup({ "GET /lfg": (req) => (req.path.endsWith("my_vorn") ? first.route(req, 1) : { body: { posts: [post(2)] } }) });
    await settle();
    t.rerender({ token: "login", scope: "all" });
    await settle();
    first.resolve({ body: { posts: [post(1)] } });
    await settle();
    expect(t.result.current.lfgPosts.map((p) => p.id)).toEqual([2]);
  });

  it("restores the own game room without token, not active, beyond the limit, once", async () => {
    const five = ["a", "b", "c", "d", "e"].map((id) => room(id));
    const t = setup({ "GET /gamerooms/my": () => ({ body: { room: { id: 4, livekit_room: "vorn-game-4", game: "DayZ" } } }) }, { rooms: five, active: "a" });
    await settle();
    const r = t.result.current;
    expect(r.rooms).toHaveLength(6);
    expect(r.rooms[5]).toEqual({ id: "gameroom-restored-4", roomName: "vorn-game-4", token: null, gameName: "DayZ", displayName: "DayZ • LFG", isOwner: true, isGameRoom: true, gameRoomId: 4, participants: [] });
    expect(r.activeRoomId).toBe("a");
    await act(() => r.lfg.loadMyGameRoom());
    expect(t.result.current.rooms).toHaveLength(6);
  });

  it("reloads the list and the own game room on a reconnection", async () => {
    const t = setup({});
    await settle();
    const [lists, mine] = [t.of("GET /lfg").length, t.of("GET /gamerooms/my").length];
    await act(async () => t.result.current.lfg.onReconnect());
    await settle();
    expect([t.of("GET /lfg").length, t.of("GET /gamerooms/my").length]).toEqual([lists + 1, mine + 1]);
  });

  it("closes an own post at once; a refusal reloads it without an error toast", async () => {
    const del = deferred();
    const t = setup({ "DELETE /lfg/3": del.route, "GET /lfg": () => ({ body: { posts: [post(3)] } }) }, { posts: [post(3)] });
    await settle();
    const loads = t.of("GET /lfg").length;
    act(() => void t.result.current.lfg.cancelLFG(3));
    await act(async () => undefined);
    expect(t.result.current.lfgPosts).toEqual([]);
    expect(toasts).toEqual([["Поиск закрыт", "success"]]);
    expect(t.of("DELETE /lfg/3")[0].headers).toEqual({ Authorization: "Bearer login" });
    del.resolve({ status: 500, body: { error: "x" } });
    await settle();
    expect(t.of("GET /lfg").length).toBe(loads + 1);
    expect(t.result.current.lfgPosts.map((p) => p.id)).toEqual([3]);
    expect(toasts).toEqual([["Поиск закрыт", "success"]]);
  });

  it("applies lfg:new with the scope and vorn of the moment", async () => {
    const t = setup({});
    await settle();
    act(() => t.result.current.lfg.onNewPost(post(8, { vorn_id: 2 })));
    expect(t.result.current.lfgPosts).toEqual([]);
    t.rerender({ token: "login", scope: "all" });
    await settle();
    act(() => t.result.current.lfg.onNewPost(post(8, { vorn_id: 2 })));
    act(() => t.result.current.lfg.onUpdatePost({ id: 8, current_players: 2 }));
    expect(t.result.current.lfgPosts).toMatchObject([{ id: 8, current_players: 2 }]);
    act(() => t.result.current.lfg.onClosedPost({ id: 8 }));
    expect(t.result.current.lfgPosts).toEqual([]);
  });
});
