import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatCountdown, startTimerRun, statusRoute, useRoomTimer, WARNING_TEXT } from "./roomTimer";
import { useRooms } from "./useRooms";
import type { ChatMessage, JoinedRoom, RoomStatus } from "./types";

const base: JoinedRoom = { id: "r1", roomName: "x", token: "t", gameName: null, displayName: "", isOwner: true, participants: [] };

describe("status routes", () => {
  it.each<[string, Partial<JoinedRoom>, string | null]>([
    ["game room with id", { isGameRoom: true, gameRoomId: 12, roomName: "whatever" }, "/gamerooms/12/status"],
    ["game room by name game-", { isGameRoom: true, roomName: "game-abc" }, "/gamerooms/by-room/game-abc/status"],
    ["game room by name vorn-", { isGameRoom: true, roomName: "vorn-lfg-9" }, "/gamerooms/by-room/vorn-lfg-9/status"],
    ["game room of another form", { isGameRoom: true, roomName: "lobby-1" }, null],
    ["private room", { isPrivateRoom: true, roomName: "vorn-custom-abc123" }, "/private-room/status/vorn-custom-abc123"],
    ["own room", { roomName: "vorn-room-7" }, null],
  ])("%s", (_n, extra, path) => {
    expect(statusRoute({ ...base, ...extra })?.path ?? null).toBe(path);
  });
  it.each([
    [245_000, "4:05"],
    [60_000, "1:00"],
    [999, "0:00"],
  ])("%i ms reads %s", (ms, txt) => expect(formatCountdown(ms)).toBe(txt));
});

type Answer = { ok: boolean; data: RoomStatus } | Error;

function harness(route: { path: string; isPrivate: boolean }, answers: Answer[], warningShown = false) {
  const s = {
    timer: null as number | null,
    warning: warningShown,
    chat: [] as ChatMessage[],
    dropped: 0,
    toasts: [] as string[],
    requests: [] as number[],
  };
  const stop = startTimerRun({
    route,
    warningShown,
    setTimer: (n) => (s.timer = typeof n === "function" ? n(s.timer) : n),
    setWarningShown: (v) => (s.warning = v),
    appendWarning: (m) => s.chat.push(m),
    dropRoom: () => s.dropped++,
    showToast: (m) => s.toasts.push(m),
    fetchStatus: async () => {
      s.requests.push(Date.now());
      const a = answers[Math.min(s.requests.length - 1, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a;
    },
  });
  return { s, stop };
}

const game = { path: "/gamerooms/1/status", isPrivate: false };
const priv = { path: "/private-room/status/vorn-custom-a", isPrivate: true };

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

describe("one run", () => {
  it("alone with 245 s left: countdown, one warning, ticking each second, corrected by polls", async () => {
    const { s, stop } = harness(game, [{ ok: true, data: { participant_count: 1, time_remaining_ms: 245_000 } }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.timer).toBe(245_000);
    expect(s.warning).toBe(true);
    expect(s.chat).toEqual([{ id: "warning-0", text: WARNING_TEXT, sender: "Система", timestamp: 0, isSystem: true, isWarning: true }]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.timer).toBe(242_000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.requests).toEqual([0, 5000]);
    // The poll at 5 s resets the value; the tick of the same instant follows it.
    expect(s.timer).toBe(244_000);
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(s.requests).toHaveLength(2);
  });

  it("the private route sends its first request 5 s after the start", async () => {
    const { s } = harness(priv, [{ ok: true, data: { participant_count: 1, time_remaining_ms: 600_000, exists: true } }]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(s.requests).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.requests).toEqual([5000]);
    expect(s.timer).toBe(599_000);
    expect(s.chat).toEqual([]);
  });

  it.each<[string, { path: string; isPrivate: boolean }, RoomStatus, string]>([
    ["deleted private room", priv, { exists: false }, "Комната удалена"],
    ["time up", game, { participant_count: 1, time_remaining_ms: 0 }, "Комната закрыта из-за неактивности"],
    ["closed", game, { participant_count: 1, time_remaining_ms: 90_000, status: "closed" }, "Комната закрыта из-за неактивности"],
    ["private room closed for inactivity", priv, { exists: true, participant_count: 1, time_remaining_ms: 0, status: "closed" }, "Комната закрыта из-за неактивности"],
  ])("%s drops the room once", async (_n, route, data, toast) => {
    const { s } = harness(route, [{ ok: true, data }]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(s.toasts).toEqual([toast]);
    expect(s.dropped).toBe(1);
    expect(s.timer).toBeNull();
  });

  it.each<[string, Answer, number | null]>([
    ["two participants hide it", { ok: true, data: { participant_count: 2, time_remaining_ms: 100_000 } }, null],
    ["a refused request hides it", { ok: false, data: {} }, null],
    ["no countdown from the service hides it", { ok: true, data: { participant_count: 1, time_remaining_ms: null } }, null],
    ["a network failure keeps it ticking", new Error("down"), 395_000],
  ])("%s", async (_n, second, timer) => {
    const { s } = harness(game, [{ ok: true, data: { participant_count: 1, time_remaining_ms: 400_000 } }, second]);
    await vi.advanceTimersByTimeAsync(5000);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.timer).toBe(timer);
  });

  it("an answer that arrives after the run ended changes nothing", async () => {
    let release!: (a: { ok: boolean; data: RoomStatus }) => void;
    let timer: number | null = 7;
    const stop = startTimerRun({
      route: game,
      warningShown: false,
      setTimer: (n) => (timer = typeof n === "function" ? n(timer) : n),
      setWarningShown: () => undefined,
      appendWarning: () => undefined,
      dropRoom: () => undefined,
      showToast: () => undefined,
      fetchStatus: () => new Promise((r) => (release = r)),
    });
    stop();
    release({ ok: true, data: { participant_count: 1, time_remaining_ms: 0 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(timer).toBe(7);
  });
});

describe("warning cycle through the holder", () => {
  it("warns once, clears at two participants, warns again when alone again", async () => {
    let answer: RoomStatus = { participant_count: 1, time_remaining_ms: 200_000 };
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify(answer), { status: 200 })),
    );
    const chats: ChatMessage[] = [];
    const room: JoinedRoom = { ...base, isGameRoom: true, gameRoomId: 5 };
    const { result } = renderHook(() =>
      useRoomTimer({
        activeRoom: room,
        activeRoomId: "r1",
        setRooms: () => undefined,
        setActiveRoomId: () => undefined,
        appendChat: (_id, m) => chats.push(m),
        showToast: () => undefined,
      }),
    );
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(result.current.inactivityWarningShown).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(chats).toHaveLength(1);
    answer = { participant_count: 2, time_remaining_ms: 150_000 };
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(result.current.inactivityWarningShown).toBe(false);
    expect(result.current.gameRoomTimer).toBeNull();
    answer = { participant_count: 1, time_remaining_ms: 100_000 };
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(chats).toHaveLength(2);
    expect(result.current.gameRoomTimer).not.toBeNull();
    vi.unstubAllGlobals();
  });
});

describe("late and hanging status answers", () => {
  it("a late answer never overwrites a newer one: a request past its limit counts as failed", async () => {
    // The first answer comes after 7 s with the value as it was at 0 s; the second at once.
    const answers = [
      { after: 7000, left: 300_000 },
      { after: 100, left: 295_000 },
    ];
    const written: number[] = [];
    startTimerRun({
      route: game,
      warningShown: true,
      setTimer: (n) => {
        if (typeof n === "number") written.push(n);
      },
      setWarningShown: () => undefined,
      appendWarning: () => undefined,
      dropRoom: () => undefined,
      showToast: () => undefined,
      fetchStatus: () => {
        const a = answers.shift() ?? { after: 100, left: 1 };
        return new Promise((r) => setTimeout(() => r({ ok: true, data: { participant_count: 1, time_remaining_ms: a.left } }), a.after));
      },
    });
    await vi.advanceTimersByTimeAsync(8000);
    expect(written).toEqual([295_000]);
    expect(console.error).toHaveBeenCalledWith("[RoomTimer] Status check error:", expect.any(Error));
  });

  it("runs of one holder share the room's request: the next run's first poll waits while one is on its way", async () => {
    const inFlight = new Set<string>();
    const sent: string[] = [];
    const run = (name: string) =>
      startTimerRun({
        route: game,
        warningShown: false,
        setTimer: () => undefined,
        setWarningShown: () => undefined,
        appendWarning: () => undefined,
        dropRoom: () => undefined,
        showToast: () => undefined,
        inFlight,
        fetchStatus: () => {
          sent.push(name);
          return new Promise(() => undefined);
        },
      });
    const stop1 = run("first");
    stop1();
    run("second");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["first"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toEqual(["first", "second"]);
  });

  // As the web view's fetch does, an abort ends the request wherever it is: before the headers it
  // rejects the fetch, after them it errors the body being read.
  const aborted = () => new DOMException("The operation was aborted.", "AbortError");
  const stalls: [string, (signal: AbortSignal, end: () => void) => Promise<Response>][] = [
    ["never answers", (signal, end) => new Promise((_, reject) => signal.addEventListener("abort", () => (end(), reject(aborted()))))],
    [
      "answers the headers and never sends the body",
      async (signal, end) =>
        new Response(
          new ReadableStream({
            start(body) {
              body.enqueue(new TextEncoder().encode('{"participant_count":'));
              signal.addEventListener("abort", () => (end(), body.error(aborted())));
            },
          }),
          { status: 200 },
        ),
    ],
  ];
  it.each(stalls)("against a service that accepts and %s, at most one status request is open", async (_n, stall) => {
    let open = 0;
    let most = 0;
    let total = 0;
    vi.stubGlobal(
      "fetch",
      vi.fn((_url: string, init: RequestInit = {}) => {
        open++;
        total++;
        most = Math.max(most, open);
        // A request sent without a signal could never be ended: the check below then fails.
        return stall(init.signal ?? new AbortController().signal, () => open--);
      }),
    );
    const room: JoinedRoom = { ...base, isGameRoom: true, gameRoomId: 5 };
    const { unmount } = renderHook(() =>
      useRoomTimer({ activeRoom: room, activeRoomId: "r1", setRooms: () => undefined, setActiveRoomId: () => undefined, appendChat: () => undefined, showToast: () => undefined }),
    );
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(total).toBeGreaterThanOrEqual(6);
    expect(most).toBe(1);
    expect(open).toBeLessThanOrEqual(1);
    unmount();
    vi.unstubAllGlobals();
  });
});

describe("switching between rooms", () => {
  function twoRooms(statusOf: (path: string) => Promise<Response>) {
    vi.stubGlobal("fetch", vi.fn((url: string) => statusOf(String(url))));
    const toasts: string[] = [];
    const rooms: JoinedRoom[] = [
      { ...base, id: "a", roomName: "vorn-game-1", isGameRoom: true, gameRoomId: 1 },
      { ...base, id: "b", roomName: "vorn-game-2", isGameRoom: true, gameRoomId: 2 },
    ];
    const hook = renderHook(() => {
      const held = useRooms({ token: "login", guest: { id: 7 }, showToast: (m) => toasts.push(m), setView: () => undefined, MAX_ROOMS: 5 });
      const timer = useRoomTimer({
        activeRoom: held.activeRoom,
        activeRoomId: held.activeRoomId,
        activeRoomIdRef: held.activeRoomIdRef,
        setRooms: held.setRooms,
        setActiveRoomId: held.setActiveRoomId,
        appendChat: () => undefined,
        showToast: (m) => toasts.push(m),
      });
      return { held, timer };
    });
    act(() => hook.result.current.held.setRooms(rooms));
    return { ...hook, toasts };
  }
  const json = (body: RoomStatus) => Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));

  it("a closed answer for the previous room that lands after the switch leaves the room just chosen active", async () => {
    let answerA!: (r: Response) => void;
    const h = twoRooms((url) =>
      url.includes("/gamerooms/1/") ? new Promise<Response>((r) => (answerA = r)) : json({ participant_count: 1, time_remaining_ms: 600_000 }),
    );
    act(() => h.result.current.held.setActiveRoomId("a"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => {
      h.result.current.held.setActiveRoomId("b");
      answerA(new Response(JSON.stringify({ participant_count: 1, time_remaining_ms: 0, status: "closed" }), { status: 200 }));
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(h.result.current.held.activeRoomId).toBe("b");
    expect(h.result.current.held.voiceRoom).toBe("vorn-game-2");
    expect(h.toasts).not.toContain("Комната закрыта из-за неактивности");
    expect(h.result.current.timer.gameRoomTimer).toBe(600_000);
  });

  it("the previous room's countdown is not shown or ticked under the new room; the new one starts hidden", async () => {
    const h = twoRooms((url) =>
      url.includes("/gamerooms/1/") ? json({ participant_count: 1, time_remaining_ms: 245_000 }) : new Promise<Response>(() => undefined),
    );
    act(() => h.result.current.held.setActiveRoomId("a"));
    for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(500));
    expect(h.result.current.timer.gameRoomTimer).toBe(243_000); // ticking, under the warning
    act(() => h.result.current.held.setActiveRoomId("b"));
    expect(h.result.current.timer.gameRoomTimer).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(h.result.current.timer.gameRoomTimer).toBeNull();
  });
});
