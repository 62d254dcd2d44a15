// REST under /api-vorn: routing, CORS, JSON bodies (beacons send text/plain), uniform errors.
import type { IncomingMessage, ServerResponse } from "node:http";
import { access } from "node:fs/promises";
import { join } from "node:path";
import { compareVersions, type ServiceOptions } from "./config.js";
import { ApiError, type ServiceState } from "./state.js";
import type { MediaTokens } from "./grants.js";

const MAX_BODY = 64 * 1024;
export const HOLD_LIMIT_MS = 60_000;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const exists = (file: string) => access(file).then(() => true, () => false);
const BASE = "/api-vorn";

type Body = Record<string, unknown>;
type Handler = (ctx: { token?: string; body: Body; params: string[]; query: URLSearchParams }) => unknown | Promise<unknown>;
interface Route { method: string; pattern: RegExp; handler: Handler; body?: boolean }

export function createRestHandler(state: ServiceState, tokens: MediaTokens, opts: ServiceOptions) {
  const routes: Route[] = [];
  /** Waits while the test switch DIR/name exists (never without --hold-dir). */
  const heldWhile = async (name: string) => {
    if (!opts.holdDir) return;
    const file = join(opts.holdDir, name);
    for (const end = Date.now() + HOLD_LIMIT_MS; Date.now() < end && (await exists(file)); ) await sleep(50);
  };
  const add = (method: string, path: string, handler: Handler) => {
    const pattern = new RegExp("^" + path.replace(/\{[a-zA-Z]+\}/g, "([^/]+)") + "$");
    routes.push({ method, pattern, handler });
  };

  add("GET", "/version", ({ query }) => {
    const v = query.get("v");
    if (!v) throw new ApiError(400, "Нужен параметр v");
    const needsUpdate = compareVersions(v, opts.latestVersion) < 0;
    const forceUpdate = opts.minVersion !== "" && compareVersions(v, opts.minVersion) < 0;
    return {
      success: true,
      needsUpdate: needsUpdate || forceUpdate,
      forceUpdate,
      currentVersion: opts.latestVersion,
      changelog: needsUpdate ? `Версия ${opts.latestVersion}` : "",
      downloadUrl: opts.downloadUrl,
    };
  });
  add("GET", "/auth/me", ({ token }) => state.me(token));
  add("POST", "/auth/hardware", ({ body }) => state.hardwareLogin(body));
  add("POST", "/auth/guest", ({ body }) => state.guestLogin(body));
  add("POST", "/auth/hardware/save", ({ token, body }) => state.saveHardware(token, body));
  add("POST", "/auth/logout", async ({ token }) => {
    await heldWhile("logout");
    return state.logout(token);
  });
  // Page-unload beacon: no header, the token travels in the body.
  add("POST", "/logout", ({ body }) => state.leave(typeof body.token === "string" ? body.token : undefined));
  add("POST", "/users/ping", ({ token }) => state.ping(token));
  add("POST", "/guests/status", ({ token, body }) => state.setStatus(token, body));
  add("GET", "/vorns/validate/{code}", ({ params }) => {
    const vorn = state.vornByCode(params[0]);
    if (!vorn) throw new ApiError(404, "Ворн не найден", { valid: false });
    return { success: true, valid: true, vorn: { id: vorn.id, name: vorn.name, code: vorn.code } };
  });
  add("GET", "/vorns/members", ({ token }) => state.members(token));
  add("GET", "/vorns/online", ({ token }) => state.vornsOnline(token));
  add("POST", "/livekit/token", async ({ token, body }) => {
    const grant = state.grantFor(token, body);
    const answer = { success: true, token: await tokens.mint(grant), room: grant.room, identity: grant.identity };
    // Made under the sign-in of the request, then held, as an answer on a slow way would be.
    await heldWhile("token");
    return answer;
  });
  add("POST", "/livekit/kick", ({ token, body }) => state.kick(token, body));
  add("POST", "/livekit/mute", ({ token, body }) => state.mute(token, body));
  add("POST", "/livekit/clear-bans", ({ token, body }) => state.clearBans(token, body));
  add("GET", "/gamerooms/by-room/{roomName}/status", ({ params }) => state.gameRoomStatusByName(params[0]));
  add("GET", "/gamerooms/{id}/status", ({ params }) => state.gameRoomStatus(params[0]));
  add("GET", "/private-room/status/{roomName}", ({ params }) => state.privateRoomStatus(params[0]));
  add("GET", "/gamerooms/my", ({ token }) => state.myGameRoom(token));
  add("DELETE", "/gamerooms/{id}", ({ token, params }) => state.deleteGameRoom(token, params[0]));
  add("GET", "/lfg", ({ token, query }) => state.listPosts(token, query.get("scope")));
  add("POST", "/lfg", ({ token, body }) => state.createPost(token, body));
  add("DELETE", "/lfg/{id}", ({ token, params }) => state.deletePost(token, params[0]));
  add("POST", "/lfg/{id}/join", ({ token, params }) => state.joinPost(token, params[0]));

  return async function handle(req: IncomingMessage, res: ServerResponse): Promise<boolean> {
    const url = new URL(req.url ?? "/", "http://local");
    if (url.pathname !== BASE && !url.pathname.startsWith(BASE + "/")) return false;
    cors(req, res);
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return true;
    }
    const path = url.pathname.slice(BASE.length) || "/";
    let status = 200;
    let answer: unknown;
    let body: Body = {};
    try {
      const matches = routes.filter((r) => r.pattern.test(path));
      const route = matches.find((r) => r.method === req.method);
      if (!route) throw new ApiError(matches.length ? 405 : 404, matches.length ? "Метод не поддерживается" : "Не найдено");
      let params: string[];
      try {
        params = (route.pattern.exec(path) ?? []).slice(1).map((p) => decodeURIComponent(p));
      } catch {
        throw new ApiError(400, "Некорректный адрес");
      }
      body = await readBody(req);
      answer = await route.handler({ token: bearer(req), body, params, query: url.searchParams });
    } catch (err) {
      if (err instanceof ApiError) {
        status = err.status;
        answer = { ...err.extra, error: err.message };
      } else {
        console.error("[service] request failed:", err);
        status = 500;
        answer = { error: "Внутренняя ошибка сервиса" };
      }
    }
    const text = JSON.stringify(answer);
    res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", "Content-Length": Buffer.byteLength(text) });
    const held = path === "/auth/hardware" ? heldAnswerSwitch(body) : null;
    if (held) {
      res.flushHeaders();
      await heldWhile(held);
    }
    res.end(text);
    return true;
  };
}

/**
 * The test switch that holds the body of a hardware sign-in's answer after its head: a test makes
 * that answer land when it chooses, past the page's limit on an answer that has not begun.
 */
function heldAnswerSwitch(body: Body): string | null {
  const { vorn_code: code, hardware_id: hw } = body;
  if (typeof code !== "string" || typeof hw !== "string") return null;
  const name = `hardware-answer-${code}-${hw}`;
  return /^[A-Za-z0-9_-]{1,200}$/.test(name) ? name : null;
}

function cors(req: IncomingMessage, res: ServerResponse) {
  const origin = req.headers.origin;
  res.setHeader("Access-Control-Allow-Origin", origin && origin !== "null" ? origin : "*");
  res.setHeader("Vary", "Origin");
  // Beacons are always sent with credentials; without this the browser drops them after the preflight.
  if (origin && origin !== "null") res.setHeader("Access-Control-Allow-Credentials", "true");
  res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.setHeader("Access-Control-Max-Age", "600");
  // Older Chromium (the host's web view) asks before a secure page reaches a loopback address.
  if (req.headers["access-control-request-private-network"] === "true") res.setHeader("Access-Control-Allow-Private-Network", "true");
}

function bearer(req: IncomingMessage): string | undefined {
  const h = req.headers.authorization;
  if (!h) return undefined;
  const m = /^Bearer\s+(\S+)$/i.exec(h.trim());
  return m ? m[1] : undefined;
}

async function readBody(req: IncomingMessage): Promise<Body> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_BODY) throw new ApiError(413, "Слишком большой запрос");
    chunks.push(chunk as Buffer);
  }
  const text = Buffer.concat(chunks).toString("utf8").trim();
  if (!text) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ApiError(400, "Некорректный JSON");
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new ApiError(400, "Ожидался JSON-объект");
  return value as Body;
}
