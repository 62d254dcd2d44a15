import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../updates/fakeHost";
import { resetShellForTests } from "../shell";
import { deviceLabel, splitDevices } from "./devices";
import { useAudioSettings } from "./useAudioSettings";
import { SettingsModal } from "./SettingsModal";

type Dev = { deviceId: string; label: string; kind: MediaDeviceKind };

// A media-devices object whose list and "devicechange" the test drives.
function fakeMediaDevices(initial: Dev[]) {
  let list = initial;
  const target = new EventTarget();
  const md = {
    enumerateDevices: vi.fn(async () => list.map((d) => ({ ...d, groupId: "", toJSON: () => d }))),
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: vi.fn(target.removeEventListener.bind(target)),
  };
  Object.defineProperty(navigator, "mediaDevices", { value: md, configurable: true });
  return {
    md,
    set(next: Dev[]) {
      list = next;
    },
    change(next: Dev[]) {
      list = next;
      target.dispatchEvent(new Event("devicechange"));
    },
  };
}

/**
 * A web view at first start, as the host's engine behaves: without the microphone permission it
 * lists one nameless entry per kind with an empty id; at the first capture it reports a device
 * change while still listing those, and only then grants, which the permission's status reports.
 */
function firstStartMedia(granted: Dev[]) {
  const media = fakeMediaDevices([mic(""), spk("")]);
  const status = Object.assign(new EventTarget(), { state: "prompt" as PermissionState });
  const removed = vi.spyOn(status, "removeEventListener");
  const query = vi.fn(async (_d: { name: string }) => status);
  Object.defineProperty(navigator, "permissions", { value: { query }, configurable: true });
  return {
    ...media,
    query,
    removed,
    capture() {
      media.change([mic(""), spk("")]);
      media.set(granted);
      status.state = "granted";
      status.dispatchEvent(new Event("change"));
    },
  };
}

/**
 * The same web view's capture: as the host's engine does, the grant (with its status change and
 * named lists) comes before the answer; a refusal answers NotAllowedError and grants nothing.
 */
function withCapture(media: ReturnType<typeof firstStartMedia>, refuse = false) {
  const stop = vi.fn();
  let answer: Promise<unknown> = Promise.resolve();
  const getUserMedia = vi.fn(async (_c: MediaStreamConstraints) => {
    await answer;
    if (refuse) throw new DOMException("Permission denied", "NotAllowedError");
    media.capture();
    return { getTracks: () => [{ kind: "audio", stop }] } as unknown as MediaStream;
  });
  Object.assign(media.md, { getUserMedia });
  return {
    getUserMedia,
    stop,
    /** Holds the capture's answer until the returned function is called. */
    hold() {
      let go!: () => void;
      answer = new Promise<void>((r) => (go = r));
      return go;
    },
  };
}

/** The root's holder with the settings dialog, opened and closed by the test. */
function SettingsHarness() {
  const settings = useAudioSettings({ showToast: () => undefined });
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open settings</button>
      {open ? (
        <SettingsModal
          {...settings}
          onClose={() => setOpen(false)}
          appVersion="0.3.20-vorn"
          micHotkey=""
          setMicHotkey={() => undefined}
          deafenHotkey=""
          setDeafenHotkey={() => undefined}
          recordingHotkey={null}
          startRecordingHotkey={() => undefined}
          stopRecordingHotkey={() => undefined}
          pendingModifiers=""
        />
      ) : null}
    </>
  );
}
const shown = (name: string) =>
  within(screen.getByRole("combobox", { name }))
    .getAllByRole("option")
    .map((o) => o.textContent);

const mic = (id: string, label = ""): Dev => ({ deviceId: id, label, kind: "audioinput" });
const spk = (id: string, label = ""): Dev => ({ deviceId: id, label, kind: "audiooutput" });

let host: FakeHost | null = null;
beforeEach(() => {
  localStorage.clear();
  resetShellForTests();
  fakeMediaDevices([]);
  Object.defineProperty(navigator, "permissions", { value: undefined, configurable: true });
});
afterEach(() => {
  host?.remove();
  host = null;
  vi.restoreAllMocks();
});

function start() {
  const showToast = vi.fn();
  const hook = renderHook(() => useAudioSettings({ showToast }));
  return { ...hook, showToast };
}

describe("stored preferences", () => {
  it("a first start has volumes 100, open microphone, noise suppression, default devices, minimize to tray on", () => {
    const { result } = start();
    expect(result.current).toMatchObject({
      inputVolume: 100,
      outputVolume: 100,
      voiceActivation: true,
      noiseSuppression: true,
      selectedMic: "default",
      selectedSpeaker: "default",
      autostart: false,
      minimizeToTray: true,
    });
  });

  it.each([
    ["0", 0],
    ["150", 150],
    ["42abc", 42],
    ["abc", 100],
    ["", 100],
    ["-40", 0],
    ["-0", 0],
    ["200", 200],
    ["350", 200],
  ])("a stored volume %j reads as %i", (text, expected) => {
    localStorage.setItem("inputVolume", text);
    localStorage.setItem("outputVolume", text);
    const { result } = start();
    expect(result.current.inputVolume).toBe(expected);
    expect(result.current.outputVolume).toBe(expected);
  });

  it("saveVolume stores each kind under its key, 0 survives a restart, an unknown kind does nothing", () => {
    const first = start();
    act(() => first.result.current.saveVolume("input", 0));
    act(() => first.result.current.saveVolume("output", 175));
    act(() => first.result.current.saveVolume("both", 5));
    expect(localStorage.getItem("inputVolume")).toBe("0");
    expect(localStorage.getItem("outputVolume")).toBe("175");
    expect(first.result.current.inputVolume).toBe(0);
    first.unmount();
    const again = start();
    expect(again.result.current.inputVolume).toBe(0);
    expect(again.result.current.outputVolume).toBe(175);
  });

  it.each([
    [null, true],
    ["true", true],
    ["off", true],
    ["false", false],
  ])("minimizeToTray stored as %j starts as %s outside the host", (stored, expected) => {
    if (stored !== null) localStorage.setItem("minimizeToTray", stored);
    const { result } = start();
    expect(result.current.minimizeToTray).toBe(expected);
  });

  it("the host's answers replace the mirror and are stored; autostart takes is-enabled", async () => {
    localStorage.setItem("minimizeToTray", "true");
    host = installFakeHost({ get_minimize_to_tray: () => false, "plugin:autostart|is_enabled": () => true });
    const { result } = start();
    await waitFor(() => expect(result.current.minimizeToTray).toBe(false));
    expect(localStorage.getItem("minimizeToTray")).toBe("false");
    await waitFor(() => expect(result.current.autostart).toBe(true));
  });
});

describe("device lists", () => {
  it("splits by kind in the reported order, unfiltered, and follows devicechange until the holder ends", async () => {
    const media = fakeMediaDevices([mic("default", "Default"), spk("s1", "Speakers"), mic("m2", ""), { deviceId: "v", label: "Cam", kind: "videoinput" }]);
    const { result, unmount } = start();
    await waitFor(() => expect(result.current.audioDevices.inputs).toHaveLength(2));
    expect(result.current.audioDevices).toEqual({
      inputs: [
        { deviceId: "default", label: "Default" },
        { deviceId: "m2", label: "" },
      ],
      outputs: [{ deviceId: "s1", label: "Speakers" }],
    });
    act(() => media.change([mic("h1", "Headset")]));
    await waitFor(() => expect(result.current.audioDevices).toEqual({ inputs: [{ deviceId: "h1", label: "Headset" }], outputs: [] }));
    unmount();
    expect(media.md.removeEventListener).toHaveBeenCalledWith("devicechange", expect.any(Function));
  });

  it("at first start reads the lists again once the microphone is granted, until the holder ends", async () => {
    const media = firstStartMedia([mic("default", "Default"), mic("m1", "USB Mic"), spk("s1", "Speakers")]);
    const { result, unmount } = start();
    await waitFor(() => expect(media.query).toHaveBeenCalledWith({ name: "microphone" }));
    await waitFor(() => expect(result.current.audioDevices).toEqual({ inputs: [{ deviceId: "", label: "" }], outputs: [{ deviceId: "", label: "" }] }));
    act(() => media.capture());
    await waitFor(() =>
      expect(result.current.audioDevices).toEqual({
        inputs: [
          { deviceId: "default", label: "Default" },
          { deviceId: "m1", label: "USB Mic" },
        ],
        outputs: [{ deviceId: "s1", label: "Speakers" }],
      }),
    );
    unmount();
    expect(media.removed).toHaveBeenCalledWith("change", expect.any(Function));
  });

  it("a read that answers after a newer one does not bring back the older list", async () => {
    const media = firstStartMedia([mic("m1", "USB Mic")]);
    const { result } = start();
    await waitFor(() => expect(media.query).toHaveBeenCalled());
    await waitFor(() => expect(media.md.enumerateDevices).toHaveBeenCalledTimes(1));
    // The device change's read is held back and answers after the grant's read.
    let answer!: () => void;
    media.md.enumerateDevices.mockImplementationOnce(
      () => new Promise((r) => (answer = () => r([{ ...mic(""), groupId: "", toJSON: () => mic("") }]))),
    );
    act(() => media.capture());
    await waitFor(() => expect(result.current.audioDevices.inputs).toEqual([{ deviceId: "m1", label: "USB Mic" }]));
    await act(async () => answer());
    expect(result.current.audioDevices.inputs).toEqual([{ deviceId: "m1", label: "USB Mic" }]);
  });

  it("a failed enumeration logs Error and keeps the lists", async () => {
    const media = fakeMediaDevices([mic("m1", "Mic")]);
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { result } = start();
    await waitFor(() => expect(result.current.audioDevices.inputs).toHaveLength(1));
    media.md.enumerateDevices.mockRejectedValueOnce(new Error("denied"));
    act(() => media.change([]));
    await waitFor(() => expect(err).toHaveBeenCalledWith("Error", expect.any(Error)));
    expect(result.current.audioDevices.inputs).toEqual([{ deviceId: "m1", label: "Mic" }]);
  });

  it("names an unlabelled device by its kind and the first 8 characters of its id", () => {
    expect(deviceLabel({ deviceId: "0123456789abcdef", label: "" }, "Микрофон ")).toBe("Микрофон 01234567");
    expect(deviceLabel({ deviceId: "abc", label: "" }, "Динамик ")).toBe("Динамик abc");
    expect(deviceLabel({ deviceId: "0123456789", label: "USB" }, "Динамик ")).toBe("USB");
    expect(splitDevices([])).toEqual({ inputs: [], outputs: [] });
  });
});

describe("device names in the settings dialog at first start", () => {
  const granted = [mic("default", "Default"), mic("m1", "USB Mic"), spk("s1", "Speakers")];
  const openSettings = async (media: ReturnType<typeof firstStartMedia>) => {
    render(<SettingsHarness />);
    await waitFor(() => expect(media.md.enumerateDevices).toHaveBeenCalled());
    await waitFor(() => expect(media.query).toHaveBeenCalled());
    act(() => fireEvent.click(screen.getByRole("button", { name: "open settings" })));
  };

  it("opens the microphone once, closes it at once, and lists the named devices", async () => {
    const media = firstStartMedia(granted);
    const capture = withCapture(media);
    render(<SettingsHarness />);
    await waitFor(() => expect(media.md.enumerateDevices).toHaveBeenCalled());
    // Not without the dialog.
    expect(capture.getUserMedia).not.toHaveBeenCalled();
    act(() => fireEvent.click(screen.getByRole("button", { name: "open settings" })));
    await waitFor(() => expect(shown("Микрофон")).toEqual(["По умолчанию", "Default", "USB Mic"]));
    expect(shown("Динамики")).toEqual(["По умолчанию", "Speakers"]);
    expect(capture.getUserMedia).toHaveBeenCalledTimes(1);
    expect(capture.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(capture.stop).toHaveBeenCalledTimes(1);
  });

  it("after a refusal keeps the nameless lists and asks no more while the dialog stays open", async () => {
    const media = firstStartMedia(granted);
    const capture = withCapture(media, true);
    const err = vi.spyOn(console, "error");
    await openSettings(media);
    await waitFor(() => expect(capture.getUserMedia).toHaveBeenCalledTimes(1));
    // Lists that keep coming nameless are no reason to ask again.
    act(() => media.change([mic(""), spk("")]));
    await waitFor(() => expect(media.md.enumerateDevices).toHaveBeenCalledTimes(2));
    await act(async () => undefined);
    expect(capture.getUserMedia).toHaveBeenCalledTimes(1);
    expect(shown("Микрофон")).toEqual(["По умолчанию", "Микрофон "]);
    expect(err).not.toHaveBeenCalled();
    // The next opening tries once more.
    act(() => fireEvent.click(screen.getByRole("button", { name: "Закрыть" })));
    act(() => fireEvent.click(screen.getByRole("button", { name: "open settings" })));
    await waitFor(() => expect(capture.getUserMedia).toHaveBeenCalledTimes(2));
  });

  it("a capture that answers after the dialog closed is closed at once", async () => {
    const media = firstStartMedia(granted);
    const capture = withCapture(media);
    const go = capture.hold();
    await openSettings(media);
    await waitFor(() => expect(capture.getUserMedia).toHaveBeenCalledTimes(1));
    act(() => fireEvent.click(screen.getByRole("button", { name: "Закрыть" })));
    await act(async () => go());
    await waitFor(() => expect(capture.stop).toHaveBeenCalledTimes(1));
    expect(capture.getUserMedia).toHaveBeenCalledTimes(1);
  });
});

describe("toggleAutostart", () => {
  type Case = {
    name: string;
    start: boolean;
    enable?: () => unknown;
    disable?: () => unknown;
    answer: () => boolean;
    final: boolean;
    toast: [string, string];
  };
  const cases: Case[] = [
    { name: "enable confirmed", start: false, answer: () => true, final: true, toast: ["Автозапуск включен", "success"] },
    { name: "disable confirmed", start: true, answer: () => false, final: false, toast: ["Автозапуск выключен", "success"] },
    { name: "enable succeeds but is-enabled answers false", start: false, answer: () => false, final: false, toast: ["Не удалось изменить автозапуск", "error"] },
    {
      name: "a failure text containing plugin",
      start: false,
      enable: () => {
        throw "plugin autostart not loaded";
      },
      answer: () => true,
      final: false,
      toast: ["Функция недоступна в этой версии", "error"],
    },
    {
      name: "a failure text containing not found",
      start: true,
      disable: () => {
        throw "entry not found";
      },
      answer: () => true,
      final: true,
      toast: ["Функция недоступна в этой версии", "error"],
    },
    {
      name: "any other failure",
      start: false,
      enable: () => {
        throw "disk full";
      },
      answer: () => true,
      final: false,
      toast: ["Ошибка: disk full", "error"],
    },
  ];

  it.each(cases)("$name", async (c) => {
    let registered = c.start;
    let answered = false;
    host = installFakeHost({
      get_minimize_to_tray: () => true,
      "plugin:autostart|is_enabled": () => (answered ? c.answer() : ((answered = true), registered)),
      "plugin:autostart|enable": c.enable ?? (() => ((registered = true), null)),
      "plugin:autostart|disable": c.disable ?? (() => ((registered = false), null)),
    });
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.autostart).toBe(c.start));
    let done!: Promise<void>;
    act(() => {
      done = result.current.toggleAutostart();
    });
    expect(result.current.autostart).toBe(!c.start);
    await act(() => done);
    expect(result.current.autostart).toBe(c.final);
    expect(showToast).toHaveBeenCalledTimes(1);
    expect(showToast).toHaveBeenCalledWith(...c.toast);
  });

  it("outside the host rolls back and shows the failure's text", async () => {
    const { result, showToast } = start();
    await act(() => result.current.toggleAutostart());
    expect(result.current.autostart).toBe(false);
    expect(showToast).toHaveBeenCalledWith("Ошибка: Not running inside the Quillmora Vorn host", "error");
  });
});

describe("quick clicks on the autostart switch", () => {
  /** A host that answers its commands one at a time, in the order they came, when told to. */
  function orderedHost(start: boolean, refuse?: string | { enable?: string; disable?: string }) {
    let registered = start;
    const queue: (() => void)[] = [];
    const held = (run: () => unknown) => () =>
      new Promise((res, rej) =>
        queue.push(() => {
          try {
            res(run());
          } catch (e) {
            rej(e);
          }
        }),
      );
    const fail = (v: boolean) => () => {
      const refusal = typeof refuse === "string" ? refuse : refuse?.[v ? "enable" : "disable"];
      if (refusal) throw refusal;
      registered = v;
      return null;
    };
    host = installFakeHost({
      get_minimize_to_tray: () => true,
      "plugin:autostart|is_enabled": held(() => registered),
      "plugin:autostart|enable": held(fail(true)),
      "plugin:autostart|disable": held(fail(false)),
    });
    return {
      registered: () => registered,
      async drain() {
        for (let i = 0; i < 20 && queue.length; i++) await act(async () => queue.shift()!());
      },
    };
  }

  type Refusal = Parameters<typeof orderedHost>[1];
  it.each<[string, number, Refusal, boolean, [string, string]]>([
    ["two clicks end off", 2, undefined, false, ["Автозапуск выключен", "success"]],
    ["three clicks end on", 3, undefined, true, ["Автозапуск включен", "success"]],
    ["two refused clicks end where the host is", 2, "plugin autostart not loaded", false, ["Функция недоступна в этой версии", "error"]],
    // The refusal lands before the earlier click's check: the switch still ends on that check.
    ["an enable that holds, then a refused disable, end on", 2, { disable: "access denied" }, true, ["Ошибка: access denied", "error"]],
  ])("%s: only the last click speaks", async (_n, clicks, refuse, final, toast) => {
    const h = orderedHost(false, refuse);
    const { result, showToast } = start();
    await h.drain(); // the start-up is-enabled
    const done: Promise<void>[] = [];
    for (let i = 0; i < clicks; i++) act(() => void done.push(result.current.toggleAutostart()));
    await h.drain();
    await act(() => Promise.all(done).then(() => undefined));
    expect(h.registered()).toBe(final);
    expect(result.current.autostart).toBe(final);
    expect(showToast.mock.calls).toEqual([toast]);
  });
});

describe("toggleMinimizeToTray", () => {
  it("tells the host the new value and shows what closing will do; a late start-up answer does not undo it", async () => {
    host = installFakeHost({ get_minimize_to_tray: () => true, set_minimize_to_tray: () => "ERROR: no config path" });
    const { result, showToast } = start();
    await act(() => result.current.toggleMinimizeToTray());
    expect(host.calls.filter((c) => c.cmd === "set_minimize_to_tray").map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(result.current.minimizeToTray).toBe(false);
    expect(localStorage.getItem("minimizeToTray")).toBe("false");
    expect(showToast).toHaveBeenLastCalledWith("При закрытии — выход из приложения", "success");
    await act(() => result.current.toggleMinimizeToTray());
    expect(showToast).toHaveBeenLastCalledWith("При закрытии — сворачивание в трей", "success");
    expect(localStorage.getItem("minimizeToTray")).toBe("true");
  });

  it("outside the host flips, keeps the mirror and shows the save error without rolling back", async () => {
    const { result, showToast } = start();
    await act(() => result.current.toggleMinimizeToTray());
    expect(result.current.minimizeToTray).toBe(false);
    expect(localStorage.getItem("minimizeToTray")).toBe("false");
    expect(showToast).toHaveBeenCalledWith("Ошибка сохранения настройки", "error");
  });
});
