import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRooms } from "./useRooms";
import { successor } from "./roomRules";
import { room } from "./testkit";

const lastOf = <T,>(a: readonly T[] | undefined): T | undefined => (a ? a[a.length - 1] : undefined);

let requests: { url: string; body: unknown }[];
let tokenStatus: number;
let toasts: [string, string | undefined][];
let views: string[];

beforeEach(() => {
  requests = [];
  tokenStatus = 200;
  toasts = [];
  views = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      requests.push({ url, body: init.body ? JSON.parse(String(init.body)) : undefined });
      if (url.endsWith("/livekit/token")) return new Response(JSON.stringify({ token: `tok-${requests.length}` }), { status: tokenStatus });
      return new Response("{}", { status: 200 });
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function setup(guest: { id: number | string } | null = { id: 7 }, token: string | null = "login") {
  return renderHook(() =>
    useRooms({
      token,
      guest,
      showToast: (m, t) => toasts.push([m, t]),
      setView: (v) => views.push(v),
      MAX_ROOMS: 5,
    }),
  );
}

const tokenCalls = () => requests.filter((r) => r.url.endsWith("/livekit/token"));

describe("joins", () => {
  it("own room: appended, active, toasts in order", async () => {
    const { result } = setup();
    await act(() => result.current.joinMyRoom());
    expect(result.current.rooms).toHaveLength(1);
    expect(result.current.rooms[0]).toMatchObject({ roomName: "vorn-room-7", displayName: "Моя комната", isOwner: true, token: "tok-1" });
    expect(result.current.rooms[0].id).toMatch(/^room-\d+$/);
    expect(result.current.activeRoomId).toBe(result.current.rooms[0].id);
    expect(result.current.voiceRoom).toBe("vorn-room-7");
    expect(toasts).toEqual([
      ["Подключение...", "info"],
      ["Подключился к своей комнате", "success"],
    ]);
  });

  it("createCustomRoom adds an owned private room without making it active", async () => {
    const { result } = setup();
    await act(() => result.current.createCustomRoom());
    const r = result.current.rooms[0];
    expect(r.roomCode).toMatch(/^[a-z0-9]{6}$/);
    expect(r).toMatchObject({ roomName: `vorn-custom-${r.roomCode}`, displayName: `Комната ${r.roomCode!.toUpperCase()}`, isOwner: true, isPrivateRoom: true });
    expect(result.current.activeRoomId).toBeNull();
    expect(lastOf(toasts)).toEqual([`Комната создана! Код: ${r.roomCode!.toUpperCase()}`, "success"]);
  });

  it.each([
    [" AbC123 ", "vorn-custom-abc123", "Подключился к комнате ABC123"],
    ["abc12", null, "Код должен быть 6 символов"],
  ])("joinByCode(%j)", async (text, name, last) => {
    const { result } = setup();
    await act(() => result.current.joinByCode(text));
    expect(result.current.rooms.map((r) => r.roomName)).toEqual(name ? [name] : []);
    if (name) expect(result.current.rooms[0]).toMatchObject({ isOwner: false, isPrivateRoom: true, roomCode: "abc123" });
    expect(lastOf(toasts)?.[0]).toBe(last);
  });

  it("member room: id prefix, name, and the service's refusal text", async () => {
    const { result } = setup();
    await act(() => result.current.joinVornMemberRoom(9, "Bob"));
    expect(result.current.rooms[0]).toMatchObject({ roomName: "vorn-room-9", displayName: "Bob", isOwner: false });
    expect(result.current.rooms[0].id).toMatch(/^vorn-room-\d+$/);
    tokenStatus = 403;
    vi.stubGlobal("fetch", vi.fn(async () => new Response('{"error":"Вход запрещён владельцем"}', { status: 403 })));
    await act(() => result.current.joinVornMemberRoom(10, "Eve"));
    expect(lastOf(toasts)).toEqual(["Вход запрещён владельцем", "error"]);
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 403 })));
    await act(() => result.current.joinVornMemberRoom(11, "Zed"));
    expect(lastOf(toasts)).toEqual(["Не удалось подключиться", "error"]);
    expect(result.current.rooms).toHaveLength(1);
  });

  type Join = (r: ReturnType<typeof setup>["result"]) => Promise<void>;
  const limit: [string, string][] = [["Максимум 5 комнат", "error"]];
  it.each<[string, Join, [string, string][], string | null]>([
    // a join, its toasts, the active room after it
    ["joinMyRoom of the listed own room", (r) => r.current.joinMyRoom(), [["Вы уже в своей комнате", "info"]], "own"],
    ["joinByCode of a listed code", (r) => r.current.joinByCode(" ABC123 "), [["Вы уже в этой комнате", "info"]], "code"],
    ["joinVornMemberRoom of a listed member", (r) => r.current.joinVornMemberRoom(3, "C"), [["Вы уже в комнате C", "info"]], "member"],
    ["createCustomRoom", (r) => r.current.createCustomRoom(), limit, null],
    ["joinByCode of a new code", (r) => r.current.joinByCode("zzzzzz"), limit, null],
    ["joinVornMemberRoom of a new member", (r) => r.current.joinVornMemberRoom(4, "D"), limit, null],
  ])("with 5 rooms every new join is refused without a token request; a listed room is only made active: %s", async (_n, join, want, active) => {
    const { result } = setup();
    const listed = [
      room("r1"),
      room("r2"),
      room("own", { roomName: "vorn-room-7" }),
      room("code", { roomName: "vorn-custom-abc123", roomCode: "abc123", isPrivateRoom: true }),
      room("member", { roomName: "vorn-room-3" }),
    ];
    act(() => result.current.setRooms(listed));
    await act(() => join(result));
    expect(toasts).toEqual(want);
    expect(result.current.activeRoomId).toBe(active);
    expect(tokenCalls()).toHaveLength(0);
    expect(result.current.rooms).toEqual(listed);
  });

  it.each([
    [200, "tok-1", null],
    [500, null, "Не удалось подключиться к комнате"],
  ])("a row without token (status %i) fetches one, stores it and activates, or says why not", async (status, stored, toast) => {
    vi.useFakeTimers();
    tokenStatus = status;
    const { result } = setup();
    act(() => result.current.setRooms([room("g", { token: null, isGameRoom: true, isOwner: true })]));
    await act(async () => {
      const done = result.current.openRoom("g");
      await vi.advanceTimersByTimeAsync(2000);
      await done;
    });
    expect(tokenCalls().map((r) => r.body)).toEqual(Array(stored ? 1 : 3).fill({ room: "name-g" }));
    expect(result.current.rooms[0].token).toBe(stored);
    expect(result.current.activeRoomId).toBe(stored ? "g" : null);
    expect(toasts).toEqual(toast ? [[toast, "error"]] : []);
  });

  it("without a login token a join only shows the sign-in view", async () => {
    const { result } = setup({ id: 7 }, null);
    await act(() => result.current.joinMyRoom());
    await act(() => result.current.joinVornMemberRoom(1, "A"));
    expect(views).toEqual(["login", "login"]);
    expect(requests).toHaveLength(0);
  });
});

describe("a token answer without a token", () => {
  it.each<[string, (r: ReturnType<typeof setup>["result"]) => Promise<void>, string]>([
    ["joinMyRoom", (r) => r.current.joinMyRoom(), "Ошибка соединения"],
    ["createCustomRoom", (r) => r.current.createCustomRoom(), "Ошибка создания комнаты"],
    ["joinByCode", (r) => r.current.joinByCode("abc123"), "Не удалось подключиться"],
    ["joinVornMemberRoom", (r) => r.current.joinVornMemberRoom(9, "Bob"), "Не удалось подключиться"],
  ])("%s shows its failure and lists nothing", async (_n, join, text) => {
    for (const body of [{}, { token: "" }, { token: 42 }]) {
      toasts = [];
      vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(body), { status: 200 })));
      const { result } = setup();
      await act(() => join(result));
      expect(result.current.rooms).toEqual([]);
      expect(result.current.activeRoomId).toBeNull();
      expect(lastOf(toasts)).toEqual([text, "error"]);
    }
  });

  it("a row without token stays without one and inactive", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 200 })));
    const { result } = setup();
    act(() => result.current.setRooms([room("p", { token: null, isOwner: true, isPrivateRoom: true })]));
    await act(() => result.current.openRoom("p"));
    expect(result.current.rooms[0].token).toBeNull();
    expect(result.current.activeRoomId).toBeNull();
    expect(lastOf(toasts)).toEqual(["Не удалось подключиться к комнате", "error"]);
  });
});

describe("successor rule", () => {
  const list = [room("a", { participants: [{}, {}] }), room("b"), room("c", { participants: [{ identity: "x" }] })];
  it.each([
    ["a", "b", []],
    ["b", "a", [{}, {}]],
    ["c", "a", [{}, {}]],
  ])("leaving %s activates %s", (gone, next, parts) => {
    expect(successor(list, gone)).toEqual({ activeRoomId: next, participants: parts });
  });
  it("no other entry leaves no active room", () => {
    expect(successor([room("a")], "a")).toEqual({ activeRoomId: null, participants: [] });
  });
});

describe("leave, kick and close", () => {
  it("leaving the active own room sends clear-bans, removes it and activates the first other", async () => {
    const { result } = setup();
    act(() => {
      result.current.setRooms([room("own", { roomName: "vorn-room-7", isOwner: true }), room("b"), room("c")]);
      result.current.setActiveRoomId("own");
      result.current.setRoomChats({ own: [{ id: "1", text: "x", sender: "s", timestamp: 1 }] });
    });
    act(() => result.current.leaveVoiceRoom());
    expect(result.current.rooms.map((r) => r.id)).toEqual(["b", "c"]);
    expect(result.current.activeRoomId).toBe("b");
    expect(result.current.roomChats).toEqual({});
    expect(lastOf(toasts)).toEqual(["Вы вышли из комнаты", "info"]);
    await vi.waitFor(() => expect(requests.map((r) => [r.url.replace(/.*api-vorn/, ""), r.body])).toEqual([["/livekit/clear-bans", { room: "vorn-room-7" }]]));
  });

  it.each<[string, () => Promise<Response>, boolean]>([
    ["refused", async () => new Response('{"error":"Только владелец комнаты может это сделать"}', { status: 403 }), true],
    ["no answer", async () => Promise.reject(new TypeError("Failed to fetch")), true],
    ["accepted", async () => new Response('{"success":true}', { status: 200 }), false],
  ])("clear-bans %s: logged only on failure, the leave goes on", async (_n, answer, logged) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.stubGlobal("fetch", vi.fn(answer));
    const { result } = setup();
    act(() => {
      result.current.setRooms([room("own", { roomName: "vorn-room-7", isOwner: true })]);
      result.current.setActiveRoomId("own");
    });
    act(() => result.current.leaveVoiceRoom());
    expect(result.current.rooms).toEqual([]);
    expect(lastOf(toasts)).toEqual(["Вы вышли из комнаты", "info"]);
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    const lines = errors.mock.calls.filter((c) => String(c[0]).includes("clear-bans"));
    expect(lines).toHaveLength(logged ? 1 : 0);
  });

  it("leaving the only room, an own private one, keeps it listed without a token and its chat, with none active", () => {
    const { result } = setup();
    act(() => {
      result.current.setRooms([room("p", { isOwner: true, isPrivateRoom: true, roomCode: "abc123" })]);
      result.current.setActiveRoomId("p");
      result.current.setRoomChats({ p: [{ id: "1", text: "x", sender: "s", timestamp: 1 }] });
    });
    act(() => result.current.leaveVoiceRoom("p"));
    expect(result.current.rooms[0].token).toBeNull();
    expect(result.current.activeRoomId).toBeNull();
    expect(result.current.roomChats.p).toHaveLength(1);
    expect(lastOf(toasts)).toEqual(["Отключено от комнаты. Нажмите чтобы переподключиться.", "info"]);
  });

  it("handleKicked drops the room whatever its kind and applies the successor rule", () => {
    const { result } = setup();
    act(() => {
      result.current.setRooms([room("a"), room("g", { isGameRoom: true, isOwner: true }), room("c")]);
      result.current.setActiveRoomId("g");
    });
    act(() => result.current.handleKicked("g"));
    expect(result.current.rooms.map((r) => r.id)).toEqual(["a", "c"]);
    expect(result.current.activeRoomId).toBe("a");
    expect(lastOf(toasts)).toEqual(["Вас удалили из комнаты", "error"]);
  });

  it("closing an inactive own private room kicks each stored occupant but the local one, in order", async () => {
    const { result } = setup();
    const p = room("p", {
      isOwner: true,
      isPrivateRoom: true,
      participants: [{ identity: "me", isLocal: true }, { identity: "bob" }, {}],
    });
    act(() => {
      result.current.setRooms([room("a"), p]);
      result.current.setActiveRoomId("a");
    });
    await act(() => result.current.closePrivateRoom(p));
    expect(requests.map((r) => r.body)).toEqual([{ identity: "bob", room: "name-p" }, { room: "name-p" }]);
    expect(result.current.rooms.map((r) => r.id)).toEqual(["a"]);
    expect(result.current.activeRoomId).toBe("a");
    expect(lastOf(toasts)).toEqual(["Комната закрыта", "success"]);
  });

  it("closing the active own game room leaves no room active even with others joined", async () => {
    const { result } = setup();
    const g = room("g", { isGameRoom: true, isOwner: true, gameRoomId: 42 });
    act(() => {
      result.current.setRooms([room("a"), g]);
      result.current.setActiveRoomId("g");
    });
    await act(() => result.current.closeGameRoom(g));
    expect(requests[0].url).toMatch(/\/gamerooms\/42$/);
    expect(result.current.rooms.map((r) => r.id)).toEqual(["a"]);
    expect(result.current.activeRoomId).toBeNull();
  });

  it("updateRoomParticipants stores the list on the entry and, for the active room, in participants", () => {
    const { result } = setup();
    act(() => {
      result.current.setRooms([room("a"), room("b")]);
      result.current.setActiveRoomId("a");
    });
    act(() => result.current.updateRoomParticipants("b", [{ identity: "x" }]));
    expect(result.current.participants).toEqual([]);
    act(() => result.current.updateRoomParticipants("a", [{ identity: "y" }]));
    expect(result.current.participants).toEqual([{ identity: "y" }]);
    expect(result.current.rooms.map((r) => r.participants.length)).toEqual([1, 1]);
  });
});

describe("the world after a wait", () => {
  /** Token answers wait until the test releases them. */
  let release: (() => void)[];
  beforeEach(() => {
    release = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        requests.push({ url, body: init.body ? JSON.parse(String(init.body)) : undefined });
        if (url.endsWith("/livekit/token")) await new Promise<void>((r) => release.push(r));
        return new Response(JSON.stringify({ token: `tok-${requests.length}` }), { status: 200 });
      }),
    );
  });

  function signedIn() {
    return renderHook(
      (p: { token: string | null; guest: { id: number } | null }) =>
        useRooms({ ...p, showToast: (m, t) => toasts.push([m, t]), setView: (v) => views.push(v), MAX_ROOMS: 5 }),
      { initialProps: { token: "login-A", guest: { id: 7 } } as { token: string | null; guest: { id: number } | null } },
    );
  }
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 10)));
  const answerAll = async () => {
    await vi.waitFor(() => expect(release.length).toBeGreaterThan(0));
    release.splice(0).forEach((r) => r());
    await settle();
  };

  type Hook = ReturnType<typeof signedIn>;
  const joins: [string, (h: Hook) => Promise<void>][] = [
    ["joinMyRoom", (h) => h.result.current.joinMyRoom()],
    ["createCustomRoom", (h) => h.result.current.createCustomRoom()],
    ["joinByCode", (h) => h.result.current.joinByCode("abc123")],
    ["joinVornMemberRoom", (h) => h.result.current.joinVornMemberRoom(9, "Bob")],
    [
      "a row without token",
      async (h) => {
        act(() => h.result.current.setRooms([room("p", { token: null, isOwner: true, isPrivateRoom: true })]));
        await h.result.current.openRoom("p");
      },
    ],
  ];
  const signOuts: [string, (h: Hook) => void][] = [
    ["the root's sign-out", (h) => h.result.current.reset()],
    ["another player signed in", (h) => h.rerender({ token: "login-B", guest: { id: 8 } })],
    ["signed out", (h) => h.rerender({ token: null, guest: null })],
  ];
  it.each(joins.flatMap(([j, join]) => signOuts.map(([s, out]) => [j, s, join, out] as const)))(
    "%s answered after %s puts no room back",
    async (_j, _s, join, out) => {
      const h = signedIn();
      let done!: Promise<void>;
      act(() => {
        done = join(h);
      });
      await vi.waitFor(() => expect(release).toHaveLength(1));
      act(() => out(h));
      const left = h.result.current.rooms;
      toasts = [];
      await answerAll();
      await act(() => done);
      expect(h.result.current.rooms).toEqual(left);
      expect(left.every((r) => r.token === null)).toBe(true);
      expect(h.result.current.activeRoomId).toBeNull();
      expect(toasts).toEqual([]);
    },
  );

  it.each(joins)("%s made after the sign-out click, before its request ended, sends and lists nothing", async (_j, join) => {
    const h = signedIn();
    act(() => h.result.current.reset());
    const before = tokenCalls().length;
    await act(() => Promise.race([join(h), new Promise<void>((r) => setTimeout(r, 50))]));
    expect(tokenCalls()).toHaveLength(before);
    release.splice(0).forEach((r) => r());
    await settle();
    // The rows a case sets up itself are not the join's; the join adds none and activates none.
    expect(h.result.current.rooms.every((r) => r.token === null)).toBe(true);
    expect(h.result.current.activeRoomId).toBeNull();
    h.rerender({ token: null, guest: null });
    expect(h.result.current.rooms).toEqual([]);
  });

  it.each(joins)("%s works for a sign-in that the service gave the ended sign-in's token again", async (_j, join) => {
    const h = signedIn();
    act(() => h.result.current.reset());
    h.rerender({ token: null, guest: null });
    h.rerender({ token: "login-A", guest: { id: 7 } });
    const before = tokenCalls().length;
    let done!: Promise<void>;
    act(() => {
      done = join(h);
    });
    await answerAll();
    await act(() => done);
    expect(tokenCalls()).toHaveLength(before + 1);
    expect(h.result.current.rooms.some((r) => r.token !== null)).toBe(true);
  });

  it("what is listed when the sign-in ends is emptied again", () => {
    const h = signedIn();
    act(() => h.result.current.reset());
    act(() => h.result.current.setRooms([room("late")]));
    act(() => h.result.current.setActiveRoomId("late"));
    h.rerender({ token: null, guest: null });
    expect(h.result.current.rooms).toEqual([]);
    expect(h.result.current.activeRoomId).toBeNull();
    expect(h.result.current.voiceToken).toBeNull();
  });

  it("the same sign-in still gets its room", async () => {
    const h = signedIn();
    let done!: Promise<void>;
    act(() => {
      done = h.result.current.joinMyRoom();
    });
    await answerAll();
    await act(() => done);
    expect(h.result.current.rooms.map((r) => r.roomName)).toEqual(["vorn-room-7"]);
  });

  it("a double click on a row without token sends one request and connects once", async () => {
    const h = signedIn();
    act(() => h.result.current.setRooms([room("a"), room("p", { token: null, isOwner: true, isPrivateRoom: true })]));
    act(() => h.result.current.setActiveRoomId("a"));
    let first!: Promise<void>;
    act(() => {
      first = h.result.current.openRoom("p");
      void h.result.current.openRoom("p");
    });
    await answerAll();
    await act(() => first);
    expect(tokenCalls()).toHaveLength(1);
    expect(h.result.current.activeRoomId).toBe("p");
    expect(h.result.current.rooms[1].token).toBe("tok-1");
  });

  it.each<[string, (h: Hook) => Promise<void>, (h: Hook) => Promise<void>, string[]]>([
    ["a double click on Моя комната", (h) => h.result.current.joinMyRoom(), (h) => h.result.current.joinMyRoom(), ["vorn-room-7"]],
    ["a double join by code", (h) => h.result.current.joinByCode("abc123"), (h) => h.result.current.joinByCode("ABC123"), ["vorn-custom-abc123"]],
    [
      "a double join of a member's room",
      (h) => h.result.current.joinVornMemberRoom(9, "Bob"),
      (h) => h.result.current.joinVornMemberRoom(9, "Bob"),
      ["vorn-room-9"],
    ],
    ["two joins with one place left", (h) => h.result.current.joinByCode("abc123"), (h) => h.result.current.joinVornMemberRoom(9, "Bob"), ["vorn-custom-abc123"]],
    ["two created rooms with one place left", (h) => h.result.current.createCustomRoom(), (h) => h.result.current.createCustomRoom(), ["custom"]],
  ])("%s answered in the same millisecond lists one room, and only what the limit allows", async (name, first, second, added) => {
    vi.spyOn(Date, "now").mockReturnValue(1_000);
    const h = signedIn();
    const full = name.includes("one place left");
    if (full) act(() => h.result.current.setRooms(["a", "b", "c", "d"].map((id) => room(id))));
    let done!: Promise<void[]>;
    act(() => {
      done = Promise.all([first(h), second(h)]);
    });
    await vi.waitFor(() => expect(release).toHaveLength(2));
    await answerAll();
    await act(() => done);
    const rooms = h.result.current.rooms;
    const fresh = rooms.slice(full ? 4 : 0);
    expect(fresh.map((r) => (r.isPrivateRoom && r.isOwner ? "custom" : r.roomName))).toEqual(added);
    expect(rooms).toHaveLength(full ? 5 : 1);
    if (!name.includes("created")) expect(h.result.current.activeRoomId).toBe(fresh[0].id);
    if (full) expect(toasts).toContainEqual(["Максимум 5 комнат", "error"]);
  });

  it("rooms joined in the same millisecond get distinct ids", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_000);
    const h = signedIn();
    let done!: Promise<void[]>;
    act(() => {
      done = Promise.all([
        h.result.current.joinMyRoom(),
        h.result.current.joinByCode("abc123"),
        h.result.current.createCustomRoom(),
        h.result.current.joinVornMemberRoom(9, "Bob"),
        h.result.current.joinVornMemberRoom(10, "Cat"),
      ]);
    });
    await vi.waitFor(() => expect(release).toHaveLength(5));
    await answerAll();
    await act(() => done);
    const ids = h.result.current.rooms.map((r) => r.id);
    expect(ids).toHaveLength(5);
    expect(new Set(ids).size).toBe(5);
    expect(ids.every((id) => /^(room|vorn-room)-\d+$/.test(id))).toBe(true);
  });

  it("a room removed while its token was on the way is not made active", async () => {
    const h = signedIn();
    act(() => h.result.current.setRooms([room("a"), room("p", { token: null, isOwner: true, isPrivateRoom: true })]));
    act(() => h.result.current.setActiveRoomId("a"));
    let done!: Promise<void>;
    act(() => {
      done = h.result.current.openRoom("p");
    });
    await vi.waitFor(() => expect(release).toHaveLength(1));
    act(() => h.result.current.handleKicked("p"));
    await answerAll();
    await act(() => done);
    expect(h.result.current.rooms.map((r) => r.id)).toEqual(["a"]);
    expect(h.result.current.activeRoomId).toBe("a");
  });
});

describe("participants follow the active room", () => {
  const occupied = () => [
    room("a", { participants: [{ identity: "me", isLocal: true }, { identity: "ann" }] }),
    room("p", { isOwner: true, isPrivateRoom: true, participants: [{ identity: "me", isLocal: true }, { identity: "pia" }] }),
  ];
  it.each<[string, (r: ReturnType<typeof setup>["result"]) => Promise<void> | void]>([
    ["a row click", (r) => r.current.openRoom("p")],
    ["a repeated join", (r) => r.current.joinByCode("abc123")],
  ])("after %s the active room's list is shown and closing it kicks its own occupants", async (_n, activate) => {
    const { result } = setup();
    const list = occupied();
    list[1] = { ...list[1], roomName: "vorn-custom-abc123" };
    act(() => {
      result.current.setRooms(list);
      result.current.setActiveRoomId("a");
      result.current.updateRoomParticipants("a", list[0].participants);
    });
    await act(async () => activate(result));
    expect(result.current.activeRoomId).toBe("p");
    expect(result.current.participants).toEqual(list[1].participants);
    await act(() => result.current.closePrivateRoom(result.current.rooms[1]));
    expect(requests.map((r) => r.body)).toEqual([{ identity: "pia", room: "vorn-custom-abc123" }]);
  });

  it("reset drops rooms, the active room, participants and chats", () => {
    const { result } = setup();
    act(() => {
      result.current.setRooms(occupied());
      result.current.setActiveRoomId("a");
      result.current.setRoomChats({ a: [{ id: "1", text: "x", sender: "s", timestamp: 1 }] });
    });
    expect(result.current.participants).toHaveLength(2);
    act(() => result.current.reset());
    expect([result.current.rooms, result.current.activeRoomId, result.current.participants, result.current.roomChats]).toEqual([[], null, [], {}]);
  });
});
