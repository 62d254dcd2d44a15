// The own-room count shown in the sidebar belongs to one sign-in.
import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { useRoomsRoot } from "./useRoomsRoot";
import type { JoinedRoom } from "./types";

type Guest = { id: number } | null;

function mount(signingOut = () => false) {
  const rooms = {
    roomsRef: { current: [] as JoinedRoom[] },
    activeRoomIdRef: { current: null as string | null },
    setRooms: () => undefined,
    leaveVoiceRoom: () => undefined,
    updateRoomParticipants: () => undefined,
    signingOut,
  };
  return renderHook(
    ({ guest }: { guest: Guest }) => {
      const [count, setCount] = useState(0);
      const ops = useRoomsRoot(rooms, guest, () => undefined, { current: null }, setCount);
      return { count, ops };
    },
    { initialProps: { guest: { id: 7 } as Guest } },
  );
}

describe("own-room count", () => {
  it.each<[string, Guest]>([
    ["signed out", null],
    ["another player signed in", { id: 8 }],
  ])("goes back to 0 when the sign-in ends: %s", (_n, next) => {
    const h = mount();
    act(() => h.result.current.ops.onRoomParticipantsUpdate({ roomName: "vorn-room-7", participantCount: 3 }));
    expect(h.result.current.count).toBe(3);
    h.rerender({ guest: next });
    expect(h.result.current.count).toBe(0);
  });

  it("is set by the own room's reports while signed in, and by none while signing out", () => {
    let leaving = false;
    const h = mount(() => leaving);
    const reports = (n: number) => [
      () => h.result.current.ops.onRoomParticipantsUpdate({ roomName: "vorn-room-7", participantCount: n + 1 }),
      () => h.result.current.ops.onDisconnecting("vorn-room-7", n),
      () => h.result.current.ops.onRoomUserDisconnected({ username: "Zed", roomName: "vorn-room-7" }),
    ];
    const counts = (n: number) => reports(n).map((report) => (act(report), h.result.current.count));
    expect(counts(2)).toEqual([3, 2, 1]);
    leaving = true;
    expect(counts(5)).toEqual([1, 1, 1]);
  });
});
