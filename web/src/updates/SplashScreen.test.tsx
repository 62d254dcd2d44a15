import { act, render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShellForTests } from "../shell/index";
import { SplashScreen } from "./SplashScreen";
import { deferred, installFakeHost, type FakeHost } from "./fakeHost";
import { STARTUP_CHECK_LIMIT_MS, STARTUP_DOWNLOAD_STALL_LIMIT_MS, STARTUP_UPDATE_LIMIT_MS } from "./timeLimit";

const status = () => document.querySelector(".splash-status")?.textContent;
const fill = () => document.querySelector(".splash-progress-fill") as HTMLElement;
const bar = () => document.querySelector(".splash-progress-bar") as HTMLElement;
const version = () => document.querySelector(".splash-version")?.textContent;
const spinner = () => document.querySelector(".splash-spinner");
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

const UPDATE = { rid: 4, version: "0.3.21-vorn", currentVersion: "0.3.20-vorn", body: "", date: null };

let host: FakeHost | null = null;
let logs: unknown[][];

beforeAll(async () => {
  // Load the on-demand wrappers once so the flow's imports resolve from the cache under fake timers.
  await Promise.all([import("../shell/app"), import("../shell/updater"), import("../shell/fs")]);
});

beforeEach(() => {
  vi.useFakeTimers();
  resetShellForTests();
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void logs.push(a));
});

afterEach(() => {
  host?.remove();
  host = null;
  vi.useRealTimers();
});

function hostWith(extra: Record<string, (args: Record<string, unknown>) => unknown>) {
  host = installFakeHost({
    "plugin:app|version": () => "0.3.20-vorn",
    "plugin:fs|read_dir": () => [],
    ...extra,
  });
  return host;
}

describe("splash without an update", () => {
  it("runs Запуск... → Проверка обновлений... (800 ms) → Готово, then completes 400 ms after the clean-up", async () => {
    const cleanupDone = deferred<unknown>();
    hostWith({ "plugin:updater|check": () => null, "plugin:fs|read_dir": () => cleanupDone.promise });
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    expect(status()).toBe("Запуск...");
    expect(version()).toBe("v (20260212-01)");
    expect(bar().className).toBe("splash-progress-bar indeterminate");
    expect(fill().style.width).toBe("30%");
    expect(spinner()).not.toBeNull();
    await advance(0);
    expect(version()).toBe("v0.3.20-vorn (20260212-01)");

    await advance(799);
    expect(status()).toBe("Запуск...");
    await advance(1);
    expect(status()).toBe("Готово");
    expect(fill().className).toBe("splash-progress-fill complete");
    expect(fill().style.width).toBe("100%");
    expect(bar().className).toBe("splash-progress-bar");
    expect(spinner()).toBeNull();

    // The 400 ms wait starts only when the clean-up has finished.
    await advance(5000);
    expect(onComplete).not.toHaveBeenCalled();
    await act(async () => cleanupDone.resolve([]));
    await advance(399);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onComplete).toHaveBeenCalledWith();
  });

  it("outside the host shows the built-in version, completes, and logs the skipped clean-up", async () => {
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    await advance(800);
    expect(status()).toBe("Готово");
    expect(version()).toBe("v0.3.20-vorn (20260212-01)");
    await advance(400);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(logs.some((l) => l[0] === "[Updater] Check failed:")).toBe(true);
    expect(logs.some((l) => l[0] === "[Cleanup] Temp cleanup skipped:")).toBe(true);
  });
});

describe("splash with an update", () => {
  function startDownload() {
    const download = deferred<null>();
    const install = vi.fn(() => new Promise(() => undefined));
    const h = hostWith({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => download.promise,
      "plugin:updater|install": install,
    });
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    const progress = (p: Record<string, unknown>) => act(async () => h.emit("updater-progress", { rid: UPDATE.rid, ...p }));
    return { h, download, install, onComplete, progress };
  }

  it("shows 33 %, 67 % and 100 % for 333 + 333 + 334 of 1,000 bytes, then installs after 500 ms", async () => {
    const { h, download, install, onComplete, progress } = startDownload();
    await advance(800);
    expect(bar().className).toBe("splash-progress-bar");
    expect(fill().style.width).toBe("0%");
    await progress({ event: "Started", contentLength: 1000 });
    const seen: Array<[string | undefined, string]> = [];
    for (const chunk of [333, 333, 334]) {
      await progress({ event: "Progress", chunkLength: chunk });
      seen.push([status(), fill().style.width]);
    }
    expect(seen).toEqual([
      ["Загрузка обновления... 33%", "33%"],
      ["Загрузка обновления... 67%", "67%"],
      ["Загрузка обновления... 100%", "100%"],
    ]);
    // Events for another handle are not ours.
    await progress({ rid: 99, event: "Progress", chunkLength: 500 });
    expect(status()).toBe("Загрузка обновления... 100%");
    await progress({ event: "Finished" });
    await act(async () => download.resolve(null));
    expect(status()).toBe("Установка обновления...");
    expect(bar().className).toBe("splash-progress-bar indeterminate");
    expect(spinner()).not.toBeNull();
    await advance(499);
    expect(install).not.toHaveBeenCalled();
    await advance(1);
    expect(install).toHaveBeenCalledWith({ rid: UPDATE.rid });
    expect(h.calls.find((c) => c.cmd === "plugin:updater|download")?.args).toEqual({ rid: UPDATE.rid });
    await advance(60_000);
    expect(onComplete).not.toHaveBeenCalled();
    expect(logs.some((l) => l[0] === "[Updater] Update available:" && l[1] === "0.3.21-vorn")).toBe(true);
  });

  it("without a reported length keeps the checking text and an empty bar until the download finishes", async () => {
    const { download, progress } = startDownload();
    await advance(800);
    await progress({ event: "Started" });
    await progress({ event: "Progress", chunkLength: 400 });
    expect(status()).toBe("Проверка обновлений...");
    expect(fill().style.width).toBe("0%");
    await progress({ event: "Finished" });
    expect(fill().style.width).toBe("100%");
    await act(async () => download.resolve(null));
    expect(status()).toBe("Установка обновления...");
  });

  it("a signature that does not verify reaches 100 % and then completes without installing", async () => {
    const { download, install, onComplete, progress } = startDownload();
    await advance(800);
    await progress({ event: "Started", contentLength: 10 });
    await progress({ event: "Progress", chunkLength: 10 });
    await progress({ event: "Finished" });
    expect(fill().style.width).toBe("100%");
    await act(async () => download.reject("signature verification failed"));
    expect(status()).toBe("Готово");
    await advance(400);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(install).not.toHaveBeenCalled();
    expect(logs.find((l) => l[0] === "[Updater] Check failed:")?.[1]).toBe("signature verification failed");
  });

  it("an install failure completes the splash", async () => {
    hostWith({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => null,
      "plugin:updater|install": () => {
        throw "installer could not start";
      },
    });
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    await advance(800 + 500 + 400);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });
});

describe("splash time limits", () => {
  it.each([
    ["a check that never answers", { "plugin:updater|check": () => new Promise(() => undefined) }, STARTUP_CHECK_LIMIT_MS],
    [
      "a download that stalls",
      { "plugin:updater|check": () => UPDATE, "plugin:updater|download": () => new Promise(() => undefined) },
      STARTUP_DOWNLOAD_STALL_LIMIT_MS,
    ],
  ])("%s fails after its limit and the splash completes", async (_name, handlers, limit) => {
    hostWith(handlers);
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    await advance(800);
    await advance(limit - 1);
    expect(status()).not.toBe("Готово");
    await advance(1);
    expect(status()).toBe("Готово");
    await advance(400);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("events of a download given up at its limit no longer change the splash", async () => {
    const h = hostWith({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => new Promise(() => undefined),
    });
    render(<SplashScreen onComplete={() => undefined} />);
    await advance(800);
    await act(async () => h.emit("updater-progress", { rid: UPDATE.rid, event: "Started", contentLength: 100 }));
    await advance(STARTUP_DOWNLOAD_STALL_LIMIT_MS);
    expect(status()).toBe("Готово");
    await act(async () => h.emit("updater-progress", { rid: UPDATE.rid, event: "Progress", chunkLength: 50 }));
    expect(status()).toBe("Готово");
    expect(fill().className).toBe("splash-progress-fill complete");
  });

  it("a package that drips keeps the stall limit at bay but not the overall limit; the host drops it", async () => {
    const h = hostWith({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => new Promise(() => undefined),
    });
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    await advance(800);
    await act(async () => h.emit("updater-progress", { rid: UPDATE.rid, event: "Started", contentLength: 1_000_000 }));
    // Two bytes a second, from the check's start to one second before the limit.
    for (let s = 1; s < STARTUP_UPDATE_LIMIT_MS / 1000; s++) {
      await advance(1000);
      await act(async () => h.emit("updater-progress", { rid: UPDATE.rid, event: "Progress", chunkLength: 2 }));
    }
    expect(status()).toBe("Загрузка обновления... 0%");
    expect(h.calls.some((c) => c.cmd === "plugin:resources|close")).toBe(false);
    await advance(1000);
    expect(status()).toBe("Готово");
    expect(h.calls.filter((c) => c.cmd === "plugin:resources|close")).toEqual([
      { cmd: "plugin:resources|close", args: { rid: UPDATE.rid } },
    ]);
    await advance(400);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("a check answered after its limit is let go as well", async () => {
    const late = deferred<unknown>();
    const h = hostWith({ "plugin:updater|check": () => late.promise });
    render(<SplashScreen onComplete={() => undefined} />);
    await advance(800 + STARTUP_CHECK_LIMIT_MS);
    expect(status()).toBe("Готово");
    await act(async () => late.resolve(UPDATE));
    expect(h.calls.filter((c) => c.cmd === "plugin:resources|close")).toEqual([
      { cmd: "plugin:resources|close", args: { rid: UPDATE.rid } },
    ]);
    expect(h.calls.some((c) => c.cmd === "plugin:updater|download")).toBe(false);
  });

  it("a check given up at its limit is stopped in the host, so nothing it finds is kept there", async () => {
    // As the host does: a stopped check answers with the stop.
    const late = deferred<unknown>();
    const h = hostWith({
      "plugin:updater|check": () => late.promise,
      "plugin:updater|stop_check": () => {
        late.reject("the update check was stopped");
        return null;
      },
    });
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    await advance(800 + STARTUP_CHECK_LIMIT_MS - 1);
    expect(h.calls.some((c) => c.cmd === "plugin:updater|stop_check")).toBe(false);
    await advance(1);
    const checks = h.calls.filter((c) => c.cmd === "plugin:updater|check");
    expect(checks).toHaveLength(1);
    expect(h.calls.filter((c) => c.cmd === "plugin:updater|stop_check")).toEqual([
      { cmd: "plugin:updater|stop_check", args: { checkId: checks[0].args.checkId } },
    ]);
    expect(status()).toBe("Готово");
    await advance(400);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(h.calls.some((c) => c.cmd === "plugin:updater|download" || c.cmd === "plugin:resources|close")).toBe(false);
  });

  it("download events keep a slow download alive", async () => {
    const download = deferred<null>();
    const h = hostWith({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => download.promise,
      "plugin:updater|install": () => new Promise(() => undefined),
    });
    render(<SplashScreen onComplete={() => undefined} />);
    await advance(800);
    await act(async () => h.emit("updater-progress", { rid: UPDATE.rid, event: "Started", contentLength: 100 }));
    for (let i = 0; i < 4; i++) {
      await advance(STARTUP_DOWNLOAD_STALL_LIMIT_MS - 1000);
      await act(async () => h.emit("updater-progress", { rid: UPDATE.rid, event: "Progress", chunkLength: 10 }));
    }
    expect(status()).toBe("Загрузка обновления... 40%");
  });
});

describe("the page's own first frame", () => {
  it("is the splash's first render, marked to stand still until the root view replaces it", () => {
    const html = readFileSync(resolve(import.meta.dirname, "../../index.html"), "utf8");
    const root = new DOMParser().parseFromString(html, "text/html").getElementById("root")!;
    expect(root.children).toHaveLength(1);
    const frame = root.firstElementChild!;
    expect(frame.className).toBe("splash-screen splash-static");
    frame.classList.remove("splash-static");
    // Both through the same parser, so only the markup itself can differ.
    const first = document.createElement("div");
    first.innerHTML = renderToStaticMarkup(<SplashScreen onComplete={() => undefined} />);
    expect(root.innerHTML).toBe(first.innerHTML);
  });
});
