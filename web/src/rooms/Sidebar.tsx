import { ChevronDown, Copy, Headphones, LogIn, Phone, Plus, X } from "lucide-react";
import { initialOf } from "../ui/initial";
import { Tooltip } from "../ui/Tooltip";
import { ownRoomName } from "./roomRules";
import type { ShowToast, User } from "../types";
import type { VornMember } from "../live/types";
import type { ContextMenuState, JoinedRoom, ServiceId } from "./types";

type Setter<T> = (next: T | ((prev: T) => T)) => void;

export interface SidebarProps {
  user: Pick<User, "id" | "username"> | null | undefined;
  rooms: JoinedRoom[];
  activeRoomId: string | null;
  /** Makes a listed room active, fetching its token first when it has none (`useRooms`). */
  openRoom: (roomId: string) => void;
  MAX_ROOMS: number;
  roomsExpanded: boolean;
  setRoomsExpanded: Setter<boolean>;
  showRoomMenu: boolean;
  setShowRoomMenu: Setter<boolean>;
  joinMyRoom: () => void;
  createCustomRoom: () => void;
  setShowJoinByCode: (v: boolean) => void;
  leaveVoiceRoom: (roomId: string) => void;
  vornMembers: VornMember[];
  vornMembersExpanded: boolean;
  setVornMembersExpanded: Setter<boolean>;
  joinVornMemberRoom: (id: ServiceId, name: string) => void;
  setContextMenu: (m: ContextMenuState | null) => void;
  showToast: ShowToast;
  myRoomParticipantCount?: number;
}

export function sidebarRoomName(r: JoinedRoom): string {
  if (r.isGameRoom) return `${r.gameName || "LFG"} • LFG`;
  return r.displayName || (r.isOwner ? "Моя комната" : r.roomName);
}

async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
  const ta = document.createElement("textarea");
  ta.value = text;
  document.body.appendChild(ta);
  ta.select();
  document.execCommand("copy");
  ta.remove();
}

export function Sidebar(p: SidebarProps) {
  const ownName = p.user?.id !== undefined && p.user?.id !== null ? ownRoomName(p.user.id) : null;
  const ownRoom = ownName ? p.rooms.find((r) => r.roomName === ownName) : undefined;
  const others = p.user ? p.rooms.filter((r) => r !== ownRoom) : p.rooms;

  // A row's buttons keep the click from the row, and so from the document's closer: close here.
  const closeMenus = () => {
    p.setContextMenu(null);
    p.setShowRoomMenu(false);
  };

  const leaveButton = (room: JoinedRoom) => (
    <Tooltip text="Выйти из комнаты">
      <button
        className="room-leave"
        onClick={(e) => {
          e.stopPropagation();
          closeMenus();
          p.leaveVoiceRoom(room.id);
        }}
      >
        <X size={12} />
      </button>
    </Tooltip>
  );

  const count = (n: number) => <div className={`room-participants${n > 0 ? " has-participants" : ""}`}>{n} участников</div>;

  return (
    <aside className="sidebar">
      <div className="sidebar-section">
        <div className="sidebar-section-header">
          <div className="sidebar-section-title" onClick={() => p.setRoomsExpanded((v) => !v)}>
            <ChevronDown size={14} className={`section-arrow${p.roomsExpanded ? " expanded" : ""}`} />
            <span>
              Комнаты ({p.rooms.length}/{p.MAX_ROOMS})
            </span>
          </div>
          <div className="room-menu-container">
            <Tooltip text="Создать приватную комнату">
              <button
                className="room-add-btn"
                onClick={(e) => {
                  e.stopPropagation();
                  p.setShowRoomMenu((v) => !v);
                }}
              >
                <Plus size={14} />
              </button>
            </Tooltip>
            {p.showRoomMenu && (
              <div className="room-menu-dropdown">
                <button
                  onClick={() => {
                    p.setShowRoomMenu(false);
                    p.createCustomRoom();
                  }}
                >
                  <Plus size={14} /> Создать приватную комнату
                </button>
                <button
                  onClick={() => {
                    p.setShowRoomMenu(false);
                    p.setShowJoinByCode(true);
                  }}
                >
                  <LogIn size={14} /> Войти по коду
                </button>
              </div>
            )}
          </div>
        </div>
        {p.roomsExpanded && (
          <div className="sidebar-section-content">
            {p.user && (
              <div
                className={`room-item my-room${ownRoom ? (ownRoom.id === p.activeRoomId ? " active" : "") : " not-connected"}`}
                onClick={() => (ownRoom ? p.openRoom(ownRoom.id) : p.joinMyRoom())}
              >
                <Headphones size={14} className="room-icon" />
                <div className="room-info">
                  <div className="room-name">Моя комната</div>
                  {count(ownRoom ? ownRoom.participants.length : p.myRoomParticipantCount ?? 0)}
                </div>
                {ownRoom && leaveButton(ownRoom)}
              </div>
            )}
            {others.map((room) => {
              const n = room.participants?.length ?? 0;
              const code = room.roomCode?.toUpperCase();
              return (
                <div
                  key={room.id}
                  className={`room-item${room.id === p.activeRoomId ? " active" : ""}`}
                  data-room-name={room.roomName}
                  onClick={() => p.openRoom(room.id)}
                  onContextMenu={(e) => {
                    if (!(room.isOwner && (room.isGameRoom || room.isPrivateRoom))) return;
                    e.preventDefault();
                    p.setContextMenu({ x: e.clientX, y: e.clientY, room });
                  }}
                >
                  <Headphones size={14} className="room-icon" />
                  <div className="room-info">
                    <div className="room-name">{sidebarRoomName(room)}</div>
                    <div className={`room-participants${n > 0 ? " has-participants" : ""}`}>
                      {n} участников
                      {code && <span className="room-code-hint"> • Код: {code}</span>}
                    </div>
                  </div>
                  {code && (
                    <Tooltip text="Скопировать код комнаты">
                      <button
                        className="room-copy-code"
                        onClick={(e) => {
                          e.stopPropagation();
                          closeMenus();
                          void copyText(code).then(
                            () => p.showToast(`Код скопирован: ${code}`, "success"),
                            () => undefined,
                          );
                        }}
                      >
                        <Copy size={12} />
                      </button>
                    </Tooltip>
                  )}
                  {leaveButton(room)}
                </div>
              );
            })}
          </div>
        )}
      </div>
      <div className="sidebar-section">
        <div className="sidebar-section-header">
          <div className="sidebar-section-title" onClick={() => p.setVornMembersExpanded((v) => !v)}>
            <ChevronDown size={14} className={`section-arrow${p.vornMembersExpanded ? " expanded" : ""}`} />
            <span>Участники ворна ({p.vornMembers.length})</span>
          </div>
        </div>
        {p.vornMembersExpanded && (
          <div className="sidebar-section-content">
            {p.vornMembers.length === 0 ? (
              <div className="members-empty">Нет других участников онлайн</div>
            ) : (
              p.vornMembers.map((m) => (
                <div
                  key={String(m.id)}
                  className="friend-item"
                  onContextMenu={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    p.setContextMenu({ x: e.clientX, y: e.clientY, vornMember: m });
                  }}
                >
                  <div className="friend-avatar">
                    {initialOf(m.username)}
                    <span className={`friend-status ${m.status || "online"}`} />
                  </div>
                  <div className="friend-info">
                    <div className="friend-name">{m.username}</div>
                    <div className="friend-game">{m.pcNumber ?? ""}</div>
                  </div>
                  <div className="friend-actions">
                    <Tooltip text="Присоединиться к комнате">
                      <button onClick={() => p.joinVornMemberRoom(m.id, m.username)}>
                        <Phone size={14} />
                      </button>
                    </Tooltip>
                  </div>
                </div>
              ))
            )}
          </div>
        )}
      </div>
    </aside>
  );
}
