import { afterEach, describe, expect, it, vi } from "vitest";
import { API_BASE } from "../config";
import { checkVersion, VERSION_CHECK_URL } from "./versionCheck";

function answer(status: number, body: string) {
  const fetchFn = vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status }));
  vi.stubGlobal("fetch", fetchFn);
  return fetchFn;
}

afterEach(() => vi.unstubAllGlobals());

describe("version check", () => {
  it("asks GET /version with the version and build, no token, no body, no headers", async () => {
    const fetchFn = answer(200, "{}");
    await checkVersion();
    expect(VERSION_CHECK_URL).toBe(`${API_BASE}/version?v=0.3.20-vorn&build=20260212-01`);
    expect(fetchFn).toHaveBeenCalledTimes(1);
    const [url, init] = fetchFn.mock.calls[0];
    expect(url).toBe(VERSION_CHECK_URL);
    expect(init?.method ?? "GET").toBe("GET");
    expect(init?.body).toBeUndefined();
    expect(init?.headers ?? {}).toEqual({});
  });

  const forced = { forceUpdate: true, needsUpdate: true, currentVersion: "0.4.0", changelog: "c", downloadUrl: "https://x" };
  it.each([
    ["a forced update", 200, JSON.stringify(forced), forced],
    ["an optional update", 200, JSON.stringify({ needsUpdate: true, forceUpdate: false }), { needsUpdate: true, forceUpdate: false }],
    ["a forced flag alone", 200, JSON.stringify({ forceUpdate: true }), { forceUpdate: true }],
    ["no update", 200, JSON.stringify({ needsUpdate: false, forceUpdate: false }), null],
    ["a truthy non-boolean", 200, JSON.stringify({ needsUpdate: "yes" }), null],
    ["a refusal", 500, JSON.stringify(forced), null],
    ["a body that is not JSON", 200, "<html>", null],
    ["a JSON null", 200, "null", null],
  ])("%s gives %#", async (_name, status, body, expected) => {
    answer(status, body);
    expect(await checkVersion()).toEqual(expected);
  });

  it("a network failure gives null and is not repeated", async () => {
    const fetchFn = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    vi.stubGlobal("fetch", fetchFn);
    expect(await checkVersion()).toBeNull();
    expect(fetchFn).toHaveBeenCalledTimes(1);
  });
});
