import { act, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { VERSION_CHECK_URL } from "../updates/versionCheck";

beforeAll(async () => {
  await Promise.all([import("../shell/app"), import("../shell/updater"), import("../shell/fs")]);
});

describe("App start", () => {
  let fetchSpy: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    fetchSpy = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    vi.stubGlobal("fetch", fetchSpy);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("shows only the splash first, sends the version check at once, and leaves the splash when it is done", async () => {
    const { container } = render(<App />);
    expect(container.children).toHaveLength(1);
    expect(container.firstElementChild?.className).toBe("splash-screen");
    expect(fetchSpy.mock.calls.map((c) => c[0])).toContain(VERSION_CHECK_URL);

    await act(() => vi.advanceTimersByTimeAsync(800 + 399));
    expect(container.querySelector(".splash-screen")).not.toBeNull();
    expect(container.querySelector(".splash-status")?.textContent).toBe("Готово");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(container.querySelector(".splash-screen")).toBeNull();
    // Signed out in a plain browser: the loading card or the setup screen, never the main layout.
    expect(container.querySelector(".auth-container")).not.toBeNull();
    expect(container.querySelector(".app")).toBeNull();
    // The version check is sent once per start.
    expect(fetchSpy.mock.calls.filter((c) => c[0] === VERSION_CHECK_URL)).toHaveLength(1);
  });
});
