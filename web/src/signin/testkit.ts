// Fakes shared by the sign-in and live-event tests: a routed fetch and a fake host bridge.
import { act } from "@testing-library/react";
import { vi } from "vitest";
import { API_BASE } from "../config";

export interface SeenRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
  at: number;
}

/** What a route gives: a reply, a thrown error (no answer), or "hang" (never answers, honours abort). */
export type Reply = { status?: number; body?: unknown; raw?: string } | Error | "hang";
export type Route = (req: SeenRequest, n: number) => Reply | Promise<Reply>;

export function fakeFetch(routes: Record<string, Route>) {
  const seen: SeenRequest[] = [];
  const counts = new Map<string, number>();
  const fn = vi.fn(async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? "GET";
    const path = url.startsWith(API_BASE) ? url.slice(API_BASE.length) : url;
    const req: SeenRequest = {
      method,
      path,
      headers: { ...((init.headers as Record<string, string>) ?? {}) },
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      at: Date.now(),
    };
    seen.push(req);
    const key = `${method} ${path.split("?")[0]}`;
    const n = (counts.get(key) ?? 0) + 1;
    counts.set(key, n);
    const route = routes[key];
    const reply: Reply = route ? await route(req, n) : { status: 404, body: { error: "no route" } };
    if (reply === "hang") {
      return new Promise<Response>((_, reject) => {
        init.signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
      });
    }
    if (reply instanceof Error) throw reply;
    const text = reply.raw ?? JSON.stringify(reply.body ?? {});
    return new Response(text, { status: reply.status ?? 200 });
  });
  vi.stubGlobal("fetch", fn);
  const of = (key: string) => seen.filter((r) => `${r.method} ${r.path.split("?")[0]}` === key);
  return { seen, of };
}

export interface FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  secure: Map<string, string>;
}

/** Installs window.__VORN_HOST__ with a hardware id (or a refusal) and a protected store. */
export function installHost(opts: { hardwareId?: string | Error; hostname?: string | Error } = {}): FakeHost {
  const host: FakeHost = { calls: [], secure: new Map() };
  window.__VORN_HOST__ = {
    label: "main",
    onEvent: () => undefined,
    invoke: async (cmd: string, args: object = {}) => {
      const a = args as Record<string, unknown>;
      host.calls.push({ cmd, args: a });
      const give = (v: unknown) => {
        if (v instanceof Error) throw v.message;
        return v;
      };
      switch (cmd) {
        case "get_hardware_id":
          return give(opts.hardwareId ?? new Error("Failed to get hardware identifiers"));
        case "plugin:os|hostname":
          return give(opts.hostname ?? "");
        case "plugin:secure-store|get":
          return host.secure.get(a.key as string) ?? null;
        case "plugin:secure-store|set":
          host.secure.set(a.key as string, a.value as string);
          return null;
        case "plugin:secure-store|delete":
          host.secure.delete(a.key as string);
          return null;
        default:
          throw `Command ${cmd} not allowed by ACL`;
      }
    },
  };
  return host;
}

export function removeHost() {
  delete window.__VORN_HOST__;
}

/** Lets pending promises, dynamic imports and state updates run (real macrotasks, fake timers untouched). */
export async function settle(rounds = 15) {
  await act(async () => {
    for (let i = 0; i < rounds; i++) await new Promise<void>((r) => setImmediate(r));
  });
}

/** Advances fake time inside act, settling promises on the way. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

export const FAKE_TIMERS = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] as const };
