import { Suspense, useEffect, type FormEvent, type MutableRefObject, type RefObject } from "react";
import { Bell, BellOff, Headphones, MessageSquare, Mic, MicOff, Send, Users } from "lucide-react";
import { Tooltip } from "../ui/Tooltip";
import type { VoiceRoomHandle } from "../voice/VoiceRoom";
import { LazyVoiceRoom, loadVoiceRoom } from "../voice/lazyVoiceRoom";
import type { EngineDeps } from "../voice/engine";
import type { ReceivedChat } from "../voice/chatPacket";
import { formatCountdown, WARNING_MS } from "./roomTimer";
import type { User } from "../types";
import type { ParticipantInfo } from "../voice/types";
import type { ChatMessage, JoinedRoom } from "./types";

/** The player's audio choices the voice engine follows; each has the engine's default when absent. */
export interface AudioPreferences {
  selectedMic?: string;
  selectedSpeaker?: string;
  noiseSuppression?: boolean;
  voiceActivation?: boolean;
  inputVolume?: number;
  outputVolume?: number;
}

export interface RoomPanelProps extends AudioPreferences {
  activeRoom: JoinedRoom | undefined | null;
  activeRoomId: string | null;
  voiceRoom: string | null;
  voiceToken: string | null;
  voiceRoomRef: MutableRefObject<VoiceRoomHandle | null>;
  gameRoomTimer: number | null;
  user: Pick<User, "username"> | null | undefined;
  leaveVoiceRoom: (roomId: string) => void;
  updateRoomParticipants: (roomId: string, list: ParticipantInfo[]) => void;
  onParticipantCountChange: (roomId: string, count: number) => void;
  onDisconnecting: (roomName: string, count: number) => void;
  joinMyRoom: () => void;
  kickUser: (identity: string) => void;
  muteParticipant: (identity: string) => void;
  handleKicked: (roomId?: string | null) => void;
  /** A message the engine of the room `roomId` received. */
  handleChatMessage: (msg: ReceivedChat, roomId?: string) => void;
  sendChatMessage: (e: FormEvent) => void;
  toggleChatSoundMuted: () => void;
  chatMessages: ChatMessage[];
  chatInput: string;
  setChatInput: (v: string) => void;
  chatContainerRef: RefObject<HTMLDivElement | null>;
  chatSoundMuted: boolean;
  playJoinSound: () => void;
  playLeaveSound: () => void;
  micHotkey?: string;
  setGlobalMicMuted: (muted: boolean) => void;
  /** Test seam for the media client. */
  engineDeps?: EngineDeps;
}

export function roomTitle(room: JoinedRoom | undefined | null): string {
  if (!room) return "Моя комната";
  if (room.isGameRoom) return `${room.gameName || "LFG"} — LFG комната`;
  return room.displayName || (room.isOwner ? "Моя комната" : "Комната");
}

export function RoomPanel(p: RoomPanelProps) {
  // The panel shows only in the main layout: fetch the voice chunk before the first join needs it.
  useEffect(() => void loadVoiceRoom().catch(() => undefined), []);
  const room = p.activeRoom ?? null;
  const connected = !!p.voiceRoom && !!p.voiceToken;
  const showTimer = !!room && (room.isGameRoom || room.isPrivateRoom) && p.gameRoomTimer !== null;
  const roomId = p.activeRoomId;

  return (
    <div className="room-container">
      <div className="room-header">
        <h3>
          <Headphones size={18} style={{ marginRight: 8 }} />
          {roomTitle(room)}
        </h3>
        <div className="room-header-right">
          {showTimer && (
            <div className={`game-room-timer${p.gameRoomTimer! <= WARNING_MS ? " warning" : ""}`}>
              <Users size={14} style={{ marginRight: 6 }} />
              {room!.isPrivateRoom && !room!.isGameRoom ? "Закрытие через" : "Ожидание участников"} {formatCountdown(p.gameRoomTimer!)}
            </div>
          )}
          {p.voiceRoom ? (
            <span className="room-status connected">Подключено</span>
          ) : (
            <span className="room-status disconnected">Не подключено</span>
          )}
        </div>
      </div>
      {connected && roomId ? (
        <>
          <Suspense fallback={<div className="voice-room-loading" />}>
          <LazyVoiceRoom
            key={roomId}
            deps={p.engineDeps}
            voiceRoomRef={p.voiceRoomRef}
            roomName={p.voiceRoom!}
            token={p.voiceToken!}
            onLeave={() => p.leaveVoiceRoom(roomId)}
            onParticipantsChange={(list) => p.updateRoomParticipants(roomId, list)}
            onParticipantCountChange={(n) => p.onParticipantCountChange(roomId, n)}
            onDisconnecting={p.onDisconnecting}
            micDeviceId={p.selectedMic}
            speakerDeviceId={p.selectedSpeaker}
            noiseSuppression={p.noiseSuppression}
            pttMode={p.voiceActivation === undefined ? false : !p.voiceActivation}
            pttKey={p.micHotkey}
            onMuteChange={p.setGlobalMicMuted}
            isOwner={room?.isOwner ?? false}
            onKick={p.kickUser}
            onMuteParticipant={p.muteParticipant}
            onKicked={() => p.handleKicked(roomId)}
            inputVolume={p.inputVolume}
            outputVolume={p.outputVolume}
            onChatMessage={(m) => p.handleChatMessage(m, roomId)}
            onParticipantJoin={p.playJoinSound}
            onParticipantLeave={p.playLeaveSound}
          />
          </Suspense>
          <div className="room-chat">
            <div className="chat-header">
              <MessageSquare size={14} />
              <span>Чат комнаты</span>
              <Tooltip text={p.chatSoundMuted ? "Включить звук чата" : "Выключить звук чата"}>
                <button className={`chat-sound-toggle${p.chatSoundMuted ? " muted" : ""}`} onClick={p.toggleChatSoundMuted}>
                  {p.chatSoundMuted ? <BellOff size={14} /> : <Bell size={14} />}
                </button>
              </Tooltip>
            </div>
            <div className="chat-messages" ref={p.chatContainerRef}>
              {p.chatMessages.length === 0 ? (
                <div className="chat-empty">
                  <p>Сообщений пока нет</p>
                </div>
              ) : (
                p.chatMessages.map((m) => (
                  <div key={m.id} className={`chat-message${m.isOwn ? " own" : ""}${m.isWarning ? " system-warning" : ""}`}>
                    <span className="chat-sender">{m.sender}</span>
                    <span className="chat-text">{m.text}</span>
                  </div>
                ))
              )}
            </div>
            <form className="chat-input-form" onSubmit={p.sendChatMessage}>
              <input
                type="text"
                placeholder="Написать сообщение..."
                value={p.chatInput}
                maxLength={500}
                data-ptt-ignore="true"
                onChange={(e) => p.setChatInput(e.target.value)}
              />
              <button type="submit" disabled={p.chatInput.trim() === ""}>
                <Send size={16} />
              </button>
            </form>
          </div>
        </>
      ) : (
        <>
          <div className="participants">
            <div className="empty-room">
              <div className="empty-room-icon">
                <MicOff size={32} />
              </div>
              <p>
                <strong>Твоя голосовая комната</strong>
              </p>
              <p className="empty-room-hint">Подключись, чтобы общаться голосом с друзьями</p>
              <p className="empty-room-hint">Нужны тиммейты? Создай пост в «Ищут команду» ↓</p>
            </div>
          </div>
          <div className="voice-controls">
            <button className="voice-btn mute" disabled={!p.user} onClick={() => p.joinMyRoom()}>
              <Mic size={16} /> Подключиться
            </button>
          </div>
        </>
      )}
    </div>
  );
}
