import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useContextMenuSuppression, useDocumentClickCloser } from "./documentHandlers";

function Page({ close }: { close: () => void }) {
  useContextMenuSuppression();
  useDocumentClickCloser(close);
  return (
    <div>
      <input data-testid="INPUT" />
      <textarea data-testid="TEXTAREA" />
      <div data-testid="DIV">text</div>
      <button data-testid="BUTTON">b</button>
      <span data-testid="OPENER" onClick={(e) => e.stopPropagation()}>
        opener
      </span>
    </div>
  );
}

describe("context-menu suppression", () => {
  it.each([
    ["INPUT", false],
    ["TEXTAREA", false],
    ["DIV", true],
    ["BUTTON", true],
  ])("right-click on %s: own menu prevented = %s", (id, prevented) => {
    const { getByTestId } = render(<Page close={() => undefined} />);
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    getByTestId(id).dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(prevented);
  });
});

describe("document click closer", () => {
  it("closes the menus on any click in the document", () => {
    const close = vi.fn();
    const { getByTestId } = render(<Page close={close} />);
    fireEvent.click(getByTestId("DIV"));
    fireEvent.click(document.body);
    expect(close).toHaveBeenCalledTimes(2);
  });

  it("a control that stops its own click does not close them", () => {
    const close = vi.fn();
    const { getByTestId } = render(<Page close={close} />);
    fireEvent.click(getByTestId("OPENER"));
    expect(close).not.toHaveBeenCalled();
  });
});
