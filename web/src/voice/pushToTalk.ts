// Hold-to-talk: inside the window through the page's own key and mouse events, and system-wide
// through the host's listener ("start_ptt_listener", "ptt-press", "ptt-release").
import type { NativeBridge } from "./nativeBridge";
import { storedHotkeyReadable } from "../hotkeys/hostReadable";

const BACKQUOTE = "`";

export interface PttCombo {
  key: string;
  requiresCtrl: boolean;
  requiresShift: boolean;
  requiresAlt: boolean;
}

export function parsePttCombo(text: string): PttCombo {
  const combo: PttCombo = { key: "", requiresCtrl: false, requiresShift: false, requiresAlt: false };
  for (const raw of text.split("+")) {
    const part = raw.trim().toLowerCase();
    if (part === "ctrl" || part === "control") combo.requiresCtrl = true;
    else if (part === "shift") combo.requiresShift = true;
    else if (part === "alt") combo.requiresAlt = true;
    else combo.key = part; // the last one wins, an empty one too
  }
  return combo;
}

/** The browser mouse button of a "mouse..." key text, or null when it names none. */
export function pttMouseButton(text: string): number | null {
  return ({ mouse3: 1, mouse4: 3, mouse5: 4 } as Record<string, number>)[text] ?? null;
}

const SKIPPED_KEYS = ["Control", "Shift", "Alt", "Meta"];

/** Whether a key event of the window is the combination. */
export function matchesPttCombo(e: KeyboardEvent, combo: PttCombo): boolean {
  const key = (e.key ?? "").toLowerCase();
  const code = (e.code ?? "").toLowerCase();
  const k = combo.key;
  // An empty key names no key: it would match every event that has no code.
  if (k === "") return false;
  const keyMatches =
    key === k || (code === "backquote" && k === BACKQUOTE) || code === k || code === "digit" + k || code === "numpad" + k;
  if (!keyMatches) return false;
  return (!combo.requiresCtrl || e.ctrlKey) && (!combo.requiresShift || e.shiftKey) && (!combo.requiresAlt || e.altKey);
}

function ignored(e: Event): boolean {
  const t = e.target as Element | null;
  return !!t && typeof t.getAttribute === "function" && t.getAttribute("data-ptt-ignore") === "true";
}

/** In-window hold-to-talk on `win`; returns the teardown. */
export function startWindowHold(win: Window, pttKey: string, press: () => void, release: () => void): () => void {
  const text = (pttKey || BACKQUOTE).toLowerCase();
  if (text.startsWith("mouse")) {
    const button = pttMouseButton(text);
    if (button === null) return () => undefined;
    const down = (e: MouseEvent) => {
      if (e.button !== button) return;
      e.preventDefault();
      press();
    };
    const up = (e: MouseEvent) => {
      if (e.button !== button) return;
      e.preventDefault();
      release();
    };
    win.addEventListener("mousedown", down);
    win.addEventListener("mouseup", up);
    return () => {
      win.removeEventListener("mousedown", down);
      win.removeEventListener("mouseup", up);
    };
  }
  const combo = parsePttCombo(text);
  const handler = (action: () => void) => (e: KeyboardEvent) => {
    if (SKIPPED_KEYS.includes(e.key) || ignored(e)) return;
    if (!matchesPttCombo(e, combo)) return;
    e.preventDefault();
    action();
  };
  const down = handler(press);
  const up = handler(release);
  win.addEventListener("keydown", down);
  win.addEventListener("keyup", up);
  return () => {
    win.removeEventListener("keydown", down);
    win.removeEventListener("keyup", up);
  };
}

// The host keeps one listener for the process: the hold that last sent "start_ptt_listener" owns
// it, and only the owner's teardown stops it, so an older hold ending late leaves a newer one alone.
let holds = 0;
let listenerOwner = 0;

/**
 * System-wide hold-to-talk through the host's listener; returns the teardown. Any failure (no
 * host, a key text the host refuses) ends the setup silently.
 */
export function startNativeHold(
  loadBridge: () => Promise<NativeBridge | null>,
  pttKey: string,
  press: () => void,
  release: () => void,
): () => void {
  const key = pttKey || BACKQUOTE;
  // A stored key the host cannot read is not handed over; the settings ask for another.
  if (!storedHotkeyReadable("mic", key)) return () => undefined;
  const generation = ++holds;
  let torn = false;
  let bridge: NativeBridge | null = null;
  const ends: (() => void)[] = [];
  const subscribe = async (b: NativeBridge, event: string, fn: () => void) => {
    const end = await b.listen(event, fn);
    if (torn) end();
    else ends.push(end);
  };
  void (async () => {
    try {
      const b = await loadBridge();
      if (!b || torn) return;
      bridge = b;
      listenerOwner = generation;
      await b.invoke("start_ptt_listener", { key });
      if (torn) return;
      await Promise.all([subscribe(b, "ptt-press", press), subscribe(b, "ptt-release", release)]);
    } catch {
      // Outside the host or a refused key: only the in-window hold works.
    }
  })();
  return () => {
    torn = true;
    if (bridge && listenerOwner === generation) {
      listenerOwner = 0;
      void Promise.resolve(bridge.invoke("stop_ptt_listener")).catch(() => undefined);
    }
    for (const end of ends.splice(0)) {
      try {
        end();
      } catch {
        /* ignored */
      }
    }
  };
}
