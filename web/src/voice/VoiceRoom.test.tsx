import { describe, expect, it } from "vitest";
import { avatarLetter } from "./VoiceRoom";

describe("participant avatar", () => {
  it.each([
    ["bob [PC-2]", "B"],
    ["ёжик", "Ё"],
    ["🎮Gamer [LAN-PC]", "🎮"],
    ["𝒶lice", "𝒶"],
    ["Ann [one] [two]", "A"],
    [" [PC-1]", "?"],
    ["", "?"],
    [undefined, "?"],
  ])("%j shows %j", (name, want) => expect(avatarLetter(name)).toBe(want));
});
