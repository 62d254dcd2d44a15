// The root view's side of the rooms: the view state of the sidebar and dialogs, the wrapped room
// operations that report occupancy on the live-event channel, and the room live events.
import { useCallback, useEffect, useRef } from "react";
import { handleRoomMuted, type MutableHandle } from "./moderation";
import { ownRoomName, placeholders } from "./roomRules";
import type { RoomsState } from "./useRooms";
import type { ShowToast } from "../types";
import type { Guest } from "../signin/types";
import type { ParticipantInfo } from "../voice/types";

export interface OccupancyEmitters {
  emitVoiceRoomJoined: (roomName: string, participantCount: number) => void;
  emitVoiceRoomLeft: (roomName: string, participantCount: number) => void;
}

type RoomsPart = Pick<
  RoomsState,
  "roomsRef" | "setRooms" | "leaveVoiceRoom" | "updateRoomParticipants" | "activeRoomIdRef" | "signingOut"
>;

/**
 * The root's wrapped room operations and room live-event handlers. The root keeps the sidebar's
 * view state (including `myRoomParticipantCount`) and gives its setter here.
 */
export function useRoomsRoot(
  rooms: RoomsPart,
  guest: Pick<Guest, "id"> | null | undefined,
  showToast: ShowToast,
  voiceRoomRef: { current: unknown },
  setMyRoomParticipantCount: (next: number | ((prev: number) => number)) => void,
) {
  /** Filled by the root once the live-event channel exists (it is created after the rooms). */
  const emitters = useRef<OccupancyEmitters | null>(null);
  const latest = useRef({ rooms, guest, showToast, setMyRoomParticipantCount });
  latest.current = { rooms, guest, showToast, setMyRoomParticipantCount };

  const isOwnRoom = (roomName: string) => {
    const g = latest.current.guest;
    return g !== null && g !== undefined && roomName === ownRoomName(g.id);
  };
  // The own-room count of a player who is signing out is theirs alone: from the sign-out click
  // on, the engine's teardown report and the channel's updates of their room no longer set it.
  const ownCountOf = (roomName: string) => isOwnRoom(roomName) && !latest.current.rooms.signingOut();

  // A sign-in's own-room count ends with it.
  const guestId = guest?.id;
  const firstGuest = useRef(true);
  useEffect(() => {
    if (firstGuest.current) {
      firstGuest.current = false;
      return;
    }
    latest.current.setMyRoomParticipantCount(0);
  }, [guestId]);
  const byId = (roomId: string) => latest.current.rooms.roomsRef.current.find((r) => r.id === roomId);

  const leaveVoiceRoom = useCallback((roomId?: string | null) => {
    const id = roomId ?? latest.current.rooms.activeRoomIdRef.current;
    const room = id ? byId(id) : undefined;
    if (room) {
      // Only the connected room has the player in it; a waiting or disconnected one lost nobody.
      const connected = room.id === latest.current.rooms.activeRoomIdRef.current && !!room.token;
      if (connected) emitters.current?.emitVoiceRoomLeft(room.roomName, Math.max(0, room.participants.length - 1));
      if (isOwnRoom(room.roomName)) latest.current.setMyRoomParticipantCount(0);
    }
    latest.current.rooms.leaveVoiceRoom(id);
  }, []);

  const updateRoomParticipants = useCallback((roomId: string, list: ParticipantInfo[]) => {
    const room = byId(roomId);
    if (room) emitters.current?.emitVoiceRoomJoined(room.roomName, list.length);
    latest.current.rooms.updateRoomParticipants(roomId, list);
  }, []);

  const onParticipantCountChange = useCallback((roomId: string, count: number) => {
    const room = byId(roomId);
    if (room) emitters.current?.emitVoiceRoomJoined(room.roomName, count);
  }, []);

  const onDisconnecting = useCallback((roomName: string, count: number) => {
    emitters.current?.emitVoiceRoomLeft(roomName, count);
    if (ownCountOf(roomName)) latest.current.setMyRoomParticipantCount(count);
  }, []);

  const onRoomParticipantsUpdate = useCallback((data: { roomName: string; participantCount: number }) => {
    latest.current.rooms.setRooms((l) =>
      l.some((r) => r.roomName === data.roomName)
        ? l.map((r) => (r.roomName === data.roomName ? { ...r, participants: placeholders(data.participantCount) } : r))
        : l,
    );
    if (ownCountOf(data.roomName)) latest.current.setMyRoomParticipantCount(Math.max(0, Number(data.participantCount) || 0));
  }, []);

  const onRoomUserDisconnected = useCallback((data: { username: string; roomName: string }) => {
    latest.current.rooms.setRooms((l) =>
      l.some((r) => r.roomName === data.roomName)
        ? l.map((r) => (r.roomName === data.roomName ? { ...r, participants: r.participants.slice(0, -1) } : r))
        : l,
    );
    if (ownCountOf(data.roomName)) latest.current.setMyRoomParticipantCount((n) => Math.max(0, n - 1));
  }, []);

  const onRoomMuted = useCallback(
    (payload: { by?: unknown } | null | undefined) =>
      handleRoomMuted(payload, voiceRoomRef.current as MutableHandle | null, latest.current.showToast),
    [voiceRoomRef],
  );

  return {
    emitters,
    leaveVoiceRoom,
    updateRoomParticipants,
    onParticipantCountChange,
    onDisconnecting,
    onRoomParticipantsUpdate,
    onRoomUserDisconnected,
    onRoomMuted,
  };
}
