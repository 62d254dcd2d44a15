// Shared by the media tests: the fixture bundle, pages that load it, and REST sign-in on the service.
import { build } from "esbuild";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { APIRequestContext, Browser, BrowserContext, Page } from "@playwright/test";

const here = dirname(fileURLToPath(import.meta.url));
export const SERVICE_ORIGIN = `http://127.0.0.1:${Number(process.env.QV_SERVICE_PORT ?? 18787)}`;
export const API = `${SERVICE_ORIGIN}/api-vorn`;
export const MEDIA_URL = `ws://127.0.0.1:${Number(process.env.QV_MEDIA_PORT ?? 17443)}`;

let bundle: Promise<string> | undefined;
export function fixtureBundle(): Promise<string> {
  bundle ??= build({
    entryPoints: [resolve(here, "fixture.ts")],
    bundle: true,
    write: false,
    format: "iife",
    target: "chrome102",
    logLevel: "silent",
  }).then((r) => r.outputFiles[0].text);
  return bundle;
}

// The page must come from a real loopback server: Chromium's local-network checks refuse a page of an
// intercepted origin access to the media server, and loopback http is a secure context (microphone).
let server: Promise<{ origin: string; server: Server }> | undefined;
function fixtureServer() {
  server ??= fixtureBundle().then((js) => new Promise((resolveServer, reject) => {
    const html = readFileSync(resolve(here, "page.html"), "utf8");
    const srv = createServer((req, res) => {
      if (req.url?.startsWith("/fixture.js")) res.writeHead(200, { "Content-Type": "text/javascript" }).end(js);
      else if (req.url?.startsWith("/page.html")) res.writeHead(200, { "Content-Type": "text/html" }).end(html);
      else res.writeHead(404).end();
    });
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      srv.unref();
      resolveServer({ origin: `http://127.0.0.1:${(srv.address() as AddressInfo).port}`, server: srv });
    });
  }));
  return server;
}

const open = new Set<BrowserContext>();

/** Closes every fixture page's context, also after a failed test (their media connections end too). */
export async function closeFixtures() {
  const all = [...open];
  open.clear();
  await Promise.all(all.map((c) => c.close().catch(() => {})));
}

export async function openFixture(browser: Browser, query = ""): Promise<Page> {
  const { origin } = await fixtureServer();
  const context = await browser.newContext();
  open.add(context);
  const page = await context.newPage();
  page.on("pageerror", (err) => console.log(`[page] ${err.message}`));
  page.on("console", (msg) => {
    // The client's first try of the newer signalling path is refused on purpose; the rest is worth seeing.
    const text = msg.text();
    // So is an unreachable server that a test makes on purpose (port 9).
    if (/\/rtc\/v1|v1 RTC path not found|status of 404|127\.0\.0\.1:9\/|connection establishment/.test(text)) return;
    if (msg.type() === "error" || msg.type() === "warning") console.log(`[page ${msg.type()}] ${text.slice(0, 300)}`);
  });
  await page.goto(`${origin}/page.html${query}`);
  await page.waitForFunction(() => "qvMedia" in window);
  return page;
}

export interface SignedIn { token: string; guestId: number | string; nickname: string }

export async function signIn(request: APIRequestContext, nickname: string, vornCode = "DEMO01"): Promise<SignedIn> {
  const res = await request.post(`${API}/auth/guest`, { data: { nickname, vorn_code: vornCode, hardware_id: null } });
  if (!res.ok()) throw new Error(`guest sign-in failed: ${res.status()} ${await res.text()}`);
  const body = await res.json();
  return { token: body.token, guestId: body.guest.id, nickname };
}

export async function mediaToken(request: APIRequestContext, who: SignedIn, room: string) {
  return request.post(`${API}/livekit/token`, { data: { room }, headers: { Authorization: `Bearer ${who.token}` } });
}
