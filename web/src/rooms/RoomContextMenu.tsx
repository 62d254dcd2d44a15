import { Phone, X } from "lucide-react";
import type { ContextMenuState, JoinedRoom, ServiceId } from "./types";

export interface RoomContextMenuProps {
  contextMenu: ContextMenuState | null;
  onClose: () => void;
  onCloseGameRoom: (room: JoinedRoom) => void;
  onClosePrivateRoom: (room: JoinedRoom) => void;
  onJoinVornMemberRoom: (id: ServiceId, name: string) => void;
}

export function RoomContextMenu({ contextMenu, onClose, onCloseGameRoom, onClosePrivateRoom, onJoinVornMemberRoom }: RoomContextMenuProps) {
  if (!contextMenu) return null;
  const { room, vornMember } = contextMenu;
  const act = (fn: () => void) => () => {
    fn();
    onClose();
  };
  return (
    <div className="context-menu" style={{ top: contextMenu.y, left: contextMenu.x }} onClick={(e) => e.stopPropagation()}>
      {vornMember && (
        <div className="context-menu-item" onClick={act(() => onJoinVornMemberRoom(vornMember.id, vornMember.username))}>
          <Phone size={14} /> Присоединиться
        </div>
      )}
      {room && room.isOwner && room.isGameRoom && (
        <div className="context-menu-item danger" onClick={act(() => onCloseGameRoom(room))}>
          <X size={14} /> Закрыть комнату
        </div>
      )}
      {room && room.isOwner && room.isPrivateRoom && !room.isGameRoom && (
        <div className="context-menu-item danger" onClick={act(() => onClosePrivateRoom(room))}>
          <X size={14} /> Закрыть комнату
        </div>
      )}
    </div>
  );
}
