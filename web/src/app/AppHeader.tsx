import { ChevronDown, LogOut, Mic, MicOff, Settings } from "lucide-react";
import { initialOf } from "../ui/initial";
import type { PresenceStatus, User } from "../types";

export const STATUS_OPTIONS: ReadonlyArray<{ value: PresenceStatus; label: string }> = [
  { value: "online", label: "В сети" },
  { value: "idle", label: "Отошел" },
  { value: "dnd", label: "Не беспокоить" },
  { value: "invisible", label: "Невидимка" },
];

export interface AppHeaderProps {
  user: User | null;
  voiceRoom: string | null;
  globalMicMuted: boolean;
  userStatus: PresenceStatus;
  statusDropdownOpen: boolean;
  setStatusDropdownOpen: (open: boolean) => void;
  changeStatus: (status: PresenceStatus) => void;
  setShowSettings: (show: boolean) => void;
  logout: () => void;
  onlineCount: number;
  vornOnlineCount: number;
}

export function AppHeader({
  user,
  voiceRoom,
  globalMicMuted,
  userStatus,
  statusDropdownOpen,
  setStatusDropdownOpen,
  changeStatus,
  setShowSettings,
  logout,
  onlineCount,
  vornOnlineCount,
}: AppHeaderProps) {
  const isVornGuest = !!user?.isVornGuest;
  return (
    <header>
      <div className="header-left">
        <h1 className="logo">
          Quillmora
          {isVornGuest && user?.vornName ? (
            <>
              <span className="logo-divider"> | </span>
              <span className="logo-vorn-name">{user.vornName}</span>
            </>
          ) : null}
        </h1>
        <div className="online-count">
          <span className="online-dot" />
          {onlineCount} онлайн
          {isVornGuest ? <span className="vorn-online-count"> | {vornOnlineCount} в ворне</span> : null}
        </div>
      </div>
      {user ? (
        <div className="header-right">
          {voiceRoom ? (
            globalMicMuted ? (
              <div className="mic-indicator muted" data-tooltip-bottom="Микрофон выключен">
                <MicOff size={18} />
              </div>
            ) : (
              <div className="mic-indicator active" data-tooltip-bottom="Микрофон включен">
                <Mic size={18} />
              </div>
            )
          ) : null}
          <div className="header-user">
            <div className="header-avatar">{initialOf(user.username)}</div>
            <span className="header-username">{user.username}</span>
          </div>
          <div className="status-dropdown">
            <div
              className="status-dropdown-trigger"
              // The tip would lie over the open menu's first item.
              data-tooltip-bottom={statusDropdownOpen ? undefined : "Изменить статус"}
              onClick={() => setStatusDropdownOpen(!statusDropdownOpen)}
            >
              <span className={`status-dot ${userStatus}`} />
              <ChevronDown size={12} className="status-dropdown-arrow" />
            </div>
            {statusDropdownOpen ? (
              <div className="status-dropdown-menu">
                {STATUS_OPTIONS.map((opt) => (
                  <div
                    key={opt.value}
                    className={`status-dropdown-item${opt.value === userStatus ? " active" : ""}`}
                    onClick={() => {
                      changeStatus(opt.value);
                      setStatusDropdownOpen(false);
                    }}
                  >
                    <span className={`status-dot ${opt.value}`} />
                    <span className="status-text">{opt.label}</span>
                  </div>
                ))}
              </div>
            ) : null}
          </div>
          <button className="header-btn" data-tooltip-bottom="Настройки" onClick={() => setShowSettings(true)}>
            <Settings size={18} />
          </button>
          <button className="header-btn logout" data-tooltip-bottom="Выйти" onClick={logout}>
            <LogOut size={18} />
          </button>
        </div>
      ) : null}
    </header>
  );
}
