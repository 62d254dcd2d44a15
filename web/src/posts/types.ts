// Records of the looking-for-group posts and their game rooms, as the service sends them.
import type { PostLike } from "../rooms/useRooms";
import type { ServiceId } from "../rooms/types";

export type LfgScope = "my_vorn" | "all_vorns" | "all";
export type LfgVisibility = "my_vorn" | "all_vorns" | "everyone";

/** One post. A post put in locally before the service answers carries the current time as its id. */
export interface LfgPost extends PostLike {
  id: ServiceId;
  game: string;
  map: string;
  team_size: number;
  current_players?: number;
  nickname: string;
  guest_id: ServiceId;
  vorn_id?: ServiceId;
  vorn_name?: string;
  visibility?: string;
  room_name?: string;
  description?: string | null;
  [field: string]: unknown;
}

/** The service's game room of a post; `game` only in the answer of GET /gamerooms/my. */
export interface GameRoom {
  id: ServiceId;
  livekit_room: string;
  game?: string;
}

export interface PostUpdate {
  id: ServiceId;
  current_players: number;
}

export interface PostClosed {
  id: ServiceId;
}
