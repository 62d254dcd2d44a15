// Shared pieces of the rooms tests.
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
