import type { PresenceStatus } from "../types";

/** The handshake `auth` object of the live-event channel. */
export interface SocketAuth {
  token: string;
  buildId: string;
  version: string;
}

/** Another guest of the own vorn. Entries from the member fetch keep every field they came with. */
export interface VornMember {
  id: number | string;
  username: string;
  nickname?: string;
  status?: PresenceStatus;
  pcNumber?: string;
  [field: string]: unknown;
}

export interface VornMemberStatusEvent {
  guestId: number | string;
  nickname: string;
  isOnline: boolean;
  status?: PresenceStatus;
}

export interface VornMembersSnapshotEvent {
  members: unknown;
}

export interface CountEvent {
  count: number;
}

export interface RoomParticipantsUpdateEvent {
  roomName: string;
  participantCount: number;
}

export interface RoomUserDisconnectedEvent {
  username: string;
  roomName: string;
}

export interface RoomMutedEvent {
  by?: string;
}

export interface PostUpdateEvent {
  id: number | string;
  current_players: number;
}

export interface PostClosedEvent {
  id: number | string;
}

/** The root's handlers, one per incoming event; each event calls the latest one given. */
export interface LiveEventHandlers {
  onNewPost?: (post: any) => void;
  onUpdatePost?: (e: PostUpdateEvent) => void;
  onClosedPost?: (e: PostClosedEvent) => void;
  onRoomMuted?: (e: RoomMutedEvent) => void;
  onVornMemberStatus?: (e: VornMemberStatusEvent) => void;
  onVornMembersSnapshot?: (e: VornMembersSnapshotEvent) => void;
  onRoomParticipantsUpdate?: (e: RoomParticipantsUpdateEvent) => void;
  onRoomUserDisconnected?: (e: RoomUserDisconnectedEvent) => void;
  onOnlineCountUpdate?: (e: CountEvent) => void;
  onVornOnlineCountUpdate?: (e: CountEvent) => void;
  onReconnect?: () => void;
}
