import { describe, expect, it } from "vitest";
import { BACKQUOTE, RUSSIAN_LAYOUT_MAP, isReservedCombo, mapRussianLayout, toShortcutString } from "./keymaps";

describe("toShortcutString", () => {
  it.each([
    [BACKQUOTE, "Backquote"],
    ["~", "Backquote"],
    ["ARROWUP", "Up"],
    ["arrowleft", "Left"],
    ["Ё", "Backquote"],
    ["Ctrl+Shift+A", "Ctrl+Shift+A"],
    ["Ctrl+ф", "Ctrl+a"],
    ["Alt + space", "Alt+Space"],
    ["Shift+" + BACKQUOTE, "Shift+Backquote"],
    ["f5", "F5"],
    ["F12", "F12"],
    ["a", "A"],
    [" ", "Space"],
    ["ESC", "Escape"],
    ["PrintScreen", "PrintScreen"],
    ["1", "1"],
    ["F13", "F13"],
    ["Mouse4", "Mouse4"],
    ["", ""],
  ])("%j gives %j", (text, want) => {
    expect(toShortcutString(text)).toBe(want);
  });
});

describe("mapRussianLayout", () => {
  it("replaces Cyrillic letters by the US key of the same place, keeping case and everything else", () => {
    expect(mapRussianLayout("ё")).toBe(BACKQUOTE);
    expect(mapRussianLayout("Ctrl+Ф")).toBe("Ctrl+A");
    expect(mapRussianLayout("йцукенгшщзхъ")).toBe("qwertyuiop[]");
    expect(mapRussianLayout("ФЫВАПРОЛДЖЭ")).toBe("ASDFGHJKL;'");
    expect(mapRussianLayout("ячсмитьбю")).toBe("zxcvbnm,.");
    expect(mapRussianLayout("F5+1+ß")).toBe("F5+1+ß");
    expect(mapRussianLayout("")).toBe("");
    // Both cases of all 33 letters.
    expect(Object.keys(RUSSIAN_LAYOUT_MAP)).toHaveLength(66);
  });
});

describe("isReservedCombo", () => {
  it.each([
    ["Ctrl+Shift+I", true],
    ["ctrl + shift + j", true],
    ["CTRL+SHIFT+C", true],
    ["f12", true],
    ["Ctrl+" + BACKQUOTE, true],
    ["Ctrl+Ё", true],
    ["Ctrl+ё", true],
    ["Alt+F4", true],
    ["Ctrl+W", true],
    ["Ctrl+Q", true],
    ["Ctrl+Shift+A", false],
    ["Shift+F12", false],
    ["F1", false],
    ["", false],
  ])("%j is reserved: %s", (text, want) => {
    expect(isReservedCombo(text)).toBe(want);
  });
});
