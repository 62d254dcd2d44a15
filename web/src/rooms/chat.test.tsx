import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appendChat } from "./roomRules";
import { useRoomChat } from "./useRoomChat";
import type { ChatMessage, RoomChats } from "./types";

const msg = (id: string): ChatMessage => ({ id, text: id, sender: "s", timestamp: 1 });

describe("chat store", () => {
  it("keeps the last 100 and ignores a repeated id", () => {
    let chats: RoomChats = {};
    for (let i = 1; i <= 101; i++) chats = appendChat(chats, "r", msg(String(i)));
    expect(chats.r).toHaveLength(100);
    expect(chats.r[0].id).toBe("2");
    const same = appendChat(chats, "r", msg("50"));
    expect(same).toBe(chats);
  });
});

describe("room chat of the root", () => {
  let chats: RoomChats;
  let cues: number;
  let sent: string[];
  let sendResult: boolean;
  beforeEach(() => {
    localStorage.clear();
    chats = {};
    cues = 0;
    sent = [];
    sendResult = true;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  function setup(activeRoomId: string | null = "r1") {
    const voiceRoomRef = {
      current: {
        sendChatMessage: async (t: string) => {
          sent.push(t);
          return sendResult;
        },
      },
    };
    return renderHook(
      ({ active }) =>
        useRoomChat({
          activeRoomId: active,
          user: { username: "Ann" },
          setRoomChats: (n) => (chats = typeof n === "function" ? n(chats) : n),
          voiceRoomRef,
          playMessageSound: () => cues++,
        }),
      { initialProps: { active: activeRoomId } },
    );
  }

  it.each([
    ["someone else, sound on", "Bob", false, 1, false],
    ["own message", "Ann", false, 0, true],
    ["someone else, sound off", "Bob", true, 0, false],
  ])("%s", (_n, sender, muted, wantCues, own) => {
    if (muted) localStorage.setItem("chatSoundMuted", "true");
    const { result } = setup();
    act(() => result.current.handleChatMessage({ id: "m1", text: "hi", sender, timestamp: 5 }));
    expect(cues).toBe(wantCues);
    expect(chats.r1).toEqual([{ id: "m1", text: "hi", sender, timestamp: 5, isOwn: own }]);
  });

  it("ignores a message while no room is active", () => {
    const { result } = setup(null);
    act(() => result.current.handleChatMessage({ id: "m1", text: "hi", sender: "Bob", timestamp: 5 }));
    expect(chats).toEqual({});
  });

  it("sends the trimmed text, clears the input, stores it under the room active at sending", async () => {
    const { result, rerender } = setup();
    act(() => result.current.setChatInput("  gg  "));
    const e = { preventDefault: vi.fn() } as unknown as React.FormEvent;
    let p!: Promise<void>;
    act(() => {
      p = result.current.sendChatMessage(e);
    });
    rerender({ active: "r2" });
    await act(() => p);
    expect(e.preventDefault).toHaveBeenCalled();
    expect(sent).toEqual(["gg"]);
    expect(result.current.chatInput).toBe("");
    expect(chats.r1).toMatchObject([{ text: "gg", sender: "Ann", isOwn: true }]);
    expect(chats.r1[0].id).toMatch(/^\d+-[0-9a-z]{9}$/);
    expect(chats.r2).toBeUndefined();
  });

  it("a failed publish stores nothing and keeps the text for another try; spaces only send nothing", async () => {
    const { result } = setup();
    sendResult = false;
    act(() => result.current.setChatInput(" x "));
    await act(() => result.current.sendChatMessage());
    expect(result.current.chatInput).toBe(" x ");
    expect(chats).toEqual({});
    sendResult = true;
    await act(() => result.current.sendChatMessage());
    expect(result.current.chatInput).toBe("");
    expect(chats.r1).toMatchObject([{ text: "x" }]);
    act(() => result.current.setChatInput("   "));
    await act(() => result.current.sendChatMessage());
    expect(sent).toEqual(["x", "x"]);
  });

  it("while a message is on its way, another submit sends nothing and new typing is kept", async () => {
    let release!: (ok: boolean) => void;
    const voiceRoomRef = { current: { sendChatMessage: (t: string) => { sent.push(t); return new Promise<boolean>((r) => (release = r)); } } };
    const { result } = renderHook(() =>
      useRoomChat({ activeRoomId: "r1", user: { username: "Ann" }, setRoomChats: (n) => (chats = typeof n === "function" ? n(chats) : n), voiceRoomRef, playMessageSound: () => {} }),
    );
    act(() => result.current.setChatInput("one"));
    let first!: Promise<void>;
    act(() => { first = result.current.sendChatMessage(); });
    await act(() => result.current.sendChatMessage());
    act(() => result.current.setChatInput("two"));
    await act(async () => { release(true); await first; });
    expect(sent).toEqual(["one"]);
    expect(result.current.chatInput).toBe("two");
    expect(chats.r1).toMatchObject([{ text: "one" }]);
  });

  it("a packet from the previous room's engine never lands in the new room's chat", () => {
    const activeRoomIdRef = { current: "r2" as string | null };
    const { result, rerender } = renderHook(
      ({ active }) =>
        useRoomChat({
          activeRoomId: active,
          activeRoomIdRef,
          user: { username: "Ann" },
          setRoomChats: (n) => (chats = typeof n === "function" ? n(chats) : n),
          voiceRoomRef: { current: null },
          playMessageSound: () => cues++,
        }),
      { initialProps: { active: "r1" } },
    );
    // Switched in the holder, not yet drawn; then drawn.
    act(() => result.current.handleChatMessage({ id: "m1", text: "late", sender: "Bob", timestamp: 5 }, "r1"));
    rerender({ active: "r2" });
    act(() => result.current.handleChatMessage({ id: "m2", text: "later", sender: "Bob", timestamp: 6 }, "r1"));
    expect(chats).toEqual({});
    expect(cues).toBe(0);
    act(() => result.current.handleChatMessage({ id: "m3", text: "here", sender: "Bob", timestamp: 7 }, "r2"));
    expect(chats.r2).toMatchObject([{ id: "m3" }]);
  });

  it("a publish that never settles blocks only its own room, and gives up after its limit keeping the text", async () => {
    const pending: string[] = [];
    const voiceRoomRef = {
      current: {
        sendChatMessage: (t: string) => {
          pending.push(t);
          return t === "stuck" ? new Promise<boolean>(() => undefined) : Promise.resolve(true);
        },
      },
    };
    const { result, rerender } = renderHook(
      ({ active }) =>
        useRoomChat({ activeRoomId: active, user: { username: "Ann" }, setRoomChats: (n) => (chats = typeof n === "function" ? n(chats) : n), voiceRoomRef, playMessageSound: () => {} }),
      { initialProps: { active: "r1" } },
    );
    act(() => result.current.setChatInput("stuck"));
    let first!: Promise<void>;
    act(() => {
      first = result.current.sendChatMessage();
    });
    rerender({ active: "r2" });
    act(() => result.current.setChatInput("other room"));
    await act(() => result.current.sendChatMessage());
    expect(pending).toEqual(["stuck", "other room"]);
    expect(chats.r2).toMatchObject([{ text: "other room" }]);

    rerender({ active: "r1" });
    act(() => result.current.setChatInput("stuck"));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await act(() => first);
    expect(result.current.chatInput).toBe("stuck");
    expect(chats.r1).toBeUndefined();
    // The room is free again: the next submit goes out.
    act(() => void result.current.sendChatMessage());
    expect(pending).toEqual(["stuck", "other room", "stuck"]);
  });

  it("the chat sound switch survives a restart", () => {
    const first = setup();
    act(() => first.result.current.toggleChatSoundMuted());
    expect(localStorage.getItem("chatSoundMuted")).toBe("true");
    first.unmount();
    const second = setup();
    expect(second.result.current.chatSoundMuted).toBe(true);
    act(() => second.result.current.toggleChatSoundMuted());
    expect(localStorage.getItem("chatSoundMuted")).toBe("false");
  });
});
