// Wires the REST API, the live-event channel and the media server into one running service.
import { createServer, type Server as HttpServer } from "node:http";
import { randomBytes } from "node:crypto";
import type { AddressInfo } from "node:net";
import type { ServiceOptions } from "./config.js";
import { MediaTokens } from "./grants.js";
import { createRestHandler } from "./http.js";
import { createLive } from "./live.js";
import { MediaServer } from "./media/server.js";
import { ServiceState } from "./state.js";
import { startUpdateServer } from "./update.js";

export interface RunningService {
  state: ServiceState;
  media: MediaServer;
  tokens: MediaTokens;
  restPort: number;
  mediaPort: number;
  /** The update endpoint's HTTPS port; 0 when it is off. */
  updatePort: number;
  close(): Promise<void>;
}

export async function startService(opts: ServiceOptions): Promise<RunningService> {
  const secret = opts.apiSecret || randomBytes(32).toString("hex");
  const tokens = new MediaTokens(opts.apiKey, secret, opts.durations.mediaTokenTtlS);
  const noLive = { emit() {}, dropToken() {} };
  const state = new ServiceState(opts.durations, noLive, { removeParticipant: () => false, closeRoom() {}, hasParticipant: () => false });
  const media = new MediaServer({
    host: opts.host,
    port: opts.mediaPort,
    tokens,
    isBanned: (room, identity) => state.isBanned(room, identity),
    onRoomCount: (room, count) => state.mediaRoomCount(room, count),
    resumeGraceMs: opts.durations.resumeGraceMs,
  });
  state.setMedia(media);

  const rest = createRestHandler(state, tokens, opts);
  const http: HttpServer = createServer((req, res) => {
    rest(req, res).then((handled) => {
      // Socket.IO answers its own path; everything else is unknown here.
      if (!handled && !req.url?.startsWith("/socket-vorn.io")) {
        res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "Не найдено" }));
      }
    }, (err) => {
      console.error("[service] handler crashed:", err);
      if (!res.headersSent) res.writeHead(500, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "Внутренняя ошибка сервиса" }));
    });
  });
  const live = createLive(http, state);
  state.setLive(live.port);

  await new Promise<void>((resolve, reject) => {
    http.once("error", reject);
    http.listen(opts.port, opts.host, () => resolve());
  });
  let update: Awaited<ReturnType<typeof startUpdateServer>> | undefined;
  try {
    await media.start();
    if (opts.update) update = await startUpdateServer(opts.host, opts.update);
  } catch (err) {
    http.close();
    await media.stop().catch(() => {});
    throw err;
  }
  const timer = setInterval(() => state.tick(), opts.durations.tickMs);
  timer.unref();

  let closed = false;
  return {
    state,
    media,
    tokens,
    restPort: (http.address() as AddressInfo).port,
    mediaPort: media.port,
    updatePort: update?.port ?? 0,
    async close() {
      if (closed) return;
      closed = true;
      clearInterval(timer);
      await update?.close();
      await media.stop();
      await new Promise<void>((resolve) => live.io.close(() => resolve()));
      http.closeAllConnections?.();
      await new Promise<void>((resolve) => http.close(() => resolve()));
    },
  };
}
