import { APP_VERSION } from "../config";
import { percentOf } from "./progress";
import {
  STARTUP_CHECK_LIMIT_MS,
  STARTUP_DOWNLOAD_STALL_LIMIT_MS,
  STARTUP_UPDATE_LIMIT_MS,
  withStallLimit,
  withTimeLimit,
} from "./timeLimit";
import { cleanupUpdaterTemp } from "./cleanup";
import type { Update } from "../shell/updater";

export type SplashPhase = "startup" | "checking" | "downloading" | "installing" | "complete";

export interface SplashSink {
  setPhase(phase: SplashPhase): void;
  setProgress(percent: number): void;
  setStatus(status: string): void;
  setVersion(version: string): void;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The splash's start-up flow: show the version, look for an update, install it or carry on. */
export async function runStartupFlow(sink: SplashSink, onComplete: () => void): Promise<void> {
  try {
    const app = await import("../shell/app");
    sink.setVersion(await app.getVersion());
  } catch {
    sink.setVersion(APP_VERSION);
  }

  await sleep(800);
  sink.setPhase("checking");
  sink.setStatus("Проверка обновлений...");

  // Set once the flow has given up, so events of a download that outlived its limit change nothing.
  let givenUp = false;
  let checking: Promise<Update | null> | null = null;
  // Giving up tells the host, so a check that answers later is dropped there, not made the latest.
  const stopChecking = new AbortController();
  try {
    const updater = await import("../shell/updater");
    const search = updater.check({ signal: stopChecking.signal });
    checking = search;
    const update = await withTimeLimit(
      (async () => {
        const found = await withTimeLimit(search, STARTUP_CHECK_LIMIT_MS, "update check");
        if (!found || givenUp) return null;
        console.log("[Updater] Update available:", found.version);
        sink.setPhase("downloading");
        let received = 0;
        let total = 0;
        await withStallLimit(
          (alive) =>
            found.download((e) => {
              if (givenUp) return;
              alive();
              if (e.event === "Started") {
                total = e.data.contentLength ?? 0;
                console.log("[Updater] Download started, size:", total);
              } else if (e.event === "Progress") {
                received += e.data.chunkLength;
                const pct = percentOf(received, total);
                if (pct !== null) {
                  sink.setProgress(pct);
                  sink.setStatus(`Загрузка обновления... ${pct}%`);
                }
              } else {
                console.log("[Updater] Download finished");
                sink.setProgress(100);
              }
            }),
          STARTUP_DOWNLOAD_STALL_LIMIT_MS,
          "update download",
        );
        return found;
      })(),
      STARTUP_UPDATE_LIMIT_MS,
      "start-up update",
    );
    if (update) {
      sink.setPhase("installing");
      sink.setStatus("Установка обновления...");
      await sleep(500);
      await update.install();
      // A successful install ends the process; the splash stays until then.
      return;
    }
  } catch (e) {
    givenUp = true;
    console.log("[Updater] Check failed:", e);
    stopChecking.abort();
    // The host keeps no handle or package the splash gave up on.
    checking?.then((u) => u?.close(), () => undefined);
  }

  sink.setPhase("complete");
  sink.setStatus("Готово");
  await cleanupUpdaterTemp();
  await sleep(400);
  onComplete();
}
