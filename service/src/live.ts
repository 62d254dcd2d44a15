// The live-event channel: Socket.IO at /socket-vorn.io, authenticated by the login token.
import type { Server as HttpServer } from "node:http";
import { Server, type Socket } from "socket.io";
import type { Guest, LivePort, ServiceState, Target } from "./state.js";

export const SOCKET_PATH = "/socket-vorn.io";
const ROOM_NAME = /^[A-Za-z0-9_-]{1,100}$/;

interface SocketData { guestId: number; token: string; rooms: Set<string> }

export function createLive(http: HttpServer, state: ServiceState): { io: Server; port: LivePort } {
  const io = new Server(http, {
    path: SOCKET_PATH,
    cors: { origin: true, credentials: false },
    serveClient: false,
    pingInterval: 10_000,
    pingTimeout: 8_000,
    maxHttpBufferSize: 64 * 1024,
  });

  const port: LivePort = {
    emit(target: Target, event: string, payload: unknown) {
      if ("guest" in target) io.to(`guest:${target.guest}`).emit(event, payload);
      else if ("vorn" in target) io.to(`vorn:${target.vorn}`).emit(event, payload);
      else io.emit(event, payload);
    },
    dropToken(token: string) {
      for (const s of io.of("/").sockets.values()) if ((s.data as SocketData).token === token) s.disconnect(true);
    },
  };

  io.use((socket, next) => {
    const token = (socket.handshake.auth as Record<string, unknown> | undefined)?.token;
    const guest = typeof token === "string" ? state.guestByToken(token) : undefined;
    if (!guest) return next(new Error("unauthorized"));
    socket.data = { guestId: guest.id, token: token as string, rooms: new Set<string>() } satisfies SocketData;
    next();
  });

  io.on("connection", (socket: Socket) => {
    const data = socket.data as SocketData;
    const guest = state.guest(data.guestId) as Guest;
    socket.join(`guest:${guest.id}`);
    socket.join(`vorn:${guest.vorn_id}`);
    state.socketOpened(guest);
    socket.emit("vorn-members-snapshot", state.snapshot(guest.vorn_id));
    socket.emit("online-count-update", { count: state.onlineCount() });
    socket.emit("vorn-online-count-update", { count: state.onlineCount(guest.vorn_id) });
    // A room without an owner now (a closed private room) counts as the reporter's vorn's.
    const roomVorn = (roomName: string) => state.vornOfRoom(roomName) ?? guest.vorn_id;

    socket.on("heartbeat", (...args: unknown[]) => {
      state.heartbeat(guest);
      const ack = args[args.length - 1];
      if (typeof ack === "function") ack({ ok: true, ts: Date.now() });
    });

    const report = (event: "voice-room-joined" | "voice-room-left") => (payload: unknown) => {
      const p = payload as { roomName?: unknown; participantCount?: unknown } | null;
      if (!p || typeof p.roomName !== "string" || !ROOM_NAME.test(p.roomName)) return;
      const count = p.participantCount;
      if (!Number.isInteger(count) || (count as number) < 0 || (count as number) > 1000) return;
      if (event === "voice-room-joined") data.rooms.add(p.roomName); else data.rooms.delete(p.roomName);
      // Only the room's own vorn hears of it, and not the reporter: its own list would be replaced by placeholders.
      socket.to(`vorn:${roomVorn(p.roomName)}`).emit("room-participants-update", { roomName: p.roomName, participantCount: count });
    };
    socket.on("voice-room-joined", report("voice-room-joined"));
    socket.on("voice-room-left", report("voice-room-left"));

    socket.on("disconnect", () => {
      for (const roomName of data.rooms) io.to(`vorn:${roomVorn(roomName)}`).emit("room-user-disconnected", { username: guest.nickname, roomName });
      data.rooms.clear();
      state.socketClosed(guest);
    });
  });

  return { io, port };
}
