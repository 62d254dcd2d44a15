import { invoke, listen } from "./index";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface RawUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}

interface RawProgress {
  rid: number;
  event: "Started" | "Progress" | "Finished";
  contentLength?: number | null;
  chunkLength?: number | null;
}

/** A package the update endpoint offers; `rid` is the host's handle for it. */
export class Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  readonly body: string | null;
  readonly date: string | null;

  constructor(raw: RawUpdate) {
    this.rid = raw.rid;
    this.version = raw.version;
    this.currentVersion = raw.currentVersion;
    this.body = raw.body ?? null;
    this.date = raw.date ?? null;
  }

  /** Resolves once the package is downloaded and its signature verified. */
  async download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const rid = this.rid;
    const stop = await listen<RawProgress>("updater-progress", (p) => {
      if (!p || p.rid !== rid || !onEvent) return;
      if (p.event === "Started") {
        onEvent({ event: "Started", data: p.contentLength != null ? { contentLength: p.contentLength } : {} });
      } else if (p.event === "Progress") {
        onEvent({ event: "Progress", data: { chunkLength: p.chunkLength ?? 0 } });
      } else if (p.event === "Finished") {
        onEvent({ event: "Finished" });
      }
    });
    try {
      await invoke("plugin:updater|download", { rid });
    } finally {
      stop();
    }
  }

  /** Lets the host drop the handle and its package; a running download of it ends. Never fails. */
  async close(): Promise<void> {
    try {
      await invoke("plugin:resources|close", { rid: this.rid });
    } catch {
      // Outside the host, or the host has already dropped it.
    }
  }

  /** Starts the installer; the host ends the process on success. */
  async install(): Promise<void> {
    await invoke("plugin:updater|install", { rid: this.rid });
  }
}

/** The check was given up on by its caller; the host has been told to drop it. */
export class CheckStoppedError extends Error {
  constructor() {
    super("the update check was stopped");
    this.name = "CheckStoppedError";
  }
}

let checks = 0;
// The host tells checks apart by this name; it must not repeat across the page's documents.
const newCheckId = () => `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}-${++checks}`;

/**
 * Asks the host whether the update endpoint offers a newer package. Aborting `signal` gives the check
 * up: the promise rejects with CheckStoppedError at once, the host stops the check and drops what it
 * finds, and a handle that still arrives is closed.
 */
export async function check(options: { signal?: AbortSignal } = {}): Promise<Update | null> {
  const { signal } = options;
  if (signal?.aborted) throw new CheckStoppedError();
  const checkId = newCheckId();
  const answer = invoke<RawUpdate | null>("plugin:updater|check", { checkId }).then((raw) => (raw ? new Update(raw) : null));
  if (!signal) return answer;
  return new Promise<Update | null>((resolve, reject) => {
    const giveUp = () => {
      reject(new CheckStoppedError());
      invoke("plugin:updater|stop_check", { checkId }).catch(() => undefined);
    };
    signal.addEventListener("abort", giveUp, { once: true });
    answer.then(
      (update) => {
        signal.removeEventListener("abort", giveUp);
        if (signal.aborted) void update?.close();
        else resolve(update);
      },
      (e: unknown) => {
        signal.removeEventListener("abort", giveUp);
        reject(e);
      },
    );
  });
}
