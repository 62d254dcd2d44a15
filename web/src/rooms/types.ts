// Shared records of the joined-rooms model, the room chat and the voice engine reports.

export const MAX_ROOMS = 5;

/** Service ids stay exactly as the service sent them (number or text). */
export type ServiceId = string | number;

/** One occupant of the connected room; a placeholder from a live event has no fields at all. */
export interface ParticipantInfo {
  identity?: string;
  name?: string;
  isSpeaking?: boolean;
  isMuted?: boolean;
  isLocal?: boolean;
}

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

export interface VornMemberLike {
  id: ServiceId;
  username: string;
  status?: string;
  pcNumber?: string | null;
}

export type ContextMenuState =
  | { x: number; y: number; room: JoinedRoom; vornMember?: undefined }
  | { x: number; y: number; vornMember: VornMemberLike; room?: undefined };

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

export type ToastType = "success" | "error" | "info";
export type ShowToast = (message: string, type?: ToastType) => void;

/** The signed-in guest as far as the rooms need it. */
export interface GuestLike {
  id: ServiceId;
  nickname?: string;
}

/** The user shown in the UI as far as the rooms need it. */
export interface UserLike {
  id?: ServiceId;
  username: string;
}
