import { describe, expect, it } from "vitest";
import { applyMemberStatus, applySnapshot, fromFetch } from "./members";
import type { VornMember } from "./types";

const OWN = 7;
const listed: VornMember[] = [
  { id: 2, username: "Trin", nickname: "Trin", status: "idle", pcNumber: "PC-2" },
  { id: "3", username: "Tank", nickname: "Tank", pcNumber: "PC-3" },
];

describe("member fetch", () => {
  it("drops the own guest, keeps order and fields, adds username", () => {
    const got = fromFetch(
      [
        { id: 2, nickname: "Trin", status: "idle", pcNumber: "PC-2", extra: true },
        { id: 7, nickname: "Me", status: "online", pcNumber: "PC-1" },
        { id: "7", nickname: "Not me: id is text", pcNumber: "PC-9" },
      ],
      OWN,
    );
    expect(got).toEqual([
      { id: 2, nickname: "Trin", username: "Trin", status: "idle", pcNumber: "PC-2", extra: true },
      { id: "7", nickname: "Not me: id is text", username: "Not me: id is text", pcNumber: "PC-9" },
    ]);
  });
  it("absent members give an empty list", () => expect(fromFetch(undefined, OWN)).toEqual([]));
});

describe("vorn-member-status", () => {
  it.each<[string, Parameters<typeof applyMemberStatus>[1], VornMember[]]>([
    ["own id is ignored", { guestId: 7, nickname: "Me", isOnline: false }, listed],
    ["listed member changes status, keeps the rest", { guestId: 2, nickname: "X", isOnline: true, status: "dnd" }, [{ ...listed[0], status: "dnd" }, listed[1]]],
    ["missing status counts as online", { guestId: "3", nickname: "Tank", isOnline: true }, [listed[0], { ...listed[1], status: "online" }]],
    ["unlisted online member is appended without pcNumber", { guestId: 9, nickname: "Neo", isOnline: true }, [...listed, { id: 9, username: "Neo", status: "online" }]],
    ["ids compare exactly: 3 is not \"3\"", { guestId: 3, nickname: "Other", isOnline: true, status: "idle" }, [...listed, { id: 3, username: "Other", status: "idle" }]],
    ["offline member is removed", { guestId: 2, nickname: "Trin", isOnline: false }, [listed[1]]],
    ["offline unlisted member changes nothing", { guestId: 99, nickname: "Z", isOnline: false }, listed],
  ])("%s", (_n, e, want) => {
    expect(applyMemberStatus(listed, e, OWN)).toEqual(want);
  });
});

describe("vorn-members-snapshot", () => {
  it("replaces the list, drops own id and pcNumber, defaults the status", () => {
    const got = applySnapshot(listed, { members: [{ id: 7, nickname: "Me" }, { id: 2, nickname: "Trin", status: "idle", pcNumber: "PC-2" }, { id: 5, nickname: "New" }] }, OWN);
    expect(got).toEqual([
      { id: 2, username: "Trin", status: "idle" },
      { id: 5, username: "New", status: "online" },
    ]);
  });
  it.each([[{ members: null }], [{ members: "x" }], [{}]])("ignores %j", (e) => {
    expect(applySnapshot(listed, e as never, OWN)).toBe(listed);
  });
});
