import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { AlertTriangle, LoaderCircle, Mic, MicOff, Volume2, VolumeX, UserX, X } from "lucide-react";
import { MEDIA_URL } from "../config";
import { initialOf } from "../ui/initial";
import { Tooltip } from "../ui/Tooltip";
import { VoiceEngine, type EngineDeps, type EngineProps, type EngineState } from "./engine";
import { createMediaRoom } from "./media";
import { loadNativeBridge } from "./nativeBridge";
import { defaultAudioContext, pageTones } from "./tones";

/** What the root reaches through `voiceRoomRef`. */
export interface VoiceRoomHandle {
  toggleMute: () => Promise<void>;
  toggleDeafen: () => void;
  isMuted: boolean;
  isDeafened: boolean;
  sendChatMessage: (text: string) => Promise<boolean>;
  /** Push-to-talk hooks for the hotkeys. */
  handlePttPress: () => void;
  handlePttRelease: () => void;
  isConnected: boolean;
  pttMode: boolean;
  pttKey: string;
}

export function defaultEngineDeps(): EngineDeps {
  return {
    createRoom: createMediaRoom,
    url: MEDIA_URL,
    getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
    createAudioContext: defaultAudioContext,
    tones: pageTones,
    document,
    loadBridge: loadNativeBridge,
  };
}

export interface VoiceRoomProps extends EngineProps {
  voiceRoomRef?: MutableRefObject<VoiceRoomHandle | null>;
  /** Test seam: the media client and the platform the engine works on. */
  deps?: EngineDeps;
}

/** The first letter of the name cut at " [" (the PC name part), upper-cased. */
export function avatarLetter(name: string | undefined): string {
  return initialOf((name ?? "").split(" [")[0]);
}

export function VoiceRoom(props: VoiceRoomProps) {
  const { voiceRoomRef, deps, ...engineProps } = props;
  const propsRef = useRef<EngineProps>(engineProps);
  propsRef.current = engineProps;
  const [engine, setEngine] = useState<VoiceEngine | null>(null);
  const [state, setState] = useState<EngineState | null>(null);

  useEffect(() => {
    const e = new VoiceEngine(propsRef.current, deps ?? defaultEngineDeps());
    const off = e.subscribe(setState);
    setEngine(e);
    setState(e.state);
    e.start();
    return () => {
      off();
      e.destroy();
    };
    // One engine per mounted view; the panel remounts it for a new active room.
  }, []);

  useEffect(() => {
    engine?.update(engineProps);
  });

  useEffect(() => {
    if (!engine || !state || !voiceRoomRef) return;
    const handle: VoiceRoomHandle = {
      toggleMute: () => engine.toggleMute(),
      toggleDeafen: () => engine.toggleDeafen(),
      isMuted: state.isMuted,
      isDeafened: state.isDeafened,
      sendChatMessage: (t) => engine.sendChatMessage(t),
      handlePttPress: () => engine.handlePttPress(),
      handlePttRelease: () => engine.handlePttRelease(),
      isConnected: state.isConnected,
      pttMode: Boolean(engineProps.pttMode),
      pttKey: engineProps.pttKey ?? "",
    };
    voiceRoomRef.current = handle;
    return () => {
      if (voiceRoomRef.current === handle) voiceRoomRef.current = null;
    };
  }, [engine, state, voiceRoomRef, engineProps.pttMode, engineProps.pttKey]);

  const s = state ?? engine?.state;
  if (!s) return <div className="participants" />;
  const leave = () => void engine?.leave();

  if (s.connectionStatus === "failed" && s.statusText) {
    return (
      <>
        <div className="participants">
          <div className="empty-room">
            <div className="empty-room-icon">
              <AlertTriangle size={32} />
            </div>
            <p>{s.statusText}</p>
          </div>
        </div>
        <div className="voice-controls">
          <button className="voice-btn disconnect" onClick={leave}>
            Назад
          </button>
        </div>
      </>
    );
  }

  const busy = s.connectionStatus === "connecting" || s.connectionStatus === "retrying";
  return (
    <>
      <div className="participants">
        {s.audioBlocked && (
          <div
            className="audio-unlock-banner"
            style={{
              background: "linear-gradient(135deg, #f59e0b, #d97706)",
              color: "#fff",
              fontSize: 14,
              borderRadius: 8,
              marginBottom: 12,
              display: "flex",
              justifyContent: "space-between",
              alignItems: "center",
            }}
          >
            <span>🔇 Браузер заблокировал звук</span>
            <button
              style={{ background: "#fff", color: "#d97706", fontWeight: "bold" }}
              onClick={() => void engine?.unlockAudio()}
            >
              🔊 Включить звук
            </button>
          </div>
        )}
        {busy || s.participants.length === 0 ? (
          <div className="empty-room">
            <div className="empty-room-icon">
              <LoaderCircle size={32} className="spin" />
            </div>
            <p>{s.connectionStatus === "retrying" && s.statusText ? s.statusText : "Подключение..."}</p>
          </div>
        ) : (
          s.participants.map((p) => (
            <div key={p.identity} className={`participant${p.isSpeaking ? " speaking" : ""}`} data-identity={p.identity}>
              <div className="participant-avatar">{avatarLetter(p.name)}</div>
              <div className="participant-info">
                <div className="participant-name">
                  {p.name}
                  {p.isLocal ? " (ты)" : ""}
                </div>
                <div className="participant-status">{p.isSpeaking ? "Говорит" : p.isMuted ? "Микрофон выкл." : "В комнате"}</div>
              </div>
              <div className={`participant-mic${p.isMuted ? " muted" : ""}`}>{p.isMuted ? <MicOff size={16} /> : <Mic size={16} />}</div>
              {props.isOwner && !p.isLocal && p.identity && (
                <>
                  <Tooltip text="Заглушить участника (он сможет включить микрофон обратно)">
                    <button className="participant-mute" onClick={() => props.onMuteParticipant?.(p.identity!)}>
                      <VolumeX size={14} />
                    </button>
                  </Tooltip>
                  <Tooltip text="Выгнать из комнаты (участник не сможет вернуться до перезапуска комнаты)">
                    <button className="participant-kick" onClick={() => props.onKick?.(p.identity!)}>
                      <UserX size={14} />
                    </button>
                  </Tooltip>
                </>
              )}
            </div>
          ))
        )}
      </div>
      <div className="voice-controls">
        <button className={`voice-btn mute${s.isMuted ? " active" : ""}`} onClick={() => void engine?.toggleMute()}>
          {s.isMuted ? <MicOff size={16} /> : <Mic size={16} />}
          {s.isMuted ? " Микрофон выкл." : " Микрофон вкл."}
        </button>
        <button className={`voice-btn deafen${s.isDeafened ? " active" : ""}`} onClick={() => engine?.toggleDeafen()}>
          {s.isDeafened ? <VolumeX size={16} /> : <Volume2 size={16} />}
          {s.isDeafened ? " Звук выкл." : " Звук вкл."}
        </button>
        <button className="voice-btn disconnect" onClick={leave}>
          <X size={16} /> Выйти из комнаты
        </button>
      </div>
    </>
  );
}
