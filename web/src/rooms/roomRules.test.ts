import { describe, expect, it } from "vitest";
import { checkJoin, makeRoomCode, placeholders } from "./roomRules";
import type { JoinedRoom } from "./types";

const r = (id: string): JoinedRoom => ({ id, roomName: `n-${id}`, token: "t", gameName: null, displayName: id, isOwner: false, participants: [] });

describe("room rules", () => {
  it("codes are six characters of a-z0-9, and every character of the alphabet can appear", () => {
    const seen = new Set<string>();
    for (let i = 0; i < 400; i++) {
      const c = makeRoomCode();
      expect(c).toMatch(/^[a-z0-9]{6}$/);
      for (const ch of c) seen.add(ch);
    }
    expect(seen.size).toBe(36);
  });

  it.each([
    ["listed wins over the limit", 5, "n-2", "listed"],
    ["limit at five", 5, "n-x", "limit"],
    ["free below five", 4, "n-x", "free"],
    ["create has no duplicate test", 5, null, "limit"],
  ] as const)("%s", (_n, count, name, kind) => {
    const list = Array.from({ length: count }, (_, i) => r(String(i)));
    expect(checkJoin(list, name, 5).kind).toBe(kind);
  });

  it.each([
    [3, 3],
    [0, 0],
    [-2, 0],
    [2.7, 2],
    [Number.NaN, 0],
  ])("placeholders(%s) has %i entries", (n, len) => expect(placeholders(n)).toHaveLength(len));
});
