import { useCallback, useEffect, useRef, useState } from "react";
import type { ShowToast } from "../types";
import { disableAutostart, enableAutostart, isAutostartEnabled } from "../shell/autostart";
import { getMinimizeToTray, setMinimizeToTray } from "../shell/tray";
import { NO_DEVICES, splitDevices, type AudioDevices } from "./devices";
import { readMinimizeToTray, readVolume, VOLUME_KEYS, writeMinimizeToTray, writeVolume } from "./storage";

export interface AudioSettings {
  inputVolume: number;
  outputVolume: number;
  saveVolume: (kind: string, value: number) => void;
  voiceActivation: boolean;
  setVoiceActivation: (on: boolean) => void;
  noiseSuppression: boolean;
  setNoiseSuppression: (on: boolean) => void;
  audioDevices: AudioDevices;
  /** Reads the device lists again (the newest read decides); answers once that read has ended. */
  refreshDevices: () => Promise<void>;
  selectedMic: string;
  setSelectedMic: (deviceId: string) => void;
  selectedSpeaker: string;
  setSelectedSpeaker: (deviceId: string) => void;
  autostart: boolean;
  toggleAutostart: () => Promise<void>;
  minimizeToTray: boolean;
  toggleMinimizeToTray: () => Promise<void>;
}

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function useAudioSettings({ showToast }: { showToast: ShowToast }): AudioSettings {
  const [inputVolume, setInputVolume] = useState(() => readVolume(VOLUME_KEYS.input));
  const [outputVolume, setOutputVolume] = useState(() => readVolume(VOLUME_KEYS.output));
  const [voiceActivation, setVoiceActivation] = useState(true);
  const [noiseSuppression, setNoiseSuppression] = useState(true);
  const [audioDevices, setAudioDevices] = useState<AudioDevices>(NO_DEVICES);
  const [selectedMic, setSelectedMic] = useState("default");
  const [selectedSpeaker, setSelectedSpeaker] = useState("default");
  const [autostart, setAutostart] = useState(false);
  const [minimizeToTray, setMinimizeToTrayState] = useState(readMinimizeToTray);
  // The toggles read the latest value, so two quick clicks flip twice rather than once.
  const autostartRef = useRef(autostart);
  const minimizeRef = useRef(minimizeToTray);
  const alive = useRef(true);
  // A start-up answer that arrives after the player toggled must not undo the click.
  const toggled = useRef({ autostart: false, minimize: false });
  const readDevices = useRef<() => Promise<void>>(async () => undefined);

  const applyAutostart = useCallback((on: boolean) => {
    autostartRef.current = on;
    setAutostart(on);
  }, []);
  const applyMinimize = useCallback((on: boolean) => {
    minimizeRef.current = on;
    setMinimizeToTrayState(on);
    writeMinimizeToTray(on);
  }, []);

  useEffect(() => {
    alive.current = true;
    let ended = false;
    const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    // Reads overlap (a device change and the grant come close together): the newest one decides.
    let reads = 0;
    const load = async () => {
      const read = ++reads;
      try {
        if (!media) throw new Error("media devices are not available");
        const list = await media.enumerateDevices();
        if (!ended && read === reads) setAudioDevices(splitDevices(list));
      } catch (e) {
        console.error("Error", e);
      }
    };
    readDevices.current = load;
    void load();
    media?.addEventListener?.("devicechange", load);
    // Names and ids come with the microphone permission. The web view reports its device change
    // at the first capture before it grants, so the grant itself is a reason to read again.
    let permission: PermissionStatus | null = null;
    const permissions = typeof navigator !== "undefined" ? navigator.permissions : undefined;
    try {
      void permissions?.query({ name: "microphone" as PermissionName }).then(
        (status) => {
          if (ended) return;
          permission = status;
          status.addEventListener("change", load);
        },
        () => undefined,
      );
    } catch {
      /* no permission to ask about: the device changes are all there is */
    }

    void isAutostartEnabled().then(
      (on) => alive.current && !toggled.current.autostart && applyAutostart(on),
      () => undefined,
    );
    void getMinimizeToTray().then(
      (on) => alive.current && !toggled.current.minimize && applyMinimize(on),
      () => undefined,
    );
    return () => {
      alive.current = false;
      ended = true;
      readDevices.current = async () => undefined;
      media?.removeEventListener?.("devicechange", load);
      permission?.removeEventListener("change", load);
    };
  }, [applyAutostart, applyMinimize]);

  const refreshDevices = useCallback(() => readDevices.current(), []);

  const saveVolume = useCallback((kind: string, value: number) => {
    if (kind === "input") {
      writeVolume(VOLUME_KEYS.input, value);
      setInputVolume(value);
    } else if (kind === "output") {
      writeVolume(VOLUME_KEYS.output, value);
      setOutputVolume(value);
    }
  }, []);

  // Quick clicks overlap: only the latest click's outcome is shown. A failure goes back to what the
  // host last reported (or held before the clicks began); a report that comes in after the latest
  // click has ended is newer than what that click showed, so the switch takes it.
  const autostartClicks = useRef({ latest: 0, inFlight: 0, hostValue: false, latestEnded: true });
  const toggleAutostart = useCallback(async () => {
    toggled.current.autostart = true;
    const clicks = autostartClicks.current;
    const old = autostartRef.current;
    if (clicks.inFlight === 0) clicks.hostValue = old;
    clicks.inFlight++;
    const click = ++clicks.latest;
    clicks.latestEnded = false;
    const next = !old;
    applyAutostart(next);
    try {
      await (next ? enableAutostart() : disableAutostart());
      const answer = await isAutostartEnabled();
      clicks.hostValue = answer;
      if (!alive.current) return;
      if (click !== clicks.latest) {
        if (clicks.latestEnded) applyAutostart(answer);
        return;
      }
      clicks.latestEnded = true;
      if (answer !== next) {
        applyAutostart(answer);
        showToast("Не удалось изменить автозапуск", "error");
      } else {
        showToast(next ? "Автозапуск включен" : "Автозапуск выключен", "success");
      }
    } catch (e) {
      if (!alive.current || click !== clicks.latest) return;
      clicks.latestEnded = true;
      applyAutostart(clicks.hostValue);
      const text = failureText(e);
      if (text.includes("not found") || text.includes("plugin")) showToast("Функция недоступна в этой версии", "error");
      else showToast("Ошибка: " + text, "error");
    } finally {
      clicks.inFlight--;
    }
  }, [applyAutostart, showToast]);

  const toggleMinimizeToTray = useCallback(async () => {
    toggled.current.minimize = true;
    const next = !minimizeRef.current;
    applyMinimize(next);
    try {
      await setMinimizeToTray(next);
      if (!alive.current) return;
      showToast(next ? "При закрытии — сворачивание в трей" : "При закрытии — выход из приложения", "success");
    } catch {
      if (alive.current) showToast("Ошибка сохранения настройки", "error");
    }
  }, [applyMinimize, showToast]);

  return {
    inputVolume,
    outputVolume,
    saveVolume,
    voiceActivation,
    setVoiceActivation,
    noiseSuppression,
    setNoiseSuppression,
    audioDevices,
    refreshDevices,
    selectedMic,
    setSelectedMic,
    selectedSpeaker,
    setSelectedSpeaker,
    autostart,
    toggleAutostart,
    minimizeToTray,
    toggleMinimizeToTray,
  };
}
