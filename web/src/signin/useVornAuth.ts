// Sign-in, login token, keep-alive, presence status and sign-out.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, beacon, ConnectionError } from "../api";
import type { PresenceStatus, ShowToast, User } from "../types";
import { deleteToken, moveLegacyToken, readToken, writeToken } from "./tokenStore";
import type { AuthView, Guest, GuestLoginResult, VornConfig, VornInfo } from "./types";

export const SIGN_IN_TIMEOUT_MS = 5000;
export const PING_INTERVAL_MS = 15000;

const hardwareIdModule = () => import("../shell/hardwareId");
async function askHardwareId(): Promise<string | null> {
  return (await hardwareIdModule()).getHardwareId();
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function isGuest(v: unknown): v is Guest {
  return typeof v === "object" && v !== null && "id" in v;
}

/** The name shown for a guest: a record without a text nickname shows an empty name. */
export function nicknameOf(g: Guest): string {
  return typeof g.nickname === "string" ? g.nickname : "";
}

/** One status change: what it set, what it replaced, and the change it was made over. */
interface StatusChange {
  previous: PresenceStatus;
  over: StatusChange | null;
  outcome: "pending" | "ok" | "failed";
}

interface SignedIn {
  token?: unknown;
  guest?: unknown;
  vorn?: unknown;
  success?: unknown;
  error?: unknown;
}

// A success without a token or guest would leave a signed-in screen that cannot call anything.
function sessionOf(data: SignedIn): { token: string; guest: Guest; vorn: VornInfo | null } | null {
  const t = data.token;
  if (data.success !== true || typeof t !== "string" || t === "" || !isGuest(data.guest)) return null;
  return { token: t, guest: data.guest, vorn: (data.vorn as VornInfo | undefined) ?? null };
}

export function useVornAuth({ showToast, vornConfig }: { showToast: ShowToast; vornConfig: VornConfig | null }) {
  const [token, setTokenState] = useState<string | null>(null);
  const tokenRef = useRef<string | null>(null);
  const [guest, setGuest] = useState<Guest | null>(null);
  const [vorn, setVorn] = useState<VornInfo | null>(null);
  const [userStatus, setUserStatus] = useState<PresenceStatus>("online");
  const [view, setView] = useState<AuthView>("login");
  const [hardwareId, setHardwareIdState] = useState<string | null>(null);
  const hardwareIdRef = useRef<string | null>(null);
  const [authInitialized, setAuthInitialized] = useState(false);
  const [error, setError] = useState("");

  const checkRunning = useRef(false);
  // Moves at every sign-in and sign-out the player begins: a late answer of an operation begun
  // under another mark changes nothing.
  const signInMark = useRef(0);
  // The mark a sign-out under way set, until its request has ended: the sign-in it ends takes no
  // second sign-out and no status change.
  const signOutMark = useRef<number | null>(null);
  const signingOut = () => signOutMark.current !== null && signOutMark.current === signInMark.current;
  // The mark of a guest sign-in whose answer is awaited: a session the check finds meanwhile is
  // not entered, since the guest's answer would replace it and leave it online at the service.
  const guestSignInMark = useRef<number | null>(null);
  const guestSigningIn = () => guestSignInMark.current !== null && guestSignInMark.current === signInMark.current;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const started = useRef<Promise<string | null> | null>(null);
  /** The token the start-up read found and set, if any. */
  const startupToken = useRef<string | null>(null);
  const vornCodeRef = useRef<string | undefined>(vornConfig?.vornCode);
  vornCodeRef.current = vornConfig?.vornCode;
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const setToken = useCallback((t: string | null) => {
    tokenRef.current = t;
    setTokenState(t);
  }, []);

  /**
   * A session the service opened for an answer the page drops would stay online at the service:
   * it is ended with its own token, and nothing of the current sign-in is touched.
   */
  const endDropped = (session: { token: string } | null) => {
    if (!session) return;
    api("/auth/logout", { method: "POST", token: session.token, read: "none" }).catch(() => undefined);
  };

  const welcome = (g: Guest) => toastRef.current(`Добро пожаловать, ${nicknameOf(g)}`, "success");

  // The whole session is in place before the store is written, so nothing can slip in between.
  const enterSession = useCallback(
    async (session: { token: string; guest: Guest; vorn: VornInfo | null }) => {
      setToken(session.token);
      setGuest(session.guest);
      setVorn(session.vorn);
      setView("main");
      await writeToken(session.token);
    },
    [setToken],
  );

  const runCheck = useCallback(async (first: boolean) => {
    if (checkRunning.current) return;
    checkRunning.current = true;
    // A sign-in or sign-out begun while the check waits is the player's: the check then stops. A
    // guest sign-in begun before the check moves no mark when it lands, so the token is compared
    // too: while the check goes on, only the check changes it. The first check starts before the
    // start-up read, and until it has the stored token it holds whatever that read set.
    const mark = signInMark.current;
    let held: string | null | undefined = first ? undefined : tokenRef.current;
    const live = () =>
      mounted.current && signInMark.current === mark && tokenRef.current === (held === undefined ? startupToken.current : held);
    const hold = (t: string | null) => {
      held = t;
      setToken(t);
    };
    try {
      const hw = await askHardwareId();
      if (!live()) return;
      if (hw) {
        hardwareIdRef.current = hw;
        setHardwareIdState(hw);
      }

      // The start-up read happens before the check so the token is usable at once (and held).
      const stored = first && started.current ? await started.current : await readToken();
      if (!live()) return;
      held = tokenRef.current;

      if (stored) {
        let signedIn = false;
        try {
          const a = await api<SignedIn>("/auth/me", { token: stored, timeoutMs: SIGN_IN_TIMEOUT_MS, read: "ok" });
          if (!live()) return;
          if (a.httpOk) {
            if (!isGuest(a.data.guest)) throw new Error("Answer has no guest");
            const g = a.data.guest;
            setGuest(g);
            setVorn((a.data.vorn as VornInfo | undefined) ?? null);
            hold(stored);
            setUserStatus(g.status ?? "online");
            setView("main");
            signedIn = true;
          }
        } catch (e) {
          if (!live()) return;
          console.log("[VornAuth] Token check failed:", message(e));
        }
        if (signedIn) return;
        await deleteToken();
        if (!live()) return;
        hold(null);
      }

      const vornCode = vornCodeRef.current;
      if (hw && vornCode) {
        try {
          const a = await api<SignedIn>("/auth/hardware", {
            body: { hardware_id: hw, vorn_code: vornCode },
            timeoutMs: SIGN_IN_TIMEOUT_MS,
          });
          const session = sessionOf(a.data);
          if (!live() || (session && guestSigningIn())) return endDropped(session);
          if (session) {
            welcome(session.guest);
            console.log("[VornAuth] Hardware auto-login successful:", nicknameOf(session.guest));
            await enterSession(session);
            return;
          }
        } catch (e) {
          if (!(e instanceof ConnectionError)) throw e;
          if (!live()) return;
          console.log("[VornAuth] Hardware auth failed:", message(e));
        }
      }
      setView("login");
    } catch (e) {
      console.log("[VornAuth] Init error:", e);
      if (live()) setView("login");
    } finally {
      checkRunning.current = false;
      setAuthInitialized(true);
    }
  }, [setToken, enterSession]);

  // Start: move the old token, read the store, hold the token at once, then check it.
  useEffect(() => {
    if (started.current) return;
    started.current = (async () => {
      await moveLegacyToken();
      const t = await readToken();
      if (t) {
        startupToken.current = t;
        setToken(t);
      }
      return t;
    })();
    void runCheck(true);
  }, [runCheck, setToken]);

  // A changed vorn code (config loaded, PC set up) asks for the check again.
  const firstCode = useRef(true);
  const vornCode = vornConfig?.vornCode;
  useEffect(() => {
    if (firstCode.current) {
      firstCode.current = false;
      return;
    }
    void runCheck(false);
  }, [vornCode, runCheck]);

  // Keep-alive while a token is held.
  useEffect(() => {
    if (!token) return;
    const ping = () => {
      api("/users/ping", { method: "POST", token, read: "none" }).catch((e) =>
        console.error("[VornAuth] Ping failed:", message(e)),
      );
    };
    ping();
    const id = setInterval(ping, PING_INTERVAL_MS);
    return () => clearInterval(id);
  }, [token]);

  // Page unload: the sign-in holder's beacon goes before the root's.
  useEffect(() => {
    const onUnload = () => {
      if (tokenRef.current) beacon("/auth/logout", {});
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, []);

  const bindHardwareId = useCallback(async (hw: string, newToken: string) => {
    try {
      await api("/auth/hardware/save", { body: { hardware_id: hw }, token: newToken, read: "none" });
      console.log("[VornAuth] Hardware session saved");
    } catch (e) {
      console.log("[VornAuth] Hardware save error:", message(e));
    }
  }, []);

  const handleGuestLogin = useCallback(
    async (nickname: string, vornCodeIn: string): Promise<GuestLoginResult> => {
      setError("");
      const nick = (nickname ?? "").trim();
      if (!nick) {
        setError("Введите никнейм");
        return { success: false };
      }
      const code = (vornCodeIn ?? "").trim();
      if (!code) {
        setError("Введите код ворна");
        return { success: false };
      }
      // From here on this sign-in is the player's latest: what began before it stops.
      const mark = ++signInMark.current;
      guestSignInMark.current = mark;
      const live = () => mounted.current && signInMark.current === mark;
      try {
        const hw = hardwareIdRef.current ?? (await askHardwareId());
        if (!live()) return { success: false };
        const a = await api<SignedIn>("/auth/guest", {
          body: { nickname: nick, vorn_code: code.toUpperCase(), hardware_id: hw ?? null },
        });
        const session = a.ok ? sessionOf(a.data) : null;
        if (!live()) {
          endDropped(session);
          return { success: false };
        }
        if (session) {
          welcome(session.guest);
          await enterSession(session);
          if (hw) void bindHardwareId(hw, session.token);
          return { success: true };
        }
        setError(a.error ?? "Ошибка входа");
        return a.error === undefined ? { success: false } : { success: false, error: a.error };
      } catch (e) {
        if (!(e instanceof ConnectionError)) throw e;
        if (!live()) return { success: false };
        console.log("[VornAuth] Guest login error:", message(e));
        setError("Нет соединения с сервером");
        return { success: false, error: "Нет соединения с сервером" };
      } finally {
        if (guestSignInMark.current === mark) guestSignInMark.current = null;
      }
    },
    [bindHardwareId, enterSession],
  );

  const statusRef = useRef(userStatus);
  statusRef.current = userStatus;
  // The change whose status the header shows, while its answer is awaited.
  const shownChange = useRef<StatusChange | null>(null);
  const changeStatus = useCallback(async (status: PresenceStatus) => {
    const t = tokenRef.current;
    if (!t || signingOut()) return;
    const mark = signInMark.current;
    const change: StatusChange = { previous: statusRef.current, over: shownChange.current, outcome: "pending" };
    shownChange.current = change;
    statusRef.current = status;
    setUserStatus(status);
    // Only the change on view is repeated: repeating one made over would undo the later one. A later
    // change's rollback can put this one on view again, so this is asked anew at every repeat. A
    // sign-out does not stop the attempts.
    const onView = () => signInMark.current !== mark || shownChange.current === change;
    let ok = false;
    try {
      const retry = { attempts: 3, pauseMs: 500, wanted: onView };
      const a = await api("/guests/status", { body: { status }, token: t, read: "none", retry });
      ok = a.httpOk;
    } catch {
      ok = false;
    }
    change.outcome = ok ? "ok" : "failed";
    // After a sign-out the answer belongs to nobody on view.
    if (!mounted.current || signInMark.current !== mark) return;
    // A later change of this sign-in decides what the header shows and what is told.
    if (shownChange.current !== change) return;
    if (ok) {
      toastRef.current("Статус изменен", "success");
      return;
    }
    // Back to what the service still holds: past earlier changes that failed too.
    let base = change;
    while (base.over && base.over.outcome === "failed") base = base.over;
    shownChange.current = base.over;
    statusRef.current = base.previous;
    setUserStatus(base.previous);
    toastRef.current("Не удалось изменить статус", "error");
  }, []);

  const logout = useCallback(async () => {
    if (signingOut()) return;
    // The sign-out begins at the click: whatever the previous player began stops here.
    const mark = ++signInMark.current;
    signOutMark.current = mark;
    shownChange.current = null;
    const t = tokenRef.current;
    // Its answer belongs to the sign-in it ends: a sign-in begun meanwhile is not touched.
    const live = () => mounted.current && signInMark.current === mark && tokenRef.current === t;
    try {
      try {
        await api("/auth/logout", { method: "POST", token: t, read: "none" });
      } catch {
        // Signed out locally all the same.
      }
      if (!live()) return;
      await deleteToken();
      if (!live()) return;
    } finally {
      if (signOutMark.current === mark) signOutMark.current = null;
    }
    setToken(null);
    setGuest(null);
    setVorn(null);
    setView("login");
    toastRef.current("Вы вышли", "info");
  }, [setToken]);

  const user = useMemo<User | null>(
    // A record without a nickname still draws (with an empty name) instead of blanking the app.
    () =>
      guest
        ? { id: guest.id, username: nicknameOf(guest), isVornGuest: true, vornName: vorn?.name ?? null }
        : null,
    [guest, vorn],
  );

  return {
    user,
    guest,
    vorn,
    token,
    tokenRef,
    view,
    setView,
    hardwareId,
    authInitialized,
    userStatus,
    error,
    handleGuestLogin,
    changeStatus,
    logout,
  };
}

export type VornAuth = ReturnType<typeof useVornAuth>;
