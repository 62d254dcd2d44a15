import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { CHOOSE_AGAIN, SettingsModal, type SettingsModalProps } from "./SettingsModal";
import { useHotkeys } from "../hotkeys/useHotkeys";

function props(over: Partial<SettingsModalProps> = {}): SettingsModalProps {
  return {
    onClose: vi.fn(),
    inputVolume: 100,
    outputVolume: 80,
    saveVolume: vi.fn(),
    voiceActivation: true,
    setVoiceActivation: vi.fn(),
    noiseSuppression: true,
    setNoiseSuppression: vi.fn(),
    audioDevices: {
      inputs: [
        { deviceId: "default", label: "Default" },
        { deviceId: "abcdef0123456789", label: "" },
      ],
      outputs: [{ deviceId: "9876543210fedcba", label: "" }],
    },
    refreshDevices: vi.fn(async () => undefined),
    selectedMic: "default",
    setSelectedMic: vi.fn(),
    selectedSpeaker: "default",
    setSelectedSpeaker: vi.fn(),
    autostart: false,
    toggleAutostart: vi.fn(async () => undefined),
    minimizeToTray: true,
    toggleMinimizeToTray: vi.fn(async () => undefined),
    micHotkey: "`",
    setMicHotkey: vi.fn(),
    deafenHotkey: "",
    setDeafenHotkey: vi.fn(),
    recordingHotkey: null,
    startRecordingHotkey: vi.fn(),
    stopRecordingHotkey: vi.fn(),
    pendingModifiers: "",
    appVersion: "0.3.20-vorn",
    ...over,
  };
}

const options = (name: string) => within(screen.getByRole("combobox", { name })).getAllByRole("option").map((o) => o.textContent);
const hotkeyButtons = () => [...document.querySelectorAll(".hotkey-btn")] as HTMLButtonElement[];

beforeEach(() => localStorage.clear());

describe("SettingsModal audio tab", () => {
  it("shows its headings and rows in order", () => {
    render(<SettingsModal {...props()} />);
    const section = document.querySelector(".settings-section")!;
    expect([...section.querySelectorAll("h4")].map((h) => h.textContent)).toEqual([
      "Устройства ввода/вывода",
      "Громкость",
      "Режим микрофона",
      "Горячие клавиши",
      "Обработка звука",
    ]);
    expect([...section.querySelectorAll(".setting-label")].map((l) => l.textContent)).toEqual([
      "Микрофон",
      "Динамики",
      "Микрофон",
      "Динамики",
      "Режим передачи",
      "Клавиша микрофона",
      "Отключить звук",
      "Подавление шума",
    ]);
    expect(screen.getByText("100%")).toBeTruthy();
    expect(screen.getByText("80%")).toBeTruthy();
  });

  it("lists default first, then every device, unnamed ones by kind and id start; a choice reaches the holder", () => {
    const p = props();
    render(<SettingsModal {...p} />);
    expect(options("Микрофон")).toEqual(["По умолчанию", "Default", "Микрофон abcdef01"]);
    expect(options("Динамики")).toEqual(["По умолчанию", "Динамик 98765432"]);
    fireEvent.change(screen.getByRole("combobox", { name: "Микрофон" }), { target: { value: "abcdef0123456789" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Динамики" }), { target: { value: "9876543210fedcba" } });
    expect(p.setSelectedMic).toHaveBeenCalledWith("abcdef0123456789");
    expect(p.setSelectedSpeaker).toHaveBeenCalledWith("9876543210fedcba");
  });

  it("without devices offers only the default entry", () => {
    render(<SettingsModal {...props({ audioDevices: { inputs: [], outputs: [] } })} />);
    expect(options("Микрофон")).toEqual(["По умолчанию"]);
    expect(options("Динамики")).toEqual(["По умолчанию"]);
  });

  it("sliders save each kind as a whole number", () => {
    const p = props();
    render(<SettingsModal {...p} />);
    fireEvent.change(screen.getByRole("slider", { name: "Громкость микрофона" }), { target: { value: "0" } });
    fireEvent.change(screen.getByRole("slider", { name: "Громкость динамиков" }), { target: { value: "200" } });
    expect(p.saveVolume).toHaveBeenCalledWith("input", 0);
    expect(p.saveVolume).toHaveBeenCalledWith("output", 200);
  });

  it("the mode and the microphone hotkey descriptions change together", () => {
    function Live() {
      const [voice, setVoice] = useState(true);
      return <SettingsModal {...props({ voiceActivation: voice, setVoiceActivation: setVoice })} />;
    }
    render(<Live />);
    expect(screen.getByText("Микрофон всегда включен")).toBeTruthy();
    expect(screen.getByText("Нажать для вкл/выкл")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Режим передачи" }), { target: { value: "ptt" } });
    expect(screen.getByText("Нажми и говори (PTT)")).toBeTruthy();
    expect(screen.getByText("Зажать для разговора (PTT)")).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Режим передачи" }) as HTMLSelectElement).value).toBe("ptt");
  });

  it("the noise suppression switch flips the value", () => {
    const p = props();
    render(<SettingsModal {...p} />);
    const sw = screen.getByRole("switch", { name: "Подавление шума" });
    expect(sw.className).toBe("toggle active");
    fireEvent.click(sw);
    expect(p.setNoiseSuppression).toHaveBeenCalledWith(false);
  });
});

describe("SettingsModal hotkeys", () => {
  it.each([
    [{ recordingHotkey: null }, ["`", "Не назначено"], "var(--bg-secondary)"],
    [{ recordingHotkey: "mic" }, ["Нажмите клавишу...", "Не назначено"], "var(--accent)"],
    [{ recordingHotkey: "mic", pendingModifiers: "Ctrl+Shift + ..." }, ["Ctrl+Shift + ...", "Не назначено"], "var(--accent)"],
    [{ recordingHotkey: "deafen" }, ["`", "Нажмите клавиши..."], "var(--bg-secondary)"],
  ] as const)("with %j the buttons read %j", (over, texts, micBackground) => {
    render(<SettingsModal {...props(over)} />);
    expect(hotkeyButtons().map((b) => b.textContent)).toEqual(texts);
    expect(hotkeyButtons()[0].style.background).toBe(micBackground);
  });

  it("starts a capture for its key; reset clears the key and its stored value, shown only when set", () => {
    localStorage.setItem("micHotkey", "`");
    localStorage.setItem("deafenHotkey", "F9");
    const p = props({ deafenHotkey: "F9" });
    render(<SettingsModal {...p} />);
    fireEvent.click(hotkeyButtons()[1]);
    expect(p.startRecordingHotkey).toHaveBeenCalledWith("deafen");
    const resets = screen.getAllByTitle("Сбросить");
    expect(resets).toHaveLength(2);
    fireEvent.click(resets[0]);
    expect(p.setMicHotkey).toHaveBeenCalledWith("");
    expect(localStorage.getItem("micHotkey")).toBeNull();
    expect(localStorage.getItem("deafenHotkey")).toBe("F9");
  });
});

describe("SettingsModal app tab and frame", () => {
  it("shows behaviour switches and the version; switches call the toggles", () => {
    const p = props({ autostart: true, minimizeToTray: false });
    render(<SettingsModal {...p} />);
    fireEvent.click(screen.getByText("Приложение"));
    expect(screen.getByText("При закрытии — выход")).toBeTruthy();
    expect(screen.getByText("Quillmora Vorn v0.3.20-vorn")).toBeTruthy();
    expect(screen.getByText("Автоматически запускать приложение")).toBeTruthy();
    const auto = screen.getByRole("switch", { name: "Запуск при старте Windows" });
    expect(auto.className).toBe("toggle active");
    fireEvent.click(auto);
    fireEvent.click(screen.getByRole("switch", { name: "Сворачивать в трей" }));
    expect(p.toggleAutostart).toHaveBeenCalledTimes(1);
    expect(p.toggleMinimizeToTray).toHaveBeenCalledTimes(1);
  });

  it("closes from the backdrop and the close button, not from inside; reopening starts on the audio tab", () => {
    const p = props();
    const { unmount } = render(<SettingsModal {...p} />);
    fireEvent.click(screen.getByText("Приложение"));
    expect(screen.getByText("Приложение").className).toBe("settings-tab active");
    fireEvent.click(screen.getByText("Настройки"));
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".modal-overlay")!);
    fireEvent.click(screen.getByText("Закрыть"));
    expect(p.onClose).toHaveBeenCalledTimes(2);
    unmount();
    render(<SettingsModal {...p} />);
    expect(screen.getByText("Звук").className).toBe("settings-tab active");
    expect(screen.getByText("Устройства ввода/вывода")).toBeTruthy();
  });
});

describe("a hotkey capture ends with the dialog", () => {
  /** The dialog over the real hotkey holder, as the root view puts them together. */
  function Root({ toasts }: { toasts: string[] }) {
    const [open, setOpen] = useState(true);
    const hotkeys = useHotkeys({
      voiceRoomRef: { current: null },
      voiceActivation: false,
      showToast: (m) => void toasts.push(m),
      loadFacility: async () => ({ register: async () => undefined, unregister: async () => undefined }),
    });
    return (
      <>
        <output data-testid="mic">{hotkeys.micHotkey}</output>
        {open ? <SettingsModal {...props()} {...hotkeys} onClose={() => setOpen(false)} /> : null}
      </>
    );
  }

  it.each<[string, () => void]>([
    ["the close button", () => fireEvent.click(screen.getByText("Закрыть"))],
    ["the backdrop", () => fireEvent.click(document.querySelector(".modal-overlay")!)],
    ["a switch to the app tab", () => fireEvent.click(screen.getByText("Приложение"))],
    ["the window losing the focus", () => act(() => void window.dispatchEvent(new Event("blur")))],
  ])("%s ends it without a change", (_n, end) => {
    localStorage.setItem("micHotkey", "F5");
    const toasts: string[] = [];
    render(<Root toasts={toasts} />);
    fireEvent.click(hotkeyButtons()[0]);
    expect(hotkeyButtons()[0].textContent).toBe("Нажмите клавишу...");
    end();
    // The next key goes to whatever the player types in, not to the hotkey.
    const e = new KeyboardEvent("keydown", { key: "t", cancelable: true });
    act(() => void window.dispatchEvent(e));
    const mouse = new MouseEvent("mousedown", { button: 3, cancelable: true });
    act(() => void window.dispatchEvent(mouse));
    expect([e.defaultPrevented, mouse.defaultPrevented]).toEqual([false, false]);
    expect(screen.getByTestId("mic").textContent).toBe("F5");
    expect(localStorage.getItem("micHotkey")).toBe("F5");
    expect(toasts).toEqual([]);
  });
});

describe("a stored hotkey the host cannot read", () => {
  function Root() {
    const hotkeys = useHotkeys({
      voiceRoomRef: { current: null },
      voiceActivation: true,
      showToast: () => undefined,
      loadFacility: async () => ({ register: async () => undefined, unregister: async () => undefined }),
    });
    return <SettingsModal {...props()} {...hotkeys} />;
  }
  const notes = () => [...document.querySelectorAll(".setting-row")].filter((r) => r.textContent!.includes(CHOOSE_AGAIN));

  it("is shown as it is stored, with a word to choose it again until another is saved", () => {
    localStorage.setItem("micHotkey", "&");
    localStorage.setItem("deafenHotkey", "F6");
    render(<Root />);
    expect(hotkeyButtons().map((b) => b.textContent)).toEqual(["&", "F6"]);
    expect(notes().map((r) => r.querySelector(".setting-label")!.textContent)).toEqual(["Клавиша микрофона"]);
    fireEvent.click(hotkeyButtons()[0]);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "&", code: "Digit1", cancelable: true })));
    expect(hotkeyButtons()[0].textContent).toBe("1");
    expect(notes()).toEqual([]);
  });
});
