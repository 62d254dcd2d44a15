import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BACKQUOTE } from "./keymaps";
import type { ShortcutFacility } from "./toggleShortcut";
import { useHotkeys, type HotkeyEngine } from "./useHotkeys";

type Handler = Parameters<ShortcutFacility["register"]>[1];

/** A global-shortcut facility that records what is registered and can be told to refuse. */
function fakeFacility() {
  const registered = new Map<string, Handler>();
  const log: string[] = [];
  const refuse = new Set<string>();
  let hold: ((ok: boolean) => void) | null = null;
  let holdNext = false;
  const facility: ShortcutFacility = {
    register: async (s, h) => {
      log.push(`register ${s}`);
      if (holdNext) {
        holdNext = false;
        const ok = await new Promise<boolean>((r) => (hold = r));
        if (!ok) throw new Error("taken");
      }
      if (refuse.has(s)) throw new Error(`invalid shortcut: ${s}`);
      registered.set(s, h);
    },
    unregister: async (s) => {
      log.push(`unregister ${s}`);
      registered.delete(s);
    },
  };
  return {
    facility,
    registered,
    log,
    refuse,
    holdNextRegister: () => (holdNext = true),
    finishHeld: (ok: boolean) => hold?.(ok),
    press: (s: string) => registered.get(s)?.({ shortcut: s, state: "Pressed" }),
    release: (s: string) => registered.get(s)?.({ shortcut: s, state: "Released" }),
  };
}

let fake: ReturnType<typeof fakeFacility>;
let toasts: [string, string | undefined][];
let engine: { toggleMute: ReturnType<typeof vi.fn<() => void>>; toggleDeafen: ReturnType<typeof vi.fn<() => void>> };
const ref: { current: HotkeyEngine | null } = { current: null };

function render(voiceActivation = true) {
  const showToast = (m: string, t?: string) => void toasts.push([m, t]);
  return renderHook((p: { voiceActivation: boolean }) =>
    useHotkeys({ voiceRoomRef: ref, voiceActivation: p.voiceActivation, showToast: showToast as never, loadFacility: async () => fake.facility }),
    { initialProps: { voiceActivation } },
  );
}

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const key = (type: "keydown" | "keyup", key: string, mods: Partial<KeyboardEventInit> = {}) => {
  const e = new KeyboardEvent(type, { key, cancelable: true, ...mods });
  act(() => void window.dispatchEvent(e));
  return e;
};
const mouse = (button: number) => {
  const e = new MouseEvent("mousedown", { button, cancelable: true });
  act(() => void window.dispatchEvent(e));
  return e;
};

beforeEach(() => {
  localStorage.clear();
  fake = fakeFacility();
  toasts = [];
  engine = { toggleMute: vi.fn<() => void>(), toggleDeafen: vi.fn<() => void>() };
  ref.current = engine;
});
afterEach(() => localStorage.clear());

describe("loading", () => {
  it.each([
    [{}, BACKQUOTE],
    [{ pttHotkey: "F" }, "F"],
    [{ micHotkey: "", pttHotkey: "", muteHotkey: "Ctrl+M" }, "Ctrl+M"],
    [{ micHotkey: "F5", pttHotkey: "F" }, "F5"],
  ])("stored %j gives the microphone key %j, written at once", async (stored, want) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const { result } = render();
    await settle();
    expect(result.current.micHotkey).toBe(want);
    expect(localStorage.getItem("micHotkey")).toBe(want);
    expect(localStorage.getItem("pttHotkey")).toBe((stored as Record<string, string>).pttHotkey ?? null);
    expect(result.current.deafenHotkey).toBe("");
  });
  // An older build saved keys the host cannot read ("&" by its value on a French layout): they are
  // judged at loading as a capture judges a key, kept, and never handed to the host.
  it.each<[Record<string, string>, boolean, boolean, string[]]>([
    [{ micHotkey: "&", deafenHotkey: "F6" }, true, false, ["register F6"]],
    [{ micHotkey: "-", deafenHotkey: "-" }, true, false, ["register -"]],
    [{ micHotkey: "ALTRIGHT", deafenHotkey: "ALTRIGHT" }, true, true, []],
    [{ micHotkey: "F5", deafenHotkey: "&" }, false, true, ["register F5"]],
    [{ micHotkey: "Mouse4", deafenHotkey: "Mouse9" }, false, true, []],
  ])("stored %j: the microphone key unreadable %s, the deafen key %s; registered %j", async (stored, mic, deafen, registered) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const { result } = render(true);
    await settle();
    expect([result.current.micHotkeyUnreadable, result.current.deafenHotkeyUnreadable]).toEqual([mic, deafen]);
    expect(fake.log.filter((l) => l.startsWith("register"))).toEqual(registered);
    expect([result.current.micHotkey, result.current.deafenHotkey]).toEqual([stored.micHotkey, stored.deafenHotkey]);
    expect([localStorage.getItem("micHotkey"), localStorage.getItem("deafenHotkey")]).toEqual([stored.micHotkey, stored.deafenHotkey]);
  });
});

describe("capture", () => {
  it("shows held modifiers, then saves the combination with the saved toast", async () => {
    const { result } = render();
    act(() => result.current.startRecordingHotkey("mic"));
    const ctrlDown = key("keydown", "Control", { ctrlKey: true });
    expect(ctrlDown.defaultPrevented).toBe(true);
    key("keydown", "Shift", { ctrlKey: true, shiftKey: true });
    expect(result.current.pendingModifiers).toBe("Ctrl+Shift + ...");
    key("keyup", "Shift", { ctrlKey: true });
    expect(result.current.pendingModifiers).toBe("Ctrl + ...");
    key("keydown", "Shift", { ctrlKey: true, shiftKey: true });
    key("keydown", "a", { ctrlKey: true, shiftKey: true });
    expect(result.current.micHotkey).toBe("Ctrl+Shift+A");
    expect(localStorage.getItem("micHotkey")).toBe("Ctrl+Shift+A");
    expect(result.current.recordingHotkey).toBeNull();
    expect(result.current.pendingModifiers).toBe("");
    expect(toasts).toEqual([["Горячая клавиша сохранена", "success"]]);
    // The capture is over: keys do nothing now.
    expect(key("keydown", "b").defaultPrevented).toBe(false);
    expect(result.current.micHotkey).toBe("Ctrl+Shift+A");
  });

  it.each([
    ["ё", {}, BACKQUOTE],
    ["ф", { ctrlKey: true }, "Ctrl+A"],
    ["F5", { altKey: true, metaKey: true }, "Alt+F5"],
    [" ", {}, " "],
  ])("key %j with %j saves %j", async (k, mods, want) => {
    const { result } = render();
    act(() => result.current.startRecordingHotkey("mic"));
    key("keydown", k, mods);
    expect(result.current.micHotkey).toBe(want);
    expect(localStorage.getItem("micHotkey")).toBe(want);
  });

  it.each<["mic" | "deafen", string, Partial<KeyboardEventInit>, string]>([
    // French layout: the host reads neither "&" nor "²"; their places are 1 and the backquote key.
    ["mic", "&", { code: "Digit1" }, "1"],
    ["mic", "²", { code: "Backquote" }, BACKQUOTE],
    ["deafen", "é", { code: "Digit2", ctrlKey: true }, "Ctrl+2"],
  ])("%s: key %j with %j is saved as %j, which the host reads", (which, k, mods, want) => {
    localStorage.setItem("micHotkey", "F5");
    const { result } = render();
    act(() => result.current.startRecordingHotkey(which));
    key("keydown", k, mods);
    expect(which === "mic" ? result.current.micHotkey : result.current.deafenHotkey).toBe(want);
    expect(localStorage.getItem(which === "mic" ? "micHotkey" : "deafenHotkey")).toBe(want);
    expect(toasts).toEqual([["Горячая клавиша сохранена", "success"]]);
  });

  it.each<["mic" | "deafen", string, string]>([
    ["mic", "-", "Minus"],
    ["mic", "Dead", "BracketLeft"],
    ["deafen", "<", "IntlBackslash"],
    // The French ")" key: the host gives its place's code to a key typing "-" where one does, as
    // on a German or Spanish layout; the event cannot tell.
    ["deafen", ")", "Minus"],
  ])("%s: key %j at %j, which the host cannot read by value or place, is refused", (which, k, code) => {
    localStorage.setItem("micHotkey", "F5");
    localStorage.setItem("deafenHotkey", "F6");
    const { result } = render();
    act(() => result.current.startRecordingHotkey(which));
    key("keydown", k, { code });
    expect(toasts).toEqual([["Эта клавиша не поддерживается, выберите другую", "error"]]);
    expect([result.current.micHotkey, result.current.deafenHotkey]).toEqual(["F5", "F6"]);
    expect([localStorage.getItem("micHotkey"), localStorage.getItem("deafenHotkey")]).toEqual(["F5", "F6"]);
    expect(result.current.recordingHotkey).toBeNull();
  });

  it("refuses a reserved combination and keeps the old key", () => {
    localStorage.setItem("micHotkey", "F5");
    const { result } = render();
    act(() => result.current.startRecordingHotkey("mic"));
    key("keydown", "ё", { ctrlKey: true }); // Control with the backquote key
    expect(toasts).toEqual([["Эта комбинация зарезервирована системой", "error"]]);
    expect(result.current.micHotkey).toBe("F5");
    expect(localStorage.getItem("micHotkey")).toBe("F5");
    expect(result.current.recordingHotkey).toBeNull();
  });

  it("refuses the other hotkey's key ignoring case, but saving its own key again succeeds", () => {
    localStorage.setItem("deafenHotkey", "F6");
    const { result } = render();
    act(() => result.current.startRecordingHotkey("deafen"));
    key("keydown", BACKQUOTE);
    expect(toasts).toEqual([['Клавиша уже используется для "Микрофон"', "error"]]);
    expect(result.current.deafenHotkey).toBe("F6");
    act(() => result.current.startRecordingHotkey("mic"));
    key("keydown", "f6");
    expect(toasts[1]).toEqual(['Клавиша уже используется для "Звук"', "error"]);
    act(() => result.current.startRecordingHotkey("mic"));
    key("keydown", BACKQUOTE);
    expect(toasts[2]).toEqual(["Горячая клавиша сохранена", "success"]);
    expect(result.current.micHotkey).toBe(BACKQUOTE);
  });

  it("takes the middle and extended buttons, and leaves left and right clicks alone", () => {
    const { result } = render();
    act(() => result.current.startRecordingHotkey("mic"));
    expect(mouse(0).defaultPrevented).toBe(false);
    expect(mouse(2).defaultPrevented).toBe(false);
    expect(result.current.recordingHotkey).toBe("mic");
    expect(mouse(1).defaultPrevented).toBe(true);
    expect(result.current.micHotkey).toBe("Mouse3");
    act(() => result.current.startRecordingHotkey("deafen"));
    mouse(4);
    expect(result.current.deafenHotkey).toBe("Mouse5");
  });
});

describe("system-wide toggles", () => {
  it("register in voice mode, toggle the current engine on press only, and follow mode and key", async () => {
    localStorage.setItem("deafenHotkey", "Ctrl+D");
    const { result, rerender, unmount } = render(true);
    await settle();
    expect([...fake.registered.keys()].sort()).toEqual(["Backquote", "Ctrl+D"]);
    fake.press("Backquote");
    fake.release("Backquote");
    expect(engine.toggleMute).toHaveBeenCalledTimes(1);
    const next = { toggleMute: vi.fn(), toggleDeafen: vi.fn() };
    ref.current = next;
    fake.press("Ctrl+D");
    expect(next.toggleDeafen).toHaveBeenCalledTimes(1);
    ref.current = null;
    fake.press("Backquote"); // no room: nothing
    // Push-to-talk mode: only the deafen key stays.
    rerender({ voiceActivation: false });
    await settle();
    expect([...fake.registered.keys()]).toEqual(["Ctrl+D"]);
    rerender({ voiceActivation: true });
    await settle();
    act(() => result.current.startRecordingHotkey("mic"));
    key("keydown", "ArrowUp");
    await settle();
    expect([...fake.registered.keys()].sort()).toEqual(["Ctrl+D", "Up"]);
    unmount();
    await settle();
    expect(fake.registered.size).toBe(0);
  });

  it("never registers mouse buttons or an empty key", async () => {
    localStorage.setItem("micHotkey", "Mouse4");
    localStorage.setItem("deafenHotkey", "mouse5");
    const first = render(true);
    await settle();
    expect(fake.log).toEqual([]);
    first.unmount();
    // Each hotkey leaves a key the host holds for a text the host must never be asked for.
    const cases: ["mic" | "deafen", string][] = [
      ["mic", "Mouse3"],
      ["mic", "mouse5"],
      ["mic", ""],
      ["deafen", "Mouse4"],
      ["deafen", "mouse3"],
      ["deafen", ""],
    ];
    for (const [which, text] of cases) {
      fake = fakeFacility();
      localStorage.setItem("micHotkey", "F5");
      localStorage.setItem("deafenHotkey", "F6");
      const { result, unmount } = render(true);
      await settle();
      expect([...fake.registered.keys()].sort()).toEqual(["F5", "F6"]);
      act(() => (which === "mic" ? result.current.setMicHotkey(text) : result.current.setDeafenHotkey(text)));
      await settle();
      const [left, kept] = which === "mic" ? ["F5", "F6"] : ["F6", "F5"];
      // The other hotkey may be set up again on the new render; the changed one only lets go.
      const changed = fake.log.slice(2).filter((l) => !l.endsWith(` ${kept}`));
      expect(changed, `${which} ${JSON.stringify(text)}`).toEqual([`unregister ${left}`]);
      expect([...fake.registered.keys()]).toEqual([kept]);
      unmount();
      await settle();
    }
  });

  it("undoes a registration that completes after its teardown, and ignores a refusal", async () => {
    fake.holdNextRegister();
    const { rerender } = render(true);
    await settle();
    rerender({ voiceActivation: false }); // torn down while register is pending
    await act(async () => fake.finishHeld(true));
    await settle();
    expect(fake.log).toEqual(["register Backquote", "unregister Backquote"]);
    expect(fake.registered.size).toBe(0);

    fake.refuse.add("Backquote");
    rerender({ voiceActivation: true });
    await settle();
    expect(fake.registered.size).toBe(0);
    expect(toasts).toEqual([]);
  });
});
