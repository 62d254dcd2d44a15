import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startConsoleClearing } from "./consoleClear";

describe("console clearing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("clears the console every 30 minutes", () => {
    const target = { clear: vi.fn() };
    const id = startConsoleClearing(target);
    vi.advanceTimersByTime(1_799_999);
    expect(target.clear).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(target.clear).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3_600_000);
    expect(target.clear).toHaveBeenCalledTimes(3);
    clearInterval(id);
  });

  it("does nothing when the console cannot be cleared", () => {
    const id = startConsoleClearing({} as Pick<Console, "clear">);
    expect(() => vi.advanceTimersByTime(1_800_000)).not.toThrow();
    clearInterval(id);
  });
});
