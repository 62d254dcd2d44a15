import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tooltip } from "./Tooltip";

const tip = () => document.body.querySelector('[role="tooltip"]') as HTMLElement | null;

describe("Tooltip", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows nothing when the mouse leaves before the delay", () => {
    const { getByText } = render(
      <Tooltip text="Скопировать код">
        <button>b</button>
      </Tooltip>,
    );
    fireEvent.mouseEnter(getByText("b"), { clientX: 10, clientY: 10 });
    act(() => vi.advanceTimersByTime(499));
    fireEvent.mouseLeave(getByText("b"));
    act(() => vi.advanceTimersByTime(1000));
    expect(tip()).toBeNull();
  });

  it("shows at the entry position plus 12 and 16 px, in the body, and runs the child's handlers after its own", () => {
    const order: string[] = [];
    const { getByText } = render(
      <div id="frame">
        <Tooltip text="Выйти" delay={300}>
          <button onMouseEnter={() => order.push("child-enter")} onMouseLeave={() => order.push("child-leave")}>
            b
          </button>
        </Tooltip>
      </div>,
    );
    fireEvent.mouseEnter(getByText("b"), { clientX: 100, clientY: 40 });
    expect(order).toEqual(["child-enter"]);
    act(() => vi.advanceTimersByTime(300));
    const el = tip();
    expect(el?.textContent).toBe("Выйти");
    expect(el?.style.left).toBe("112px");
    expect(el?.style.top).toBe("56px");
    expect(el?.style.position).toBe("fixed");
    expect(el?.parentElement).toBe(document.body);
    // It does not follow the mouse.
    fireEvent.mouseMove(getByText("b"), { clientX: 300, clientY: 300 });
    expect(tip()?.style.left).toBe("112px");
    fireEvent.mouseLeave(getByText("b"));
    expect(tip()).toBeNull();
    expect(order).toEqual(["child-enter", "child-leave"]);
  });

  it("draws no tip for an empty text", () => {
    const { getByText } = render(
      <Tooltip text="">
        <span>s</span>
      </Tooltip>,
    );
    fireEvent.mouseEnter(getByText("s"), { clientX: 1, clientY: 1 });
    act(() => vi.advanceTimersByTime(600));
    expect(tip()).toBeNull();
  });

  it("draws a child that is not a single element unchanged", () => {
    const { container } = render(<Tooltip text="x">plain text</Tooltip>);
    expect(container.textContent).toBe("plain text");
  });

  it("cancels a running timer when removed", () => {
    const { getByText, unmount } = render(
      <Tooltip text="x">
        <span>s</span>
      </Tooltip>,
    );
    fireEvent.mouseEnter(getByText("s"), { clientX: 1, clientY: 1 });
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["the right edge", 1000, 40, 1024 - 180 - 4, 56],
    ["the bottom edge", 100, 760, 112, 768 - 30 - 4],
  ])("a tip that would pass %s is moved back inside the window", (_n, x, y, left, top) => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 180, height: 30 } as DOMRect);
    const { getByText } = render(
      <Tooltip text="Выгнать из комнаты (участник не сможет вернуться до перезапуска комнаты)">
        <button>b</button>
      </Tooltip>,
    );
    fireEvent.mouseEnter(getByText("b"), { clientX: x, clientY: y });
    act(() => vi.advanceTimersByTime(500));
    expect([tip()?.style.left, tip()?.style.top]).toEqual([`${left}px`, `${top}px`]);
  });
});
