// Records the voice engine reports to the rooms.

/** One occupant of the connected room; a placeholder from a live event has no fields at all. */
export interface ParticipantInfo {
  identity?: string;
  name?: string;
  isSpeaking?: boolean;
  isMuted?: boolean;
  isLocal?: boolean;
}
