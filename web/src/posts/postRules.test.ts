import { describe, expect, it } from "vitest";
import { addNewPost, filterPosts, removePost, suggestions, updatePost } from "./postRules";
import type { LfgPost } from "./types";

const post = (id: number | string, game: string, extra: Partial<LfgPost> = {}): LfgPost => ({
  id,
  game,
  map: "",
  team_size: 4,
  current_players: 1,
  nickname: `n${id}`,
  guest_id: 100 + Number(id),
  vorn_id: 1,
  ...extra,
});

describe("game search", () => {
  const posts = [post(1, "Tarkov"), post(2, "CS2"), post(3, "Deep Rock"), post(4, "deep rock"), post(5, "Deep Rock")];

  it.each([
    // "Tark" already filters the list by the typed text, and suggests the listed label.
    ["Tark", ["Escape from Tarkov"], [1]],
    // "counter" suggests Counter-Strike 2 but lists nothing: such posts carry "CS2".
    ["counter", ["Counter-Strike 2"], []],
    // Posts' own games follow the listed ones, once each, in first-occurrence order, ignoring case.
    ["DEEP", ["Deep Rock", "deep rock"], [3, 4, 5]],
    ["zzz", [], []],
  ])("%j suggests %j", (text, labels, ids) => {
    expect(suggestions(text, posts).map((s) => s.label)).toEqual(labels);
    expect(filterPosts(posts, text).map((p) => p.id)).toEqual(ids);
  });

  it("never offers the custom-game entry, and tells listed games from posted ones by value", () => {
    expect(suggestions("Друг", posts)).toEqual([]);
    expect(suggestions("CS", posts)).toEqual([]); // "CS2" is a listed value, its label is Counter-Strike 2
    expect(suggestions("Count", posts)).toEqual([{ kind: "listed", value: "CS2", label: "Counter-Strike 2" }]);
    expect(suggestions("rock", posts)[0]).toEqual({ kind: "posted", value: "Deep Rock", label: "Deep Rock" });
  });

  it("lists every post for an empty filter", () => {
    expect(filterPosts(posts, "")).toHaveLength(5);
  });
});

describe("live post events", () => {
  const list = [post(1, "Tarkov"), post("b2", "Rust", { vorn_id: 2 })];

  it.each([
    ["own vorn in my_vorn", post(9, "DayZ", { vorn_id: 1 }), "my_vorn", [9, 1, "b2"]],
    ["other vorn in my_vorn", post(9, "DayZ", { vorn_id: 2 }), "my_vorn", [1, "b2"]],
    ["no vorn id in my_vorn", post(9, "DayZ", { vorn_id: undefined }), "my_vorn", [1, "b2"]],
    ["vorn id as text in my_vorn", post(9, "DayZ", { vorn_id: "1" }), "my_vorn", [1, "b2"]],
    ["other vorn in all_vorns", post(9, "DayZ", { vorn_id: 2 }), "all_vorns", [9, 1, "b2"]],
    ["no vorn id in all", post(9, "DayZ", { vorn_id: undefined }), "all", [9, 1, "b2"]],
    ["an id already listed", post("b2", "Other"), "all", [1, "b2"]],
    ["not a post", null, "all", [1, "b2"]],
    ["a post without id", { game: "x" }, "all", [1, "b2"]],
  ])("lfg:new, %s", (_name, incoming, scope, ids) => {
    expect(addNewPost(list, incoming, scope, 1).map((p) => p.id)).toEqual(ids);
  });

  it("lfg:update changes only current_players of the listed post", () => {
    const next = updatePost(list, { id: "b2", current_players: 3, game: "ignored" });
    expect(next[1]).toEqual({ ...list[1], current_players: 3 });
    expect(next[0]).toBe(list[0]);
    expect(updatePost(list, { id: 77, current_players: 3 })).toBe(list);
    expect(updatePost(list, { id: 1 })).toBe(list);
    expect(updatePost(list, undefined)).toBe(list);
  });

  it("lfg:closed removes the post; an unlisted or text-for-number id changes nothing", () => {
    expect(removePost(list, { id: 1 }).map((p) => p.id)).toEqual(["b2"]);
    expect(removePost(list, { id: "1" })).toBe(list);
    expect(removePost(list, { id: 42 })).toBe(list);
    expect(removePost(list, "junk")).toBe(list);
  });
});
