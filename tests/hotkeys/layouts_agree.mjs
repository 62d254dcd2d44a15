// Every key of a few real layouts, pressed as the player would during a capture: the web UI saves
// a key only under a text that the host's readers take for the same physical key, as the host's
// own key table names it on that layout. Runs under an X server of its own (DISPLAY), whose
// keymap setxkbmap sets from Debian's XKB data.
import { execFileSync } from "node:child_process";
import { capturedHotkey } from "../../web/src/hotkeys/hostReadable.ts";
import { mapRussianLayout, toShortcutString } from "../../web/src/hotkeys/keymaps.ts";

const [keyTable, verdicts] = process.argv.slice(2);
const LAYOUTS = ["us", "fr", "de", "ru", "es"];

// XKB key names (places on a PC keyboard) to the browser's key codes.
const CODES = { TLDE: "Backquote", AE11: "Minus", AE12: "Equal", AD11: "BracketLeft", AD12: "BracketRight",
  AC10: "Semicolon", AC11: "Quote", BKSL: "Backslash", AB08: "Comma", AB09: "Period", AB10: "Slash",
  LSGT: "IntlBackslash", SPCE: "Space", ESC: "Escape", TAB: "Tab", CAPS: "CapsLock", BKSP: "Backspace",
  RTRN: "Enter", KPEN: "NumpadEnter", UP: "ArrowUp", DOWN: "ArrowDown", LEFT: "ArrowLeft", RGHT: "ArrowRight",
  HOME: "Home", END: "End", PGUP: "PageUp", PGDN: "PageDown", INS: "Insert", DELE: "Delete", PRSC: "PrintScreen",
  PAUS: "Pause", NMLK: "NumLock", SCLK: "ScrollLock", KPDL: "NumpadDecimal", KPAD: "NumpadAdd",
  KPSU: "NumpadSubtract", KPMU: "NumpadMultiply", KPDV: "NumpadDivide", LFSH: "ShiftLeft", RTSH: "ShiftRight",
  LCTL: "ControlLeft", RCTL: "ControlRight", LALT: "AltLeft", RALT: "AltRight", LWIN: "MetaLeft",
  RWIN: "MetaRight", COMP: "ContextMenu" };
"1234567890".split("").forEach((d, i) => (CODES[`AE${String(i + 1).padStart(2, "0")}`] = `Digit${d}`));
["QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"].forEach((row, r) =>
  row.split("").forEach((l, i) => (CODES[`A${"DCB"[r]}${String(i + 1).padStart(2, "0")}`] = `Key${l}`)));
for (let n = 0; n <= 9; n++) CODES[`KP${n}`] = `Numpad${n}`;
for (let n = 1; n <= 24; n++) CODES[`FK${String(n).padStart(2, "0")}`] = `F${n}`;

// Keysym names to the browser's key values where the value is not the text the key types.
const NAMED = { Escape: "Escape", Tab: "Tab", ISO_Left_Tab: "Tab", Return: "Enter", KP_Enter: "Enter",
  BackSpace: "Backspace", Up: "ArrowUp", Down: "ArrowDown", Left: "ArrowLeft", Right: "ArrowRight",
  KP_Up: "ArrowUp", KP_Down: "ArrowDown", KP_Left: "ArrowLeft", KP_Right: "ArrowRight", Home: "Home", End: "End",
  KP_Home: "Home", KP_End: "End", Prior: "PageUp", Next: "PageDown", KP_Prior: "PageUp", KP_Next: "PageDown",
  Insert: "Insert", Delete: "Delete", KP_Insert: "Insert", KP_Delete: "Delete", KP_Begin: "Clear",
  Print: "PrintScreen", Pause: "Pause", Num_Lock: "NumLock", Scroll_Lock: "ScrollLock", Caps_Lock: "CapsLock",
  Shift_L: "Shift", Shift_R: "Shift", Control_L: "Control", Control_R: "Control", Alt_L: "Alt", Alt_R: "Alt",
  Meta_L: "Meta", Meta_R: "Meta", Super_L: "Meta", Super_R: "Meta", ISO_Level3_Shift: "AltGraph", Menu: "ContextMenu" };
const MODIFIER_VALUES = new Set(["Shift", "Control", "Alt", "Meta"]);

function keyValue(sym, hex) {
  if (sym === "-") return null;
  if (sym.startsWith("dead_")) return "Dead";
  if (NAMED[sym]) return NAMED[sym];
  if (/^F[0-9]+$/.test(sym)) return sym;
  const text = hex === "-" ? "" : Buffer.from(hex, "hex").toString("utf8");
  return [...text].length === 1 && text >= " " && text !== "\x7f" ? text : "Unidentified";
}

const keysOf = (layout) => {
  execFileSync("setxkbmap", ["-option", "", "-layout", layout], { stdio: "inherit" });
  return execFileSync(keyTable).toString().trim().split("\n").map((line) => {
    const [name, vk, sym0, hex0, sym1, hex1] = line.split(" ");
    return { name, code: CODES[name], vk: Number(vk), plain: keyValue(sym0, hex0), shifted: keyValue(sym1, hex1) };
  }).filter((k) => k.code);
};

// The presses of a key: alone, with Shift, with Control, and the keypad with Num Lock on.
function pressesOf(k) {
  const p = [{ held: [], key: k.plain }, { held: ["Shift"], key: k.shifted }, { held: ["Ctrl"], key: k.plain }];
  if (k.code.startsWith("Numpad")) p.push({ held: [], key: k.shifted });
  return p.filter((x) => x.key !== null && !MODIFIER_VALUES.has(x.key));
}

const cases = [];
for (const layout of LAYOUTS) {
  const keys = keysOf(layout);
  if (keys.length < 100) throw new Error(`${layout}: the key table has ${keys.length} keys`);
  for (const k of keys)
    for (const press of pressesOf(k))
      for (const which of ["mic", "deafen"]) {
        const text = capturedHotkey(which, press.held, press.key, k.code);
        cases.push({ layout, k, press, which, text });
      }
}

// What the host makes of each saved text: saving replaces Russian letters, and the global
// shortcut gets the text through toShortcutString.
const saved = cases.filter((c) => c.text !== null);
const texts = saved.flatMap((c) => {
  const stored = mapRussianLayout(c.text);
  return [stored, toShortcutString(stored)];
});
const out = execFileSync(verdicts, { input: Buffer.from(texts.join("\0") + "\0", "utf8"), maxBuffer: 1 << 26 })
  .toString().trim().split("\n").slice(1);
if (out.length !== texts.length) throw new Error(`the host read ${out.length} of ${texts.length} texts`);

const faults = [];
saved.forEach((c, i) => {
  const mods = ":" + (c.press.held.includes("Ctrl") ? "c" : "") + (c.press.held.includes("Shift") ? "s" : "");
  const want = c.k.vk ? `k${c.k.vk}${mods}` : "no key";
  const ptt = out[2 * i].split(" ")[1];
  const global = out[2 * i + 1].split(" ")[2];
  const got = c.which === "mic" ? [ptt, global] : [global];
  if (got.some((g) => g !== want))
    faults.push(`${c.layout} ${c.which} ${[...c.press.held, JSON.stringify(c.press.key)].join("+")} at ${c.k.code}` +
      ` saved as ${JSON.stringify(c.text)}: the key is ${want}, the host reads ${got.join(" / ")}`);
});

// Keys every layout keeps, found by the code the host gives them: every letter and digit, the
// backquote key, space, Enter, Tab, Escape, an arrow and F1 to F12. A judgement that refused
// everything would pass the check above.
const KEPT = new Set([..."ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"].map((c) => c.charCodeAt(0)));
for (const vk of [192, 32, 13, 9, 27, 38, ...Array.from({ length: 12 }, (_, i) => 112 + i)]) KEPT.add(vk);
const keptKeys = new Set(cases.filter((c) => KEPT.has(c.k.vk) && !c.k.code.startsWith("Numpad")).map((c) => `${c.layout} ${c.k.code}`));
if (keptKeys.size < LAYOUTS.length * 54) throw new Error(`only ${keptKeys.size} keys to keep on ${LAYOUTS.length} layouts`);
for (const key of keptKeys)
  for (const which of ["mic", "deafen"])
    if (!cases.some((c) => `${c.layout} ${c.k.code}` === key && c.which === which && !c.press.held.length && c.text !== null))
      faults.push(`${key} ${which}: refused`);

if (faults.length) {
  console.log(faults.slice(0, Number(process.env.QV_SHOW ?? 40)).join("\n"));
  throw new Error(`${faults.length} faults over ${cases.length} presses`);
}
const per = (which) => saved.filter((c) => c.which === which).length;
console.log(`${LAYOUTS.join(", ")}: ${cases.length} presses, saved as the same key: microphone ${per("mic")}, deafen ${per("deafen")}`);
