import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { advance, FAKE_TIMERS, fakeFetch, settle } from "../signin/testkit";
import type { Guest, VornInfo } from "../signin/types";
import { useVornMembers } from "./useVornMembers";

const GUEST: Guest = { id: 1, nickname: "Me" };
const VORN: VornInfo = { id: 10, name: "Demo Vorn" };

beforeEach(() => {
  vi.useFakeTimers(FAKE_TIMERS as never);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

type Props = { guest: Guest | null; vorn: VornInfo | null; token: string | null };
const props = (p: Props) => p;

describe("member list", () => {
  it("fetches at once and every 30 s; a failed fetch keeps the list; sign-out empties and stops", async () => {
    const replies = [
      { status: 200, body: { members: [{ id: 1, nickname: "Me" }, { id: 2, nickname: "Trin", pcNumber: "PC-2" }] } },
      { status: 500, body: { error: "x" } },
      new TypeError("down"),
      { status: 200, body: {} },
    ];
    const f = fakeFetch({ "GET /vorns/members": (_r, n) => replies[n - 1] });
    const { result, rerender } = renderHook((p: Props) => useVornMembers(p), {
      initialProps: props({ guest: GUEST, vorn: VORN, token: "tok" }),
    });
    await settle();
    expect(f.seen[0].headers).toEqual({ Authorization: "Bearer tok" });
    const trin = [{ id: 2, nickname: "Trin", username: "Trin", pcNumber: "PC-2" }];
    expect(result.current.vornMembers).toEqual(trin);
    await advance(30000);
    expect(result.current.vornMembers).toEqual(trin);
    await advance(30000);
    expect(result.current.vornMembers).toEqual(trin);
    expect(console.log).toHaveBeenCalledWith("[Vorn] Error fetching members:", "down");
    await advance(30000);
    expect(result.current.vornMembers).toEqual([]);
    expect(f.seen.map((r) => r.at - f.seen[0].at)).toEqual([0, 30000, 60000, 90000]);
    rerender({ guest: null, vorn: null, token: null });
    await settle();
    expect(result.current.vornMembers).toEqual([]);
    await advance(90000);
    expect(f.seen).toHaveLength(4);
  });

  it("a new token restarts the schedule with an immediate fetch", async () => {
    const f = fakeFetch({ "GET /vorns/members": () => ({ status: 200, body: { members: [] } }) });
    const { rerender } = renderHook((p: Props) => useVornMembers(p), { initialProps: props({ guest: GUEST, vorn: VORN, token: "a" }) });
    await advance(20000);
    rerender({ guest: GUEST, vorn: VORN, token: "b" });
    await settle();
    await advance(29999);
    expect(f.seen.map((r) => [r.at - f.seen[0].at, r.headers.Authorization])).toEqual([
      [0, "Bearer a"],
      [20000, "Bearer b"],
    ]);
  });
});
