// The settings dialog: everything it shows comes from its inputs; it holds only the current tab.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { AudioSettings } from "./useAudioSettings";
import { deviceLabel, namesMissing, type AudioDevice, type AudioDevices } from "./devices";
import { HotkeyControl } from "./HotkeyControl";
import type { HotkeyTarget } from "../hotkeys/useHotkeys";
import { DialogBox } from "../ui/DialogBox";

export interface SettingsHotkeys {
  micHotkey: string;
  setMicHotkey: (v: string) => void;
  deafenHotkey: string;
  setDeafenHotkey: (v: string) => void;
  /** A stored key the host cannot read: the player must choose it again. */
  micHotkeyUnreadable?: boolean;
  deafenHotkeyUnreadable?: boolean;
  recordingHotkey: string | null | undefined;
  startRecordingHotkey: (target: HotkeyTarget) => void;
  stopRecordingHotkey: () => void;
  pendingModifiers: string;
}

export type SettingsModalProps = AudioSettings & SettingsHotkeys & { onClose: () => void; appVersion: string };

function Row(p: { label: string; description?: ReactNode; note?: string; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div>
        <div className="setting-label">{p.label}</div>
        {p.description !== undefined ? <div className="setting-description">{p.description}</div> : null}
        {p.note ? <div className="setting-description">{p.note}</div> : null}
      </div>
      {p.children}
    </div>
  );
}

/** Beside a stored hotkey that the host cannot read. */
export const CHOOSE_AGAIN = "Выберите клавишу заново";

function Heading(p: { first?: boolean; children: string }) {
  return <h4 style={p.first ? undefined : { marginTop: "20px" }}>{p.children}</h4>;
}

function Toggle(p: { on: boolean; onClick: () => void; label: string }) {
  return <div className={p.on ? "toggle active" : "toggle"} role="switch" aria-checked={p.on} aria-label={p.label} onClick={p.onClick} />;
}

function DeviceSelect(p: { label: string; devices: AudioDevice[]; value: string; onChange: (id: string) => void; fallback: "Микрофон " | "Динамик " }) {
  return (
    <select aria-label={p.label} style={{ width: "200px" }} value={p.value} onChange={(e) => p.onChange(e.target.value)}>
      <option value="default">По умолчанию</option>
      {p.devices.map((d, i) => (
        <option key={`${d.deviceId}:${i}`} value={d.deviceId}>
          {deviceLabel(d, p.fallback)}
        </option>
      ))}
    </select>
  );
}

/** A volume row: its name, the value in percent beneath it, and a slider from 0 to 200. */
function VolumeRow(p: { label: string; sliderLabel: string; value: number; onChange: (v: number) => void }) {
  return (
    <Row label={p.label} description={`${p.value}%`}>
      <input
        type="range"
        aria-label={p.sliderLabel}
        min={0}
        max={200}
        step={1}
        style={{ width: "150px" }}
        value={p.value}
        onChange={(e) => p.onChange(Math.round(Number(e.target.value)))}
      />
    </Row>
  );
}

/**
 * The web view names its devices only once the microphone is granted. While the lists come without
 * names, the open dialog opens the microphone once and closes it at once, then has them read again;
 * a refusal leaves the nameless lists, and the next try is the next opening of the dialog.
 */
function useDeviceNames(devices: AudioDevices, refresh: () => Promise<void>) {
  const open = useRef(true);
  const asked = useRef(false);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  useEffect(() => {
    if (asked.current || !namesMissing(devices)) return;
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) return;
    asked.current = true;
    void (async () => {
      let stream: MediaStream;
      try {
        stream = await media.getUserMedia({ audio: true });
      } catch {
        return;
      }
      for (const track of stream.getTracks()) track.stop();
      if (open.current) await refresh();
    })();
  }, [devices, refresh]);
}

function AudioTab(p: SettingsModalProps) {
  const voice = p.voiceActivation;
  // A capture lives only while its button is on view: closing the dialog or leaving the tab ends it.
  const stopCapture = useRef(p.stopRecordingHotkey);
  stopCapture.current = p.stopRecordingHotkey;
  useEffect(() => () => stopCapture.current(), []);
  const capture = { recordingHotkey: p.recordingHotkey, pendingModifiers: p.pendingModifiers, startRecordingHotkey: p.startRecordingHotkey };
  return (
    <div className="settings-section">
      <Heading first>Устройства ввода/вывода</Heading>
      <Row label="Микрофон">
        <DeviceSelect label="Микрофон" devices={p.audioDevices.inputs} value={p.selectedMic} onChange={p.setSelectedMic} fallback="Микрофон " />
      </Row>
      <Row label="Динамики">
        <DeviceSelect label="Динамики" devices={p.audioDevices.outputs} value={p.selectedSpeaker} onChange={p.setSelectedSpeaker} fallback="Динамик " />
      </Row>
      <Heading>Громкость</Heading>
      <VolumeRow label="Микрофон" sliderLabel="Громкость микрофона" value={p.inputVolume} onChange={(v) => p.saveVolume("input", v)} />
      <VolumeRow label="Динамики" sliderLabel="Громкость динамиков" value={p.outputVolume} onChange={(v) => p.saveVolume("output", v)} />
      <Heading>Режим микрофона</Heading>
      <Row label="Режим передачи" description={voice ? "Микрофон всегда включен" : "Нажми и говори (PTT)"}>
        <select aria-label="Режим передачи" style={{ width: "150px" }} value={voice ? "voice" : "ptt"} onChange={(e) => p.setVoiceActivation(e.target.value === "voice")}>
          <option value="voice">Всегда открыт</option>
          <option value="ptt">Рация (PTT)</option>
        </select>
      </Row>
      <Heading>Горячие клавиши</Heading>
      <Row label="Клавиша микрофона" description={voice ? "Нажать для вкл/выкл" : "Зажать для разговора (PTT)"} note={p.micHotkeyUnreadable ? CHOOSE_AGAIN : undefined}>
        <HotkeyControl target="mic" value={p.micHotkey} setValue={p.setMicHotkey} {...capture} />
      </Row>
      <Row label="Отключить звук" description="Выключить динамики" note={p.deafenHotkeyUnreadable ? CHOOSE_AGAIN : undefined}>
        <HotkeyControl target="deafen" value={p.deafenHotkey} setValue={p.setDeafenHotkey} {...capture} />
      </Row>
      <Heading>Обработка звука</Heading>
      <Row label="Подавление шума" description="Убирает фоновые звуки (вентилятор, клавиатура)">
        <Toggle label="Подавление шума" on={p.noiseSuppression} onClick={() => p.setNoiseSuppression(!p.noiseSuppression)} />
      </Row>
    </div>
  );
}

function AppTab(p: SettingsModalProps) {
  return (
    <div className="settings-section">
      <Heading first>Поведение</Heading>
      <Row label="Запуск при старте Windows" description="Автоматически запускать приложение">
        <Toggle label="Запуск при старте Windows" on={p.autostart} onClick={() => void p.toggleAutostart()} />
      </Row>
      <Row label="Сворачивать в трей" description={p.minimizeToTray ? "При закрытии — в трей" : "При закрытии — выход"}>
        <Toggle label="Сворачивать в трей" on={p.minimizeToTray} onClick={() => void p.toggleMinimizeToTray()} />
      </Row>
      <Heading>О приложении</Heading>
      <Row label="Версия" description={`Quillmora Vorn v${p.appVersion}`} />
    </div>
  );
}

export function SettingsModal(p: SettingsModalProps) {
  const [tab, setTab] = useState<"audio" | "app">("audio");
  useDeviceNames(p.audioDevices, p.refreshDevices);
  const tabButton = (id: "audio" | "app", text: string) => (
    <button type="button" className={tab === id ? "settings-tab active" : "settings-tab"} onClick={() => setTab(id)}>
      {text}
    </button>
  );
  return (
    <div className="modal-overlay" onClick={p.onClose}>
      <DialogBox className="modal settings-modal" onClick={(e) => e.stopPropagation()}>
        <h2>Настройки</h2>
        <div className="settings-tabs">
          {tabButton("audio", "Звук")}
          {tabButton("app", "Приложение")}
        </div>
        {tab === "audio" ? <AudioTab {...p} /> : <AppTab {...p} />}
        <div className="modal-actions" style={{ marginTop: "24px" }}>
          <button type="button" className="cancel" onClick={p.onClose}>
            Закрыть
          </button>
        </div>
      </DialogBox>
    </div>
  );
}
