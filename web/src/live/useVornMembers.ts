// The own vorn's other members, fetched at once and every 30 s while signed in.
import { useEffect, useState } from "react";
import { api, ConnectionError } from "../api";
import type { Guest, VornInfo } from "../signin/types";
import { fromFetch } from "./members";
import type { VornMember } from "./types";

export const MEMBERS_INTERVAL_MS = 30000;

export function useVornMembers({
  guest,
  vorn,
  token,
}: {
  guest: Guest | null;
  vorn: VornInfo | null;
  token: string | null | undefined;
}) {
  const [vornMembers, setVornMembers] = useState<VornMember[]>([]);
  const guestId = guest?.id;
  const vornId = vorn?.id;

  useEffect(() => {
    if (!token || guestId === undefined || vornId === undefined) {
      setVornMembers([]);
      return;
    }
    let live = true;
    const fetchMembers = async () => {
      try {
        const a = await api<{ members?: unknown }>("/vorns/members", { token, read: "ok" });
        if (live && a.httpOk) setVornMembers(fromFetch(a.data.members, guestId));
      } catch (e) {
        if (!(e instanceof ConnectionError)) throw e;
        console.log("[Vorn] Error fetching members:", e.message);
      }
    };
    void fetchMembers();
    const id = setInterval(() => void fetchMembers(), MEMBERS_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [guestId, vornId, token]);

  return { vornMembers, setVornMembers };
}
