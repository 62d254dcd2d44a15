import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastView, useToast } from "./toast";
import type { ShowToast } from "../types";

let show: ShowToast;
function Host() {
  const { toast, showToast } = useToast();
  show = showToast;
  return toast ? <ToastView toast={toast} /> : null;
}

const shownText = () => document.querySelector(".toast")?.textContent ?? null;

describe("showToast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a second toast is cleared by the first one's timer", () => {
    render(<Host />);
    act(() => show("first", "success"));
    act(() => vi.advanceTimersByTime(2000));
    act(() => show("second", "error"));
    expect(shownText()).toBe("second");
    act(() => vi.advanceTimersByTime(999));
    expect(shownText()).toBe("second");
    act(() => vi.advanceTimersByTime(1));
    expect(shownText()).toBeNull();
    // The second timer firing later on an empty slot changes nothing.
    act(() => vi.advanceTimersByTime(2000));
    expect(shownText()).toBeNull();
  });

  it.each([
    [undefined, "toast toast-info"],
    ["success", "toast toast-success"],
    ["error", "toast toast-error"],
    ["info", "toast toast-info"],
  ] as const)("kind %s gives the classes %s", (type, classes) => {
    render(<Host />);
    act(() => (type ? show("Статус изменен", type) : show("Статус изменен")));
    expect(screen.getByText("Статус изменен").className).toBe(classes);
  });

  it("shows for 3,000 ms by default and the operation stays the same", () => {
    render(<Host />);
    const before = show;
    act(() => show("x"));
    expect(show).toBe(before);
    act(() => vi.advanceTimersByTime(2999));
    expect(shownText()).toBe("x");
    act(() => vi.advanceTimersByTime(1));
    expect(shownText()).toBeNull();
  });
});
