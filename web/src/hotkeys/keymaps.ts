// The rules of hotkey texts: the Russian-layout replacement, the reserved combinations and the
// names the global-shortcut facility reads.

/** The one-character text U+0060. */
export const BACKQUOTE = "`";

/** Combinations that may not be assigned, compared upper-cased and without white space. */
export const RESERVED_COMBOS: readonly string[] = [
  "CTRL+SHIFT+I",
  "CTRL+SHIFT+J",
  "CTRL+SHIFT+C",
  "F12",
  "CTRL+" + BACKQUOTE,
  "CTRL+Ё",
  "ALT+F4",
  "CTRL+W",
  "CTRL+Q",
];

/** Each Cyrillic letter of the Russian layout to the character of the same key on the US layout. */
export const RUSSIAN_LAYOUT_MAP: Readonly<Record<string, string>> = (() => {
  const pairs: [string, string][] = [
    ["Ё", BACKQUOTE], ["ё", BACKQUOTE],
    ["Х", "["], ["х", "["], ["Ъ", "]"], ["ъ", "]"],
    ["Ж", ";"], ["ж", ";"], ["Э", "'"], ["э", "'"],
    ["Б", ","], ["б", ","], ["Ю", "."], ["ю", "."],
  ];
  // Letters keep their case.
  const letters = "ЙQ ЦW УE КR ЕT НY ГU ШI ЩO ЗP ФA ЫS ВD АF ПG РH ОJ ЛK ДL ЯZ ЧX СC МV ИB ТN ЬM";
  for (const pair of letters.split(" ")) {
    const [cyr, lat] = [...pair];
    pairs.push([cyr, lat], [cyr.toLowerCase(), lat.toLowerCase()]);
  }
  return Object.fromEntries(pairs);
})();

/** Hotkey key names to the key names of the global-shortcut facility. */
export const SHORTCUT_KEY_NAMES: Readonly<Record<string, string>> = {
  [BACKQUOTE]: "Backquote",
  BACKQUOTE: "Backquote",
  "~": "Backquote",
  TAB: "Tab",
  ESCAPE: "Escape",
  ESC: "Escape",
  ENTER: "Enter",
  RETURN: "Enter",
  SPACE: "Space",
  " ": "Space",
  BACKSPACE: "Backspace",
  DELETE: "Delete",
  INSERT: "Insert",
  HOME: "Home",
  END: "End",
  PAGEUP: "PageUp",
  PAGEDOWN: "PageDown",
  ARROWUP: "Up",
  UP: "Up",
  ARROWDOWN: "Down",
  DOWN: "Down",
  ARROWLEFT: "Left",
  LEFT: "Left",
  ARROWRIGHT: "Right",
  RIGHT: "Right",
  CAPSLOCK: "CapsLock",
  NUMLOCK: "NumLock",
  SCROLLLOCK: "ScrollLock",
  PAUSE: "Pause",
  PRINTSCREEN: "PrintScreen",
};

/** Browser mouse button numbers that can be hotkeys; left (0) and right (2) are not. */
export const MOUSE_BUTTON_NAMES: Readonly<Record<number, string>> = { 1: "Mouse3", 3: "Mouse4", 4: "Mouse5" };

const own = (table: Readonly<Record<string, string>>, key: string): string | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function mapRussianLayout(text: string): string {
  let out = "";
  for (const ch of text) out += own(RUSSIAN_LAYOUT_MAP, ch) ?? ch;
  return out;
}

export function isReservedCombo(text: string): boolean {
  if (!text) return false;
  const norm = text.toUpperCase().replace(/\s/g, "");
  return RESERVED_COMBOS.some((c) => c.replace(/\s/g, "") === norm);
}

const facilityName = (name: string): string | undefined => own(SHORTCUT_KEY_NAMES, name) ?? own(SHORTCUT_KEY_NAMES, name.toUpperCase());

/** The hotkey text as the global-shortcut facility reads it. */
export function toShortcutString(text: string): string {
  if (!text) return text;
  const mapped = mapRussianLayout(text);
  const whole = facilityName(mapped);
  if (whole !== undefined) return whole;
  if (mapped.includes("+")) {
    return mapped
      .split("+")
      .map((part) => {
        const p = mapRussianLayout(part.trim());
        return facilityName(p) ?? p;
      })
      .join("+");
  }
  if (/^f([1-9]|1[0-2])$/i.test(mapped) || /^[a-z]$/i.test(mapped)) return mapped.toUpperCase();
  return mapped;
}

/** Modifier key values: they never become the key of a hotkey. */
export const MODIFIER_KEYS: readonly string[] = ["Control", "Shift", "Alt", "Meta"];

interface ModifierFlags {
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** The held modifiers in the order of a hotkey text. */
export function heldModifiers(e: ModifierFlags): string[] {
  const held: string[] = [];
  if (e.ctrlKey) held.push("Ctrl");
  if (e.shiftKey) held.push("Shift");
  if (e.altKey) held.push("Alt");
  return held;
}

/** What the settings dialog shows while modifiers are held during a capture ("Ctrl+Shift + ..."). */
export function pendingText(held: string[]): string {
  return held.length ? held.join("+") + " + ..." : "";
}
