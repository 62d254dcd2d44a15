import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../shell/hardwareId";
import "../shell/secureStore";
import { advance, FAKE_TIMERS, fakeFetch, installHost, removeHost, settle, type Route } from "./testkit";
import { BROWSER_TOKEN_KEY, LEGACY_TOKEN_KEY, SECURE_TOKEN_KEY } from "./tokenStore";
import type { VornConfig } from "./types";
import { useVornAuth } from "./useVornAuth";

const GUEST = { id: 7, nickname: "Neo", status: "dnd" };
const VORN = { id: 3, name: "Demo Vorn" };
const CONFIG: VornConfig = { vornCode: "DEMO01", vornName: "Demo Vorn", vornId: 3, pcNumber: "PC-1" };
const ok = (body: unknown = {}) => ({ status: 200, body });

let toasts: [string, string | undefined][];
const showToast = (m: string, t?: string) => void toasts.push([m, t]);
let logs: string[];

function mount(config: VornConfig | null = CONFIG) {
  return renderHook(({ cfg }) => useVornAuth({ showToast, vornConfig: cfg }), { initialProps: { cfg: config } });
}

beforeEach(() => {
  vi.useFakeTimers(FAKE_TIMERS as never);
  localStorage.clear();
  toasts = [];
  logs = [];
  for (const m of ["log", "error"] as const)
    vi.spyOn(console, m).mockImplementation((...a: unknown[]) => void logs.push(a.map(String).join(" ")));
});
afterEach(() => {
  removeHost();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("sign-in check with a stored token", () => {
  it("signs in with the stored token, takes the guest's status and pings", async () => {
    localStorage.setItem(BROWSER_TOKEN_KEY, "stored-1");
    const f = fakeFetch({ "GET /auth/me": () => ok({ guest: GUEST, vorn: VORN }), "POST /users/ping": () => ok() });
    const { result } = mount();
    await settle();
    expect(result.current).toMatchObject({ view: "main", token: "stored-1", userStatus: "dnd", authInitialized: true });
    expect(result.current.user).toEqual({ id: 7, username: "Neo", isVornGuest: true, vornName: "Demo Vorn" });
    expect(f.of("GET /auth/me")[0].headers.Authorization).toBe("Bearer stored-1");
    expect(f.of("POST /auth/hardware")).toHaveLength(0);
    expect(f.of("POST /users/ping")).toHaveLength(1);
    expect(toasts).toEqual([]);
  });

  it("a guest record without a nickname signs in with an empty user name", async () => {
    localStorage.setItem(BROWSER_TOKEN_KEY, "stored-1");
    fakeFetch({ "GET /auth/me": () => ok({ guest: { id: 7 }, vorn: VORN }), "POST /users/ping": () => ok() });
    const { result } = mount();
    await settle();
    expect(result.current.user).toEqual({ id: 7, username: "", isVornGuest: true, vornName: "Demo Vorn" });
  });

  it.each<[string, Route, boolean]>([
    ["401", () => ({ status: 401, body: { error: "Unauthorized" } }), false],
    ["500 not JSON", () => ({ status: 500, raw: "<html>" }), false],
    ["2xx without guest", () => ok({ vorn: VORN }), true],
    ["2xx not JSON", () => ({ status: 200, raw: "oops" }), true],
    ["no answer", () => new TypeError("Failed to fetch"), true],
  ])("%s discards the stored token and ends on the sign-in screen", async (_n, route, logged) => {
    localStorage.setItem(BROWSER_TOKEN_KEY, "stored-1");
    fakeFetch({ "GET /auth/me": route, "POST /users/ping": () => ok() });
    const { result } = mount();
    await settle();
    expect(result.current).toMatchObject({ view: "login", token: null, user: null, authInitialized: true });
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBeNull();
    expect(logs.some((l) => l.startsWith("[VornAuth] Token check failed:"))).toBe(logged);
    expect(logs.join("\n")).not.toContain("stored-1");
  });

  it("aborts GET /auth/me after 5 s and discards the token", async () => {
    localStorage.setItem(BROWSER_TOKEN_KEY, "stored-1");
    const f = fakeFetch({ "GET /auth/me": () => "hang", "POST /users/ping": () => ok() });
    const { result } = mount();
    await settle();
    // Held at once, before the check has answered.
    expect(result.current.token).toBe("stored-1");
    expect(result.current.authInitialized).toBe(false);
    await advance(4999);
    expect(result.current.authInitialized).toBe(false);
    await advance(1);
    expect(result.current).toMatchObject({ view: "login", token: null, authInitialized: true });
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBeNull();
    expect(logs.some((l) => l.startsWith("[VornAuth] Token check failed:"))).toBe(true);
    // The keep-alive stopped with the token.
    const pings = f.of("POST /users/ping").length;
    await advance(60000);
    expect(f.of("POST /users/ping").length).toBe(pings);
  });
});

describe("sign-in check by hardware id (inside the host)", () => {
  it("after a rejected token signs in by hardware id, stores the new token in protected storage only", async () => {
    const host = installHost({ hardwareId: "0123456789abcdef" });
    host.secure.set(SECURE_TOKEN_KEY, "old");
    const f = fakeFetch({
      "GET /auth/me": () => ({ status: 401, body: {} }),
      "POST /auth/hardware": () => ok({ success: true, token: "hw-token", guest: GUEST, vorn: VORN }),
      "POST /users/ping": () => ok(),
    });
    const { result } = mount();
    await settle();
    expect(f.of("POST /auth/hardware")[0].body).toEqual({ hardware_id: "0123456789abcdef", vorn_code: "DEMO01" });
    expect(f.of("POST /auth/hardware")[0].headers.Authorization).toBeUndefined();
    expect(result.current).toMatchObject({ view: "main", token: "hw-token", hardwareId: "0123456789abcdef", userStatus: "online" });
    expect(host.secure.get(SECURE_TOKEN_KEY)).toBe("hw-token");
    expect(localStorage.length).toBe(0);
    expect(toasts).toEqual([["Добро пожаловать, Neo", "success"]]);
  });

  it.each<[string, Route]>([
    ["success without token", () => ok({ success: true, guest: GUEST, vorn: VORN })],
    ["empty token", () => ok({ success: true, token: "", guest: GUEST })],
    ["success false", () => ({ status: 200, body: { success: false, error: "unknown PC" } })],
    ["no answer", () => new TypeError("down")],
  ])("%s leaves the PC signed out", async (_n, route) => {
    const host = installHost({ hardwareId: "0123456789abcdef" });
    fakeFetch({ "POST /auth/hardware": route, "POST /users/ping": () => ok() });
    const { result } = mount();
    await settle();
    expect(result.current).toMatchObject({ view: "login", token: null, user: null, authInitialized: true });
    expect(host.secure.size).toBe(0);
    expect(toasts).toEqual([]);
  });

  it("aborts POST /auth/hardware after 5 s", async () => {
    installHost({ hardwareId: "0123456789abcdef" });
    fakeFetch({ "POST /auth/hardware": () => "hang" });
    const { result } = mount();
    await advance(5000);
    expect(result.current).toMatchObject({ view: "login", authInitialized: true });
    expect(logs.some((l) => l.startsWith("[VornAuth] Hardware auth failed:"))).toBe(true);
  });

  it("uses the vorn code loaded while the check waited for the hardware id, in the same check", async () => {
    let giveId!: (v: string) => void;
    const host = installHost();
    host.secure.clear();
    window.__VORN_HOST__!.invoke = async (cmd: string, args?: object) => {
      if (cmd === "get_hardware_id") return new Promise((r) => (giveId = r));
      if (cmd.startsWith("plugin:secure-store")) return null;
      throw `no ${cmd} ${JSON.stringify(args)}`;
    };
    const f = fakeFetch({
      "POST /auth/hardware": () => ok({ success: true, token: "hw", guest: GUEST, vorn: VORN }),
      "POST /users/ping": () => ok(),
    });
    const { result, rerender } = mount(null);
    await settle();
    rerender({ cfg: CONFIG });
    await settle();
    giveId("aaaabbbbccccdddd");
    await settle();
    expect(f.of("POST /auth/hardware")).toHaveLength(1);
    expect(f.of("POST /auth/hardware")[0].body).toEqual({ hardware_id: "aaaabbbbccccdddd", vorn_code: "DEMO01" });
    expect(result.current.view).toBe("main");
  });

  it("runs the check again when the vorn code changes after start", async () => {
    installHost({ hardwareId: "0123456789abcdef" });
    const f = fakeFetch({
      "POST /auth/hardware": (_r, n) => (n === 1 ? ok({ success: false }) : ok({ success: true, token: "t2", guest: GUEST, vorn: VORN })),
      "POST /users/ping": () => ok(),
    });
    const { result, rerender } = mount({ ...CONFIG, vornCode: "OLD1" });
    await settle();
    expect(result.current.view).toBe("login");
    rerender({ cfg: { ...CONFIG, vornCode: "ARENA2" } });
    await settle();
    expect(f.of("POST /auth/hardware").map((r) => (r.body as { vorn_code: string }).vorn_code)).toEqual(["OLD1", "ARENA2"]);
    expect(result.current).toMatchObject({ view: "main", token: "t2" });
  });

  it("without a hardware id sends no POST /auth/hardware (plain browser)", async () => {
    const f = fakeFetch({});
    const { result } = mount();
    await settle();
    expect(f.seen).toHaveLength(0);
    expect(result.current).toMatchObject({ view: "login", authInitialized: true, hardwareId: null });
  });
});

describe("token store move", () => {
  it("moves vorn_token into the protected store inside the host and removes it", async () => {
    const host = installHost();
    localStorage.setItem(LEGACY_TOKEN_KEY, "legacy");
    const f = fakeFetch({ "GET /auth/me": () => ok({ guest: GUEST, vorn: VORN }), "POST /users/ping": () => ok() });
    const { result } = mount();
    await settle();
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBeNull();
    expect(localStorage.length).toBe(0);
    expect(host.secure.get(SECURE_TOKEN_KEY)).toBe("legacy");
    expect(f.of("GET /auth/me")[0].headers.Authorization).toBe("Bearer legacy");
    expect(result.current.token).toBe("legacy");
  });

  it("outside the host moves vorn_token to its own key", async () => {
    localStorage.setItem(LEGACY_TOKEN_KEY, "legacy");
    localStorage.setItem(BROWSER_TOKEN_KEY, "older");
    fakeFetch({ "GET /auth/me": () => ok({ guest: GUEST, vorn: VORN }), "POST /users/ping": () => ok() });
    mount();
    await settle();
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBeNull();
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBe("legacy");
  });
});

describe("guest sign-in", () => {
  it.each([
    ["", "DEMO01", "Введите никнейм"],
    ["   ", "DEMO01", "Введите никнейм"],
    ["Neo", "  ", "Введите код ворна"],
  ])("nickname %j code %j → %s without a request", async (nick, code, msg) => {
    const f = fakeFetch({});
    const { result } = mount(null);
    await settle();
    let r;
    await settle(1).then(async () => (r = await result.current.handleGuestLogin(nick, code)));
    await settle();
    expect(r).toEqual({ success: false });
    expect(result.current.error).toBe(msg);
    expect(f.seen).toHaveLength(0);
  });

  it("sends trimmed fields, upper-cased code and null hardware id outside the host; no binding", async () => {
    const f = fakeFetch({
      "POST /auth/guest": () => ok({ success: true, token: "g-tok", guest: GUEST, vorn: VORN }),
      "POST /users/ping": () => ok(),
    });
    const { result } = mount(null);
    await settle();
    const r = await result.current.handleGuestLogin("  Neo ", " demo01 ");
    await settle();
    expect(r).toEqual({ success: true });
    expect(f.of("POST /auth/guest")[0].body).toEqual({ nickname: "Neo", vorn_code: "DEMO01", hardware_id: null });
    expect(f.of("POST /auth/hardware/save")).toHaveLength(0);
    expect(result.current).toMatchObject({ view: "main", token: "g-tok", userStatus: "online" });
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBe("g-tok");
    expect(toasts).toEqual([["Добро пожаловать, Neo", "success"]]);
  });

  it("inside the host sends the hardware id and binds it with the new token", async () => {
    installHost({ hardwareId: "0123456789abcdef" });
    const f = fakeFetch({
      "POST /auth/hardware": () => ok({ success: false }),
      "POST /auth/guest": () => ok({ success: true, token: "g-tok", guest: GUEST, vorn: VORN }),
      "POST /auth/hardware/save": () => ({ status: 500, raw: "" }),
      "POST /users/ping": () => ok(),
    });
    const { result } = mount();
    await settle();
    await result.current.handleGuestLogin("Neo", "DEMO01");
    await settle();
    expect((f.of("POST /auth/guest")[0].body as { hardware_id: string }).hardware_id).toBe("0123456789abcdef");
    const save = f.of("POST /auth/hardware/save");
    expect(save.map((s) => [s.body, s.headers.Authorization])).toEqual([[{ hardware_id: "0123456789abcdef" }, "Bearer g-tok"]]);
    expect(logs).toContain("[VornAuth] Hardware session saved");
    expect(result.current.view).toBe("main");
  });

  it.each<[string, Route, { success: boolean; error?: string }, string]>([
    ["service refusal text", () => ({ status: 400, body: { success: false, error: "Ник занят" } }), { success: false, error: "Ник занят" }, "Ник занят"],
    ["refusal without text", () => ({ status: 403, body: {} }), { success: false }, "Ошибка входа"],
    ["success true without token", () => ok({ success: true, guest: GUEST }), { success: false }, "Ошибка входа"],
    ["no answer", () => new TypeError("down"), { success: false, error: "Нет соединения с сервером" }, "Нет соединения с сервером"],
    ["not JSON", () => ({ status: 502, raw: "<html>" }), { success: false, error: "Нет соединения с сервером" }, "Нет соединения с сервером"],
  ])("%s", async (_n, route, want, shown) => {
    fakeFetch({ "POST /auth/guest": route });
    const { result } = mount(null);
    await settle();
    const r = await result.current.handleGuestLogin("Neo", "DEMO01");
    await settle();
    expect(r).toEqual(want);
    expect(result.current).toMatchObject({ error: shown, view: "login", token: null });
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBeNull();
  });
});

async function signedIn(routes: Record<string, Route>) {
  localStorage.setItem(BROWSER_TOKEN_KEY, "tok");
  const f = fakeFetch({ "GET /auth/me": () => ok({ guest: { ...GUEST, status: undefined }, vorn: VORN }), "POST /users/ping": () => ok(), ...routes });
  const hook = mount();
  await settle();
  expect(hook.result.current.view).toBe("main");
  return { f, ...hook };
}

describe("presence status", () => {
  it("keeps the new status when the second attempt succeeds", async () => {
    const { f, result } = await signedIn({ "POST /guests/status": (_r, n) => ({ status: n === 1 ? 500 : 200, raw: "" }) });
    let done = false;
    void result.current.changeStatus("idle").then(() => (done = true));
    await settle();
    expect(result.current.userStatus).toBe("idle");
    await advance(500);
    expect(done).toBe(true);
    const sent = f.of("POST /guests/status");
    expect(sent.map((s) => [s.body, s.headers.Authorization])).toEqual([
      [{ status: "idle" }, "Bearer tok"],
      [{ status: "idle" }, "Bearer tok"],
    ]);
    expect(sent[1].at - sent[0].at).toBe(500);
    expect(result.current.userStatus).toBe("idle");
    expect(toasts).toEqual([["Статус изменен", "success"]]);
  });

  it("rolls back after three failed attempts 500 ms apart", async () => {
    const { f, result } = await signedIn({
      "POST /guests/status": (_r, n) => (n === 2 ? new TypeError("down") : { status: 503, body: {} }),
    });
    void result.current.changeStatus("dnd");
    await settle();
    expect(result.current.userStatus).toBe("dnd");
    await advance(1000);
    const sent = f.of("POST /guests/status");
    expect(sent.map((s) => s.at - sent[0].at)).toEqual([0, 500, 1000]);
    expect(result.current.userStatus).toBe("online");
    expect(toasts).toEqual([["Не удалось изменить статус", "error"]]);
  });

  it("does nothing without a token", async () => {
    const f = fakeFetch({});
    const { result } = mount(null);
    await settle();
    await result.current.changeStatus("idle");
    expect(result.current.userStatus).toBe("online");
    expect(f.seen).toHaveLength(0);
  });
});

describe("keep-alive, logout and page unload", () => {
  it("pings at once and every 15 s, and stops after logout even when the service is down", async () => {
    const { f, result } = await signedIn({ "POST /auth/logout": () => new TypeError("down") });
    await advance(30000);
    const pings = f.of("POST /users/ping");
    expect(pings.map((p) => p.at - pings[0].at)).toEqual([0, 15000, 30000]);
    expect(pings[0].headers).toEqual({ Authorization: "Bearer tok" });
    await result.current.logout();
    await settle();
    expect(f.of("POST /auth/logout")[0].headers).toEqual({ Authorization: "Bearer tok" });
    expect(result.current).toMatchObject({ view: "login", token: null, guest: null, vorn: null, user: null, userStatus: "online" });
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBeNull();
    expect(toasts).toEqual([["Вы вышли", "info"]]);
    await advance(45000);
    expect(f.of("POST /users/ping")).toHaveLength(3);
  });

  it("queues the sign-out beacon on unload only while a token is held", async () => {
    const beacons: [string, string][] = [];
    vi.stubGlobal("navigator", { sendBeacon: (u: string, b: Blob) => (void b.text().then((t) => beacons.push([u, t])), true) });
    const { result } = await signedIn({ "POST /auth/logout": () => ok() });
    window.dispatchEvent(new Event("beforeunload"));
    await settle();
    expect(beacons).toHaveLength(1);
    expect(beacons[0][0].endsWith("/api-vorn/auth/logout")).toBe(true);
    expect(beacons[0][1]).toBe("{}");
    await result.current.logout();
    await settle();
    window.dispatchEvent(new Event("beforeunload"));
    await settle();
    expect(beacons).toHaveLength(1);
  });
});

/** A host whose hardware id the test hands over when it wants; the protected store works. */
function hostWithHeldId() {
  const host = installHost();
  const waiting: ((v: string) => void)[] = [];
  const inner = window.__VORN_HOST__!.invoke;
  window.__VORN_HOST__!.invoke = async (cmd: string, args?: object) =>
    cmd === "get_hardware_id" ? new Promise((r) => waiting.push(r)) : inner(cmd, args);
  return { host, giveId: (v: string) => waiting.splice(0).forEach((r) => r(v)) };
}

describe("a re-run of the check that a guest sign-in overtakes", () => {
  const OTHER = { id: 9, nickname: "Previous" };
  /**
   * The nickname form of a PC whose first hardware sign-in found nobody; a later one is held
   * until `answerHardware()` and then signs the previous player in.
   */
  async function onTheNicknameForm(guestAnswer: Route) {
    const { host, giveId } = hostWithHeldId();
    const held: { answerHardware?: () => void } = {};
    const f = fakeFetch({
      "POST /auth/hardware": (_r, n) =>
        n === 1
          ? ok({ success: false })
          : new Promise((r) => (held.answerHardware = () => r(ok({ success: true, token: "hw-tok", guest: OTHER, vorn: VORN })))),
      "POST /auth/guest": guestAnswer,
      "POST /auth/hardware/save": () => ok(),
      "POST /auth/logout": () => ok(),
      "POST /users/ping": () => ok(),
    });
    const { result, rerender } = mount({ ...CONFIG, vornCode: "OLD1" });
    await settle();
    giveId("0123456789abcdef");
    await settle();
    expect(result.current).toMatchObject({ view: "login", authInitialized: true });
    return { host, giveId, f, result, rerender, answerHardware: () => held.answerHardware?.() };
  }
  /** The guest is the one signed in, stored and welcomed, whatever the previous player's answer did. */
  function expectTheGuestSignedIn(result: { current: ReturnType<typeof useVornAuth> }, host: ReturnType<typeof hostWithHeldId>["host"]) {
    expect(result.current).toMatchObject({ view: "main", token: "g-tok" });
    expect(result.current.user?.username).toBe("Neo");
    expect(host.secure.get(SECURE_TOKEN_KEY)).toBe("g-tok");
    expect(toasts).toEqual([["Добро пожаловать, Neo", "success"]]);
  }

  it.each(["hardware id", "POST /auth/hardware"] as const)("the late answer of the %s changes nothing", async (held) => {
    const { host, giveId, f, result, rerender, answerHardware } = await onTheNicknameForm(() =>
      ok({ success: true, token: "g-tok", guest: GUEST, vorn: VORN }),
    );

    // The PC is set up anew: the check runs again while the nickname form is on view.
    rerender({ cfg: CONFIG });
    await settle();
    if (held === "POST /auth/hardware") {
      giveId("0123456789abcdef");
      await settle();
      expect(f.of("POST /auth/hardware")).toHaveLength(2);
    }
    expect(await result.current.handleGuestLogin("Neo", "DEMO01")).toEqual({ success: true });
    await settle();
    if (held === "hardware id") giveId("0123456789abcdef");
    await settle();
    answerHardware();
    await settle();

    expectTheGuestSignedIn(result, host);
    // Ping with the guest's token only, never the previous player's.
    expect(f.of("POST /users/ping").every((p) => p.headers.Authorization === "Bearer g-tok")).toBe(true);
    // A sign-in the service opened and the page dropped is ended with its own token.
    const ended = held === "POST /auth/hardware" ? ["Bearer hw-tok"] : [];
    expect(f.of("POST /auth/logout").map((r) => r.headers.Authorization)).toEqual(ended);
  });

  it.each(["the guest's", "the hardware sign-in's"] as const)(
    "a re-run that starts after a guest sign-in began does not sign the previous player in over the guest, %s answer first",
    async (first) => {
      let answerGuest!: () => void;
      const { host, giveId, f, result, rerender, answerHardware } = await onTheNicknameForm(
        () => new Promise((r) => (answerGuest = () => r(ok({ success: true, token: "g-tok", guest: GUEST, vorn: VORN })))),
      );

      const signIn = result.current.handleGuestLogin("Neo", "DEMO01");
      await settle();
      // The PC is set up anew while the guest's answer is on its way.
      rerender({ cfg: CONFIG });
      await settle();
      giveId("0123456789abcdef");
      await settle();
      expect(f.of("POST /auth/hardware")).toHaveLength(2);
      if (first === "the hardware sign-in's") {
        answerHardware();
        await settle();
        // Still the nickname form, the guest's answer awaited; the previous player is not let in.
        expect(result.current).toMatchObject({ view: "login", token: null, user: null });
      }
      answerGuest();
      expect(await signIn).toEqual({ success: true });
      await settle();
      answerHardware();
      await settle();

      expectTheGuestSignedIn(result, host);
      expect(f.of("POST /users/ping").every((p) => p.headers.Authorization === "Bearer g-tok")).toBe(true);
      expect(f.of("POST /auth/logout").map((r) => r.headers.Authorization)).toEqual(["Bearer hw-tok"]);
    },
  );

  it("a sign-out begun while the check waits is not undone by the check", async () => {
    const { host, giveId } = hostWithHeldId();
    host.secure.set(SECURE_TOKEN_KEY, "tok");
    fakeFetch({
      "GET /auth/me": () => ok({ guest: GUEST, vorn: VORN }),
      "POST /auth/hardware": () => ok({ success: true, token: "hw-tok", guest: OTHER, vorn: VORN }),
      "POST /auth/logout": () => ok(),
      "POST /users/ping": () => ok(),
    });
    const { result, rerender } = mount(CONFIG);
    await settle();
    giveId("0123456789abcdef");
    await settle();
    expect(result.current).toMatchObject({ view: "main", token: "tok" });
    // A changed code while signed in runs the check again; the player signs out meanwhile.
    rerender({ cfg: { ...CONFIG, vornCode: "ARENA2" } });
    await settle();
    await result.current.logout();
    await settle();
    giveId("0123456789abcdef");
    await settle();
    expect(result.current).toMatchObject({ view: "login", token: null, user: null });
    expect(host.secure.has(SECURE_TOKEN_KEY)).toBe(false);
    expect(toasts).toEqual([["Вы вышли", "info"]]);
  });
});

describe("a guest sign-in answer the page drops", () => {
  it("is ended at the service with its own token; the later sign-in stays", async () => {
    const answers: (() => void)[] = [];
    const f = fakeFetch({
      "POST /auth/guest": (req) =>
        new Promise((r) => {
          const nick = (req.body as { nickname: string }).nickname;
          answers.push(() => r(ok({ success: true, token: `tok-${nick}`, guest: { id: nick, nickname: nick }, vorn: VORN })));
        }),
      "POST /auth/logout": () => ok(),
      "POST /users/ping": () => ok(),
    });
    const { result } = mount(null);
    await settle();
    const first = result.current.handleGuestLogin("Ann", "DEMO01");
    await settle();
    const second = result.current.handleGuestLogin("Bob", "DEMO01");
    await settle();
    answers[1]();
    expect(await second).toEqual({ success: true });
    await settle();
    answers[0]();
    expect(await first).toEqual({ success: false });
    await settle();
    expect(result.current).toMatchObject({ view: "main", token: "tok-Bob" });
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBe("tok-Bob");
    expect(f.of("POST /auth/logout").map((r) => r.headers.Authorization)).toEqual(["Bearer tok-Ann"]);
    expect(toasts).toEqual([["Добро пожаловать, Bob", "success"]]);
  });
});

describe("welcome toast", () => {
  it.each<[string, Record<string, unknown>]>([
    ["no nickname", { id: 7 }],
    ["a nickname that is not text", { id: 7, nickname: null }],
  ])("a guest record with %s is welcomed with the header's empty name", async (_n, guest) => {
    fakeFetch({ "POST /auth/guest": () => ok({ success: true, token: "g-tok", guest, vorn: VORN }), "POST /users/ping": () => ok() });
    const { result } = mount(null);
    await settle();
    await result.current.handleGuestLogin("Neo", "DEMO01");
    await settle();
    expect(result.current.user?.username).toBe("");
    expect(toasts).toEqual([["Добро пожаловать, ", "success"]]);
  });
});

describe("status changes that overlap", () => {
  /** Status requests that fail or succeed as the test says, one answer at a time. */
  function heldStatus() {
    const waiting: ((ok: boolean) => void)[] = [];
    const route: Route = () => new Promise((r) => waiting.push((good) => r(good ? ok() : { status: 503, body: {} })));
    return { route, answer: (good: boolean) => waiting.shift()!(good), pending: () => waiting.length };
  }

  it("an earlier change that fails after a later one succeeded does not roll back over it", async () => {
    const s = heldStatus();
    const { result } = await signedIn({ "POST /guests/status": s.route });
    void result.current.changeStatus("idle");
    await settle();
    void result.current.changeStatus("dnd");
    await settle();
    s.answer(false); // idle, attempt 1
    s.answer(true); // dnd succeeds
    await advance(1000);
    while (s.pending() > 0) s.answer(false);
    await advance(1000);
    expect(result.current.userStatus).toBe("dnd");
    expect(toasts).toEqual([["Статус изменен", "success"]]);
  });

  it.each([
    ["fails before the later one is answered", ["dnd", "idle:fail", "dnd:ok"]],
    ["fails after the later one succeeded", ["dnd", "dnd:ok", "idle:fail"]],
    ["is overtaken in the pause before its repeat", ["idle:fail", "dnd", "dnd:ok"]],
  ])("an earlier change that %s is not repeated: the service ends on the later status", async (_n, steps) => {
    const waiting = new Map<string, (good: boolean) => void>();
    const { f, result } = await signedIn({
      "POST /guests/status": (req) =>
        new Promise((r) => waiting.set((req.body as { status: string }).status, (good) => r(good ? ok() : { status: 503, body: {} }))),
    });
    void result.current.changeStatus("idle");
    await settle();
    for (const step of steps) {
      const [status, outcome] = step.split(":");
      if (outcome === undefined) void result.current.changeStatus("dnd");
      else waiting.get(status)!(outcome === "ok");
      await settle();
    }
    // Whatever is still asked is answered with a success, as a service would once it is back.
    for (let i = 0; i < 4; i++) {
      await advance(500);
      for (const [status, answer] of [...waiting]) {
        waiting.delete(status);
        answer(true);
      }
    }
    await settle();
    const sent = f.of("POST /guests/status").map((r) => (r.body as { status: string }).status);
    expect(sent).toEqual(["idle", "dnd"]);
    expect(result.current.userStatus).toBe("dnd");
    expect(toasts).toEqual([["Статус изменен", "success"]]);
  });

  // Steps: "dnd" clicks "dnd"; "status:ok" or "status:fail" answers that status's attempt on its way.
  // Each step gives the status the header shows after it.
  it.each([
    [
      "a later change's rollback puts it on view again and it keeps its repeats",
      ["dnd=dnd", "dnd:fail=dnd", "dnd:fail=dnd", "dnd:fail=idle", "idle:fail=idle", "idle:ok=idle"],
      ["idle", "dnd", "dnd", "dnd", "idle"],
      [
        ["Не удалось изменить статус", "error"],
        ["Статус изменен", "success"],
      ],
    ],
    [
      "its late success is not told and leaves the later change on view",
      ["dnd=dnd", "idle:ok=dnd", "dnd:fail=dnd", "dnd:fail=dnd", "dnd:fail=idle"],
      ["idle", "dnd", "dnd", "dnd"],
      [["Не удалось изменить статус", "error"]],
    ],
  ])("an earlier change still on its way: %s", async (_n, steps, sentWant, toastsWant) => {
    // One held answer per status: each attempt waits for the step that answers it.
    const waiting = new Map<string, (good: boolean) => void>();
    const { f, result } = await signedIn({
      "POST /guests/status": (req) =>
        new Promise((r) => waiting.set((req.body as { status: string }).status, (good) => r(good ? ok() : { status: 503, body: {} }))),
    });
    void result.current.changeStatus("idle");
    await settle();
    const shown: string[] = [];
    for (const step of steps) {
      const [status, outcome] = step.split("=")[0].split(":");
      if (outcome === undefined) void result.current.changeStatus("dnd");
      else {
        const answer = waiting.get(status)!;
        waiting.delete(status);
        answer(outcome === "ok");
      }
      await settle();
      shown.push(`${step.split("=")[0]}=${result.current.userStatus}`);
      // The pause before a repeat.
      await advance(500);
    }
    expect(shown).toEqual(steps);
    expect(waiting.size).toBe(0);
    expect(f.of("POST /guests/status").map((r) => (r.body as { status: string }).status)).toEqual(sentWant);
    expect(toasts).toEqual(toastsWant);
  });

  it("the latest change failing rolls back past an earlier change that failed too", async () => {
    const { result } = await signedIn({ "POST /guests/status": () => ({ status: 503, body: {} }) });
    void result.current.changeStatus("idle");
    await settle();
    void result.current.changeStatus("dnd");
    await advance(1000);
    expect(result.current.userStatus).toBe("online");
    expect(toasts).toEqual([["Не удалось изменить статус", "error"]]);
  });

  it("a change that fails after a sign-out reaches neither the next player's header nor their toasts", async () => {
    const s = heldStatus();
    const { result, f } = await signedIn({
      "POST /guests/status": s.route,
      "POST /auth/logout": () => ok(),
      "POST /auth/guest": () => ok({ success: true, token: "g2", guest: { id: 8, nickname: "Next" }, vorn: VORN }),
    });
    void result.current.changeStatus("dnd");
    await settle();
    await result.current.logout();
    await settle();
    await result.current.handleGuestLogin("Next", "DEMO01");
    await settle();
    void result.current.changeStatus("idle");
    await settle();
    s.answer(false); // dnd, attempt 1
    s.answer(true); // the next player's idle
    await advance(500);
    s.answer(false);
    await advance(500);
    s.answer(false);
    await settle();
    expect(result.current.userStatus).toBe("idle");
    expect(toasts).toEqual([
      ["Вы вышли", "info"],
      ["Добро пожаловать, Next", "success"],
      ["Статус изменен", "success"],
    ]);
    // The earlier player's attempts kept their own token.
    expect(f.of("POST /guests/status").map((r) => r.headers.Authorization)).toEqual(["Bearer tok", "Bearer g2", "Bearer tok", "Bearer tok"]);
  });
});

describe("a sign-out under way", () => {
  const NEXT = { id: 8, nickname: "Next" };
  /** Sign-out answers that the test lets go one at a time, oldest first. */
  function heldLogout() {
    const waiting: (() => void)[] = [];
    const route: Route = () => new Promise((r) => waiting.push(() => r(ok({ success: true }))));
    return { route, answer: () => waiting.shift()!(), pending: () => waiting.length };
  }

  it.each([
    ["a second click on the sign-out", 2],
    ["a guest sign-in in the gap", 1],
  ])("%s: a late sign-out answer leaves the next player signed in", async (_n, clicks) => {
    const out = heldLogout();
    const { f, result } = await signedIn({
      "POST /auth/logout": out.route,
      "POST /auth/guest": () => ok({ success: true, token: "g2", guest: NEXT, vorn: VORN }),
    });
    for (let i = 0; i < clicks; i++) void result.current.logout();
    await settle();
    if (clicks === 2) {
      out.answer();
      await settle();
      expect(result.current).toMatchObject({ view: "login", token: null });
    }
    expect(await result.current.handleGuestLogin("Next", "DEMO01")).toEqual({ success: true });
    await settle();
    while (out.pending() > 0) out.answer();
    await settle();
    expect(result.current).toMatchObject({ view: "main", token: "g2" });
    expect(result.current.user?.username).toBe("Next");
    expect(localStorage.getItem(BROWSER_TOKEN_KEY)).toBe("g2");
    expect(toasts.filter(([m]) => m === "Вы вышли")).toHaveLength(clicks === 2 ? 1 : 0);
    expect(f.of("POST /auth/logout").map((r) => r.headers.Authorization)).toEqual(["Bearer tok"]);
  });

  it("refuses a status change clicked in the gap, and the next player may change theirs", async () => {
    const out = heldLogout();
    const { f, result } = await signedIn({
      "POST /auth/logout": out.route,
      "POST /guests/status": () => ok(),
      "POST /auth/guest": () => ok({ success: true, token: "g2", guest: NEXT, vorn: VORN }),
    });
    void result.current.logout();
    await settle();
    await result.current.changeStatus("dnd");
    await settle();
    expect(result.current.userStatus).toBe("online");
    expect(f.of("POST /guests/status")).toHaveLength(0);
    out.answer();
    await settle();
    await result.current.handleGuestLogin("Next", "DEMO01");
    await settle();
    await result.current.changeStatus("idle");
    await settle();
    expect(f.of("POST /guests/status").map((r) => r.headers.Authorization)).toEqual(["Bearer g2"]);
    expect(toasts).toEqual([
      ["Вы вышли", "info"],
      ["Добро пожаловать, Next", "success"],
      ["Статус изменен", "success"],
    ]);
  });
});
