// Command-line settings of the local service and the durations that --fast shortens.
import type { UpdateOptions } from "./update.js";

export interface Durations {
  /** A game room with fewer than two players inside closes after this long. */
  gameRoomIdleMs: number;
  /** A private room with fewer than two players inside closes after this long. */
  privateRoomIdleMs: number;
  /** After a room closes, its remaining participants are removed from the media room this much later,
   *  so a client's status poll (every 5 s) sees the closing first. */
  closeGraceMs: number;
  /** A signed-in player without a live-event connection counts as online this long after the last ping. */
  presenceTimeoutMs: number;
  /** Period of the timer that closes idle rooms and expires presence. */
  tickMs: number;
  /** Lifetime of a media-server access token. */
  mediaTokenTtlS: number;
  /** A media participant whose signalling dropped is held this long for the client's resume. */
  resumeGraceMs: number;
}

export const NORMAL_DURATIONS: Durations = {
  gameRoomIdleMs: 15 * 60_000,
  privateRoomIdleMs: 30 * 60_000,
  closeGraceMs: 8_000,
  presenceTimeoutMs: 40_000,
  tickMs: 1_000,
  mediaTokenTtlS: 6 * 3600,
  resumeGraceMs: 20_000,
};

export const FAST_DURATIONS: Durations = {
  gameRoomIdleMs: 20_000,
  privateRoomIdleMs: 20_000,
  closeGraceMs: 6_000,
  presenceTimeoutMs: 40_000,
  tickMs: 250,
  mediaTokenTtlS: 3600,
  resumeGraceMs: 8_000,
};

export interface ServiceOptions {
  host: string;
  port: number;
  mediaPort: number;
  durations: Durations;
  /** Newest client version; older clients are told an update exists. */
  latestVersion: string;
  /** Clients below this version must update; empty = never forced. */
  minVersion: string;
  downloadUrl: string;
  /** Media-server API key pair; the secret defaults to a random one per process. */
  apiKey: string;
  apiSecret: string;
  /** The update endpoint over HTTPS; off unless all of its flags are given. */
  update?: UpdateOptions;
  /**
   * For tests, answers on a slow way (each held at most HOLD_LIMIT_MS): while DIR/token exists,
   * media-token answers are made and then held; while DIR/logout exists, sign-outs wait before
   * they are handled.
   */
  holdDir?: string;
}

export const APP_VERSION = "0.3.20-vorn";

export class UsageError extends Error {}

export function parseArgs(argv: string[], env: NodeJS.ProcessEnv = {}): ServiceOptions {
  const opts: ServiceOptions = {
    host: "127.0.0.1",
    port: 8787,
    mediaPort: 7443,
    durations: { ...NORMAL_DURATIONS },
    latestVersion: APP_VERSION,
    minVersion: "",
    downloadUrl: "https://quillmora.example/download",
    apiKey: env.QV_MEDIA_API_KEY || "qv-local",
    apiSecret: env.QV_MEDIA_API_SECRET || "",
  };
  const overrides: Partial<Durations> = {};
  const update: Partial<UpdateOptions> = {};
  const num = (name: string, v: string | undefined, min: number, max: number): number => {
    const n = Number(v);
    if (v === undefined || !Number.isInteger(n) || n < min || n > max) throw new UsageError(`${name} needs a whole number from ${min} to ${max}`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    switch (a) {
      case "--port": opts.port = num(a, next(), 1, 65535); break;
      case "--media-port": opts.mediaPort = num(a, next(), 1, 65535); break;
      case "--fast": opts.durations = { ...FAST_DURATIONS }; break;
      case "--game-room-idle-ms": overrides.gameRoomIdleMs = num(a, next(), 1000, 86_400_000); break;
      case "--private-room-idle-ms": overrides.privateRoomIdleMs = num(a, next(), 1000, 86_400_000); break;
      case "--latest-version": { const v = next(); if (!v) throw new UsageError(`${a} needs a version`); opts.latestVersion = v; break; }
      case "--min-version": { const v = next(); if (!v) throw new UsageError(`${a} needs a version`); opts.minVersion = v; break; }
      case "--update-port": update.port = num(a, next(), 1, 65535); break;
      case "--hold-dir": { const v = next(); if (!v) throw new UsageError(`${a} needs a path`); opts.holdDir = v; break; }
      case "--update-cert": case "--update-key": case "--update-dir": {
        const v = next();
        if (!v) throw new UsageError(`${a} needs a path`);
        if (a === "--update-cert") update.certFile = v;
        else if (a === "--update-key") update.keyFile = v;
        else update.dir = v;
        break;
      }
      default: throw new UsageError(`unknown argument: ${a}`);
    }
  }
  opts.durations = { ...opts.durations, ...overrides };
  const given = Object.keys(update).length;
  if (given > 0) {
    if (given < 4) throw new UsageError("the update endpoint needs --update-port, --update-cert, --update-key and --update-dir");
    opts.update = update as UpdateOptions;
  }
  return opts;
}

/** Compares dotted versions numerically ("0.3.20-vorn" < "0.3.21"); a suffix after "-" is ignored. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.split("-")[0].split(".").map((p) => Number.parseInt(p, 10) || 0);
  const pa = parts(a), pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}
