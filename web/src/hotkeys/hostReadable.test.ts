import { describe, expect, it } from "vitest";
import { BACKQUOTE } from "./keymaps";
import { capturedHotkey, hostReadable, positionName, pttReadable, shortcutReadable } from "./hostReadable";

// The host's own readers decide these; each row is a text the host was seen to take or refuse.
describe("pttReadable", () => {
  it.each([
    ["F5", true],
    ["ctrl+shift+a", true],
    [" Ctrl + Shift + A ", true],
    ["Mouse4", true],
    [BACKQUOTE, true],
    [" ", true],
    ["SPACE", true],
    ["Digit1", true],
    ["keyq", true],
    ["A+B", true],
    ["ESCAPE", true],
    ["A+Foo", false],
    ["A+", false],
    ["Ctrl+", false],
    ["Ctrl", false],
    ["", false],
    ["+", false],
    ["Shift+ ", false],
    ["&", false],
    ["É", false],
    ["²", false],
    ["-", false],
    ["~", false],
    ["F13", false],
    ["NUMPAD1", false],
    ["PRINTSCREEN", false],
    ["Ф", false],
  ])("%j: %s", (text, want) => {
    expect(pttReadable(text)).toBe(want);
  });
});

describe("shortcutReadable", () => {
  it.each([
    ["Ctrl+Shift+A", true],
    ["Backquote", true],
    ["F24", true],
    ["Numpad7", true],
    ["alt+space", true],
    ["CommandOrControl+F5", true],
    ["Shift+1", true],
    ["-", true],
    ["MINUS", true],
    ["BRACKETLEFT", true],
    ["F25", false],
    ["F05", false],
    ["F0", false],
    ["Shift+!", false],
    ["Shift+", false],
    ["A+Ctrl", false],
    ["A+B", false],
    ["Ctrl", false],
    ["&", false],
    ["É", false],
    ["keyé", false],
    ["", false],
  ])("%j: %s", (text, want) => {
    expect(shortcutReadable(text)).toBe(want);
  });
});

describe("hostReadable", () => {
  it.each<["mic" | "deafen", string, boolean]>([
    ["mic", "Ctrl+Ф", true],
    ["mic", "Ё", true],
    ["mic", " ", true],
    ["mic", "Shift+1", true],
    // Push-to-talk cannot read punctuation, the global shortcut can.
    ["mic", "-", false],
    ["deafen", "-", true],
    // The push-to-talk reader takes the right Alt, the global shortcut does not.
    ["mic", "ALTRIGHT", false],
    ["deafen", "ALTRIGHT", false],
    ["mic", "&", false],
    ["deafen", "&", false],
    ["mic", "Ctrl+ ", false],
    ["deafen", "Ctrl+SPACE", true],
  ])("%s %j: %s", (which, text, want) => {
    expect(hostReadable(which, text)).toBe(want);
  });
});

describe("positionName", () => {
  it.each([
    ["Digit1", "1"],
    ["KeyQ", "Q"],
    ["Backquote", BACKQUOTE],
    ["Space", "SPACE"],
    ["Minus", "MINUS"],
    ["IntlBackslash", null],
    ["", null],
  ])("%j gives %j", (code, want) => {
    expect(positionName(code)).toBe(want);
  });
});

describe("capturedHotkey", () => {
  it.each<["mic" | "deafen", string[], string, string, string | null]>([
    // French layout: the digit row types symbols and accented letters.
    ["mic", [], "&", "Digit1", "1"],
    ["mic", [], "é", "Digit2", "2"],
    ["mic", [], "²", "Backquote", BACKQUOTE],
    ["mic", ["Ctrl"], "&", "Digit1", "Ctrl+1"],
    // The layout's own letter stays the key.
    ["mic", [], "a", "KeyQ", "A"],
    ["mic", ["Ctrl"], "ф", "KeyA", "Ctrl+Ф"],
    ["mic", ["Shift"], "!", "Digit1", "Shift+1"],
    ["mic", [], " ", "Space", " "],
    ["mic", ["Ctrl"], " ", "Space", "Ctrl+SPACE"],
    ["deafen", [], "-", "Minus", "-"],
    ["deafen", ["Shift"], "_", "Minus", "Shift+MINUS"],
    // The host gives the code of a "-" key to the key that types "-" wherever it sits: the French
    // ")", the German "ß" and the Spanish "'" there cannot tell whether the layout has one elsewhere.
    ["deafen", [], ")", "Minus", null],
    ["deafen", [], "ß", "Minus", null],
    ["deafen", [], "'", "Minus", null],
    ["deafen", [], "Dead", "Equal", null],
    // German "+", French ",": a layout without a Latin group names them by their place instead.
    ["deafen", [], "+", "BracketRight", null],
    ["deafen", [], ",", "KeyM", null],
    ["mic", [], ",", "KeyM", null],
    ["mic", [], "m", "Semicolon", "M"],
    // Russian: the key that types "." is the slash key's place; "ю" the period's.
    ["deafen", [], ".", "Slash", null],
    ["deafen", ["Shift"], ",", "Slash", null],
    ["deafen", [], "ю", "Period", "Ю"],
    // A key of the layout's own keeps its place's code.
    ["deafen", [], "Dead", "BracketLeft", "BRACKETLEFT"],
    ["deafen", [], "ü", "BracketLeft", "BRACKETLEFT"],
    // The keypad has codes of its own, whatever Num Lock makes it type; push-to-talk reads none.
    ["deafen", [], "Home", "Numpad7", "NUMPAD7"],
    ["deafen", [], "7", "Numpad7", "NUMPAD7"],
    ["mic", [], "7", "Numpad7", null],
    ["deafen", [], "-", "NumpadSubtract", null],
    ["deafen", [], "Enter", "NumpadEnter", "ENTER"],
    ["mic", [], "Dead", "BracketLeft", null],
    ["mic", [], "-", "Minus", null],
    ["mic", [], "<", "IntlBackslash", null],
    ["deafen", [], "<", "IntlBackslash", null],
    ["mic", [], "AltGraph", "AltRight", null],
  ])("%s %j %j at %j gives %j", (which, held, key, code, want) => {
    expect(capturedHotkey(which, held, key, code)).toBe(want);
  });
});
