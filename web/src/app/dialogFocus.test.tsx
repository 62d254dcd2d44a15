import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { AppHeader } from "./AppHeader";
import { ConfirmDialog } from "./ConfirmDialog";
import { UpdateModal } from "../updates/UpdateModal";

// jsdom moves no focus on Tab by itself: a Tab the dialog leaves alone stays where it was, so each
// step below shows where the dialog put it.
const tab = (shift = false) => {
  const target = document.activeElement ?? document.body;
  const passed = fireEvent.keyDown(target, { key: "Tab", shiftKey: shift });
  return { passed, at: document.activeElement };
};
const button = (name: string) => screen.getByRole("button", { name });

/** The signed-in layout's header with the update dialog, and a confirmation beneath it, on demand. */
function Layout({ logout }: { logout: () => void }) {
  const [update, setUpdate] = useState(false);
  const [confirm, setConfirm] = useState(false);
  return (
    <>
      <AppHeader
        user={{ id: 1, username: "Newcomer", isVornGuest: true, vornName: "Demo Vorn" }}
        voiceRoom={null}
        globalMicMuted={false}
        userStatus="online"
        statusDropdownOpen={false}
        setStatusDropdownOpen={() => undefined}
        changeStatus={() => undefined}
        setShowSettings={() => undefined}
        logout={logout}
        onlineCount={1}
        vornOnlineCount={1}
      />
      <button onClick={() => setUpdate(true)}>open update</button>
      <button onClick={() => setConfirm(true)}>open confirm</button>
      {confirm ? <ConfirmDialog title="Удалить?" message="Точно?" onConfirm={() => setConfirm(false)} onCancel={() => setConfirm(false)} /> : null}
      {update ? (
        <UpdateModal
          updateInfo={{ forceUpdate: false, needsUpdate: true, currentVersion: "0.4.0", changelog: "Новый звук", downloadUrl: "https://downloads.example/qv.exe" }}
          appVersion="0.3.20-vorn"
          onClose={() => setUpdate(false)}
        />
      ) : null}
    </>
  );
}

// The update dialog loads its updater on demand; loaded once here, the first test waits for no build.
beforeAll(async () => {
  await Promise.all([import("../shell/updater"), import("../shell/opener")]);
});

describe("an open dialog holds the keyboard", () => {
  it("the update dialog takes the focus from the header's Выйти, Tab goes round its buttons, and closing gives it back", async () => {
    const logout = vi.fn();
    render(<Layout logout={logout} />);
    const signOut = document.querySelector<HTMLButtonElement>(".header-btn.logout")!;
    signOut.focus();
    // The dialog comes up on its own (the version check) while the player's focus is on Выйти, and
    // opens downloading, with no button at all.
    act(() => fireEvent.click(button("open update")));
    const box = document.querySelector(".update-modal")!;
    expect(document.activeElement).toBe(box);
    expect(tab()).toEqual({ passed: false, at: box });
    expect(tab(true)).toEqual({ passed: false, at: box });

    // Outside the host the download fails: the error view's three buttons.
    const retry = await screen.findByRole("button", { name: "Попробовать снова" });
    const manual = button("Скачать вручную");
    const close = button("Закрыть");
    const steps = [tab(), tab(), tab(), tab(), tab(true), tab(true)];
    expect(steps).toEqual([
      { passed: false, at: retry },
      { passed: false, at: manual },
      { passed: false, at: close },
      { passed: false, at: retry },
      { passed: false, at: close },
      { passed: false, at: manual },
    ]);
    // Focus that strayed behind the dialog (a script, a click) comes back in with the next Tab.
    signOut.focus();
    expect(tab(true).at).toBe(close);

    act(() => fireEvent.click(close));
    expect(document.querySelector(".update-modal")).toBeNull();
    expect(document.activeElement).toBe(signOut);
    expect(logout).not.toHaveBeenCalled();
  });

  it("with one dialog over another the upper one holds the keys; closing it gives the focus back to the lower one", async () => {
    render(<Layout logout={() => undefined} />);
    const opener = button("open confirm");
    opener.focus();
    act(() => fireEvent.click(opener));
    const cancel = button("Отмена");
    const confirm = button("Подтвердить");
    expect(tab().at).toBe(cancel);
    act(() => fireEvent.click(button("open update")));
    const close = await screen.findByRole("button", { name: "Закрыть" });
    expect([tab().at, tab(true).at]).toEqual([button("Попробовать снова"), close]);

    act(() => fireEvent.click(close));
    expect(document.activeElement).toBe(cancel);
    expect([tab().at, tab().at]).toEqual([confirm, cancel]);
    act(() => fireEvent.click(cancel));
    expect(document.activeElement).toBe(opener);
  });
});
