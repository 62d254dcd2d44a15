// Shared records of the joined-rooms model and the room chat.
import type { VornMember } from "../live/types";
import type { ParticipantInfo } from "../voice/types";

/** Service ids stay exactly as the service sent them (number or text). */
export type ServiceId = string | number;

export interface JoinedRoom {
  id: string;
  roomName: string;
  roomCode?: string;
  token: string | null;
  gameName: string | null;
  displayName: string;
  isOwner: boolean;
  isPrivateRoom?: boolean;
  isGameRoom?: boolean;
  gameRoomId?: ServiceId | null;
  participants: ParticipantInfo[];
}

export type VoiceTokenError = "dnd" | "banned" | "forbidden" | "not_found" | "network" | "failed";

export type VoiceTokenResult =
  | { success: true; data: Record<string, unknown> & { token?: string } }
  | { success: false; error: VoiceTokenError; message?: string };

export type ContextMenuState =
  | { x: number; y: number; room: JoinedRoom; vornMember?: undefined }
  | { x: number; y: number; vornMember: VornMember; room?: undefined };

export interface ChatMessage {
  id: string;
  text: string;
  sender: string;
  timestamp: number;
  isOwn?: boolean;
  isSystem?: boolean;
  isWarning?: boolean;
}

export type RoomChats = Record<string, ChatMessage[]>;

export interface RoomStatus {
  participant_count?: number;
  time_remaining_ms?: number | null;
  status?: string;
  exists?: boolean;
}
