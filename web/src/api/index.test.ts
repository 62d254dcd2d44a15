import { createServer, type Server } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, apiUrl, beacon, ConnectionError, errorText, seg } from "./index";
import { API_BASE } from "../config";

type Call = { url: string; init: RequestInit };
let calls: Call[];

function answer(status: number, body: string): Response {
  return new Response(body, { status, headers: { "Content-Type": "application/json" } });
}

function stubFetch(impl: (url: string, init: RequestInit) => Promise<Response>) {
  calls = [];
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      calls.push({ url, init });
      return impl(url, init);
    }),
  );
}

beforeEach(() => {
  calls = [];
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("request shape", () => {
  it("builds URL, method, JSON body and bearer header", async () => {
    stubFetch(async () => answer(200, "{}"));
    await api("/guests/status", { body: { status: "dnd" }, token: "t0k" });
    expect(calls[0].url).toBe(API_BASE + "/guests/status");
    expect(calls[0].init.method).toBe("POST");
    expect(calls[0].init.body).toBe('{"status":"dnd"}');
    expect(calls[0].init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer t0k" });
  });

  it("sends no content type and no auth header without body and token", async () => {
    stubFetch(async () => answer(200, "{}"));
    await api("/auth/logout", { method: "POST", token: null });
    expect(calls[0].init.method).toBe("POST");
    expect(calls[0].init.body).toBeUndefined();
    expect(calls[0].init.headers).toEqual({});
    await api("/vorns/members");
    expect(calls[1].init.method).toBe("GET");
  });

  it("encodes path segments", () => {
    expect(apiUrl("/vorns/validate/" + seg("A B/?"))).toBe(API_BASE + "/vorns/validate/A%20B%2F%3F");
  });
});

describe("success rule and error text", () => {
  it.each([
    [200, '{"x":1}', true, true, undefined],
    [200, '{"success":true}', true, true, undefined],
    [200, '{"success":false,"error":"Ворн закрыт"}', true, false, "Ворн закрыт"],
    [200, '{"success":"yes"}', true, false, undefined],
    [201, "{}", true, true, undefined],
    [401, '{"error":"Unauthorized"}', false, false, "Unauthorized"],
    [500, '{"success":true}', false, false, undefined],
    [404, '{"error":42}', false, false, undefined],
  ])("status %i body %s → httpOk %s ok %s error %s", async (status, body, httpOk, ok, error) => {
    stubFetch(async () => answer(status, body));
    const a = await api("/x");
    expect([a.status, a.httpOk, a.ok, a.error]).toEqual([status, httpOk, ok, error]);
    expect(errorText(a, "Ошибка входа")).toBe(error ?? "Ошибка входа");
  });

  it.each([
    ["not JSON", "<html>", "not-json"],
    ["JSON but not an object", "[1,2]", "not-json"],
    ["empty body", "", "not-json"],
  ])("%s is a connection failure", async (_n, body, reason) => {
    stubFetch(async () => answer(200, body));
    const e = await api("/x").catch((x) => x);
    expect(e).toBeInstanceOf(ConnectionError);
    expect([e.reason, e.status]).toEqual([reason, 200]);
  });

  it("network failure is a connection failure", async () => {
    stubFetch(async () => {
      throw new TypeError("Failed to fetch");
    });
    const e = await api("/x").catch((x) => x);
    expect(e).toBeInstanceOf(ConnectionError);
    expect([e.reason, e.message]).toEqual(["network", "Failed to fetch"]);
  });

  it.each([
    ["ok", 401, "<html>", { status: 401, ok: false }],
    ["none", 200, "<html>", { status: 200, ok: true }],
    ["none", 503, "", { status: 503, ok: false }],
  ] as const)("read %s does not parse status %i", async (read, status, body, want) => {
    stubFetch(async () => answer(status, body));
    const a = await api("/x", { read });
    expect({ status: a.status, ok: a.ok }).toEqual(want);
    expect(a.data).toEqual({});
  });

  // The cases whose body is not read: a body that stalls would hold its connection for good.
  const UNREAD = [
    ["none", 200],
    ["none", 503],
    ["ok", 503],
  ] as const;

  it.each(UNREAD)("read %s, status %i: a stalling body that is not read is cancelled", async (read, status) => {
    let cancelled = false;
    stubFetch(async () => {
      // As the web view's fetch gives it: the headers are in, the body is a stream still open.
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(new TextEncoder().encode('{"error":'));
        },
        cancel() {
          cancelled = true;
        },
      });
      return new Response(body, { status });
    });
    const a = await api("/gamerooms/1/status", { read });
    expect(a.status).toBe(status);
    expect(cancelled).toBe(true);
  });

  it.each(UNREAD)("read %s, status %i: the connection of a stalling body ends, with Node's own fetch", async (read, status) => {
    const closed: Promise<void>[] = [];
    const server: Server = createServer((_req, res) => {
      // The headers and a first piece, then nothing more, ever.
      res.writeHead(status, { "Content-Type": "application/json", "Content-Length": "1000" });
      res.write('{"error":');
    });
    server.on("connection", (s: Socket) => closed.push(new Promise((r) => s.on("close", () => r()))));
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    try {
      const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
      const realFetch = globalThis.fetch;
      vi.stubGlobal("fetch", (url: string, init: RequestInit) => realFetch(url.replace(API_BASE, base), init));
      const a = await api("/gamerooms/1/status", { read });
      expect(a.status).toBe(status);
      expect(closed).toHaveLength(1);
      // Waits for the service side of the connection to see it closed.
      await closed[0];
    } finally {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    }
  });

  it("read ok still rejects a 2xx answer that is not JSON", async () => {
    stubFetch(async () => answer(200, "nope"));
    await expect(api("/x", { read: "ok" })).rejects.toBeInstanceOf(ConnectionError);
  });
});

/** A fetch that honours abort and resolves only when told to. */
function controllableFetch() {
  let release: ((r: Response) => void) | null = null;
  stubFetch(
    (_u, init) =>
      new Promise<Response>((resolve, reject) => {
        release = resolve;
        init.signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
      }),
  );
  return (r: Response) => release!(r);
}

describe("time limit", () => {
  it("aborts when the answer has not begun in time", async () => {
    vi.useFakeTimers();
    controllableFetch();
    const p = api("/auth/me", { token: "t", timeoutMs: 5000 }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(4999);
    expect(calls[0].init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const e = await p;
    expect(e).toBeInstanceOf(ConnectionError);
    expect(e.reason).toBe("timeout");
  });

  it("stops the timer once headers arrived; a slow body is read without a limit", async () => {
    vi.useFakeTimers();
    const release = controllableFetch();
    let pushBody!: (s: string) => void;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        pushBody = (s) => {
          c.enqueue(new TextEncoder().encode(s));
          c.close();
        };
      },
    });
    const p = api("/auth/me", { timeoutMs: 5000 });
    await vi.advanceTimersByTimeAsync(4000);
    release(new Response(body, { status: 200 }));
    await vi.advanceTimersByTimeAsync(20000);
    expect(calls[0].init.signal!.aborted).toBe(false);
    pushBody('{"guest":{"id":1}}');
    const a = await p;
    expect(a.data).toEqual({ guest: { id: 1 } });
  });

  it.each([
    ["alone", {}],
    ["beside the headers' limit", { timeoutMs: 5000 }],
  ])("the caller's signal %s ends the request while its body is read", async (_n, extra) => {
    vi.useFakeTimers();
    const release = controllableFetch();
    const ctl = new AbortController();
    const p = api("/gamerooms/1/status", { read: "ok", signal: ctl.signal, ...extra }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(100);
    const sent = calls[0].init.signal!;
    // The body stalls; as the web view's fetch does, an abort errors it.
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(new TextEncoder().encode("{"));
        sent.addEventListener("abort", () => c.error(new DOMException("The operation was aborted.", "AbortError")));
      },
    });
    release(new Response(body, { status: 200 }));
    await vi.advanceTimersByTimeAsync(3900);
    expect(sent.aborted).toBe(false);
    ctl.abort();
    expect(sent.aborted).toBe(true);
    expect(await p).toBeInstanceOf(ConnectionError);
  });

  it("has no limit unless asked", async () => {
    stubFetch(async () => answer(200, "{}"));
    await api("/x");
    expect(calls[0].init.signal).toBeUndefined();
  });
});

describe("retries", () => {
  it("repeats with a fixed pause and returns the first success", async () => {
    vi.useFakeTimers();
    const statuses = [500, 502, 200];
    const times: number[] = [];
    stubFetch(async () => {
      times.push(Date.now());
      return answer(statuses[times.length - 1], "{}");
    });
    const start = Date.now();
    const p = api("/guests/status", { body: {}, read: "none", retry: { attempts: 3, pauseMs: 500 } });
    await vi.advanceTimersByTimeAsync(2000);
    const a = await p;
    expect(a.status).toBe(200);
    expect(times.map((t) => t - start)).toEqual([0, 500, 1000]);
  });

  it("gives the last answer after the last attempt and never exceeds the count", async () => {
    vi.useFakeTimers();
    stubFetch(async () => answer(503, "{}"));
    const p = api("/x", { read: "none", retry: { attempts: 3, pauseMs: 500 } });
    await vi.advanceTimersByTimeAsync(5000);
    expect((await p).status).toBe(503);
    expect(calls).toHaveLength(3);
  });

  it("rethrows the last connection failure", async () => {
    vi.useFakeTimers();
    stubFetch(async () => {
      throw new TypeError("down");
    });
    const p = api("/x", { retry: { attempts: 3, pauseMs: 1000 } }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await p).toBeInstanceOf(ConnectionError);
    expect(calls).toHaveLength(3);
  });

  it("follows a custom rule: repeat only when there was no answer", async () => {
    vi.useFakeTimers();
    let n = 0;
    stubFetch(async () => {
      n++;
      if (n === 1) throw new TypeError("down");
      return answer(400, '{"error":"bad"}');
    });
    const seen: number[] = [];
    const p = api("/lfg", {
      body: {},
      retry: { attempts: 3, pauseMs: 1000, when: (o, i) => (seen.push(i), o instanceof ConnectionError) },
    });
    await vi.advanceTimersByTimeAsync(5000);
    const a = await p;
    expect([a.status, a.error, calls.length]).toEqual([400, "bad", 2]);
    expect(seen).toEqual([1, 2]);
  });
});

describe("a repeat no longer wanted", () => {
  it.each([
    ["before the pause", null, 0],
    ["during the pause", 200, 500],
  ])("given up %s ends the call with the outcome in hand", async (_n, flipAt, endsAt) => {
    vi.useFakeTimers();
    stubFetch(async () => answer(503, "{}"));
    let wanted = flipAt !== null;
    if (flipAt !== null) setTimeout(() => (wanted = false), flipAt);
    let done: number | null = null;
    const start = Date.now();
    const p = api("/x", { read: "none", retry: { attempts: 3, pauseMs: 500, wanted: () => wanted } }).then((a) => {
      done = Date.now() - start;
      return a;
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect((await p).status).toBe(503);
    expect(calls).toHaveLength(1);
    expect(done).toBe(endsAt);
  });
});

describe("beacon", () => {
  it("queues a JSON blob with sendBeacon", async () => {
    const sent: [string, Blob][] = [];
    vi.stubGlobal("navigator", { sendBeacon: (u: string, b: Blob) => (sent.push([u, b]), true) });
    expect(beacon("/logout", { token: "abc" })).toBe(true);
    expect(sent[0][0]).toBe(API_BASE + "/logout");
    expect(sent[0][1].type).toBe("application/json");
    expect(await sent[0][1].text()).toBe('{"token":"abc"}');
  });

  it("falls back to a keepalive fetch without sendBeacon", () => {
    vi.stubGlobal("navigator", {});
    stubFetch(async () => answer(200, "{}"));
    beacon("/auth/logout", {});
    expect(calls[0].url).toBe(API_BASE + "/auth/logout");
    expect(calls[0].init).toMatchObject({ method: "POST", body: "{}", keepalive: true });
  });
});
