import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { handleRoomMuted, moderate } from "./moderation";
import { useRoomsRoot } from "./useRoomsRoot";
import { useRooms } from "./useRooms";
import type { JoinedRoom } from "./types";

afterEach(() => vi.unstubAllGlobals());

describe("kick and mute", () => {
  it.each<[string, "kick" | "mute", () => Promise<Response>, string, [string, string]]>([
    ["kick success names the participant", "kick", async () => new Response("{}"), "bob", ["Bob удалён из комнаты", "success"]],
    ["empty name falls back to identity", "kick", async () => new Response("{}"), "nameless", ["nameless удалён из комнаты", "success"]],
    ["mute success", "mute", async () => new Response("{}"), "bob", ["Bob заглушен", "success"]],
    ["refusal text", "kick", async () => new Response('{"error":"Не владелец"}', { status: 403 }), "bob", ["Не владелец", "error"]],
    ["refusal without text", "mute", async () => new Response("{}", { status: 500 }), "bob", ["Ошибка", "error"]],
    ["no answer", "kick", async () => Promise.reject(new TypeError("down")), "bob", ["Ошибка соединения", "error"]],
    ["not JSON", "mute", async () => new Response("<html>"), "bob", ["Ошибка соединения", "error"]],
  ])("%s", async (_n, action, answer, identity, toast) => {
    const seen: unknown[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn((url: string, init: RequestInit) => {
        seen.push([url.replace(/.*api-vorn/, ""), JSON.parse(String(init.body)), (init.headers as Record<string, string>).Authorization]);
        return answer();
      }),
    );
    const toasts: unknown[] = [];
    await moderate(action, identity, {
      loginToken: "L",
      roomName: "vorn-room-1",
      participants: [{ identity: "bob", name: "Bob" }, { identity: "nameless", name: "" }],
      showToast: (m, t) => toasts.push([m, t]),
    });
    expect(seen).toEqual([[`/livekit/${action}`, { identity, room: "vorn-room-1" }, "Bearer L"]]);
    expect(toasts).toEqual([toast]);
  });

  it("does nothing without a token or room", async () => {
    const f = vi.fn();
    vi.stubGlobal("fetch", f);
    await moderate("kick", "x", { loginToken: null, roomName: "r", participants: [], showToast: f });
    await moderate("kick", "x", { loginToken: "L", roomName: null, participants: [], showToast: f });
    expect(f).not.toHaveBeenCalled();
  });
});

describe("forced mute", () => {
  it.each([
    ["by given, open mic", { by: "Ann" }, false, "Ann заглушил ваш микрофон", 1],
    ["by missing", {}, false, "Владелец комнаты заглушил ваш микрофон", 1],
    ["by empty, already muted", { by: "" }, true, "Владелец комнаты заглушил ваш микрофон", 0],
  ])("%s", (_n, payload, isMuted, text, toggles) => {
    const toggleMute = vi.fn();
    const toasts: unknown[] = [];
    handleRoomMuted(payload, { isMuted, toggleMute }, (m, t) => toasts.push([m, t]));
    expect(toasts).toEqual([[text, "info"]]);
    expect(toggleMute).toHaveBeenCalledTimes(toggles);
  });
  it("without an engine only the toast", () => {
    const toasts: unknown[] = [];
    handleRoomMuted({ by: "A" }, null, (m) => toasts.push(m));
    expect(toasts).toEqual(["A заглушил ваш микрофон"]);
  });
});

describe("root wrappers and room live events", () => {
  function setup() {
    const emitted: unknown[] = [];
    const hook = renderHook(() => {
      const rooms = useRooms({ token: "L", guest: { id: 7 }, showToast: () => undefined, setView: () => undefined, MAX_ROOMS: 5 });
      const [myRoomParticipantCount, setMyRoomParticipantCount] = useState(0);
      const root = { ...useRoomsRoot(rooms, { id: 7 }, () => undefined, { current: null }, setMyRoomParticipantCount), myRoomParticipantCount };
      root.emitters.current = {
        emitVoiceRoomJoined: (n, c) => emitted.push(["joined", n, c]),
        emitVoiceRoomLeft: (n, c) => emitted.push(["left", n, c]),
      };
      return { rooms, root };
    });
    const own: JoinedRoom = { id: "own", roomName: "vorn-room-7", token: "t", gameName: null, displayName: "Моя комната", isOwner: true, participants: [] };
    const other: JoinedRoom = { ...own, id: "o", roomName: "vorn-room-9", isOwner: false };
    act(() => hook.result.current.rooms.setRooms([own, other]));
    return { ...hook, emitted };
  }

  it("room-participants-update replaces lists by name and sets the own count, joined or not", () => {
    const { result } = setup();
    act(() => result.current.root.onRoomParticipantsUpdate({ roomName: "vorn-room-9", participantCount: 3 }));
    expect(result.current.rooms.rooms[1].participants).toEqual([{}, {}, {}]);
    act(() => result.current.root.onRoomParticipantsUpdate({ roomName: "vorn-room-9", participantCount: 0 }));
    expect(result.current.rooms.rooms[1].participants).toEqual([]);
    act(() => result.current.root.onRoomParticipantsUpdate({ roomName: "vorn-room-7", participantCount: 2 }));
    expect(result.current.root.myRoomParticipantCount).toBe(2);
  });

  it("room-user-disconnected drops one placeholder and never goes below zero", () => {
    const { result } = setup();
    act(() => result.current.root.onRoomParticipantsUpdate({ roomName: "vorn-room-7", participantCount: 1 }));
    for (let i = 0; i < 3; i++) act(() => result.current.root.onRoomUserDisconnected({ username: "x", roomName: "vorn-room-7" }));
    expect(result.current.rooms.rooms[0].participants).toEqual([]);
    expect(result.current.root.myRoomParticipantCount).toBe(0);
  });

  it("wrapped operations report occupancy on the channel", () => {
    const { result, emitted } = setup();
    act(() => result.current.rooms.setActiveRoomId("o"));
    act(() => result.current.root.updateRoomParticipants("o", [{ identity: "a" }, { identity: "b" }]));
    act(() => result.current.root.onParticipantCountChange("o", 3));
    act(() => result.current.root.onDisconnecting("vorn-room-7", 4));
    expect(result.current.root.myRoomParticipantCount).toBe(4);
    act(() => result.current.root.leaveVoiceRoom("o"));
    act(() => result.current.root.leaveVoiceRoom("missing"));
    expect(emitted).toEqual([
      ["joined", "vorn-room-9", 2],
      ["joined", "vorn-room-9", 3],
      ["left", "vorn-room-7", 4],
      ["left", "vorn-room-9", 1],
    ]);
    expect(result.current.rooms.rooms.map((r) => r.id)).toEqual(["own"]);
  });

  it.each<[string, JoinedRoom["token"], boolean]>([
    ["waiting (listed with a token, not active)", "t", false],
    ["disconnected (no token)", null, false],
    ["active without token", null, true],
  ])("leaving a room that is %s reports no leave, since nobody left it", (_n, token, active) => {
    const { result, emitted } = setup();
    const kept: JoinedRoom = { id: "p", roomName: "vorn-custom-abc123", token, gameName: null, displayName: "P", isOwner: true, isPrivateRoom: true, participants: [{}, {}] };
    act(() => result.current.rooms.setRooms((l) => [...l, kept]));
    if (active) act(() => result.current.rooms.setActiveRoomId("p"));
    act(() => result.current.root.leaveVoiceRoom("p"));
    expect(emitted).toEqual([]);
    expect(result.current.rooms.rooms.find((r) => r.id === "p")?.token).toBeNull();
  });
});
