import { act, fireEvent, render } from "@testing-library/react";
import { useCallback, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Sidebar } from "../rooms/Sidebar";
import { room, sidebarProps } from "../rooms/testkit";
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

describe("document click closer over the sidebar", () => {
  it.each([
    ["leave", ".room-leave"],
    ["copy", ".room-copy-code"],
  ])("the %s button of a row closes the open menus as any other click does", async (_n, button) => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => undefined }, configurable: true });
    const r = room("p", { roomCode: "abc123", isPrivateRoom: true, isOwner: true });
    // The root's side: the menus' state and the document's closer.
    function Root() {
      const [showRoomMenu, setShowRoomMenu] = useState(true);
      const [menu, setMenu] = useState<unknown>({ x: 1, y: 1, room: r });
      const close = useCallback(() => {
        setMenu(null);
        setShowRoomMenu(false);
      }, []);
      useDocumentClickCloser(close);
      return (
        <>
          <Sidebar {...sidebarProps({ rooms: [r] })} showRoomMenu={showRoomMenu} setShowRoomMenu={setShowRoomMenu} setContextMenu={setMenu} />
          {menu ? <div className="context-menu-open" /> : null}
        </>
      );
    }
    const { container } = render(<Root />);
    expect(container.querySelector(".room-menu-dropdown")).not.toBeNull();
    expect(container.querySelector(".context-menu-open")).not.toBeNull();
    await act(async () => fireEvent.click(container.querySelector(`[data-room-name="name-p"] ${button}`)!));
    expect(container.querySelector(".room-menu-dropdown")).toBeNull();
    expect(container.querySelector(".context-menu-open")).toBeNull();
  });
});
