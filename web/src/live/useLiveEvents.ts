// The live-event channel: one Socket.IO connection while a login token is held.
import { useCallback, useEffect, useRef } from "react";
import type { Socket } from "socket.io-client";
import { APP_VERSION, BUILD_ID } from "../config";
import { SOCKET_PATH, SOCKET_URL } from "../config";
import type { LiveEventHandlers, RoomUserDisconnectedEvent, SocketAuth } from "./types";
import { chunkLoader } from "./chunkLoader";

export const HEARTBEAT_MS = 15000;
export const WAKE_THRESHOLD_MS = 10000;
export const WAKE_RECONNECT_DELAY_MS = 100;
// The socket's own reconnection schedule; a client chunk that failed to load is tried on it too.
const RECONNECT = { attempts: 5, delayMs: 1000, delayMaxMs: 5000 };

declare global {
  interface Window {
    quillmoraSocket?: Socket | null;
  }
}

/** The routed incoming events and the handler each one calls. */
const ROUTES: [string, keyof LiveEventHandlers][] = [
  ["lfg:new", "onNewPost"],
  ["lfg:update", "onUpdatePost"],
  ["lfg:closed", "onClosedPost"],
  ["vorn-member-status", "onVornMemberStatus"],
  ["vorn-members-snapshot", "onVornMembersSnapshot"],
  ["room-participants-update", "onRoomParticipantsUpdate"],
  ["room-user-disconnected", "onRoomUserDisconnected"],
  ["room:muted", "onRoomMuted"],
  ["online-count-update", "onOnlineCountUpdate"],
  ["vorn-online-count-update", "onVornOnlineCountUpdate"],
];

export interface LiveEventsInput extends LiveEventHandlers {
  enabled: boolean;
  token: string | null | undefined;
  /** Test seam: where to connect; the build setting otherwise. */
  url?: string;
  /** Test seam: loads the client library. */
  loadClient?: () => Promise<typeof import("socket.io-client")>;
}

const loadSocketClient = chunkLoader<typeof import("socket.io-client")>(
  () => import("socket.io-client"),
  (url) => import(/* @vite-ignore */ url),
);

export function useLiveEvents(input: LiveEventsInput) {
  const { enabled, token, url = SOCKET_URL, loadClient = loadSocketClient } = input;
  const loadClientRef = useRef(loadClient);
  loadClientRef.current = loadClient;
  const handlers = useRef<LiveEventHandlers>(input);
  handlers.current = input;
  const socketRef = useRef<Socket | null>(null);

  useEffect(() => {
    if (!enabled || !token) {
      window.quillmoraSocket = null;
      return;
    }
    // The client library loads as a chunk of its own, needed only once a player is signed in.
    // A chunk that fails to load is loaded again for the same sign-in, as a lost connection would
    // be tried again, so one failed fetch does not leave the player without a channel.
    let ended = false;
    let close: (() => void) | null = null;
    let failures = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const load = () => {
      void loadClientRef.current().then(
        ({ io }) => {
          if (!ended) close = open(io);
        },
        (err: Error) => {
          console.log("[Socket] Connection error:", err?.message);
          if (ended || failures >= RECONNECT.attempts) return;
          const delay = Math.min(RECONNECT.delayMs * 2 ** failures, RECONNECT.delayMaxMs);
          failures++;
          retry = setTimeout(load, delay);
        },
      );
    };
    load();
    return () => {
      ended = true;
      clearTimeout(retry);
      close?.();
      window.quillmoraSocket = null;
    };
  }, [enabled, token, url]);

  function open(io: typeof import("socket.io-client").io): () => void {
    const auth: SocketAuth = { token: token!, buildId: BUILD_ID, version: APP_VERSION };
    const socket = io(url, {
      path: SOCKET_PATH,
      transports: ["polling", "websocket"],
      reconnection: true,
      reconnectionAttempts: RECONNECT.attempts,
      reconnectionDelay: RECONNECT.delayMs,
      reconnectionDelayMax: RECONNECT.delayMaxMs,
      auth,
    });
    socketRef.current = socket;
    window.quillmoraSocket = socket;

    const onUnload = () => {
      if (socket.connected) socket.disconnect();
    };
    let hiddenAt: number | null = null;
    let wakeTimer: ReturnType<typeof setTimeout> | undefined;
    const onVisibility = () => {
      if (document.visibilityState === "hidden") {
        hiddenAt = Date.now();
        return;
      }
      const hidden = hiddenAt === null ? 0 : Date.now() - hiddenAt;
      if (hidden > WAKE_THRESHOLD_MS) {
        console.log(`[Socket] Woke from sleep (hidden ${Math.round(hidden / 1000)}s), forcing reconnect...`);
        socket.disconnect();
        clearTimeout(wakeTimer);
        wakeTimer = setTimeout(() => socket.connect(), WAKE_RECONNECT_DELAY_MS);
      } else if (!socket.connected) {
        console.log("[Socket] Visibility changed to visible, reconnecting...");
        socket.connect();
      }
    };
    window.addEventListener("beforeunload", onUnload);
    document.addEventListener("visibilitychange", onVisibility);

    for (const [event, key] of ROUTES) {
      socket.on(event, (payload: unknown) => {
        if (event === "room-user-disconnected") {
          const p = payload as RoomUserDisconnectedEvent;
          console.log("[Socket] User " + p?.username + " disconnected from room " + p?.roomName);
        }
        (handlers.current[key] as ((p: unknown) => void) | undefined)?.(payload);
      });
    }
    let connects = 0;
    socket.on("connect", () => {
      console.log("[Socket] Connected:", socket.id);
      if (++connects > 1) {
        console.log("[Socket] Reconnected — refreshing data...");
        handlers.current.onReconnect?.();
      }
    });
    socket.on("connect_error", (err: Error) => {
      console.log("[Socket] Connection error:", err?.message);
    });

    const beat = setInterval(() => {
      if (socket.connected) socket.emit("heartbeat");
    }, HEARTBEAT_MS);
    // Buffered by the client until the connection is up.
    socket.emit("heartbeat");

    return () => {
      window.removeEventListener("beforeunload", onUnload);
      document.removeEventListener("visibilitychange", onVisibility);
      clearInterval(beat);
      clearTimeout(wakeTimer);
      socket.removeAllListeners();
      socket.disconnect();
      if (socketRef.current === socket) socketRef.current = null;
    };
  }

  const emitRoom = useCallback((event: "voice-room-joined" | "voice-room-left", roomName: string, participantCount: number) => {
    const s = socketRef.current;
    // Not queued: a report made while disconnected is lost on purpose.
    if (s?.connected) s.emit(event, { roomName, participantCount });
  }, []);

  const emitVoiceRoomJoined = useCallback(
    (roomName: string, participantCount: number) => emitRoom("voice-room-joined", roomName, participantCount),
    [emitRoom],
  );
  const emitVoiceRoomLeft = useCallback(
    (roomName: string, participantCount: number) => emitRoom("voice-room-left", roomName, participantCount),
    [emitRoom],
  );

  return { emitVoiceRoomJoined, emitVoiceRoomLeft };
}
