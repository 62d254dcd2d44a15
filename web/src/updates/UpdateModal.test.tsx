import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShellForTests } from "../shell/index";
import { UpdateModal } from "./UpdateModal";
import { deferred, installFakeHost, type FakeHost } from "./fakeHost";
import type { UpdateInfo } from "./versionCheck";

const RAW = { rid: 9, version: "0.4.0", currentVersion: "0.3.20-vorn", body: null, date: null };
const info = (forceUpdate: boolean): UpdateInfo => ({
  forceUpdate,
  needsUpdate: true,
  currentVersion: "0.4.0",
  changelog: "Новый звук",
  downloadUrl: "https://downloads.example/qv.exe",
});

let host: FakeHost | null = null;
let logs: unknown[][];

beforeAll(async () => {
  await Promise.all([import("../shell/updater"), import("../shell/opener")]);
});
beforeEach(() => {
  resetShellForTests();
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void logs.push(a));
});
afterEach(() => {
  host?.remove();
  host = null;
});

const flush = () => act(async () => new Promise<void>((r) => setTimeout(r, 0)));
const title = () => document.querySelector(".update-modal h2")?.textContent;
const buttons = () => [...document.querySelectorAll(".update-modal button")].map((b) => [b.className, b.textContent]);
const overlay = () => document.querySelector(".modal-overlay") as HTMLElement;

function controllableHost(check: () => unknown = () => RAW) {
  // Each download call gets its own pending answer; `download` settles the latest one.
  let pending = deferred<null>();
  const download = {
    resolve: (v: null) => pending.resolve(v),
    reject: (e: unknown) => pending.reject(e),
  };
  const install = deferred<null>();
  host = installFakeHost({
    "plugin:updater|check": check,
    "plugin:updater|download": () => (pending = deferred<null>()).promise,
    "plugin:updater|install": () => install.promise,
    open_url: () => null,
  });
  const h = host;
  const progress = (p: Record<string, unknown>) => act(async () => h.emit("updater-progress", { rid: RAW.rid, ...p }));
  return { download, install, progress };
}

describe("forced update", () => {
  it("waits for the player in its idle view, and no backdrop click closes it", async () => {
    controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(true)} appVersion="0.3.20-vorn" onClose={onClose} />);
    await flush();
    expect(title()).toBe("Требуется обновление");
    expect(overlay().style.zIndex).toBe("9999");
    expect(document.querySelector(".update-icon")?.className).toBe("update-icon critical");
    expect(document.querySelector(".update-version")?.textContent).toBe("Версия 0.4.0");
    expect(document.querySelector(".update-changelog")?.textContent).toBe("Новый звук");
    expect(document.querySelector(".update-current")?.textContent).toBe("Ваша версия: 0.3.20-vorn");
    expect(document.querySelector(".update-warning")?.textContent).toBe("Приложение заблокировано до обновления");
    expect(document.querySelector(".modal-actions")?.className).toBe("modal-actions column");
    expect(buttons()).toEqual([["submit full", " Скачать и установить"]]);
    expect(host!.calls.some((c) => c.cmd === "plugin:updater|check")).toBe(false);
    fireEvent.click(overlay());
    expect(onClose).not.toHaveBeenCalled();
  });

  it("goes downloading → ready → installing with no way to close, and shows 33/67/100 %", async () => {
    const { download, progress } = controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(true)} appVersion="0.3.20-vorn" onClose={onClose} />);
    fireEvent.click(screen.getByText("Скачать и установить"));
    await flush();
    expect(title()).toBe("Скачивание обновления");
    expect(buttons()).toEqual([]);
    await progress({ event: "Started", contentLength: 1000 });
    const seen: Array<[string | undefined, string]> = [];
    for (const chunk of [333, 333, 334]) {
      await progress({ event: "Progress", chunkLength: chunk });
      seen.push([
        document.querySelector(".update-percent")?.textContent,
        (document.querySelector(".update-progress-bar") as HTMLElement).style.width,
      ]);
    }
    expect(seen).toEqual([
      ["33%", "33%"],
      ["67%", "67%"],
      ["100%", "100%"],
    ]);
    expect(document.querySelector(".update-hint")?.textContent).toBe("Пожалуйста, подождите...");
    await progress({ event: "Finished" });
    await act(async () => download.resolve(null));
    expect(title()).toBe("Обновление готово");
    expect(document.querySelector(".update-icon")?.className).toBe("update-icon success");
    expect(document.querySelector(".update-hint")?.textContent).toBe("Приложение перезапустится автоматически");
    expect(buttons()).toEqual([["submit full", " Установить и перезапустить"]]);
    fireEvent.click(screen.getByText("Установить и перезапустить"));
    await flush();
    expect(title()).toBe("Установка обновления");
    expect(buttons()).toEqual([]);
    expect(host!.calls.find((c) => c.cmd === "plugin:updater|install")?.args).toEqual({ rid: RAW.rid });
    expect(onClose).not.toHaveBeenCalled();
  });

  it("closes itself when the endpoint offers no package", async () => {
    controllableHost(() => null);
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(true)} appVersion="0.3.20-vorn" onClose={onClose} />);
    fireEvent.click(screen.getByText("Скачать и установить"));
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a bad signature shows ready briefly, then the error view without Закрыть", async () => {
    const { download, progress } = controllableHost();
    render(<UpdateModal updateInfo={info(true)} appVersion="0.3.20-vorn" onClose={() => undefined} />);
    fireEvent.click(screen.getByText("Скачать и установить"));
    await flush();
    await progress({ event: "Finished" });
    expect(title()).toBe("Обновление готово");
    await act(async () => download.reject("signature verification failed"));
    expect(title()).toBe("Ошибка обновления");
    expect(document.querySelector(".update-error")?.textContent).toBe("Ошибка скачивания");
    expect(buttons()).toEqual([
      ["submit full", " Попробовать снова"],
      ["cancel full", "Скачать вручную"],
    ]);
  });

  it("an install failure shows Ошибка установки; manual download opens the address and stays", async () => {
    const { download, install } = controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(true)} appVersion="0.3.20-vorn" onClose={onClose} />);
    fireEvent.click(screen.getByText("Скачать и установить"));
    await flush();
    await act(async () => download.resolve(null));
    fireEvent.click(screen.getByText("Установить и перезапустить"));
    await act(async () => install.reject("installer could not start"));
    expect(document.querySelector(".update-error")?.textContent).toBe("Ошибка установки");
    fireEvent.click(screen.getByText("Скачать вручную"));
    await flush();
    expect(host!.calls.find((c) => c.cmd === "open_url")?.args).toEqual({ url: "https://downloads.example/qv.exe" });
    expect(onClose).not.toHaveBeenCalled();
    expect(title()).toBe("Ошибка обновления");
  });
});

describe("optional update", () => {
  it("opens directly downloading, on level 1000, and offers Позже when ready", async () => {
    const { download } = controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(false)} appVersion="0.3.20-vorn" onClose={onClose} />);
    expect(title()).toBe("Скачивание обновления");
    expect(overlay().style.zIndex).toBe("1000");
    expect(document.querySelector(".update-icon svg")?.getAttribute("class")).toContain("spin");
    await flush();
    expect(host!.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1);
    await act(async () => download.resolve(null));
    expect(buttons()).toEqual([
      ["submit full", " Установить и перезапустить"],
      ["cancel full", "Позже"],
    ]);
    fireEvent.click(screen.getByText("Позже"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Позже in the ready view", (d: ReturnType<typeof controllableHost>["download"]) => d.resolve(null), "Позже"],
    ["Закрыть in the error view", (d: ReturnType<typeof controllableHost>["download"]) => d.reject("x"), "Закрыть"],
  ])("%s lets the host drop the handle and its package", async (_name, settle, label) => {
    const { download } = controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(false)} appVersion="0.3.20-vorn" onClose={onClose} />);
    await flush();
    await act(async () => settle(download));
    expect(host!.calls.some((c) => c.cmd === "plugin:resources|close")).toBe(false);
    fireEvent.click(screen.getByText(label));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(host!.calls.filter((c) => c.cmd === "plugin:resources|close")).toEqual([
      { cmd: "plugin:resources|close", args: { rid: RAW.rid } },
    ]);
  });

  it("its error view offers Закрыть, retry runs a fresh check, and manual download closes it", async () => {
    const { download } = controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(false)} appVersion="0.3.20-vorn" onClose={onClose} />);
    await flush();
    await act(async () => download.reject(new Error("network down")));
    expect(buttons()).toEqual([
      ["submit full", " Попробовать снова"],
      ["cancel full", "Скачать вручную"],
      ["cancel full", "Закрыть"],
    ]);
    expect(logs.some((l) => l[0] === "Download error:")).toBe(true);
    fireEvent.click(screen.getByText("Попробовать снова"));
    await flush();
    expect(title()).toBe("Скачивание обновления");
    expect(host!.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(2);
  });

  it("manual download closes the optional dialog after open_url succeeds", async () => {
    const { download } = controllableHost();
    const onClose = vi.fn();
    render(<UpdateModal updateInfo={info(false)} appVersion="0.3.20-vorn" onClose={onClose} />);
    await flush();
    await act(async () => download.reject("x"));
    fireEvent.click(screen.getByText("Скачать вручную"));
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("a dialog that goes while its check is on the way", () => {
  type Late = ReturnType<typeof deferred<unknown>>;
  it.each([
    ["optional, the host's answer already on its way", false, (late: Late) => late.resolve(RAW), true],
    ["forced, the host's answer already on its way", true, (late: Late) => late.resolve(RAW), true],
    ["optional, the host stops the check", false, (late: Late) => late.reject("the update check was stopped"), false],
  ])("%s: the host is told, nothing is downloaded and a late handle is closed", async (_name, forced, answer, closed) => {
    const late = deferred<unknown>();
    host = installFakeHost({
      "plugin:updater|check": () => late.promise,
      "plugin:updater|stop_check": () => null,
      "plugin:updater|download": () => new Promise(() => undefined),
      "plugin:resources|close": () => null,
    });
    const view = render(<UpdateModal updateInfo={info(forced)} appVersion="0.3.20-vorn" onClose={() => undefined} />);
    if (forced) fireEvent.click(screen.getByText("Скачать и установить"));
    await flush();
    const checks = host.calls.filter((c) => c.cmd === "plugin:updater|check");
    expect(checks).toHaveLength(1);
    view.unmount();
    expect(host.calls.filter((c) => c.cmd === "plugin:updater|stop_check")).toEqual([
      { cmd: "plugin:updater|stop_check", args: { checkId: checks[0].args.checkId } },
    ]);
    await act(async () => answer(late));
    await flush();
    expect(host.calls.some((c) => c.cmd === "plugin:updater|download")).toBe(false);
    const closes = host.calls.filter((c) => c.cmd === "plugin:resources|close");
    expect(closes).toEqual(closed ? [{ cmd: "plugin:resources|close", args: { rid: RAW.rid } }] : []);
  });
});

describe("manual download inside the host", () => {
  it.each([true, false])("stays on the page and on its error when opening fails (forced %s)", async (forced) => {
    host = installFakeHost({
      "plugin:updater|check": () => RAW,
      "plugin:updater|download": () => Promise.reject("offline"),
      open_url: () => Promise.reject("no handler for the address"),
    });
    const original = window.location;
    const loc = { href: "app://localhost/index.html" };
    Object.defineProperty(window, "location", { value: loc, configurable: true });
    try {
      const onClose = vi.fn();
      render(<UpdateModal updateInfo={info(forced)} appVersion="0.3.20-vorn" onClose={onClose} />);
      if (forced) fireEvent.click(screen.getByText("Скачать и установить"));
      await flush();
      expect(title()).toBe("Ошибка обновления");
      fireEvent.click(screen.getByText("Скачать вручную"));
      await flush();
      expect(host!.calls.filter((c) => c.cmd === "open_url")).toHaveLength(1);
      expect(loc.href).toBe("app://localhost/index.html");
      expect(title()).toBe("Ошибка обновления");
      expect(document.querySelector(".update-error")?.textContent).toBe("Ошибка скачивания");
      expect(onClose).not.toHaveBeenCalled();
    } finally {
      Object.defineProperty(window, "location", { value: original, configurable: true });
    }
  });
});

describe("manual download outside the host", () => {
  it.each([
    ["https://downloads.example/qv.exe", true],
    ["javascript:alert(1)", false],
    ["", false],
    ["/download/qv.exe", false],
    ["downloads.example/qv.exe", false],
  ])("navigates the page to %j: %s", async (downloadUrl, navigates) => {
    const original = window.location;
    const loc = { href: "http://127.0.0.1/index.html" };
    Object.defineProperty(window, "location", { value: loc, configurable: true });
    try {
      const onClose = vi.fn();
      render(<UpdateModal updateInfo={{ ...info(false), downloadUrl }} appVersion="0.3.20-vorn" onClose={onClose} />);
      await flush();
      expect(title()).toBe("Ошибка обновления");
      fireEvent.click(screen.getByText("Скачать вручную"));
      await flush();
      expect(loc.href).toBe(navigates ? downloadUrl : "http://127.0.0.1/index.html");
      expect(onClose).not.toHaveBeenCalled();
    } finally {
      Object.defineProperty(window, "location", { value: original, configurable: true });
    }
  });
});
