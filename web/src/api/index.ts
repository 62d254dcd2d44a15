// The one REST client of the web UI. Every request to the service goes through here so the
// conventions (base address, JSON, bearer header, success rule, retries, time limits, beacons)
// live in one place.
import { API_BASE } from "../config";

export type JsonObject = Record<string, unknown>;

/** An answer that arrived (any HTTP status). */
export interface ApiAnswer<T = JsonObject> {
  /** HTTP status code. */
  status: number;
  /** The status is 2xx. */
  httpOk: boolean;
  /** 2xx and, when the answer carries `success`, that field is true. */
  ok: boolean;
  /** The parsed JSON object; {} when the body was not read (see `read`). */
  data: T;
  /** The service's `error` text when it sent one. */
  error: string | undefined;
}

/** No answer (network failure, abort, time-out) or an answer whose body is not JSON. */
export class ConnectionError extends Error {
  readonly reason: "network" | "timeout" | "not-json";
  override readonly cause: unknown;
  /** The HTTP status of an answer whose body could not be read as JSON. */
  readonly status: number | undefined;
  constructor(
    reason: "network" | "timeout" | "not-json",
    message: string,
    options?: { cause?: unknown; status?: number },
  ) {
    super(message);
    this.name = "ConnectionError";
    this.reason = reason;
    this.cause = options?.cause;
    this.status = options?.status;
  }
}

export interface Retry {
  /** Total attempts, 1 or more. */
  attempts: number;
  /** Fixed pause before every repeat. */
  pauseMs: number;
  /**
   * Whether this outcome is repeated. Default: a connection failure or a status other than 2xx.
   * `attempt` is 1-based; the hook is also a place to log a failed attempt.
   */
  when?: (outcome: ApiAnswer<JsonObject> | ConnectionError, attempt: number) => boolean;
  /**
   * Whether a repeat is still wanted, asked before and after each pause: false ends the call with
   * the outcome in hand (the caller's world may have moved on during the pause).
   */
  wanted?: () => boolean;
}

export interface RequestOptions {
  method?: "GET" | "POST" | "PUT" | "DELETE";
  /** JSON body; sent with Content-Type application/json. Omit for a request without a body. */
  body?: unknown;
  /** Sends `Authorization: Bearer <token>` when given. */
  token?: string | null;
  /** Aborts when the answer has not begun within this time; cleared as soon as headers arrive. */
  timeoutMs?: number;
  /**
   * The caller's end of the request: its abort ends the request wherever it is, the body being
   * read included, and the call rejects with a `ConnectionError`.
   */
  signal?: AbortSignal;
  /**
   * How the body is read: "json" always (not JSON counts as a connection failure), "ok" only for
   * 2xx answers (other answers get data {}), "none" never. A body not read is cancelled, which
   * ends its request.
   */
  read?: "json" | "ok" | "none";
  retry?: Retry;
}

/** The full URL of a service path ("/auth/me" → API_BASE + "/auth/me"). */
export function apiUrl(path: string): string {
  return API_BASE + path;
}

/** Path segment encoding for parameters such as vorn codes and ids. */
export function seg(value: string | number): string {
  return encodeURIComponent(String(value));
}

/** The service's refusal text, or the operation's fallback. */
export function errorText(answer: ApiAnswer<unknown> | null | undefined, fallback: string): string {
  return answer?.error ?? fallback;
}

function isObject(v: unknown): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function once<T>(path: string, o: RequestOptions): Promise<ApiAnswer<T>> {
  const headers: Record<string, string> = {};
  const init: RequestInit = { method: o.method ?? (o.body === undefined ? "GET" : "POST"), headers };
  if (o.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(o.body);
  }
  if (o.token) headers["Authorization"] = `Bearer ${o.token}`;

  let timer: ReturnType<typeof setTimeout> | undefined;
  let timedOut = false;
  if (o.timeoutMs !== undefined) {
    const ctl = new AbortController();
    init.signal = ctl.signal;
    timer = setTimeout(() => {
      timedOut = true;
      ctl.abort();
    }, o.timeoutMs);
    // One signal reaches fetch: the caller's abort goes through this one (the engine has no
    // AbortSignal.any).
    if (o.signal?.aborted) ctl.abort();
    else o.signal?.addEventListener("abort", () => ctl.abort(), { once: true });
  } else if (o.signal) {
    init.signal = o.signal;
  }

  let res: Response;
  try {
    res = await fetch(apiUrl(path), init);
  } catch (e) {
    if (timedOut) throw new ConnectionError("timeout", `Request timed out after ${o.timeoutMs} ms`, { cause: e });
    throw new ConnectionError("network", e instanceof Error ? e.message : String(e), { cause: e });
  } finally {
    // Fetch resolves once the headers are in: from here on the body is read without a limit.
    if (timer !== undefined) clearTimeout(timer);
  }

  const httpOk = res.status >= 200 && res.status < 300;
  const mode = o.read ?? "json";
  let data: unknown = {};
  if (mode === "json" || (mode === "ok" && httpOk)) {
    let text: string;
    try {
      text = await res.text();
    } catch (e) {
      throw new ConnectionError("network", e instanceof Error ? e.message : String(e), { cause: e, status: res.status });
    }
    try {
      data = JSON.parse(text);
    } catch (e) {
      throw new ConnectionError("not-json", `Answer is not JSON (status ${res.status})`, { cause: e, status: res.status });
    }
    if (!isObject(data)) throw new ConnectionError("not-json", `Answer is not a JSON object (status ${res.status})`, { status: res.status });
  } else {
    // A body left unread holds its connection until it ends, and one that stalls never does.
    res.body?.cancel().catch(() => undefined);
  }
  const obj = data as JsonObject;
  const ok = httpOk && (!("success" in obj) || obj.success === true);
  const error = typeof obj.error === "string" ? obj.error : undefined;
  return { status: res.status, httpOk, ok, data: obj as T, error };
}

const defaultWhen = (outcome: ApiAnswer<JsonObject> | ConnectionError) =>
  outcome instanceof ConnectionError || !outcome.httpOk;

/**
 * Sends one request (with its retries). Resolves with the last answer that arrived; rejects with a
 * `ConnectionError` when the last attempt got no answer or an unreadable one.
 */
export async function api<T = JsonObject>(path: string, options: RequestOptions = {}): Promise<ApiAnswer<T>> {
  const attempts = Math.max(1, options.retry?.attempts ?? 1);
  const when = options.retry?.when ?? defaultWhen;
  const wanted = options.retry?.wanted ?? (() => true);
  for (let attempt = 1; ; attempt++) {
    let outcome: ApiAnswer<T> | ConnectionError;
    try {
      outcome = await once<T>(path, options);
    } catch (e) {
      if (!(e instanceof ConnectionError)) throw e;
      outcome = e;
    }
    const last = attempt >= attempts;
    let repeat = !last && when(outcome as ApiAnswer<JsonObject> | ConnectionError, attempt) && wanted();
    if (repeat) {
      await sleep(options.retry!.pauseMs);
      repeat = wanted();
    }
    if (!repeat) {
      if (outcome instanceof ConnectionError) throw outcome;
      return outcome;
    }
  }
}

/**
 * Queues a page-unload POST with a JSON body (content type application/json, no other headers).
 * Never awaited; gives whether the browser took it.
 */
export function beacon(path: string, body: unknown): boolean {
  const url = apiUrl(path);
  const payload = JSON.stringify(body);
  try {
    if (typeof navigator !== "undefined" && typeof navigator.sendBeacon === "function") {
      return navigator.sendBeacon(url, new Blob([payload], { type: "application/json" }));
    }
    // Without a beacon facility a keepalive fetch is the same promise: queued, outlives the page.
    void fetch(url, { method: "POST", body: payload, headers: { "Content-Type": "application/json" }, keepalive: true }).catch(
      () => undefined,
    );
    return true;
  } catch {
    return false;
  }
}
