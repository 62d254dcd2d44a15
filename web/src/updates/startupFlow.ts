import { APP_VERSION } from "../app/constants";
import { percentOf } from "./progress";
import { STARTUP_CHECK_LIMIT_MS, STARTUP_DOWNLOAD_STALL_LIMIT_MS, withStallLimit, withTimeLimit } from "./timeLimit";
import { cleanupUpdaterTemp } from "./cleanup";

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
  try {
    const updater = await import("../shell/updater");
    const update = await withTimeLimit(updater.check(), STARTUP_CHECK_LIMIT_MS, "update check");
    if (update) {
      console.log("[Updater] Update available:", update.version);
      sink.setPhase("downloading");
      let received = 0;
      let total = 0;
      await withStallLimit(
        (alive) =>
          update.download((e) => {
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
  }

  sink.setPhase("complete");
  sink.setStatus("Готово");
  await cleanupUpdaterTemp();
  await sleep(400);
  onComplete();
}
