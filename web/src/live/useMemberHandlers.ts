// The root's handlers for member and counter events.
import { useCallback, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { Guest } from "../signin/types";
import { applyMemberStatus, applySnapshot } from "./members";
import type { CountEvent, VornMember, VornMemberStatusEvent, VornMembersSnapshotEvent } from "./types";

export function useMemberHandlers({
  guest,
  setVornMembers,
}: {
  guest: Guest | null;
  setVornMembers: Dispatch<SetStateAction<VornMember[]>>;
}) {
  const ownId = useRef(guest?.id);
  ownId.current = guest?.id;

  const onVornMemberStatus = useCallback(
    (e: VornMemberStatusEvent) => setVornMembers((list) => applyMemberStatus(list, e, ownId.current)),
    [setVornMembers],
  );
  const onVornMembersSnapshot = useCallback(
    (e: VornMembersSnapshotEvent) => setVornMembers((list) => applySnapshot(list, e, ownId.current)),
    [setVornMembers],
  );
  return { onVornMemberStatus, onVornMembersSnapshot };
}

/** The header's two online counters; set only by their events, never reset. */
export function useOnlineCounters() {
  const [onlineCount, setOnlineCount] = useState(0);
  const [vornOnlineCount, setVornOnlineCount] = useState(0);
  const onOnlineCountUpdate = useCallback((e: CountEvent) => {
    if (typeof e?.count === "number") setOnlineCount(e.count);
  }, []);
  const onVornOnlineCountUpdate = useCallback((e: CountEvent) => {
    if (typeof e?.count === "number") setVornOnlineCount(e.count);
  }, []);
  return { onlineCount, vornOnlineCount, onOnlineCountUpdate, onVornOnlineCountUpdate };
}
