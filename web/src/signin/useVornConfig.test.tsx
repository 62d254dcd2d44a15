import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../shell/os";
import { fakeFetch, installHost, removeHost, type Route } from "./testkit";
import { getHostname, useVornConfig, validateVornCode, VORN_CONFIG_KEY } from "./useVornConfig";

let logs: string[];
beforeEach(() => {
  localStorage.clear();
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void logs.push(a.map(String).join(" ")));
});
afterEach(() => {
  removeHost();
  vi.unstubAllGlobals();
});

describe("loading", () => {
  it.each([
    ["absent", null, null, false],
    ["valid", '{"vornCode":"DEMO01","vornName":"Demo Vorn","vornId":1,"pcNumber":"PC-3"}', { vornCode: "DEMO01", vornName: "Demo Vorn", vornId: 1, pcNumber: "PC-3" }, false],
    ["not JSON", "{", null, true],
    ["JSON but not an object", '"DEMO01"', null, true],
  ])("%s", (_n, raw, want, logged) => {
    if (raw !== null) localStorage.setItem(VORN_CONFIG_KEY, raw);
    const { result } = renderHook(() => useVornConfig());
    expect(result.current.vornConfig).toEqual(want);
    expect(result.current.isVornPC).toBe(want !== null);
    expect(result.current.loading).toBe(false);
    expect(logs.some((l) => l.startsWith("[VornConfig] Error loading:"))).toBe(logged);
    // A bad value stays until it is overwritten or reset.
    expect(localStorage.getItem(VORN_CONFIG_KEY)).toBe(raw);
  });
});

describe("validation", () => {
  it.each<[string, Route, unknown]>([
    ["known code", () => ({ status: 200, body: { valid: true, vorn: { id: 1, name: "Demo Vorn" } } }), { valid: true, vornId: 1, vornName: "Demo Vorn" }],
    ["unknown with text", () => ({ status: 404, body: { valid: false, error: "Код не найден" } }), { valid: false, error: "Код не найден" }],
    ["unknown without text", () => ({ status: 200, body: { valid: false } }), { valid: false, error: "Ворн не найден" }],
    ["valid but non-2xx", () => ({ status: 500, body: { valid: true, vorn: { id: 1, name: "x" } } }), { valid: false, error: "Ворн не найден" }],
    ["valid without vorn", () => ({ status: 200, body: { valid: true } }), { valid: false, error: "Ошибка соединения с сервером" }],
    ["not JSON", () => ({ status: 200, raw: "<html>" }), { valid: false, error: "Ошибка соединения с сервером" }],
    ["no answer", () => new TypeError("down"), { valid: false, error: "Ошибка соединения с сервером" }],
  ])("%s", async (_n, route, want) => {
    const f = fakeFetch({ "GET /vorns/validate/de%20mo%2F1": route });
    expect(await validateVornCode("de mo/1")).toEqual(want);
    expect(f.seen[0].headers).toEqual({});
  });
});

describe("host name", () => {
  it.each<[string, (() => void) | null, string, boolean]>([
    ["outside the host", null, "PC-1", true],
    ["host name given", () => installHost({ hostname: "HALL-PC-12" }), "HALL-PC-12", false],
    ["empty name", () => installHost({ hostname: "" }), "PC-1", false],
    ["refused", () => installHost({ hostname: new Error("os down") }), "PC-1", true],
  ])("%s → %s", async (_n, setup, want, logged) => {
    setup?.();
    expect(await getHostname()).toBe(want);
    expect(logs.some((l) => l.startsWith("[VornConfig] Error getting hostname:"))).toBe(logged);
  });
});

describe("setting up", () => {
  it("saves the upper-cased code with the vorn from the answer as compact JSON; empty PC name is PC-1", async () => {
    const f = fakeFetch({ "GET /vorns/validate/demo01": () => ({ status: 200, body: { valid: true, vorn: { id: 5, name: "Demo Vorn" } } }) });
    const { result } = renderHook(() => useVornConfig());
    let r: unknown;
    await act(async () => {
      r = await result.current.setupVorn("demo01", "");
    });
    const config = { vornCode: "DEMO01", vornName: "Demo Vorn", vornId: 5, pcNumber: "PC-1" };
    expect(r).toEqual({ success: true, config });
    expect(f.seen).toHaveLength(1);
    expect(localStorage.getItem(VORN_CONFIG_KEY)).toBe('{"vornCode":"DEMO01","vornName":"Demo Vorn","vornId":5,"pcNumber":"PC-1"}');
    expect(result.current.vornConfig).toEqual(config);
  });

  it("saves nothing for an unknown code", async () => {
    fakeFetch({ "GET /vorns/validate/NOPE": () => ({ status: 404, body: { error: "Нет такого ворна" } }) });
    const { result } = renderHook(() => useVornConfig());
    let r: unknown;
    await act(async () => {
      r = await result.current.setupVorn("NOPE", "PC-2");
    });
    expect(r).toEqual({ success: false, error: "Нет такого ворна" });
    expect(localStorage.getItem(VORN_CONFIG_KEY)).toBeNull();
  });

  it("reports a refused write", async () => {
    fakeFetch({ "GET /vorns/validate/DEMO01": () => ({ status: 200, body: { valid: true, vorn: { id: 5, name: "D" } } }) });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("QuotaExceededError", "QuotaExceededError");
    });
    const { result } = renderHook(() => useVornConfig());
    let r: unknown;
    await act(async () => {
      r = await result.current.setupVorn("DEMO01", "PC-2");
    });
    expect(r).toEqual({ success: false, error: "Ошибка сохранения настроек" });
    expect(result.current.error).toBe("QuotaExceededError");
    expect(result.current.vornConfig).toBeNull();
  });

  it("removes the configuration", () => {
    localStorage.setItem(VORN_CONFIG_KEY, '{"vornCode":"A","vornName":"B","vornId":1,"pcNumber":"PC-1"}');
    const { result } = renderHook(() => useVornConfig());
    let ok = false;
    act(() => {
      ok = result.current.removeVornConfig();
    });
    expect(ok).toBe(true);
    expect(localStorage.getItem(VORN_CONFIG_KEY)).toBeNull();
    expect(result.current.vornConfig).toBeNull();
  });
});
