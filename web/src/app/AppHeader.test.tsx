import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { AppHeader, STATUS_OPTIONS } from "./AppHeader";
import { useStatusMenuCloser } from "./documentHandlers";
import type { PresenceStatus, User } from "../types";

const ann: User = { id: 7, username: "ann", isVornGuest: true, vornName: "Арена" };

function Header(props: { user?: User | null; voiceRoom?: string | null; globalMicMuted?: boolean; changeStatus?: (s: PresenceStatus) => void }) {
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<PresenceStatus>("idle");
  useStatusMenuCloser(open, setOpen);
  return (
    <div>
      <p data-testid="outside">elsewhere</p>
      <AppHeader
        user={props.user === undefined ? ann : props.user}
        voiceRoom={props.voiceRoom ?? null}
        globalMicMuted={props.globalMicMuted ?? false}
        userStatus={status}
        statusDropdownOpen={open}
        setStatusDropdownOpen={setOpen}
        changeStatus={(s) => {
          setStatus(s);
          props.changeStatus?.(s);
        }}
        setShowSettings={() => undefined}
        logout={() => undefined}
        onlineCount={0}
        vornOnlineCount={0}
      />
    </div>
  );
}

const trigger = () => document.querySelector(".status-dropdown-trigger") as HTMLElement;
const menu = () => document.querySelector(".status-dropdown-menu");

describe("AppHeader", () => {
  it("offers the four statuses in order", () => {
    expect(STATUS_OPTIONS).toEqual([
      { value: "online", label: "В сети" },
      { value: "idle", label: "Отошел" },
      { value: "dnd", label: "Не беспокоить" },
      { value: "invisible", label: "Невидимка" },
    ]);
  });

  it("shows both counters as 0 before any count event, and the vorn name", () => {
    render(<Header />);
    expect(document.querySelector(".online-count")?.textContent).toBe("0 онлайн | 0 в ворне");
    expect(document.querySelector(".logo")?.textContent).toBe("Quillmora | Арена");
    expect(document.querySelector(".header-avatar")?.textContent).toBe("A");
  });

  it.each([
    [null, false, null],
    [null, true, null],
    ["vorn-room-1", false, "mic-indicator active"],
    ["vorn-room-1", true, "mic-indicator muted"],
  ])("room %s, muted %s: indicator %s", (voiceRoom, muted, classes) => {
    render(<Header voiceRoom={voiceRoom} globalMicMuted={muted} />);
    const el = document.querySelector(".mic-indicator");
    expect(el?.className ?? null).toBe(classes);
    if (el) expect(el.getAttribute("data-tooltip-bottom")).toBe(muted ? "Микрофон выключен" : "Микрофон включен");
  });

  it("has no right part without a user", () => {
    render(<Header user={null} />);
    expect(document.querySelector(".header-right")).toBeNull();
  });
});

describe("status menu and its closer", () => {
  it("an item click changes the status, also to the current one, and closes the menu", () => {
    const changeStatus = vi.fn();
    render(<Header changeStatus={changeStatus} />);
    fireEvent.click(trigger());
    const items = [...document.querySelectorAll(".status-dropdown-item")];
    expect(items.map((i) => i.textContent)).toEqual(["В сети", "Отошел", "Не беспокоить", "Невидимка"]);
    expect(items.map((i) => i.className)).toEqual([
      "status-dropdown-item",
      "status-dropdown-item active",
      "status-dropdown-item",
      "status-dropdown-item",
    ]);
    fireEvent.click(screen.getByText("Не беспокоить"));
    expect(changeStatus).toHaveBeenLastCalledWith("dnd");
    expect(menu()).toBeNull();
    expect(trigger().querySelector(".status-dot")?.className).toBe("status-dot dnd");

    fireEvent.click(trigger());
    fireEvent.click(screen.getByText("Не беспокоить"));
    expect(changeStatus).toHaveBeenCalledTimes(2);
    expect(menu()).toBeNull();
  });

  it("a click elsewhere closes it without a change; a click on the trigger closes it", () => {
    const changeStatus = vi.fn();
    render(<Header changeStatus={changeStatus} />);
    fireEvent.click(trigger());
    expect(menu()).not.toBeNull();
    fireEvent.click(screen.getByTestId("outside"));
    expect(menu()).toBeNull();
    expect(changeStatus).not.toHaveBeenCalled();

    fireEvent.click(trigger());
    expect(menu()).not.toBeNull();
    // A click inside the menu frame but not on an item keeps it open.
    fireEvent.click(menu()!);
    expect(menu()).not.toBeNull();
    fireEvent.click(trigger());
    expect(menu()).toBeNull();
  });

  it("the closer is installed only while the menu is open", () => {
    const setOpen = vi.fn();
    function Probe({ open }: { open: boolean }) {
      useStatusMenuCloser(open, setOpen);
      return null;
    }
    const { rerender } = render(<Probe open={true} />);
    fireEvent.click(document.body);
    expect(setOpen).toHaveBeenCalledWith(false);
    rerender(<Probe open={false} />);
    setOpen.mockClear();
    fireEvent.click(document.body);
    expect(setOpen).not.toHaveBeenCalled();
  });

  it.each([
    ["ann", "A"],
    ["😀 Смайл", "😀"],
    ["", "?"],
  ])("the avatar of %j shows %j", (username, letter) => {
    render(<Header user={{ ...ann, username }} />);
    expect(document.querySelector(".header-avatar")!.textContent).toBe(letter);
  });

  it("the trigger's tip is off while the menu is open, so it does not cover the first item", () => {
    render(<Header />);
    expect(trigger().getAttribute("data-tooltip-bottom")).toBe("Изменить статус");
    fireEvent.click(trigger());
    expect(menu()).not.toBeNull();
    expect(trigger().hasAttribute("data-tooltip-bottom")).toBe(false);
  });
});
