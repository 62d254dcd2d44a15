// The running service over loopback: REST conventions and the live-event channel.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { io as connect, type Socket } from "socket.io-client";
import { WebSocket } from "ws";
import { SignalResponse } from "@livekit/protocol";
import { FAST_DURATIONS, type ServiceOptions } from "../src/config.js";
import { startService, type RunningService } from "../src/app.js";

let svc: RunningService;
let api: string;
const sockets: Socket[] = [];

beforeAll(async () => {
  const opts: ServiceOptions = {
    host: "127.0.0.1", port: 0, mediaPort: 0, durations: FAST_DURATIONS,
    latestVersion: "0.3.21", minVersion: "0.3.0", downloadUrl: "http://127.0.0.1/dl", apiKey: "k", apiSecret: "",
  };
  svc = await startService(opts);
  api = `http://127.0.0.1:${svc.restPort}/api-vorn`;
});

afterAll(async () => {
  for (const s of sockets) s.disconnect();
  await svc.close();
});

async function call(method: string, path: string, opts: { token?: string; body?: unknown; raw?: string; contentType?: string } = {}) {
  const headers: Record<string, string> = {};
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  let body: string | undefined;
  if (opts.raw !== undefined) body = opts.raw;
  else if (opts.body !== undefined) body = JSON.stringify(opts.body);
  if (body !== undefined) headers["Content-Type"] = opts.contentType ?? "application/json";
  const res = await fetch(api + path, { method, headers, body });
  return { status: res.status, json: (await res.json()) as any, headers: res.headers };
}

async function guest(nickname: string, vorn_code = "DEMO01") {
  const r = await call("POST", "/auth/guest", { body: { nickname, vorn_code, hardware_id: null } });
  expect(r.status).toBe(200);
  return r.json as { token: string; guest: { id: number; nickname: string; status: string }; vorn: { id: number; name: string } };
}

function live(token: string | undefined): Socket {
  const s = connect(`http://127.0.0.1:${svc.restPort}`, {
    path: "/socket-vorn.io",
    transports: ["polling", "websocket"],
    reconnection: false,
    auth: { token, buildId: "20260212-01", version: "0.3.20-vorn" },
  });
  sockets.push(s);
  return s;
}

/** Joins a media room over the signalling socket (no WebRTC needed to count as inside);
 *  `signals` collects the kinds of the server's messages. */
async function joinMedia(room: string, g: { guest: { id: number; nickname: string } }): Promise<WebSocket & { signals: string[] }> {
  const token = await svc.tokens.mint({ room, identity: String(g.guest.id), name: g.guest.nickname, isOwner: false });
  const ws = Object.assign(new WebSocket(`ws://127.0.0.1:${svc.mediaPort}/rtc?access_token=${token}&protocol=15`), { signals: [] as string[] });
  ws.on("message", (data) => ws.signals.push(SignalResponse.fromBinary(new Uint8Array(data as Buffer)).message.case ?? "none"));
  await new Promise<void>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("no join answer within 5000 ms")), 5_000);
    ws.once("message", () => { clearTimeout(t); resolve(); });
    ws.once("error", (e) => { clearTimeout(t); reject(e); });
  });
  return ws;
}

function next<T = any>(s: Socket, event: string, ms = 5_000): Promise<T> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${event} within ${ms} ms`)), ms);
    s.once(event, (payload: T) => { clearTimeout(t); resolve(payload); });
  });
}

describe("REST conventions", () => {
  it("answers bad input with a 4xx and an error text", async () => {
    const { token } = await guest("Checker");
    const cases: [string, string, Parameters<typeof call>[2], number][] = [
      ["POST", "/auth/guest", { raw: "{not json" }, 400],
      ["POST", "/auth/guest", { raw: "[1,2]" }, 400],
      ["POST", "/auth/guest", { body: { vorn_code: "DEMO01" } }, 400],
      ["POST", "/auth/guest", { body: { nickname: "A", vorn_code: "NOPE00" } }, 404],
      ["POST", "/auth/guest", { body: { nickname: "A", vorn_code: "DEMO01", hardware_id: 12 } }, 400],
      ["POST", "/auth/hardware", { body: { vorn_code: "DEMO01" } }, 400],
      ["GET", "/auth/me", {}, 401],
      ["GET", "/auth/me", { token: "unknown" }, 401],
      ["POST", "/users/ping", { token: "unknown" }, 401],
      ["POST", "/guests/status", { token, body: {} }, 400],
      ["POST", "/livekit/token", { token, body: {} }, 400],
      ["POST", "/livekit/token", { token, raw: "{" }, 400],
      ["POST", "/livekit/kick", { token, body: { room: "vorn-room-1" } }, 400],
      ["POST", "/lfg", { token, body: { game: "CS2", team_size: 99 } }, 400],
      ["POST", "/lfg/abc/join", { token }, 404],
      ["GET", "/gamerooms/77/status", {}, 404],
      ["GET", "/gamerooms/by-room/vorn-game-77/status", {}, 404],
      ["GET", "/vorns/validate/%E0%A4%A", {}, 400],
      ["GET", "/version", {}, 400],
      ["GET", "/no/such/route", {}, 404],
      ["PUT", "/lfg", { token, body: {} }, 405],
      ["POST", "/logout", { body: {} }, 401],
    ];
    for (const [method, path, opts, status] of cases) {
      const r = await call(method, path, opts);
      expect(r.status, `${method} ${path}`).toBe(status);
      expect(typeof r.json.error, `${method} ${path}`).toBe("string");
      expect(r.json.error.length, `${method} ${path}`).toBeGreaterThan(0);
    }
    const huge = await call("POST", "/auth/guest", { raw: JSON.stringify({ nickname: "x".repeat(100_000) }) });
    expect(huge.status).toBe(413);
  });

  it("allows any origin with the bearer and content-type headers", async () => {
    const res = await fetch(`${api}/auth/me`, {
      method: "OPTIONS",
      headers: { Origin: "app://localhost", "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization" },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("app://localhost");
    expect(res.headers.get("access-control-allow-headers")).toMatch(/Authorization/);
    expect(res.headers.get("access-control-allow-headers")).toMatch(/Content-Type/);
    const plain = await fetch(`${api}/vorns/validate/DEMO01`, { headers: { Origin: "http://127.0.0.1:5173" } });
    expect(plain.headers.get("access-control-allow-origin")).toBe("http://127.0.0.1:5173");
  });

  it("takes a player offline from a text/plain page-unload beacon and keeps the token", async () => {
    const stayer = await guest("Stayer");
    const { token, guest: leaver } = await guest("Leaver");
    const online = async () =>
      ((await call("GET", "/vorns/members", { token: stayer.token })).json.members as { id: unknown }[]).map((m) => m.id);
    expect(await online()).toContain(leaver.id);
    const r = await call("POST", "/logout", { raw: JSON.stringify({ token }), contentType: "text/plain;charset=UTF-8" });
    expect(r.status).toBe(200);
    expect(await online()).not.toContain(leaver.id);
    expect((await call("GET", "/auth/me", { token })).status).toBe(200);
    expect((await call("POST", "/auth/logout", { token })).status).toBe(200);
    expect((await call("GET", "/auth/me", { token })).status).toBe(401);
  });

  it("answers a credentialed preflight so beacons from the app's page get through", async () => {
    const res = await fetch(`${api}/logout`, {
      method: "OPTIONS",
      headers: { Origin: "app://localhost", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type" },
    });
    expect(res.headers.get("access-control-allow-origin")).toBe("app://localhost");
    expect(res.headers.get("access-control-allow-credentials")).toBe("true");
  });

  it("validates vorn codes and answers the sign-in records", async () => {
    expect((await call("GET", "/vorns/validate/arena2")).json).toMatchObject({ valid: true, vorn: { id: 2, name: "Arena" } });
    const missing = await call("GET", "/vorns/validate/XYZ");
    expect(missing.status).toBe(404);
    expect(missing.json).toMatchObject({ valid: false, error: "Ворн не найден" });

    const g = await guest("  Trimmed  ", " demo01 ");
    expect(g.guest).toMatchObject({ nickname: "Trimmed", status: "online" });
    expect(g.vorn).toEqual({ id: 1, name: "Demo Vorn" });
    const me = await call("GET", "/auth/me", { token: g.token });
    expect(me.json).toMatchObject({ guest: { id: g.guest.id, nickname: "Trimmed" }, vorn: { id: 1, name: "Demo Vorn" } });
    expect((await call("POST", "/auth/hardware/save", { token: g.token, body: { hardware_id: "a1b2c3d4e5f60718" } })).status).toBe(200);
    const hw = await call("POST", "/auth/hardware", { body: { hardware_id: "a1b2c3d4e5f60718", vorn_code: "DEMO01" } });
    expect(hw.json).toMatchObject({ success: true, guest: { id: g.guest.id }, vorn: { id: 1 } });
    expect(typeof hw.json.token).toBe("string");
    const unknown = await call("POST", "/auth/hardware", { body: { hardware_id: "ffffffffffffffff", vorn_code: "DEMO01" } });
    expect(unknown.json.success).toBe(false);
    expect((await call("POST", "/auth/logout", { token: g.token })).status).toBe(200);
    expect((await call("GET", "/auth/me", { token: g.token })).status).toBe(401);
  });

  it("tells old versions to update and very old ones that they must", async () => {
    const cases: [string, boolean, boolean][] = [["0.3.21", false, false], ["0.3.20-vorn", true, false], ["0.2.9", true, true]];
    for (const [v, needsUpdate, forceUpdate] of cases) {
      const r = await call("GET", `/version?v=${v}&build=20260212-01`);
      expect(r.json, v).toMatchObject({ needsUpdate, forceUpdate, currentVersion: "0.3.21", downloadUrl: "http://127.0.0.1/dl" });
      expect(typeof r.json.changelog).toBe("string");
    }
  });

  it("mints a media token the media server accepts for the granted room", async () => {
    const g = await guest("Minter");
    const r = await call("POST", "/livekit/token", { token: g.token, body: { room: `vorn-room-${g.guest.id}` } });
    expect(r.status).toBe(200);
    const claims = await svc.tokens.verify(r.json.token);
    expect(claims).toMatchObject({ room: `vorn-room-${g.guest.id}`, identity: String(g.guest.id), name: "Minter" });
    await expect(svc.tokens.verify(r.json.token.slice(0, -2) + "xx")).rejects.toThrow();
  });

  it("carries a post through create, list, join, status and close", async () => {
    const author = await guest("Author");
    const mate = await guest("Mate");
    const created = await call("POST", "/lfg", { token: author.token, body: { game: "Hunt", map: "", team_size: 3, description: null, visibility: "my_vorn" } });
    expect(created.status).toBe(200);
    const gr = created.json.game_room;
    expect(gr).toEqual({ id: expect.any(Number), livekit_room: expect.stringMatching(/^vorn-/) });
    const list = await call("GET", "/lfg?scope=my_vorn", { token: mate.token });
    expect(list.json.posts[0]).toMatchObject({
      game: "Hunt", map: "", team_size: 3, current_players: 0, nickname: "Author", guest_id: author.guest.id,
      vorn_id: 1, vorn_name: "Demo Vorn", visibility: "my_vorn", room_name: gr.livekit_room, description: null,
    });
    const postId = list.json.posts[0].id;
    expect((await call("POST", `/lfg/${postId}/join`, { token: mate.token })).json).toMatchObject({ roomName: gr.livekit_room, gameRoomId: gr.id });
    expect((await call("GET", "/gamerooms/my", { token: author.token })).json.room).toEqual({ id: gr.id, livekit_room: gr.livekit_room, game: "Hunt" });
    expect((await call("GET", "/gamerooms/my", { token: mate.token })).json.room).toBeUndefined();
    const status = await call("GET", `/gamerooms/${gr.id}/status`);
    expect(status.json).toMatchObject({ participant_count: 0, status: "open" });
    expect(status.json.time_remaining_ms).toBeGreaterThan(0);
    expect((await call("GET", `/gamerooms/by-room/${gr.livekit_room}/status`)).json.status).toBe("open");
    expect((await call("GET", "/private-room/status/vorn-custom-qqqqqq")).json).toMatchObject({ exists: false });
    expect((await call("GET", "/vorns/online", { token: mate.token })).status).toBe(200);

    expect((await call("DELETE", `/gamerooms/${gr.id}`, { token: mate.token })).status).toBe(403);
    const authorInside = await joinMedia(gr.livekit_room, author);
    const mateInside = await joinMedia(gr.livekit_room, mate);
    expect((await call("DELETE", `/gamerooms/${gr.id}`, { token: author.token })).status).toBe(200);
    // The mate is removed at once; the author's own client leaves on the answer, so no removal reaches it.
    await expect.poll(() => mateInside.signals, { timeout: 3_000 }).toContain("leave");
    await new Promise((r) => setTimeout(r, 300));
    expect(authorInside.signals).not.toContain("leave");
    authorInside.close();
    mateInside.close();
    expect((await call("GET", `/gamerooms/${gr.id}/status`)).json.status).toBe("closed");
    expect((await call("DELETE", `/lfg/${postId}`, { token: author.token })).status).toBe(404);
    expect((await call("POST", "/livekit/token", { token: mate.token, body: { room: gr.livekit_room } })).status).toBe(404);
  });
});

describe("live-event channel", () => {
  it("refuses a handshake without a valid token", async () => {
    for (const token of [undefined, "bogus"]) {
      const s = live(token);
      const err = await next<Error>(s, "connect_error");
      expect(err.message).toBe("unauthorized");
    }
  });

  it("greets with the member snapshot and counts, and answers heartbeats", async () => {
    const a = await guest("Greeter", "ARENA2");
    const s = live(a.token);
    const snapshot = next(s, "vorn-members-snapshot");
    const vornCount = next(s, "vorn-online-count-update");
    await next(s, "connect");
    expect((await snapshot).members).toContainEqual({ id: a.guest.id, nickname: "Greeter", status: "online" });
    expect((await vornCount).count).toBeGreaterThanOrEqual(1);
    const ack = await s.timeout(3_000).emitWithAck("heartbeat");
    expect(ack.ok).toBe(true);
  });

  it("relays presence, room occupancy, forced mutes and posts to the right sockets", async () => {
    const a = await guest("Anna");
    const b = await guest("Boris");
    const far = await guest("Far", "ARENA2");
    const sa = live(a.token), sb = live(b.token), sf = live(far.token);
    await Promise.all([next(sa, "connect"), next(sb, "connect"), next(sf, "connect")]);

    const status = next(sb, "vorn-member-status");
    expect((await call("POST", "/guests/status", { token: a.token, body: { status: "dnd" } })).status).toBe(200);
    expect(await status).toEqual({ guestId: a.guest.id, nickname: "Anna", isOnline: true, status: "dnd" });

    const occupancy = next(sb, "room-participants-update");
    let echoed = false;
    let farSawOccupancy = false;
    sa.on("room-participants-update", () => { echoed = true; });
    for (const e of ["room-participants-update", "room-user-disconnected"]) sf.on(e, () => { farSawOccupancy = true; });
    sa.emit("voice-room-joined", { roomName: `vorn-room-${a.guest.id}`, participantCount: 1 });
    expect(await occupancy).toEqual({ roomName: `vorn-room-${a.guest.id}`, participantCount: 1 });

    const muted = next(sb, "room:muted");
    let wrongTarget = false;
    sf.on("room:muted", () => { wrongTarget = true; });
    const inside = await joinMedia(`vorn-room-${a.guest.id}`, b);
    expect((await call("POST", "/livekit/mute", { token: a.token, body: { identity: String(b.guest.id), room: `vorn-room-${a.guest.id}` } })).status).toBe(200);
    expect(await muted).toEqual({ by: "Anna" });
    inside.close();
    // Far is not in Anna's room.
    const refused = await call("POST", "/livekit/mute", { token: a.token, body: { identity: String(far.guest.id), room: `vorn-room-${a.guest.id}` } });
    expect(refused.status).toBe(404);
    expect(typeof refused.json.error).toBe("string");

    const vornPost = next(sb, "lfg:new");
    let farSawVornPost = false;
    sf.on("lfg:new", () => { farSawVornPost = true; });
    await call("POST", "/lfg", { token: a.token, body: { game: "Squad", map: "", team_size: 4, description: null, visibility: "my_vorn" } });
    expect(await vornPost).toMatchObject({ game: "Squad", guest_id: a.guest.id, vorn_id: 1 });

    const left = next(sb, "room-user-disconnected");
    const offline = next(sb, "vorn-member-status");
    sa.disconnect();
    expect(await left).toEqual({ username: "Anna", roomName: `vorn-room-${a.guest.id}` });
    // The REST ping keeps Anna online for a while; signing out takes her off at once.
    await call("POST", "/auth/logout", { token: a.token });
    expect(await offline).toMatchObject({ guestId: a.guest.id, isOnline: false });
    expect(echoed).toBe(false);
    expect(wrongTarget).toBe(false);
    expect(farSawVornPost).toBe(false);
    expect(farSawOccupancy).toBe(false);
  });

  it("drops the channel when its sign-in ends", async () => {
    const a = await guest("Dropped");
    const s = live(a.token);
    await next(s, "connect");
    const gone = next<string>(s, "disconnect");
    await call("POST", "/auth/logout", { token: a.token });
    expect(await gone).toBe("io server disconnect");
  });
});
