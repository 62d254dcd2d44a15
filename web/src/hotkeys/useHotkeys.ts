// The microphone and deafen hotkeys: stored texts, capture from the keyboard or mouse, the
// reserved and duplicate rules, and the system-wide toggle shortcuts.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import type { ShowToast } from "../types";
import {
  BACKQUOTE,
  MODIFIER_KEYS,
  MOUSE_BUTTON_NAMES,
  heldModifiers,
  isReservedCombo,
  mapRussianLayout,
  pendingText,
} from "./keymaps";
import { capturedHotkey, storedHotkeyReadable } from "./hostReadable";
import { isMouseHotkey, loadShortcutFacility, setUpToggleShortcut, type ShortcutFacility } from "./toggleShortcut";

export type HotkeyTarget = "mic" | "deafen";

export interface HotkeySettings {
  micHotkey: string;
  deafenHotkey: string;
  recordingHotkey: HotkeyTarget | null;
  pendingModifiers: string;
}

/** What the hotkeys reach of the current voice engine. */
export interface HotkeyEngine {
  toggleMute: () => unknown;
  toggleDeafen: () => unknown;
}

export const STORAGE_KEYS = { mic: "micHotkey", deafen: "deafenHotkey", olderPtt: "pttHotkey", olderMute: "muteHotkey" } as const;
const LABELS: Record<HotkeyTarget, string> = { mic: "Микрофон", deafen: "Звук" };

export const TEXTS = {
  reserved: "Эта комбинация зарезервирована системой",
  saved: "Горячая клавиша сохранена",
  unreadable: "Эта клавиша не поддерживается, выберите другую",
  duplicate: (label: string) => `Клавиша уже используется для "${label}"`,
};

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage refused: the value lives until the page ends */
  }
}

/** The microphone key at start: the newest stored key that is not empty, else the backquote. */
export function loadMicHotkey(): string {
  const value = read(STORAGE_KEYS.mic) || read(STORAGE_KEYS.olderPtt) || read(STORAGE_KEYS.olderMute) || BACKQUOTE;
  write(STORAGE_KEYS.mic, value);
  return value;
}

export interface HotkeyInputs {
  voiceRoomRef: MutableRefObject<HotkeyEngine | null | unknown>;
  voiceActivation: boolean;
  showToast: ShowToast;
  /** Test seam: the global-shortcut facility. */
  loadFacility?: () => Promise<ShortcutFacility>;
}

export function useHotkeys({ voiceRoomRef, voiceActivation, showToast, loadFacility = loadShortcutFacility }: HotkeyInputs) {
  const [micHotkey, setMicHotkey] = useState<string>(loadMicHotkey);
  const [deafenHotkey, setDeafenHotkey] = useState<string>(() => read(STORAGE_KEYS.deafen) ?? "");
  const [recordingHotkey, setRecordingHotkey] = useState<HotkeyTarget | null>(null);
  const [pendingModifiers, setPendingModifiers] = useState("");

  // The capture's handlers see the values of the moment they run.
  const now = useRef({ micHotkey, deafenHotkey, showToast });
  now.current = { micHotkey, deafenHotkey, showToast };

  const saveHotkey = useCallback((which: HotkeyTarget, text: string) => {
    const { micHotkey: mic, deafenHotkey: deafen, showToast: toast } = now.current;
    const hotkey = mapRussianLayout(text);
    if (isReservedCombo(hotkey)) {
      toast(TEXTS.reserved, "error");
      setRecordingHotkey(null);
      return;
    }
    const other: HotkeyTarget = which === "mic" ? "deafen" : "mic";
    const otherValue = other === "mic" ? mic : deafen;
    if (otherValue && otherValue.toLowerCase() === hotkey.toLowerCase()) {
      toast(TEXTS.duplicate(LABELS[other]), "error");
      setRecordingHotkey(null);
      return;
    }
    write(STORAGE_KEYS[which], hotkey);
    if (which === "mic") setMicHotkey(hotkey);
    else setDeafenHotkey(hotkey);
    // Keep the duplicate check right for a second save before the next render.
    now.current = { ...now.current, [which === "mic" ? "micHotkey" : "deafenHotkey"]: hotkey };
    setRecordingHotkey(null);
    toast(TEXTS.saved, "success");
  }, []);

  const startRecordingHotkey = useCallback((which: HotkeyTarget) => setRecordingHotkey(which), []);
  /** Ends a capture without a change (the dialog that asked for it has gone). */
  const stopRecordingHotkey = useCallback(() => setRecordingHotkey(null), []);

  // Capture.
  useEffect(() => {
    if (!recordingHotkey) return;
    const which = recordingHotkey;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      const held = heldModifiers(e);
      if (MODIFIER_KEYS.includes(e.key)) {
        setPendingModifiers(pendingText(held));
        return;
      }
      setPendingModifiers("");
      const text = capturedHotkey(which, held, e.key, e.code);
      if (text === null) {
        now.current.showToast(TEXTS.unreadable, "error");
        setRecordingHotkey(null);
        return;
      }
      saveHotkey(which, text);
    };
    const onKeyUp = (e: KeyboardEvent) => setPendingModifiers(pendingText(heldModifiers(e)));
    const onMouseDown = (e: MouseEvent) => {
      const name = MOUSE_BUTTON_NAMES[e.button];
      if (!name) return; // left and right clicks keep working
      e.preventDefault();
      setPendingModifiers("");
      saveHotkey(which, name);
    };
    // Keys pressed in another program (a game's chat) are not meant for the capture.
    const onBlur = () => setRecordingHotkey(null);
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("mousedown", onMouseDown);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("mousedown", onMouseDown);
      window.removeEventListener("blur", onBlur);
      setPendingModifiers("");
    };
  }, [recordingHotkey, saveHotkey]);

  // A stored key the host cannot read (an older build saved some) is kept, never handed to the
  // host, and the settings ask for another.
  const micHotkeyUnreadable = !storedHotkeyReadable("mic", micHotkey);
  const deafenHotkeyUnreadable = !storedHotkeyReadable("deafen", deafenHotkey);

  // The handlers use the engine of the moment of the press.
  const engine = () => (voiceRoomRef.current ?? null) as HotkeyEngine | null;

  useEffect(() => {
    if (!voiceActivation || !micHotkey || isMouseHotkey(micHotkey) || micHotkeyUnreadable) return;
    return setUpToggleShortcut(micHotkey, () => void engine()?.toggleMute(), loadFacility);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [micHotkey, micHotkeyUnreadable, voiceActivation, loadFacility]);

  useEffect(() => {
    if (!deafenHotkey || isMouseHotkey(deafenHotkey) || deafenHotkeyUnreadable) return;
    return setUpToggleShortcut(deafenHotkey, () => void engine()?.toggleDeafen(), loadFacility);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deafenHotkey, deafenHotkeyUnreadable, loadFacility]);

  return {
    micHotkey,
    setMicHotkey,
    micHotkeyUnreadable,
    deafenHotkey,
    setDeafenHotkey,
    deafenHotkeyUnreadable,
    recordingHotkey,
    pendingModifiers,
    saveHotkey,
    startRecordingHotkey,
    stopRecordingHotkey,
  };
}

export type Hotkeys = ReturnType<typeof useHotkeys>;
