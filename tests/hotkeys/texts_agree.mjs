// The web UI's judgement of which hotkey texts the host reads, against the host's own readers:
// key names of both grammars and of neither, with modifiers and stray parts, and random texts; in
// the C locale and in a Turkish one, where the C library's case folding leaves "I" and "i" alone.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pttReadable, shortcutReadable } from "../../web/src/hotkeys/hostReadable.ts";

const [verdicts] = process.argv.slice(2);
const names = ["MOUSE3", "MouseMiddle", "middlemouse", "mouse4", "xbutton1", "MOUSEBACK", "Mouse5", "XBUTTON2",
  "mouseforward", " ", "`", "0", "9", "digit0", "Digit9", "a", "Z", "keya", "KEYZ", "F1", "f12", "F13", "F24", "F25",
  "F0", "F05", "f99999999999", "up", "ArrowUp", "down", "arrowdown", "left", "ARROWLEFT", "right", "arrowright", "tab",
  "esc", "Escape", "enter", "RETURN", "space", "end", "home", "delete", "del", "insert", "pageup", "PageDown",
  "capslock", "backspace", "backquote", "intlbackslash", "ctrl", "control", "controlleft", "controlright", "alt",
  "altleft", "altgr", "altright", "shift", "shiftleft", "shiftright", "minus", "-", "equal", "=", "comma", ",",
  "period", ".", "slash", "/", "backslash", "\\", "semicolon", ";", "quote", "'", "bracketleft", "[", "bracketright",
  "]", "printscreen", "pause", "numlock", "scrolllock", "numpad0", "Numpad9", "numpad10", "NumpadAdd", "&", "é", "É",
  "²", "ß", "SS", "ф", "Ф", "ё", "~", "!", "+", "", "  ", "\t", "keyé", "digité", "commandorcontrol", "cmdorctrl",
  "super", "meta", "win", "option", "cmd", "command", "İ", "ı", "ſ", "K", "😀", "Insert", "INSERT", "i", "I", "KeyI",
  "DigitI", "Pause", "PrintScreen", "ScrollLock"];
const mods = ["", "Ctrl+", "Shift+", "ctrl+shift+alt+", "Alt + ", "Super+", " Control +", "+", "Ctrl+A+"];
const tails = ["", "+", "+Ctrl", " ", "+A", "+foo"];
const texts = [];
for (const m of mods) for (const n of names) for (const t of tails) texts.push(m + n + t);
let seed = 7; // the same texts every run
const rnd = (k) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % k);
const alphabet = "aAfF0129+ \t-`~kKeEyYdDiIgGtTnNuUmMpPsScCrRlLoOéф";
for (let i = 0; i < 20000; i++) {
  let s = "";
  for (let j = rnd(10); j > 0; j--) s += alphabet[rnd(alphabet.length)];
  texts.push(s);
}

// The Turkish locale is made from Debian's locale sources into a folder of the test's own.
const locales = mkdtempSync(join(tmpdir(), "qv-locales-"));
process.on("exit", () => rmSync(locales, { recursive: true, force: true }));
try {
  execFileSync("localedef", ["-i", "tr_TR", "-f", "UTF-8", join(locales, "tr_TR.UTF-8")], { stdio: "ignore" });
} catch {
  // localedef reports warnings by its exit status; the locale's name below tells whether it took.
}
const runs = [
  ["C.UTF-8", {}],
  ["tr_TR.UTF-8", { LOCPATH: locales }],
];

const webVerdicts = texts.map((text) => (pttReadable(text) ? "1" : "0") + (shortcutReadable(text) ? "1" : "0"));
for (const [locale, extra] of runs) {
  const out = execFileSync(verdicts, {
    input: Buffer.from(texts.join("\0") + "\0", "utf8"),
    maxBuffer: 1 << 26,
    env: { ...process.env, ...extra, LC_ALL: locale },
  }).toString().trim().split("\n");
  const ran = out.shift();
  if (ran !== locale) throw new Error(`the host's readers ran in the locale ${ran}, not ${locale}`);
  const host = out.map((line) => line.slice(0, 2));
  if (host.length !== texts.length) throw new Error(`the host judged ${host.length} of ${texts.length} texts`);
  const mismatches = [];
  const taken = [0, 0];
  texts.forEach((text, i) => {
    if (host[i][0] === "1") taken[0]++;
    if (host[i][1] === "1") taken[1]++;
    if (webVerdicts[i] !== host[i]) mismatches.push(`${JSON.stringify(text)}: host ${host[i]}, web ${webVerdicts[i]}`);
  });
  // A comparison in which one reader takes every text, or none, would show nothing.
  for (const [i, reader] of ["push-to-talk", "shortcut"].entries())
    if (taken[i] === 0 || taken[i] === texts.length) throw new Error(`the ${reader} reader took ${taken[i]} of ${texts.length}`);
  if (mismatches.length) {
    console.log(mismatches.slice(0, 20).join("\n"));
    throw new Error(`${locale}: ${mismatches.length} of ${texts.length} texts judged otherwise than the host reads them`);
  }
  console.log(`${locale}, ${texts.length} texts: the web UI and the host agree (push-to-talk takes ${taken[0]}, shortcuts ${taken[1]})`);
}
