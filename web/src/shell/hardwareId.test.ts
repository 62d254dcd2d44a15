import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getHardwareId } from "./hardwareId";

let logs: unknown[][];
beforeEach(() => {
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void logs.push(a));
});
afterEach(() => {
  delete window.__VORN_HOST__;
  vi.restoreAllMocks();
});

function host(answer: () => Promise<unknown>) {
  const calls: [string, unknown][] = [];
  window.__VORN_HOST__ = {
    label: "main",
    onEvent: () => undefined,
    invoke: (cmd: string, args?: object) => (calls.push([cmd, args]), answer()),
  };
  return calls;
}

describe("getHardwareId", () => {
  it("outside the host gives null without calling anything or logging", async () => {
    expect(await getHardwareId()).toBeNull();
    expect(logs).toEqual([]);
  });

  it("inside the host gives the command's text, asked once per call", async () => {
    const calls = host(async () => "0123456789abcdef");
    expect(await getHardwareId()).toBe("0123456789abcdef");
    expect(await getHardwareId()).toBe("0123456789abcdef");
    expect(calls).toEqual([
      ["get_hardware_id", {}],
      ["get_hardware_id", {}],
    ]);
    expect(logs).toEqual([]);
  });

  it.each<[string, unknown]>([
    ["the command's error text", "Failed to get hardware identifiers"],
    ["a bridge failure", new Error("channel closed")],
  ])("a rejection with %s gives null and is logged with the error", async (_n, err) => {
    host(() => Promise.reject(err));
    expect(await getHardwareId()).toBeNull();
    expect(logs).toEqual([["[VornAuth] Hardware ID not available:", err]]);
  });
});
