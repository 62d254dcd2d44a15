import { act, renderHook } from "@testing-library/react";
import { createServer, type Server as HttpServer } from "node:http";
import type { AddressInfo } from "node:net";
import { Server, type Socket as ServerSocket } from "socket.io";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HEARTBEAT_MS, useLiveEvents, type LiveEventsInput } from "./useLiveEvents";

// A real Socket.IO server on loopback, at the service's path.
let http: HttpServer;
let io: Server;
let url: string;
let conns: ServerSocket[];
let received: { id: string; event: string; args: unknown[] }[];
let refuse: boolean;

beforeEach(async () => {
  conns = [];
  received = [];
  refuse = false;
  http = createServer();
  io = new Server(http, { path: "/socket-vorn.io", cors: { origin: "*" } });
  io.use((_s, next) => (refuse ? next(new Error("bad token")) : next()));
  io.on("connection", (s) => {
    conns.push(s);
    s.onAny((event, ...args) => received.push({ id: s.id, event, args }));
  });
  await new Promise<void>((r) => http.listen(0, "127.0.0.1", r));
  url = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

afterEach(async () => {
  vi.useRealTimers();
  io.disconnectSockets(true);
  await new Promise<void>((r) => io.close(() => r()));
});

/** Polls a condition in real time, at most `ms`. */
async function until(cond: () => boolean, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
  }
}
const pause = (ms: number) => act(async () => void (await new Promise((r) => setTimeout(r, ms))));

function mount(props: Partial<LiveEventsInput>) {
  return renderHook((p: LiveEventsInput) => useLiveEvents(p), {
    initialProps: { enabled: true, token: "tok-1", url, ...props } as LiveEventsInput,
  });
}

function setVisibility(state: "hidden" | "visible") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("channel set-up and tear-down", () => {
  it("without a token there is no channel", async () => {
    mount({ enabled: false, token: null });
    await pause(200);
    expect(conns).toHaveLength(0);
    expect(window.quillmoraSocket).toBeNull();
  });

  it("sends SocketAuth, follows token changes and tears down on sign-out", async () => {
    const { rerender, unmount } = mount({});
    await until(() => conns.length === 1 && window.quillmoraSocket?.connected === true);
    expect(conns[0].handshake.auth).toEqual({ token: "tok-1", buildId: "20260212-01", version: "0.3.20-vorn" });
    const first = window.quillmoraSocket;
    rerender({ enabled: true, token: "tok-2", url });
    await until(() => conns.length === 2 && conns[0].disconnected);
    expect(conns[1].handshake.auth).toMatchObject({ token: "tok-2" });
    expect(window.quillmoraSocket).not.toBe(first);
    rerender({ enabled: false, token: null, url });
    await until(() => conns[1].disconnected);
    expect(window.quillmoraSocket).toBeNull();
    unmount();
  });

  it("starts with polling and upgrades to WebSocket", async () => {
    mount({});
    await until(() => conns.length === 1);
    expect(conns[0].handshake.query).toMatchObject({ EIO: "4", transport: "polling" });
    await until(() => conns[0].conn.transport.name === "websocket");
  });
});

describe("heartbeat", () => {
  it("sends the first heartbeat once connected, then every 15 s while connected only", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    mount({});
    await until(() => received.some((r) => r.event === "heartbeat"));
    const beats = () => received.filter((r) => r.event === "heartbeat").length;
    expect(beats()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(HEARTBEAT_MS - 1));
    await pause(100);
    expect(beats()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(1));
    await until(() => beats() === 2);
    await act(async () => void vi.advanceTimersByTime(HEARTBEAT_MS));
    await until(() => beats() === 3);
    // A tick while not connected sends nothing, and nothing is queued for later.
    act(() => void window.quillmoraSocket!.disconnect());
    await act(async () => void vi.advanceTimersByTime(HEARTBEAT_MS * 2));
    act(() => void window.quillmoraSocket!.connect());
    await until(() => conns.length === 2);
    await pause(200);
    expect(beats()).toBe(3);
  });
});

describe("events and reconnection", () => {
  it("routes every incoming event to the latest handler and logs room disconnects", async () => {
    const logSpy = vi.mocked(console.log);
    const first = vi.fn();
    const { rerender } = mount({ onOnlineCountUpdate: first });
    await until(() => window.quillmoraSocket?.connected === true);
    const h = {
      onNewPost: vi.fn(),
      onUpdatePost: vi.fn(),
      onClosedPost: vi.fn(),
      onRoomMuted: vi.fn(),
      onVornMemberStatus: vi.fn(),
      onVornMembersSnapshot: vi.fn(),
      onRoomParticipantsUpdate: vi.fn(),
      onRoomUserDisconnected: vi.fn(),
      onOnlineCountUpdate: vi.fn(),
      onVornOnlineCountUpdate: vi.fn(),
    };
    rerender({ enabled: true, token: "tok-1", url, ...h });
    const table: [string, keyof typeof h, unknown][] = [
      ["lfg:new", "onNewPost", { id: 1, game: "CS2" }],
      ["lfg:update", "onUpdatePost", { id: 1, current_players: 3 }],
      ["lfg:closed", "onClosedPost", { id: 1 }],
      ["room:muted", "onRoomMuted", { by: "Boss" }],
      ["vorn-member-status", "onVornMemberStatus", { guestId: 2, nickname: "Trin", isOnline: true }],
      ["vorn-members-snapshot", "onVornMembersSnapshot", { members: [] }],
      ["room-participants-update", "onRoomParticipantsUpdate", { roomName: "r1", participantCount: 2 }],
      ["room-user-disconnected", "onRoomUserDisconnected", { username: "Trin", roomName: "r1" }],
      ["online-count-update", "onOnlineCountUpdate", { count: 12 }],
      ["vorn-online-count-update", "onVornOnlineCountUpdate", { count: 4 }],
    ];
    for (const [event, , payload] of table) conns[0].emit(event, payload);
    await until(() => h.onVornOnlineCountUpdate.mock.calls.length === 1);
    for (const [, key, payload] of table) expect(h[key]).toHaveBeenCalledWith(payload);
    expect(first).not.toHaveBeenCalled();
    expect(conns).toHaveLength(1); // new handlers never rebuild the channel
    expect(logSpy).toHaveBeenCalledWith("[Socket] User Trin disconnected from room r1");
  });

  it("calls onReconnect on every connect but the first", async () => {
    const onReconnect = vi.fn();
    mount({ onReconnect });
    await until(() => window.quillmoraSocket?.connected === true);
    await pause(100);
    expect(onReconnect).not.toHaveBeenCalled();
    // A lost transport: the client reconnects by itself (1 s base delay).
    conns[0].conn.close();
    await until(() => conns.length === 2 && window.quillmoraSocket?.connected === true, 8000);
    expect(onReconnect).toHaveBeenCalledTimes(1);
  });

  it("voice-room reports go out only while connected and are not queued", async () => {
    const { result } = mount({});
    await until(() => window.quillmoraSocket?.connected === true);
    result.current.emitVoiceRoomJoined("room-a", 2);
    await until(() => received.some((r) => r.event === "voice-room-joined"));
    act(() => void window.quillmoraSocket!.disconnect());
    result.current.emitVoiceRoomLeft("room-a", 1);
    act(() => void window.quillmoraSocket!.connect());
    await until(() => conns.length === 2 && window.quillmoraSocket?.connected === true);
    await pause(200);
    expect(received.filter((r) => r.event.startsWith("voice-room")).map((r) => [r.event, r.args])).toEqual([
      ["voice-room-joined", [{ roomName: "room-a", participantCount: 2 }]],
    ]);
  });
});

describe("visibility rule", () => {
  it("after more than 10 s hidden forces a reconnect 100 ms later, which calls onReconnect", async () => {
    const onReconnect = vi.fn();
    mount({ onReconnect });
    await until(() => window.quillmoraSocket?.connected === true);
    const now = vi.spyOn(Date, "now");
    now.mockReturnValue(1_000_000);
    setVisibility("hidden");
    now.mockReturnValue(1_011_000);
    setVisibility("visible");
    now.mockRestore();
    expect(window.quillmoraSocket!.connected).toBe(false);
    expect(console.log).toHaveBeenCalledWith("[Socket] Woke from sleep (hidden 11s), forcing reconnect...");
    await until(() => conns.length === 2 && window.quillmoraSocket?.connected === true);
    expect(onReconnect).toHaveBeenCalledTimes(1);
  });

  it("a short hide while connected changes nothing", async () => {
    const onReconnect = vi.fn();
    mount({ onReconnect });
    await until(() => window.quillmoraSocket?.connected === true);
    const now = vi.spyOn(Date, "now");
    now.mockReturnValue(2_000_000);
    setVisibility("hidden");
    now.mockReturnValue(2_005_000);
    setVisibility("visible");
    now.mockRestore();
    await pause(300);
    expect(window.quillmoraSocket!.connected).toBe(true);
    expect(conns).toHaveLength(1);
    expect(onReconnect).not.toHaveBeenCalled();
  });

  it("visible while given up (handshake refused) connects again", async () => {
    refuse = true;
    mount({});
    // The client library loads on demand; wait for the refused handshake itself.
    await until(() => vi.mocked(console.log).mock.calls.some((c) => c[0] === "[Socket] Connection error:"));
    await pause(300);
    expect(window.quillmoraSocket!.connected).toBe(false);
    refuse = false;
    setVisibility("visible");
    expect(console.log).toHaveBeenCalledWith("[Socket] Visibility changed to visible, reconnecting...");
    await until(() => window.quillmoraSocket?.connected === true);
    expect(console.log).toHaveBeenCalledWith("[Socket] Connection error:", "bad token");
  });
});

describe("the client library chunk", () => {
  const chunkError = () => new TypeError("Failed to fetch dynamically imported module");

  it("a chunk that failed to load once is loaded again, and the channel comes up for the same sign-in", async () => {
    const real = await import("socket.io-client");
    const loadClient = vi.fn(async () => {
      if (loadClient.mock.calls.length === 1) throw chunkError();
      return real;
    });
    mount({ loadClient });
    await until(() => conns.length === 1 && window.quillmoraSocket?.connected === true);
    expect(loadClient).toHaveBeenCalledTimes(2);
    expect(console.log).toHaveBeenCalledWith("[Socket] Connection error:", "Failed to fetch dynamically imported module");
  });

  it("tries again as a reconnect would, a bounded number of times, and not after a sign-out", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const loadClient = vi.fn(async () => {
      throw chunkError();
    });
    const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    const { rerender } = mount({ loadClient });
    await flush();
    expect(loadClient).toHaveBeenCalledTimes(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(60000)));
    expect(loadClient).toHaveBeenCalledTimes(6);

    // A new sign-in starts afresh; a sign-out during the wait ends the tries.
    rerender({ enabled: true, token: "tok-2", url, loadClient } as LiveEventsInput);
    await flush();
    expect(loadClient).toHaveBeenCalledTimes(7);
    rerender({ enabled: false, token: null, url, loadClient } as LiveEventsInput);
    await act(async () => void (await vi.advanceTimersByTimeAsync(60000)));
    expect(loadClient).toHaveBeenCalledTimes(7);
  });
});
