// Which hotkey texts the host can read. The microphone key goes to the host's push-to-talk key
// reader (push-to-talk mode) and, through toShortcutString, to its global-shortcut reader (voice
// mode); the deafen key only to the latter. Both readers are matched here name for name, on the
// UTF-8 bytes the host sees, so that a key the host would refuse is never saved; and a captured key
// is named only as the host names that same key on the layout (hostKeyName).
import { BACKQUOTE, mapRussianLayout, toShortcutString } from "./keymaps";

/** The text as the host's byte-wise reader sees it: one character per UTF-8 byte. */
const bytes = (text: string): string => String.fromCharCode(...new TextEncoder().encode(text));
const upperAscii = (s: string) => s.replace(/[a-z]/g, (c) => c.toUpperCase());
const lowerAscii = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

const PTT_KEY_NAMES: ReadonlySet<string> = new Set([
  "MOUSE3", "MOUSEMIDDLE", "MIDDLEMOUSE", "MOUSE4", "XBUTTON1", "MOUSEBACK", "MOUSE5", "XBUTTON2", "MOUSEFORWARD",
  " ", BACKQUOTE,
  ..."0123456789".split("").flatMap((d) => [d, "DIGIT" + d]),
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ".split("").flatMap((l) => [l, "KEY" + l]),
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  "UP", "ARROWUP", "DOWN", "ARROWDOWN", "LEFT", "ARROWLEFT", "RIGHT", "ARROWRIGHT",
  "TAB", "ESC", "ESCAPE", "ENTER", "RETURN", "SPACE", "END", "HOME", "DELETE", "INSERT",
  "PAGEUP", "PAGEDOWN", "CAPSLOCK", "BACKSPACE", "BACKQUOTE", "INTLBACKSLASH",
  "CTRL", "CONTROL", "CONTROLLEFT", "CONTROLRIGHT", "ALT", "ALTLEFT", "ALTGR", "ALTRIGHT",
  "SHIFT", "SHIFTLEFT", "SHIFTRIGHT",
]);

const pttKeyName = (name: string) => PTT_KEY_NAMES.has(upperAscii(name));
const trimPtt = (s: string) => s.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, "");

/** Whether the push-to-talk key reader ("start_ptt_listener") finds a key in the text. */
export function pttReadable(text: string): boolean {
  const t = bytes(text);
  let key = false;
  let modifier = false;
  for (const raw of t.split("+")) {
    const part = trimPtt(raw);
    const u = upperAscii(part);
    if (u === "CTRL" || u === "CONTROL" || u === "SHIFT" || u === "ALT") modifier = true;
    else key = pttKeyName(part); // the last other part decides
  }
  // One name that trimming emptied: " " is the space bar.
  if (!key && !modifier) key = pttKeyName(t);
  return key;
}

const SHORTCUT_NAMES: ReadonlySet<string> = new Set([
  "space", "enter", "return", "tab", "escape", "esc", "backspace", "delete", "del", "insert", "home", "end",
  "pageup", "pagedown", "up", "down", "left", "right", "arrowup", "arrowdown", "arrowleft", "arrowright",
  "minus", "-", "equal", "=", "comma", ",", "period", ".", "slash", "/", "backslash", "semicolon", ";",
  "quote", "'", "backquote", BACKQUOTE, "bracketleft", "[", "bracketright", "]", "printscreen", "pause",
  "capslock", "numlock", "scrolllock",
]);
const SHORTCUT_MODIFIERS: ReadonlySet<string> = new Set([
  "ctrl", "control", "commandorcontrol", "cmdorctrl", "commandorctrl", "cmdorcontrol",
  "shift", "alt", "option", "super", "meta", "cmd", "command", "win",
]);

function shortcutKeyName(raw: string): boolean {
  let k = lowerAscii(raw);
  if (k.length === 4 && k.startsWith("key")) k = k.slice(3);
  if (k.length === 6 && k.startsWith("digit")) k = k.slice(5);
  if (/^[a-z0-9]$/.test(k)) return true;
  if (/^f[0-9]+$/.test(k)) return /^f([1-9]|1[0-9]|2[0-4])$/.test(k);
  if (/^numpad[0-9]$/.test(k)) return true;
  return SHORTCUT_NAMES.has(k);
}

/** Whether the global-shortcut reader takes a shortcut text (as toShortcutString gives it). */
export function shortcutReadable(shortcut: string): boolean {
  const parts = bytes(shortcut)
    .split("+")
    .map((p) => p.replace(/^[ \t]+|[ \t]+$/g, ""));
  let key = false;
  for (let i = 0; i < parts.length; i++) {
    const m = lowerAscii(parts[i]);
    if (!m) return false;
    if (SHORTCUT_MODIFIERS.has(m)) continue;
    // The key comes last, once.
    if (key || i + 1 !== parts.length || !shortcutKeyName(parts[i])) return false;
    key = true;
  }
  return key;
}

export type HotkeyUse = "mic" | "deafen";

/** Whether the host can read the hotkey text everywhere it hands that hotkey over. */
export function hostReadable(which: HotkeyUse, text: string): boolean {
  const hotkey = mapRussianLayout(text);
  if (!shortcutReadable(toShortcutString(hotkey))) return false;
  return which === "deafen" || pttReadable(hotkey);
}

/**
 * The name of the key's place ("Digit1" gives "1", "KeyQ" gives "Q", "Backquote" the backquote
 * character, "Minus" gives "MINUS"), or null when the host reads that name as another key.
 */
export function positionName(code: string): string | null {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (code === "Backquote") return BACKQUOTE;
  // The host's push-to-talk reader takes this name for the backquote key.
  if (!code || code === "IntlBackslash") return null;
  return code.toUpperCase();
}

// What a US keyboard types at each punctuation key, plain and with Shift.
const US_PUNCTUATION: Readonly<Record<string, readonly [string, string]>> = {
  Minus: ["-", "_"], Equal: ["=", "+"], Comma: [",", "<"], Period: [".", ">"],
  BracketLeft: ["[", "{"], BracketRight: ["]", "}"], Backslash: ["\\", "|"], Semicolon: [";", ":"], Quote: ["'", '"'],
  Slash: ["/", "?"],
};
// The host names a key that types "+", ",", "-" or "." by that character, wherever it sits, and
// the other punctuation keys by their US place. So the codes of these four places may belong to
// another key of the layout, and only the US characters show that they do not; the codes of the
// other places belong to their place unless the key itself types one of the four.
const TAKEN_BY_TYPING = new Set(["Minus", "Equal", "Comma", "Period"]);
const TYPED_NAMES = new Set(["+", ",", "-", "."]);

const isLetter = (key: string) => /^[a-z]$/i.test(key);
/** One character of a script other than Latin: the layout's group is not the host's Latin one. */
const isNonLatinLetter = (key: string) => /^\p{L}$/u.test(key) && !/^\p{Script=Latin}$/u.test(key);

/**
 * The name under which the host reads the pressed key, as far as the key event shows it (its
 * value with the held Shift, and its place); null when the event leaves that open. The host names
 * letters and digits by what they type in the layout's Latin group (a layout without one by US
 * places), the keypad by its own codes, function and navigation keys by what they are, and the
 * punctuation as above.
 */
export function hostKeyName(key: string, code: string, shift: boolean): string | null {
  // A key of no known place is taken by its value alone.
  if (!code) return key.toUpperCase();
  // The keypad keeps its codes whatever Num Lock makes it type ("Home" or "7").
  const pad = /^Numpad([0-9])$/.exec(code);
  if (pad) return "NUMPAD" + pad[1];
  if (code === "NumpadEnter") return "ENTER";
  if (code.startsWith("Numpad")) return null;
  if (isLetter(key)) return key.toUpperCase();
  if (/^Digit[0-9]$/.test(code) || code === "Backquote") return positionName(code);
  const letterPlace = /^Key[A-Z]$/.test(code);
  const us = Object.prototype.hasOwnProperty.call(US_PUNCTUATION, code) ? US_PUNCTUATION[code] : undefined;
  if (letterPlace || us) {
    const place = letterPlace ? code.slice(3) : us![0];
    if (isNonLatinLetter(key)) {
      // By place; the Russian letters in their own form, which saving replaces by the same name.
      const upper = key.toUpperCase();
      return mapRussianLayout(upper) === place ? upper : place;
    }
    if (!us) return null;
    if (key === us[shift ? 1 : 0]) return shift ? positionName(code) : key;
    if (TAKEN_BY_TYPING.has(code) || shift || TYPED_NAMES.has(key)) return null;
    // A dead key or a character of the layout's own (ü, ù): the key keeps its place's code.
    return key === "Dead" || /^[^\x00-\x7f]$/.test(key) ? positionName(code) : null;
  }
  if (code === "IntlBackslash") return null;
  // Function, navigation and editing keys by their value, else by their place ("Ctrl+ " is no
  // name, "Ctrl+SPACE" is).
  if (key.length > 1 || key === " ") return key.toUpperCase();
  return null;
}

/**
 * The hotkey text for a captured key: the held modifiers and the name under which the host reads
 * the key on this layout; null when there is none (any other name would be another key's).
 */
export function capturedHotkey(which: HotkeyUse, held: string[], key: string, code: string): string | null {
  const name = hostKeyName(key, code, held.includes("Shift"));
  if (name === null) return null;
  const text = [...held, name].join("+");
  if (hostReadable(which, text)) return text;
  // A key name the modifiers make unreadable ("Ctrl+ "): its place's name.
  const place = key.length === 1 && key !== " " ? null : positionName(code);
  if (place === null || place === name) return null;
  const byPlace = [...held, place].join("+");
  return hostReadable(which, byPlace) ? byPlace : null;
}

/**
 * Whether a stored hotkey text is one a capture could have saved for that use (an older build
 * saved some the host cannot read): the host reads it everywhere it is handed over, a mouse
 * button by the capture's names. An empty text is no hotkey and nothing to judge.
 */
export function storedHotkeyReadable(which: HotkeyUse, text: string): boolean {
  if (!text) return true;
  if (/^mouse/i.test(text)) return /^mouse[345]$/i.test(text);
  return hostReadable(which, text);
}
