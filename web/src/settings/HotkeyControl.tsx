// A hotkey's capture button and its reset button, as the settings dialog shows them.
import { X } from "lucide-react";
import type { CSSProperties } from "react";
import { STORAGE_KEYS, type HotkeyTarget } from "../hotkeys/useHotkeys";

const PROMPT: Record<HotkeyTarget, string> = { mic: "Нажмите клавишу...", deafen: "Нажмите клавиши..." };

const resetLook: CSSProperties = {
  background: "var(--bg-tertiary)",
  border: "none",
  padding: "8px",
  borderRadius: "4px",
  color: "var(--text-muted)",
  fontSize: "12px",
  cursor: "pointer",
};

export interface HotkeyControlProps {
  target: HotkeyTarget;
  value: string;
  setValue: (v: string) => void;
  recordingHotkey: string | null | undefined;
  pendingModifiers: string;
  startRecordingHotkey: (target: HotkeyTarget) => void;
}

export function HotkeyControl(p: HotkeyControlProps) {
  const capturing = p.recordingHotkey === p.target;
  const text = capturing ? p.pendingModifiers || PROMPT[p.target] : p.value || "Не назначено";
  return (
    <div style={{ display: "flex", gap: "8px" }}>
      <button
        type="button"
        className="hotkey-btn"
        onClick={() => p.startRecordingHotkey(p.target)}
        style={{
          background: capturing ? "var(--accent)" : "var(--bg-secondary)",
          border: "none",
          padding: "8px 16px",
          borderRadius: "4px",
          color: "var(--text-primary)",
          minWidth: "120px",
          cursor: "pointer",
        }}
      >
        {text}
      </button>
      {p.value ? (
        <button
          type="button"
          title="Сбросить"
          style={resetLook}
          onClick={() => {
            p.setValue("");
            localStorage.removeItem(STORAGE_KEYS[p.target]);
          }}
        >
          <X size={12} />
        </button>
      ) : null}
    </div>
  );
}
