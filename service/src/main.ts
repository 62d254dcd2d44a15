// Entry of the local service: REST + live events on --port, media server on --media-port, loopback only.
import { parseArgs, UsageError } from "./config.js";
import { startService } from "./app.js";

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2), process.env);
  } catch (err) {
    if (err instanceof UsageError) {
      console.error(`usage: main.ts [--port N] [--media-port N] [--fast] [--game-room-idle-ms N] [--private-room-idle-ms N] [--latest-version V] [--min-version V] [--update-port N --update-cert PEM --update-key PEM --update-dir DIR] [--hold-dir DIR]\n${err.message}`);
      process.exit(2);
    }
    throw err;
  }
  const svc = await startService(opts);
  const code = svc.state.vorns[0].code;
  console.log(`[service] REST http://${opts.host}:${svc.restPort}/api-vorn  media ws://${opts.host}:${svc.mediaPort}  default vorn code ${code}`);
  if (svc.updatePort) console.log(`[service] update endpoint https://${opts.host}:${svc.updatePort}/api-vorn/update`);
  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) return;
    stopping = true;
    console.log(`[service] ${signal}: shutting down`);
    const force = setTimeout(() => process.exit(1), 5_000);
    force.unref();
    svc.close().then(() => process.exit(0), (err) => {
      console.error("[service] shutdown failed:", err);
      process.exit(1);
    });
  };
  // A stand-in for tests: one bad request must not take the whole service down.
  process.on("uncaughtException", (err) => console.error("[service] uncaught:", err));
  process.on("unhandledRejection", (err) => console.error("[service] unhandled rejection:", err));
  process.on("SIGINT", () => stop("SIGINT"));
  process.on("SIGTERM", () => stop("SIGTERM"));
}

main().catch((err) => {
  console.error("[service] failed to start:", err);
  process.exit(1);
});
