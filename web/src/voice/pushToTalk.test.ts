import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeBridge } from "./nativeBridge";
import { parsePttCombo, startNativeHold, startWindowHold } from "./pushToTalk";

const BQ = "`";

describe("parsePttCombo", () => {
  it.each([
    ["Ctrl+Shift+A", { key: "a", requiresCtrl: true, requiresShift: true, requiresAlt: false }],
    [" control + alt + F5 ", { key: "f5", requiresCtrl: true, requiresShift: false, requiresAlt: true }],
    ["A+B", { key: "b", requiresCtrl: false, requiresShift: false, requiresAlt: false }],
    ["A+", { key: "", requiresCtrl: false, requiresShift: false, requiresAlt: false }],
    [" ", { key: "", requiresCtrl: false, requiresShift: false, requiresAlt: false }],
    [BQ, { key: BQ, requiresCtrl: false, requiresShift: false, requiresAlt: false }],
  ])("%j", (text, want) => expect(parsePttCombo(text)).toEqual(want));
});

describe("in-window hold-to-talk", () => {
  let end: (() => void) | null = null;
  const seen: string[] = [];
  const start = (key: string) => {
    seen.length = 0;
    end?.();
    end = startWindowHold(window, key, () => seen.push("press"), () => seen.push("release"));
  };
  afterEach(() => {
    end?.();
    end = null;
    document.body.innerHTML = "";
  });
  const key = (type: "keydown" | "keyup", init: KeyboardEventInit, target: EventTarget = window) => {
    const e = new KeyboardEvent(type, { cancelable: true, bubbles: true, ...init });
    target.dispatchEvent(e);
    return e;
  };

  it.each([
    // pttKey, event, matches
    ["", { key: BQ, code: "Backquote" }, true],
    ["", { key: "ё", code: "Backquote" }, true],
    ["1", { key: "1", code: "Digit1" }, true],
    ["1", { key: "End", code: "Numpad1" }, true],
    ["F5", { key: "F5", code: "F5" }, true],
    ["A", { key: "ф", code: "KeyA" }, false],
    ["A", { key: "a", code: "KeyA" }, true],
    ["Ctrl+A", { key: "a", code: "KeyA" }, false],
    ["Ctrl+A", { key: "a", code: "KeyA", ctrlKey: true, shiftKey: true }, true],
    [" ", { key: " ", code: "Space" }, false],
    ["Space", { key: " ", code: "Space" }, true],
    ["Ctrl", { key: "Control", code: "ControlLeft", ctrlKey: true }, false],
    // An empty key never matches, not even an event without a code.
    [" ", { key: "Unidentified", code: "" }, false],
    ["A+", { key: "", code: "" }, false],
    ["Ctrl+", { key: "x", code: "", ctrlKey: true }, false],
  ])("key %j and %j match: %s", (pttKey, init, want) => {
    start(pttKey);
    const down = key("keydown", init);
    const up = key("keyup", init);
    expect(seen).toEqual(want ? ["press", "release"] : []);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([want, want]);
  });

  it("skips targets marked data-ptt-ignore and modifier releases, and needs the modifiers on release", () => {
    const input = document.createElement("input");
    input.setAttribute("data-ptt-ignore", "true");
    document.body.appendChild(input);
    start("Ctrl+A");
    const typed = key("keydown", { key: "a", code: "KeyA", ctrlKey: true }, input);
    expect(typed.defaultPrevented).toBe(false);
    key("keydown", { key: "a", code: "KeyA", ctrlKey: true });
    key("keyup", { key: "Control", code: "ControlLeft" });
    key("keyup", { key: "a", code: "KeyA" }); // Control is up: no release
    expect(seen).toEqual(["press"]);
    key("keydown", { key: "a", code: "KeyA", ctrlKey: true });
    key("keyup", { key: "a", code: "KeyA", ctrlKey: true });
    expect(seen).toEqual(["press", "press", "release"]);
  });

  it("mouse mode takes only its button, suppresses its default and ignores keys", () => {
    start("Mouse4");
    const other = new MouseEvent("mousedown", { button: 1, cancelable: true });
    window.dispatchEvent(other);
    key("keydown", { key: BQ, code: "Backquote" });
    const down = new MouseEvent("mousedown", { button: 3, cancelable: true, ctrlKey: true });
    window.dispatchEvent(down);
    window.dispatchEvent(new MouseEvent("mouseup", { button: 3, cancelable: true }));
    expect(seen).toEqual(["press", "release"]);
    expect([other.defaultPrevented, down.defaultPrevented]).toEqual([false, true]);
    start("Mouse9"); // names no button: nothing is handled
    window.dispatchEvent(new MouseEvent("mousedown", { button: 3 }));
    expect(seen).toEqual([]);
    end?.();
    end = null;
    start("Mouse3");
    end!();
    window.dispatchEvent(new MouseEvent("mousedown", { button: 1 }));
    expect(seen).toEqual([]);
  });
});

/** A bridge whose answers the test releases one by one. */
function fakeBridge(startFails = false) {
  const calls: string[] = [];
  const handlers = new Map<string, () => void>();
  const pending: (() => void)[] = [];
  const bridge: NativeBridge = {
    invoke: (cmd, args) => {
      calls.push(args && "key" in args ? `${cmd} ${args.key}` : cmd);
      if (cmd === "start_ptt_listener")
        return new Promise((res, rej) => pending.push(() => (startFails ? rej(new Error("Failed to parse key combo: x")) : res("PTT listener started"))));
      return Promise.resolve("PTT listener stopped");
    },
    listen: async (event, fn) => {
      calls.push(`listen ${event}`);
      handlers.set(event, fn as () => void);
      return () => {
        calls.push(`unlisten ${event}`);
        handlers.delete(event);
      };
    },
  };
  return { bridge, calls, handlers, answer: () => pending.shift()?.() };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("system-wide hold-to-talk", () => {
  it("starts with the stored key text, subscribes, and stops before the next start", async () => {
    const f = fakeBridge();
    const press = vi.fn();
    const release = vi.fn();
    const end = startNativeHold(async () => f.bridge, "Ctrl+A", press, release);
    await flush();
    f.answer();
    await flush();
    expect(f.calls).toEqual(["start_ptt_listener Ctrl+A", "listen ptt-press", "listen ptt-release"]);
    f.handlers.get("ptt-press")!();
    f.handlers.get("ptt-release")!();
    expect([press.mock.calls.length, release.mock.calls.length]).toEqual([1, 1]);
    end();
    const next = startNativeHold(async () => f.bridge, "", press, release);
    await flush();
    expect(f.calls.slice(3)).toEqual(["stop_ptt_listener", "unlisten ptt-press", "unlisten ptt-release", "start_ptt_listener `"]);
    next();
  });

  it.each([
    ["&", []],
    ["ALTRIGHT", []],
    ["-", []],
    ["Mouse4", ["start_ptt_listener Mouse4"]],
  ])("the stored key %j is handed to the host only when the host reads it: %j", async (key, calls) => {
    const f = fakeBridge();
    const end = startNativeHold(async () => f.bridge, key, vi.fn(), vi.fn());
    await flush();
    expect(f.calls).toEqual(calls);
    end();
  });

  it("a teardown while the start is pending stops and subscribes nothing", async () => {
    const f = fakeBridge();
    const end = startNativeHold(async () => f.bridge, "F5", vi.fn(), vi.fn());
    await flush();
    end();
    f.answer();
    await flush();
    expect(f.calls).toEqual(["start_ptt_listener F5", "stop_ptt_listener"]);
  });

  it("an older hold that ends after a newer one started does not stop the newer one's listener", async () => {
    const f = fakeBridge();
    const older = startNativeHold(async () => f.bridge, "F5", vi.fn(), vi.fn());
    await flush();
    f.answer();
    await flush();
    const newer = startNativeHold(async () => f.bridge, "F6", vi.fn(), vi.fn());
    await flush();
    older();
    f.answer();
    await flush();
    expect(f.calls).toEqual([
      "start_ptt_listener F5",
      "listen ptt-press",
      "listen ptt-release",
      "start_ptt_listener F6",
      "unlisten ptt-press",
      "unlisten ptt-release",
      "listen ptt-press",
      "listen ptt-release",
    ]);
    newer();
    expect(f.calls.at(-3)).toBe("stop_ptt_listener");
  });

  it("a refused key or no host ends the setup silently", async () => {
    // Silently: nothing thrown, nothing written to the console, no rejection left unhandled.
    const lines = (["log", "info", "warn", "error", "debug"] as const).map((m) => vi.spyOn(console, m).mockImplementation(() => undefined));
    const escaped: unknown[] = [];
    const onEscape = (reason: unknown) => void escaped.push(reason);
    process.on("unhandledRejection", onEscape);
    try {
      const press = vi.fn();
      const release = vi.fn();
      const f = fakeBridge(true);
      const end = startNativeHold(async () => f.bridge, "Ctrl+F7", press, release);
      await flush();
      f.answer();
      await flush();
      expect(f.calls).toEqual(["start_ptt_listener Ctrl+F7"]);
      end();

      const loadBridge = vi.fn(async () => null);
      let none: () => void = () => undefined;
      expect(() => (none = startNativeHold(loadBridge, "F5", press, release))).not.toThrow();
      await flush();
      expect(() => none()).not.toThrow();
      // An unhandled rejection is reported after the microtasks have run.
      await new Promise((r) => setTimeout(r, 0));
      expect(loadBridge).toHaveBeenCalledTimes(1);
      expect([press.mock.calls.length, release.mock.calls.length]).toEqual([0, 0]);
      expect(escaped).toEqual([]);
      for (const spy of lines) expect(spy).not.toHaveBeenCalled();
      // The refused hold's teardown still stops the listener it asked for; nothing else reached a host.
      expect(f.calls).toEqual(["start_ptt_listener Ctrl+F7", "stop_ptt_listener"]);
    } finally {
      process.off("unhandledRejection", onEscape);
      for (const spy of lines) spy.mockRestore();
    }
  });
});
