// The test switches that hold media-token answers and sign-outs back while a file exists.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FAST_DURATIONS, parseArgs, type ServiceOptions } from "../src/config.js";
import { startService, type RunningService } from "../src/app.js";

let svc: RunningService;
let api: string;
const dir = mkdtempSync(join(tmpdir(), "qv-hold-"));

beforeAll(async () => {
  const opts: ServiceOptions = {
    host: "127.0.0.1", port: 0, mediaPort: 0, durations: FAST_DURATIONS,
    latestVersion: "0.3.21", minVersion: "", downloadUrl: "http://127.0.0.1/dl", apiKey: "k", apiSecret: "",
    holdDir: dir,
  };
  svc = await startService(opts);
  api = `http://127.0.0.1:${svc.restPort}/api-vorn`;
});
afterAll(async () => {
  await svc.close();
  rmSync(dir, { recursive: true, force: true });
});

const call = async (method: string, path: string, token?: string, body?: unknown) => {
  const res = await fetch(api + path, {
    method,
    headers: { ...(body ? { "Content-Type": "application/json" } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: res.status, json: (await res.json()) as any };
};
const guest = async (nickname: string) => (await call("POST", "/auth/guest", undefined, { nickname, vorn_code: "DEMO01", hardware_id: null })).json;
/** Whether the promise is still unsettled after a short while. */
const stillPending = async (p: Promise<unknown>) => {
  let settled = false;
  void p.then(() => (settled = true), () => (settled = true));
  await new Promise((r) => setTimeout(r, 300));
  return !settled;
};

describe("held answers", () => {
  it("--hold-dir names the folder", () => {
    expect(parseArgs(["--hold-dir", "/tmp/x"]).holdDir).toBe("/tmp/x");
    expect(parseArgs([]).holdDir).toBeUndefined();
    expect(() => parseArgs(["--hold-dir"])).toThrow();
  });

  it("a token answer made before a held sign-out keeps the sign-in it was made under", async () => {
    const g = await guest("Held");
    writeFileSync(join(dir, "token"), "");
    writeFileSync(join(dir, "logout"), "");
    const token = call("POST", "/livekit/token", g.token, { room: `vorn-room-${g.guest.id}` });
    const logout = call("POST", "/auth/logout", g.token);
    expect(await stillPending(token)).toBe(true);
    expect(await stillPending(logout)).toBe(true);
    // The sign-out has not been handled yet: the token still holds.
    expect((await call("GET", "/auth/me", g.token)).status).toBe(200);
    rmSync(join(dir, "token"));
    const t = await token;
    expect(t.status).toBe(200);
    expect(typeof t.json.token).toBe("string");
    expect(await stillPending(logout)).toBe(true);
    rmSync(join(dir, "logout"));
    expect((await logout).status).toBe(200);
    expect((await call("GET", "/auth/me", g.token)).status).toBe(401);
  });

  it("without the files answers go at once", async () => {
    const g = await guest("Quick");
    expect((await call("POST", "/livekit/token", g.token, { room: `vorn-room-${g.guest.id}` })).status).toBe(200);
    expect((await call("POST", "/auth/logout", g.token)).status).toBe(200);
  });
});
