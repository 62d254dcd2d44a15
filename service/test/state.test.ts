import { describe, expect, it } from "vitest";
import { FAST_DURATIONS } from "../src/config.js";
import { ApiError, ServiceState, type Target } from "../src/state.js";

function setup() {
  let now = 1_000_000;
  const events: { target: Target; event: string; payload: any }[] = [];
  const removed: string[] = [];
  const closedRooms: string[] = [];
  const droppedTokens: string[] = [];
  const inMedia = new Set<string>(); // "room/identity" of those connected to a media room
  const state = new ServiceState(
    FAST_DURATIONS,
    { emit: (target, event, payload) => events.push({ target, event, payload }), dropToken: (t) => droppedTokens.push(t) },
    {
      removeParticipant: (room, id) => { removed.push(`${room}/${id}`); return true; },
      closeRoom: (room, except) => closedRooms.push(except === undefined ? room : `${room} except ${except}`),
      hasParticipant: (room, id) => inMedia.has(`${room}/${id}`),
    },
    () => now,
  );
  const signIn = (nickname: string, vorn_code = "DEMO01", hardware_id: string | null = null) => state.guestLogin({ nickname, vorn_code, hardware_id });
  return {
    state, events, removed, closedRooms, droppedTokens, signIn, inMedia,
    advance: (ms: number) => { now += ms; state.tick(); },
    named: (event: string) => events.filter((e) => e.event === event),
  };
}

function refusal(fn: () => unknown): { status: number; error: string } {
  try {
    fn();
  } catch (err) {
    if (err instanceof ApiError) return { status: err.status, error: err.message };
    throw err;
  }
  throw new Error("expected a refusal");
}

describe("media token grants", () => {
  it("decides by room kind, owner, vorn and presence", () => {
    const { state, signIn } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    const stranger = signIn("Stranger", "ARENA2");
    const ownRoom = `vorn-room-${owner.guest.id}`;

    expect(state.grantFor(owner.token, { room: ownRoom })).toEqual({ room: ownRoom, identity: String(owner.guest.id), name: "Owner", isOwner: true });
    expect(state.grantFor(mate.token, { room: ownRoom }).isOwner).toBe(false);

    const cases: [string, () => unknown, number, RegExp][] = [
      ["no token", () => state.grantFor(undefined, { room: ownRoom }), 401, /./],
      ["unknown token", () => state.grantFor("nope", { room: ownRoom }), 401, /./],
      ["missing room", () => state.grantFor(mate.token, {}), 400, /room/],
      ["room of another vorn's member", () => state.grantFor(stranger.token, { room: ownRoom }), 403, /./],
      ["room of an unknown guest", () => state.grantFor(mate.token, { room: "vorn-room-999" }), 404, /./],
      ["unknown room form", () => state.grantFor(mate.token, { room: "lobby" }), 404, /./],
      ["private code of the wrong length", () => state.grantFor(mate.token, { room: "vorn-custom-abc" }), 404, /./],
      ["game room that does not exist", () => state.grantFor(mate.token, { room: "vorn-game-42" }), 404, /./],
    ];
    for (const [name, fn, status, error] of cases) {
      const r = refusal(fn);
      expect(r.status, name).toBe(status);
      expect(r.error, name).toMatch(error);
    }
  });

  it("refuses a member's room while that member is in do-not-disturb, with the status label in the text", () => {
    const { state, signIn } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    state.setStatus(owner.token, { status: "dnd" });
    const r = refusal(() => state.grantFor(mate.token, { room: `vorn-room-${owner.guest.id}` }));
    expect(r.status).toBe(403);
    expect(r.error).toContain("Не беспокоить");
    expect(r.error).not.toContain("запрещён");
    // The owner still enters their own room.
    expect(state.grantFor(owner.token, { room: `vorn-room-${owner.guest.id}` }).isOwner).toBe(true);
  });

  it("names a participant with the PC number once the hardware id is bound", () => {
    const { state, signIn } = setup();
    const a = signIn("Ann", "DEMO01", "00aa11bb22cc33dd");
    const b = signIn("Ben");
    state.saveHardware(b.token, { hardware_id: "ffee000011112222" });
    expect(state.grantFor(a.token, { room: `vorn-room-${a.guest.id}` }).name).toBe("Ann [PC-1]");
    expect(state.grantFor(b.token, { room: `vorn-room-${b.guest.id}` }).name).toBe("Ben [PC-2]");
  });

  it("makes the first comer of a private code its owner", () => {
    const { state, signIn } = setup();
    const a = signIn("Ann");
    const b = signIn("Ben");
    expect(state.grantFor(a.token, { room: "vorn-custom-abc123" }).isOwner).toBe(true);
    expect(state.grantFor(b.token, { room: "vorn-custom-abc123" }).isOwner).toBe(false);
    expect(state.ownerOf("vorn-custom-abc123")).toBe(a.guest.id);
  });
});

describe("kicks and bans", () => {
  it("removes the participant from the media room and bars them until the owner clears the bans", () => {
    const { state, signIn, removed } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    const room = `vorn-room-${owner.guest.id}`;
    state.kick(owner.token, { identity: String(mate.guest.id), room });
    expect(removed).toEqual([`${room}/${mate.guest.id}`]);
    const r = refusal(() => state.grantFor(mate.token, { room }));
    expect(r.status).toBe(403);
    expect(r.error).toContain("запрещён");
    expect(state.isBanned(room, String(mate.guest.id))).toBe(true);
    state.clearBans(owner.token, { room });
    expect(state.grantFor(mate.token, { room }).isOwner).toBe(false);
  });

  it("lifts bans when the media room empties (the room restarts), not before", () => {
    const { state, signIn } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    const room = `vorn-room-${owner.guest.id}`;
    state.mediaRoomCount(room, 2);
    state.kick(owner.token, { identity: String(mate.guest.id), room });
    state.mediaRoomCount(room, 1);
    expect(state.isBanned(room, String(mate.guest.id))).toBe(true);
    state.mediaRoomCount(room, 0);
    expect(state.isBanned(room, String(mate.guest.id))).toBe(false);
  });

  it("lets only the owner moderate, and checks the body", () => {
    const { state, signIn } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    const room = `vorn-room-${owner.guest.id}`;
    const cases: [string, () => unknown, number][] = [
      ["kick by a non-owner", () => state.kick(mate.token, { identity: String(owner.guest.id), room }), 403],
      ["mute by a non-owner", () => state.mute(mate.token, { identity: String(owner.guest.id), room }), 403],
      ["clear-bans by a non-owner", () => state.clearBans(mate.token, { room }), 403],
      ["kick without identity", () => state.kick(owner.token, { room }), 400],
      ["kick of oneself", () => state.kick(owner.token, { identity: String(owner.guest.id), room }), 400],
      ["kick without room", () => state.kick(owner.token, { identity: "2" }), 400],
      ["kick in an unknown room", () => state.kick(owner.token, { identity: "2", room: "vorn-game-9" }), 404],
      ["mute of an unknown guest", () => state.mute(owner.token, { identity: "guest-x", room }), 404],
      ["kick without a token", () => state.kick(undefined, { identity: "2", room }), 401],
    ];
    for (const [name, fn, status] of cases) expect(refusal(fn).status, name).toBe(status);
    expect(state.isBanned(room, String(owner.guest.id))).toBe(false);
  });

  it("sends the forced mute to the target only, naming the owner", () => {
    const { state, signIn, named, inMedia } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    const room = `vorn-room-${owner.guest.id}`;
    inMedia.add(`${room}/${mate.guest.id}`);
    state.mute(owner.token, { identity: String(mate.guest.id), room });
    expect(named("room:muted")).toEqual([{ target: { guest: mate.guest.id }, event: "room:muted", payload: { by: "Owner" } }]);
  });

  it("mutes only a participant of the owner's own room", () => {
    const { state, signIn, named, inMedia } = setup();
    const owner = signIn("Owner");
    const mate = signIn("Mate");
    const far = signIn("Far", "ARENA2");
    const room = `vorn-room-${owner.guest.id}`;
    // In some other room, or in none: every guest owns a room, so this would reach anyone.
    inMedia.add(`vorn-room-${mate.guest.id}/${mate.guest.id}`);
    for (const target of [mate, far]) {
      const r = refusal(() => state.mute(owner.token, { identity: String(target.guest.id), room }));
      expect(r.status).toBe(404);
      expect(r.error).toMatch(/./);
    }
    expect(named("room:muted")).toEqual([]);
  });
});

describe("room countdowns", () => {
  it("counts a game room down while fewer than two are inside and closes it with its post", () => {
    const { state, signIn, advance, named, closedRooms } = setup();
    const a = signIn("Ann");
    const b = signIn("Ben");
    const { game_room, post } = state.createPost(a.token, { game: "CS2", map: "", team_size: 5, description: null, visibility: "my_vorn" });
    const room = game_room.livekit_room;
    const id = String(game_room.id);
    const idle = FAST_DURATIONS.gameRoomIdleMs;
    expect(state.gameRoomStatus(id)).toMatchObject({ participant_count: 0, time_remaining_ms: idle, status: "open" });

    state.mediaRoomCount(room, 1);
    advance(5_000);
    expect(state.gameRoomStatus(id).time_remaining_ms).toBe(idle - 5_000);
    expect(named("lfg:update").at(-1)?.payload).toEqual({ id: post.id, current_players: 1 });

    state.mediaRoomCount(room, 2);
    expect(state.gameRoomStatusByName(room)).toMatchObject({ participant_count: 2, time_remaining_ms: null, status: "open" });
    advance(idle * 2);
    expect(state.gameRoomStatus(id).status).toBe("open");

    // Alone again: a fresh full countdown.
    state.mediaRoomCount(room, 1);
    expect(state.gameRoomStatus(id).time_remaining_ms).toBe(idle);
    advance(idle - 1);
    expect(state.gameRoomStatus(id).status).toBe("open");
    advance(1);
    expect(state.gameRoomStatus(id)).toMatchObject({ time_remaining_ms: 0, status: "closed" });
    expect(named("lfg:closed").map((e) => e.payload)).toEqual([{ id: post.id }]);
    expect(refusal(() => state.grantFor(b.token, { room })).status).toBe(404);
    expect(state.myGameRoom(a.token)).toEqual({ success: true });

    // The media room is emptied after the grace time, so a status poll sees the closing first.
    expect(closedRooms).toEqual([]);
    advance(FAST_DURATIONS.closeGraceMs);
    expect(closedRooms).toEqual([room]);
  });

  it("counts a private room down and reports it as gone after closing", () => {
    const { state, signIn, advance, closedRooms } = setup();
    const a = signIn("Ann");
    const room = "vorn-custom-zz9999";
    expect(state.privateRoomStatus(room)).toMatchObject({ exists: false });
    state.grantFor(a.token, { room });
    expect(state.privateRoomStatus(room)).toMatchObject({ exists: true, time_remaining_ms: FAST_DURATIONS.privateRoomIdleMs, status: "open" });
    state.mediaRoomCount(room, 2);
    expect(state.privateRoomStatus(room).time_remaining_ms).toBeNull();
    state.mediaRoomCount(room, 1);
    advance(FAST_DURATIONS.privateRoomIdleMs);
    // Closed for inactivity is not deleted: the client says which of the two happened.
    expect(state.privateRoomStatus(room)).toMatchObject({ exists: true, status: "closed", time_remaining_ms: 0 });
    expect(state.privateRoomStatus("vorn-custom-nobody")).toMatchObject({ exists: false });
    // The code can be taken again, by a new owner; the old media room is emptied at once, and the
    // pending removal does not hit the new room later.
    const b = signIn("Ben");
    expect(state.grantFor(b.token, { room }).isOwner).toBe(true);
    expect(closedRooms).toEqual([room]);
    advance(FAST_DURATIONS.closeGraceMs);
    expect(closedRooms).toEqual([room]);
    expect(state.privateRoomStatus(room).exists).toBe(true);
  });
});

describe("posts", () => {
  it("replaces an author's previous post by a new one, leaving the old game room to those inside", () => {
    const { state, signIn, named, closedRooms, advance } = setup();
    const a = signIn("Ann");
    const b = signIn("Ben");
    const first = state.createPost(a.token, { game: "Rust", map: "", team_size: 4, description: null, visibility: "my_vorn" });
    state.mediaRoomCount(first.game_room.livekit_room, 3);
    const second = state.createPost(a.token, { game: "DayZ", map: " Chernarus ", team_size: 3, description: null, visibility: "everyone" });
    expect(named("lfg:closed").map((e) => e.payload)).toEqual([{ id: first.post.id }]);
    // The others carry on in the old room; it closes by its countdown once fewer than two are left.
    expect(closedRooms).toEqual([]);
    expect(state.gameRoomStatus(String(first.game_room.id))).toMatchObject({ participant_count: 3, status: "open" });
    expect(state.grantFor(b.token, { room: first.game_room.livekit_room }).isOwner).toBe(false);
    expect(state.myGameRoom(a.token).room?.id).toBe(second.game_room.id);
    state.mediaRoomCount(first.game_room.livekit_room, 1);
    state.mediaRoomCount(second.game_room.livekit_room, 2);
    advance(FAST_DURATIONS.gameRoomIdleMs);
    expect(state.gameRoomStatus(String(first.game_room.id)).status).toBe("closed");
    expect(named("lfg:closed")).toHaveLength(1);
    expect(state.listPosts(a.token, "my_vorn").posts.map((p) => p.id)).toEqual([second.post.id]);
    expect(second.post.map).toBe(" Chernarus ");
    expect(state.myGameRoom(a.token)).toEqual({ success: true, room: { id: second.game_room.id, livekit_room: second.game_room.livekit_room, game: "DayZ" } });
    expect(named("lfg:new").at(-1)).toMatchObject({ target: { all: true }, payload: { id: second.post.id, room_name: second.game_room.livekit_room } });
  });

  it("selects posts by scope and visibility", () => {
    const { state, signIn } = setup();
    const demo = signIn("Demo");
    const demo2 = signIn("Demo2");
    const arena = signIn("Arena", "ARENA2");
    const arena2 = signIn("Arena2", "ARENA2");
    const own = state.createPost(demo.token, { game: "CS2", team_size: 2, visibility: "my_vorn" }).post.id;
    const ownPublic = state.createPost(demo2.token, { game: "CS2", team_size: 2, visibility: "everyone" }).post.id;
    const otherPrivate = state.createPost(arena.token, { game: "CS2", team_size: 2, visibility: "my_vorn" }).post.id;
    const otherPublic = state.createPost(arena2.token, { game: "CS2", team_size: 2, visibility: "all_vorns" }).post.id;
    const ids = (scope: string) => state.listPosts(demo.token, scope).posts.map((p) => p.id).sort();
    expect(ids("my_vorn")).toEqual([own, ownPublic].sort());
    expect(ids("all_vorns")).toEqual([own, ownPublic, otherPublic].sort());
    expect(ids("all")).toEqual([own, ownPublic, otherPublic].sort());
    expect(ids("")).toEqual(ids("my_vorn"));
    expect(refusal(() => state.listPosts(demo.token, "galaxy")).status).toBe(400);
    expect(refusal(() => state.joinPost(demo.token, String(otherPrivate))).status).toBe(403);
    // The media token follows the same rule: a vorn-only post's room is not open to other vorns.
    const roomOf = (id: number) => state.listPosts(arena.token, "all").posts.find((p) => p.id === id)!.room_name;
    expect(refusal(() => state.grantFor(demo.token, { room: roomOf(otherPrivate) }))).toEqual({ status: 403, error: "Комната доступна только участникам ворна" });
    expect(state.grantFor(arena2.token, { room: roomOf(otherPrivate) }).isOwner).toBe(false);
    expect(state.grantFor(demo.token, { room: roomOf(otherPublic) }).isOwner).toBe(false);
  });

  it("removes the others at once when the owner closes the game room, the owner only after the grace time", () => {
    const { state, signIn, closedRooms, advance } = setup();
    const a = signIn("Ann");
    const { game_room } = state.createPost(a.token, { game: "CS2", team_size: 2 });
    state.deleteGameRoom(a.token, String(game_room.id));
    const room = game_room.livekit_room;
    expect(closedRooms).toEqual([`${room} except ${a.guest.id}`]);
    expect(state.gameRoomStatus(String(game_room.id)).status).toBe("closed");
    advance(FAST_DURATIONS.closeGraceMs);
    expect(closedRooms).toEqual([`${room} except ${a.guest.id}`, room]);
  });

  it("refuses bad posts, foreign deletes and joins of a full group", () => {
    const { state, signIn } = setup();
    const a = signIn("Ann");
    const b = signIn("Ben");
    const bad: Record<string, unknown>[] = [
      { game: "  ", team_size: 2 },
      { game: "x".repeat(51), team_size: 2 },
      { game: "CS2", team_size: 1 },
      { game: "CS2", team_size: 11 },
      { game: "CS2", team_size: "5" },
      { game: "CS2", team_size: 2, visibility: "friends" },
      { game: "CS2", team_size: 2, map: 5 },
    ];
    for (const body of bad) expect(refusal(() => state.createPost(a.token, body)).status, JSON.stringify(body)).toBe(400);
    const { post, game_room } = state.createPost(a.token, { game: "CS2", team_size: 2 });
    expect(post.team_size).toBe(2);
    expect(state.joinPost(b.token, String(post.id))).toEqual({ success: true, roomName: game_room.livekit_room, gameRoomId: game_room.id });
    state.mediaRoomCount(game_room.livekit_room, 2);
    expect(refusal(() => state.joinPost(b.token, String(post.id))).status).toBe(409);
    expect(refusal(() => state.deletePost(b.token, String(post.id))).status).toBe(403);
    expect(refusal(() => state.deletePost(a.token, "999")).status).toBe(404);
    expect(refusal(() => state.deleteGameRoom(b.token, String(game_room.id))).status).toBe(403);
    expect(state.deletePost(a.token, String(post.id))).toEqual({ success: true });
  });
});

describe("sign-in and presence", () => {
  it("signs a PC in by its bound hardware id as the guest who bound it", () => {
    const { state, signIn } = setup();
    const a = signIn("Ann");
    expect(refusal(() => state.hardwareLogin({ hardware_id: "0123456789abcdef", vorn_code: "DEMO01" })).status).toBe(404);
    state.saveHardware(a.token, { hardware_id: "0123456789abcdef" });
    const again = state.hardwareLogin({ hardware_id: "0123456789abcdef", vorn_code: "demo01" });
    expect(again.guest.id).toBe(a.guest.id);
    expect(again.token).not.toBe(a.token);
    // Bound in one vorn only.
    expect(refusal(() => state.hardwareLogin({ hardware_id: "0123456789abcdef", vorn_code: "ARENA2" })).status).toBe(404);
  });

  it("announces presence changes to the vorn and hides invisible players", () => {
    const { state, signIn, named, events } = setup();
    const a = signIn("Ann");
    const b = signIn("Ben");
    expect(named("vorn-member-status").map((e) => e.payload)).toEqual([
      { guestId: a.guest.id, nickname: "Ann", isOnline: true, status: "online" },
      { guestId: b.guest.id, nickname: "Ben", isOnline: true, status: "online" },
    ]);
    events.length = 0;
    state.setStatus(b.token, { status: "invisible" });
    expect(named("vorn-member-status").map((e) => e.payload)).toEqual([{ guestId: b.guest.id, nickname: "Ben", isOnline: false, status: "invisible" }]);
    expect(named("vorn-online-count-update").at(-1)?.payload).toEqual({ count: 1 });
    expect(state.members(a.token).members.map((m) => m.id)).toEqual([a.guest.id]);
    state.setStatus(b.token, { status: "idle" });
    expect(state.members(a.token).members).toEqual([
      { id: a.guest.id, nickname: "Ann", status: "online", pcNumber: null },
      { id: b.guest.id, nickname: "Ben", status: "idle", pcNumber: null },
    ]);
    expect(refusal(() => state.setStatus(b.token, { status: "away" })).status).toBe(400);
  });

  it("expires a player without pings or live connection, and ends tokens at logout", () => {
    const { state, signIn, advance, droppedTokens } = setup();
    const a = signIn("Ann");
    const b = signIn("Ben");
    advance(FAST_DURATIONS.presenceTimeoutMs - 1_000);
    state.ping(a.token);
    advance(2_000);
    expect(state.members(a.token).members.map((m) => m.id)).toEqual([a.guest.id]);
    expect(state.onlineCount()).toBe(1);
    state.logout(a.token);
    expect(droppedTokens).toEqual([a.token]);
    expect(refusal(() => state.me(a.token)).status).toBe(401);
    expect(state.me(b.token).guest.id).toBe(b.guest.id);
    expect(state.onlineCount()).toBe(0);
  });
});
