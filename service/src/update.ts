// The update endpoint over HTTPS on a port of its own: release records and their packages from a folder.
//   GET /api-vorn/update/{target}/{arch}/{current_version} -> 204, or DIR/release.json as it is
//   GET /api-vorn/update/packages/{name}                   -> DIR/packages/{name}
// The folder is read at every request, so a test can change the offer without a restart. While a
// file DIR/hold exists (at most HOLD_LIMIT_MS), checks wait: a test can watch a start-up from its
// first step. While DIR/hold-package exists (at most PACKAGE_HOLD_LIMIT_MS), a package stops after
// its first piece: a test can act while a download runs. A check that comes while DIR/drip exists
// sends its record one byte a second until DIR/drip-end exists (at most DRIP_LIMIT_MS), then the
// rest: a slow endpoint that never stalls, whose checks a test ends when it chooses. Each drip logs
// its start and its end ("ended by the client" when the client closed it) under a number of its own.
import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import type { AddressInfo } from "node:net";

export interface UpdateOptions {
  port: number;
  certFile: string;
  keyFile: string;
  dir: string;
}

const CHECK = /^\/api-vorn\/update\/([^/]+)\/([^/]+)\/([^/]+)$/;
const PACKAGE = /^\/api-vorn\/update\/packages\/([A-Za-z0-9_-][A-Za-z0-9._-]*)$/;
/** Packages go out in this many pieces with a pause between, so progress shows in steps. */
const PIECES = 8;
const PIECE_PAUSE_MS = 60;

const HOLD_LIMIT_MS = 12_000;
const PACKAGE_HOLD_LIMIT_MS = 60_000;
const DRIP_LIMIT_MS = 120_000;
const DRIP_PAUSE_MS = 1_000;

let drips = 0;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function exists(path: string): Promise<boolean> {
  return (await readOrNull(path)) !== null;
}
const stripV = (v: string) => v.replace(/^v+/, "");

async function readOrNull(path: string): Promise<Buffer | null> {
  try {
    return await readFile(path);
  } catch {
    return null;
  }
}

async function answer(dir: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const path = (req.url ?? "").split("?")[0];
  if (req.method !== "GET") {
    res.writeHead(405).end();
    return;
  }
  const pkg = PACKAGE.exec(path);
  if (pkg) {
    const body = await readOrNull(join(dir, "packages", pkg[1]));
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    const step = Math.ceil(body.length / PIECES) || 1;
    for (let at = 0; at < body.length && !res.destroyed; at += step) {
      res.write(body.subarray(at, at + step));
      await sleep(PIECE_PAUSE_MS);
      if (at === 0) {
        const end = Date.now() + PACKAGE_HOLD_LIMIT_MS;
        while (!res.destroyed && Date.now() < end && (await exists(join(dir, "hold-package")))) await sleep(50);
      }
    }
    res.end();
    return;
  }
  const check = CHECK.exec(path);
  if (!check) {
    res.writeHead(404).end();
    return;
  }
  for (const end = Date.now() + HOLD_LIMIT_MS; Date.now() < end && (await exists(join(dir, "hold"))); ) await sleep(50);
  const release = await readOrNull(join(dir, "release.json"));
  let offered = "";
  try {
    const rec = JSON.parse(String(release)) as { version?: unknown; name?: unknown };
    offered = String(rec.version ?? rec.name ?? "");
  } catch {
    // A record that is not JSON goes out as it is: the client judges it.
  }
  if (!release || stripV(offered) === stripV(decodeURIComponent(check[3]))) {
    res.writeHead(204).end();
    return;
  }
  res.writeHead(200, { "Content-Type": "application/json" });
  if (await exists(join(dir, "drip"))) {
    // Numbered, so a test tells its own drips from a late end of an earlier one.
    const n = ++drips;
    console.log(`[service] update check drip ${n} starts`);
    let at = 0;
    for (const end = Date.now() + DRIP_LIMIT_MS; at < release.length - 1 && !res.destroyed && Date.now() < end; at++) {
      if (await exists(join(dir, "drip-end"))) break;
      res.write(release.subarray(at, at + 1));
      await sleep(DRIP_PAUSE_MS);
    }
    console.log(`[service] update check drip ${n} ended${res.destroyed ? " by the client" : ""}`);
    res.end(release.subarray(at));
    return;
  }
  res.end(release);
}

export async function startUpdateServer(host: string, opts: UpdateOptions): Promise<{ port: number; close(): Promise<void> }> {
  const [cert, key] = await Promise.all([readFile(opts.certFile), readFile(opts.keyFile)]);
  const server: Server = createServer({ cert, key }, (req, res) => {
    answer(opts.dir, req, res).catch((err) => {
      console.error("[service] update endpoint failed:", err);
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port, host, () => resolve());
  });
  return {
    port: (server.address() as AddressInfo).port,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
