// The start-up check and download get limits of their own, so an endpoint that accepts the connection
// and then never answers cannot hold the splash forever.
export const STARTUP_CHECK_LIMIT_MS = 15_000;
export const STARTUP_DOWNLOAD_STALL_LIMIT_MS = 30_000;
// Check and download together: a server that drips bytes resets the stall limit forever. Two
// minutes bring a package of some 30 MiB over a 2 Mbit/s line; a slower one gets the update from
// the dialog, whose download has no limit and which the player can leave.
export const STARTUP_UPDATE_LIMIT_MS = 120_000;

export class TimeLimitError extends Error {
  constructor(what: string, ms: number) {
    super(`${what} timed out after ${ms} ms`);
    this.name = "TimeLimitError";
  }
}

export function withTimeLimit<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new TimeLimitError(what, ms)), ms);
    work.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(t);
        reject(e);
      },
    );
  });
}

/**
 * Runs `work` with a watchdog that fires when `ms` pass without a call of the `alive` function it is
 * given; each call restarts the watchdog.
 */
export function withStallLimit<T>(work: (alive: () => void) => Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let done = false;
    let t: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      if (done) return;
      if (t !== undefined) clearTimeout(t);
      t = setTimeout(() => {
        done = true;
        reject(new TimeLimitError(what, ms));
      }, ms);
    };
    arm();
    work(arm).then(
      (v) => {
        if (done) return;
        done = true;
        clearTimeout(t);
        resolve(v);
      },
      (e: unknown) => {
        if (done) return;
        done = true;
        clearTimeout(t);
        reject(e);
      },
    );
  });
}
