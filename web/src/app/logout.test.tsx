// The root's sign-out: the player's rooms, counts and chat input go at once, the sign-in view comes
// only when the sign-out request has ended, and the next player starts clean.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { fakeFetch } from "../signin/testkit";
import type { LiveEventHandlers } from "../live/types";

const live = vi.hoisted(() => ({ handlers: null as null | Record<string, (e: unknown) => void> }));
vi.mock("../live/useLiveEvents", () => ({
  useLiveEvents: (input: LiveEventHandlers) => {
    live.handlers = input as Record<string, (e: unknown) => void>;
    return { emitVoiceRoomJoined: () => undefined, emitVoiceRoomLeft: () => undefined };
  },
}));
// The media connection is not under test here: the engine draws nothing, but reports at its
// teardown what the engine reports (the room's name and the remote participants left in it).
const engine = vi.hoisted(() => ({ remote: 0 }));
vi.mock("../voice/VoiceRoom", async () => {
  const { useEffect, useRef } = await import("react");
  type Props = { roomName: string; onDisconnecting?: (roomName: string, remaining: number) => void };
  return {
    VoiceRoom: (p: Props) => {
      const props = useRef(p);
      props.current = p;
      useEffect(() => () => props.current.onDisconnecting?.(props.current.roomName, engine.remote), []);
      return null;
    },
    avatarLetter: (n: string) => n[0] ?? "?",
  };
});

beforeAll(async () => {
  await Promise.all([import("../shell/app"), import("../shell/updater"), import("../shell/fs"), import("../shell/hardwareId")]);
});

describe("root logout", () => {
  let endLogout: () => void;
  beforeEach(() => {
    engine.remote = 0;
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.clear();
    localStorage.setItem("vorn-config", JSON.stringify({ vornCode: "DEMO01", vornName: "Demo", vornId: 1, pcNumber: "PC-1" }));
    localStorage.setItem("vornLoginToken", "login-ann");
    fakeFetch({
      "GET /auth/me": () => ({ body: { guest: { id: 7, nickname: "Ann" }, vorn: { id: 1, name: "Demo" } } }),
      "POST /livekit/token": () => ({ body: { token: "media" } }),
      "POST /auth/logout": () => new Promise((r) => (endLogout = () => r({ body: { success: true } }))),
      "POST /auth/guest": () => ({ body: { success: true, token: "login-bob", guest: { id: 8, nickname: "Bob" }, vorn: { id: 1, name: "Demo" } } }),
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
  const ownRow = () => document.querySelector(".room-item.my-room")!;
  const chatField = () => screen.getByPlaceholderText("Написать сообщение...") as HTMLInputElement;

  it("empties rooms, counts and the chat field at once and shows the setup screen when the request has ended", async () => {
    render(<App />);
    await tick(1300);
    await vi.waitFor(() => expect(document.querySelector(".app")).not.toBeNull());
    act(() => live.handlers!.onRoomParticipantsUpdate({ roomName: "vorn-room-7", participantCount: 2 }));
    expect(ownRow().textContent).toContain("2 участников");
    fireEvent.click(ownRow());
    await tick();
    fireEvent.change(chatField(), { target: { value: "привет" } });

    engine.remote = 1;
    fireEvent.click(document.querySelector(".header-btn.logout")!);
    await tick();
    expect(document.querySelector(".app")).not.toBeNull();
    expect(document.querySelector(".sidebar")!.textContent).toContain("Комнаты (0/5)");
    expect(ownRow().textContent).toContain("0 участников");
    expect(document.querySelector(".room-panel .chat-input-form")).toBeNull();
    // The leaving player's room still has occupants; what the channel says of it in the gap is theirs.
    act(() => live.handlers!.onRoomParticipantsUpdate({ roomName: "vorn-room-7", participantCount: 2 }));
    act(() => live.handlers!.onRoomUserDisconnected({ username: "Zed", roomName: "vorn-room-7" }));
    expect(ownRow().textContent).toContain("0 участников");

    endLogout();
    await tick();
    expect(document.querySelector(".app")).toBeNull();
    expect(screen.getByPlaceholderText("Никнейм")).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Никнейм"), { target: { value: "Bob" } });
    fireEvent.submit(screen.getByPlaceholderText("Никнейм").closest("form")!);
    await tick();
    expect(document.querySelector(".header-username")!.textContent).toBe("Bob");
    expect(ownRow().textContent).toContain("0 участников");
    fireEvent.click(ownRow());
    await tick();
    expect(chatField().value).toBe("");
  }, 20_000);

  it("a join clicked or answered after the sign-out click lands nothing, and the next player starts with no room", async () => {
    // The first token request of each room is held back until the test lets it go.
    const held: (() => void)[] = [];
    fakeFetch({
      "GET /auth/me": () => ({ body: { guest: { id: 7, nickname: "Ann" }, vorn: { id: 1, name: "Demo" } } }),
      "GET /lfg": () => ({ body: { posts: [{ id: 5, game: "Rust", map: "", team_size: 4, nickname: "Zed", guest_id: 9, vorn_id: 1, room_name: "vorn-game-5" }] } }),
      "POST /lfg/5/join": () => ({ body: { roomName: "vorn-game-5" } }),
      "POST /livekit/token": (req) =>
        new Promise((r) => held.push(() => r({ body: { token: `media-of-ann-${(req.body as { room: string }).room}` } }))),
      "POST /auth/logout": () => new Promise((r) => (endLogout = () => r({ body: { success: true } }))),
      "POST /auth/guest": () => ({ body: { success: true, token: "login-bob", guest: { id: 8, nickname: "Bob" }, vorn: { id: 1, name: "Demo" } } }),
    });
    render(<App />);
    await tick(1300);
    await vi.waitFor(() => expect(document.querySelector(".app")).not.toBeNull());
    await tick();

    fireEvent.click(ownRow()); // on its way at the click
    await tick();
    fireEvent.click(document.querySelector(".header-btn.logout")!);
    await tick();
    // Clicks in the gap while the sign-out request is on its way.
    fireEvent.click(ownRow());
    fireEvent.click(document.querySelector(".room-add-btn")!);
    fireEvent.click(screen.getByText("Войти по коду"));
    fireEvent.change(screen.getByPlaceholderText("wep417"), { target: { value: "abc123" } });
    fireEvent.submit(screen.getByPlaceholderText("wep417").closest("form")!);
    expect(document.querySelector(".lfg-join")).not.toBeNull();
    fireEvent.click(document.querySelector(".lfg-join")!);
    await tick();
    for (let i = 0; i < 5 && held.length > 0; i++) {
      held.splice(0).forEach((go) => go());
      await tick(1000);
    }
    expect(document.querySelector(".sidebar")!.textContent).toContain("Комнаты (0/5)");

    endLogout();
    await tick();
    fireEvent.change(screen.getByPlaceholderText("Никнейм"), { target: { value: "Bob" } });
    fireEvent.submit(screen.getByPlaceholderText("Никнейм").closest("form")!);
    await tick(1000);
    held.splice(0).forEach((go) => go());
    await tick(1000);
    expect(document.querySelector(".header-username")!.textContent).toBe("Bob");
    expect(document.querySelector(".sidebar")!.textContent).toContain("Комнаты (0/5)");
    expect(document.querySelector(".room-panel .room-status")!.textContent).toBe("Не подключено");
  }, 20_000);
});
