import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShellForTests } from "../shell/index";
import { cleanupUpdaterTemp } from "./cleanup";
import { installFakeHost, type FakeHost } from "./fakeHost";

const entry = (name: string, isDirectory = true) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false });

let host: FakeHost | null = null;
let logs: unknown[][];
beforeEach(() => {
  resetShellForTests();
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void logs.push(a));
});
afterEach(() => {
  host?.remove();
  host = null;
});

describe("cleanupUpdaterTemp", () => {
  it("removes exactly the entries whose name holds both words, in any case, recursively", async () => {
    host = installFakeHost({
      "plugin:fs|read_dir": () => [
        entry("Quillmora Vorn-0.3.21-vorn-updater-a8Zq1"),
        entry("QUILLMORA-UPDATER.tmp", false),
        entry("quillmora-cache"),
        entry("some-updater-folder"),
        entry("other"),
      ],
      "plugin:fs|remove": () => null,
    });
    await cleanupUpdaterTemp();
    expect(host.calls.find((c) => c.cmd === "plugin:fs|read_dir")?.args).toEqual({ path: "$TEMP" });
    expect(host.calls.filter((c) => c.cmd === "plugin:fs|remove").map((c) => c.args)).toEqual([
      { path: "$TEMP/Quillmora Vorn-0.3.21-vorn-updater-a8Zq1", options: { recursive: true } },
      { path: "$TEMP/QUILLMORA-UPDATER.tmp", options: { recursive: true } },
    ]);
    expect(logs).toEqual([
      ["[Cleanup] Removed old updater files:", "Quillmora Vorn-0.3.21-vorn-updater-a8Zq1"],
      ["[Cleanup] Removed old updater files:", "QUILLMORA-UPDATER.tmp"],
    ]);
  });

  it("logs a failed removal and goes on with the next entry", async () => {
    host = installFakeHost({
      "plugin:fs|read_dir": () => [entry("quillmora-updater-1"), entry("quillmora-updater-2")],
      "plugin:fs|remove": (a) => {
        if (String(a.path).endsWith("-1")) throw new Error("busy");
        return null;
      },
    });
    await cleanupUpdaterTemp();
    expect(logs).toEqual([
      ["[Cleanup] Could not remove:", "quillmora-updater-1", "busy"],
      ["[Cleanup] Removed old updater files:", "quillmora-updater-2"],
    ]);
  });

  it.each([
    ["the listing is refused", () => installFakeHost({ "plugin:fs|read_dir": () => Promise.reject(new Error("forbidden path: $TEMP")) }), "forbidden path: $TEMP"],
    ["there is no host", () => null, "Not running inside the Quillmora Vorn host"],
  ])("logs that it was skipped when %s, removing nothing", async (_name, setup, message) => {
    host = setup();
    await cleanupUpdaterTemp();
    expect(logs).toEqual([["[Cleanup] Temp cleanup skipped:", message]]);
    expect(host?.calls.some((c) => c.cmd === "plugin:fs|remove") ?? false).toBe(false);
  });
});
