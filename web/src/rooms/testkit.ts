// Shared pieces of the rooms tests.
import { vi } from "vitest";
import type { SidebarProps } from "./Sidebar";
import type { JoinedRoom } from "./types";

/** A joined room entry with a token, named after its id. */
export const room = (id: string, extra: Partial<JoinedRoom> = {}): JoinedRoom => ({
  id,
  roomName: `name-${id}`,
  token: `t-${id}`,
  gameName: null,
  displayName: id,
  isOwner: false,
  participants: [],
  ...extra,
});

/** The sidebar's props with spies for every handler; `over` replaces any of them. */
export function sidebarProps(over: Partial<SidebarProps> = {}): SidebarProps {
  return {
    user: { id: 7, username: "Ann" },
    rooms: [],
    activeRoomId: null,
    openRoom: vi.fn(),
    MAX_ROOMS: 5,
    roomsExpanded: true,
    setRoomsExpanded: vi.fn(),
    showRoomMenu: false,
    setShowRoomMenu: vi.fn(),
    joinMyRoom: vi.fn(),
    createCustomRoom: vi.fn(),
    setShowJoinByCode: vi.fn(),
    leaveVoiceRoom: vi.fn(),
    vornMembers: [],
    vornMembersExpanded: true,
    setVornMembersExpanded: vi.fn(),
    joinVornMemberRoom: vi.fn(),
    setContextMenu: vi.fn(),
    showToast: vi.fn(),
    myRoomParticipantCount: 3,
    ...over,
  };
}
