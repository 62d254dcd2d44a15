import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { cleanCode, JoinByCodeModal } from "./JoinByCodeModal";
import { RoomContextMenu } from "./RoomContextMenu";
import { RoomPanel, type RoomPanelProps } from "./RoomPanel";
import { Sidebar } from "./Sidebar";
import { fakeDeps, FakeRemoteTrack, participant } from "../voice/fakeMedia";
import { remoteAudioElements, remoteGainNodes } from "../voice/playback";
import { room, sidebarProps } from "./testkit";
import { encodeChat } from "../voice/chatPacket";

describe("join-by-code dialog", () => {
  it.each([
    ["AbC123", "abc123"],
    ["ab-c 1_2", "abc12"],
    ["abcdefgh", "abcdef"],
    ["ЖЖab", "ab"],
  ])("%j is stored as %j", (raw, want) => expect(cleanCode(raw)).toBe(want));

  it("shows capitals, enables Войти at six characters and closes as soon as the join starts", () => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    function Harness() {
      const [code, setCode] = useState("");
      return <JoinByCodeModal code={code} setCode={setCode} onClose={onClose} onSubmit={onSubmit} />;
    }
    render(<Harness />);
    const input = screen.getByPlaceholderText("wep417") as HTMLInputElement;
    const submit = screen.getByText("Войти") as HTMLButtonElement;
    fireEvent.change(input, { target: { value: "ab1" } });
    expect(input.value).toBe("AB1");
    expect(submit.disabled).toBe(true);
    fireEvent.change(input, { target: { value: "AB1cd-9" } });
    expect(submit.disabled).toBe(false);
    fireEvent.click(submit);
    expect(onSubmit).toHaveBeenCalledWith("ab1cd9");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(input.value).toBe("");
  });
});

describe("sidebar", () => {
  it("the own-room row shows the live count until joined, then the list length", () => {
    const p = sidebarProps();
    const { container, rerender } = render(<Sidebar {...p} />);
    const row = () => container.querySelector(".room-item.my-room")!;
    expect(row().className).toContain("not-connected");
    expect(row().textContent).toContain("3 участников");
    fireEvent.click(row());
    expect(p.joinMyRoom).toHaveBeenCalled();
    const own = room("own", { roomName: "vorn-room-7", isOwner: true, participants: [{}] });
    rerender(<Sidebar {...p} rooms={[own]} activeRoomId="own" />);
    expect(row().className).toBe("room-item my-room active");
    expect(row().textContent).toContain("1 участников");
    expect(container.textContent).toContain("Комнаты (1/5)");
    fireEvent.click(row());
    expect(p.openRoom).toHaveBeenCalledWith("own");
  });

  it("a private room row shows its code and copies it upper-case", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const p = sidebarProps({ rooms: [room("p", { roomCode: "abc123", isPrivateRoom: true, isOwner: true, displayName: "Комната ABC123" })] });
    const { container } = render(<Sidebar {...p} />);
    expect(container.querySelector(".room-code-hint")!.textContent).toBe(" • Код: ABC123");
    await act(async () => fireEvent.click(container.querySelector(".room-copy-code")!));
    expect(writeText).toHaveBeenCalledWith("ABC123");
    expect(p.showToast).toHaveBeenCalledWith("Код скопирован: ABC123", "success");
    expect(p.openRoom).not.toHaveBeenCalled();
    fireEvent.contextMenu(container.querySelector('[data-room-name="name-p"]')!, { clientX: 5, clientY: 6 });
    expect(p.setContextMenu).toHaveBeenCalledWith({ x: 5, y: 6, room: p.rooms[0] });
  });

  it("a click on a row opens that room; its buttons do not", () => {
    const p = sidebarProps({ rooms: [room("g", { token: null, isGameRoom: true, gameName: "CS2", isOwner: true })] });
    const { container } = render(<Sidebar {...p} />);
    expect(container.textContent).toContain("CS2 • LFG");
    fireEvent.click(container.querySelector('[data-room-name="name-g"] .room-leave')!);
    expect(p.openRoom).not.toHaveBeenCalled();
    expect(p.leaveVoiceRoom).toHaveBeenCalledWith("g");
    fireEvent.click(container.querySelector('[data-room-name="name-g"]')!);
    expect(p.openRoom).toHaveBeenCalledWith("g");
  });

  it("each row's name and second line sit in the info column, so long names are cut and the buttons stay at the right", () => {
    const p = sidebarProps({
      rooms: [room("own", { roomName: "vorn-room-7", isOwner: true }), room("p", { roomCode: "abc123", isPrivateRoom: true })],
      vornMembers: [{ id: 9, username: "bob", pcNumber: "PC-3" }],
    });
    const { container } = render(<Sidebar {...p} />);
    const rows = [...container.querySelectorAll(".room-item, .friend-item")];
    expect(rows).toHaveLength(3);
    for (const row of rows) {
      const [info, name, line] = row.classList.contains("friend-item")
        ? ["friend-info", "friend-name", "friend-game"]
        : ["room-info", "room-name", "room-participants"];
      const col = row.querySelector(`:scope > .${info}`);
      expect(col?.querySelector(`:scope > .${name}`)).toBeTruthy();
      expect(col?.querySelector(`:scope > .${line}`)).toBeTruthy();
      // The row buttons come after the column, not inside it.
      expect(col?.querySelector("button")).toBeNull();
    }
  });

  it("members: empty line, and the join button", () => {
    const p = sidebarProps();
    const { container, rerender } = render(<Sidebar {...p} />);
    expect(container.querySelector(".members-empty")!.textContent).toBe("Нет других участников онлайн");
    rerender(<Sidebar {...p} vornMembers={[{ id: 9, username: "bob", status: "idle", pcNumber: "PC-3" }]} />);
    expect(container.querySelector(".friend-avatar")!.textContent).toBe("B");
    expect(container.querySelector(".members-empty")).toBeNull();
    rerender(<Sidebar {...p} vornMembers={[{ id: 9, username: "🎮gamer" }]} />);
    expect(container.querySelector(".friend-avatar")!.textContent).toBe("🎮");
    rerender(<Sidebar {...p} vornMembers={[{ id: 9, username: "bob", status: "idle", pcNumber: "PC-3" }]} />);
    expect(container.querySelector(".friend-status")!.className).toBe("friend-status idle");
    fireEvent.click(container.querySelector(".friend-actions button")!);
    expect(p.joinVornMemberRoom).toHaveBeenCalledWith(9, "bob");
  });
});

describe("room context menu", () => {
  it.each([
    ["member", { vornMember: { id: 3, username: "c" } }, "Присоединиться", "join"],
    ["own game room", { room: room("g", { isGameRoom: true, isOwner: true }) }, "Закрыть комнату", "game"],
    ["own private room", { room: room("p", { isPrivateRoom: true, isOwner: true }) }, "Закрыть комнату", "private"],
  ])("%s", (_n, what, label, called) => {
    const fns = { join: vi.fn(), game: vi.fn(), private: vi.fn(), close: vi.fn() };
    render(
      <RoomContextMenu
        contextMenu={{ x: 10, y: 20, ...what } as never}
        onClose={fns.close}
        onCloseGameRoom={fns.game}
        onClosePrivateRoom={fns.private}
        onJoinVornMemberRoom={fns.join}
      />,
    );
    fireEvent.click(screen.getByText(label));
    expect(fns[called as "join"]).toHaveBeenCalledTimes(1);
    expect(fns.close).toHaveBeenCalledTimes(1);
  });
});

describe("room panel with the engine on a fake media room", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    remoteAudioElements.clear();
    remoteGainNodes.clear();
    document.body.innerHTML = "";
  });

  function panelProps(over: Partial<RoomPanelProps>): RoomPanelProps {
    return {
      activeRoom: undefined,
      activeRoomId: null,
      voiceRoom: null,
      voiceToken: null,
      voiceRoomRef: { current: null },
      gameRoomTimer: null,
      user: { username: "Ann" },
      leaveVoiceRoom: vi.fn(),
      updateRoomParticipants: vi.fn(),
      onParticipantCountChange: vi.fn(),
      onDisconnecting: vi.fn(),
      joinMyRoom: vi.fn(),
      kickUser: vi.fn(),
      muteParticipant: vi.fn(),
      handleKicked: vi.fn(),
      handleChatMessage: vi.fn(),
      sendChatMessage: vi.fn(),
      toggleChatSoundMuted: vi.fn(),
      chatMessages: [],
      chatInput: "",
      setChatInput: vi.fn(),
      chatContainerRef: { current: null },
      chatSoundMuted: false,
      playJoinSound: vi.fn(),
      playLeaveSound: vi.fn(),
      setGlobalMicMuted: vi.fn(),
      ...over,
    };
  }

  it("without a connection shows the empty state and the join button", () => {
    const p = panelProps({});
    render(<RoomPanel {...p} />);
    expect(screen.getByText("Твоя голосовая комната")).toBeTruthy();
    fireEvent.click(screen.getByText(/Подключиться/));
    expect(p.joinMyRoom).toHaveBeenCalled();
    expect(screen.getByText("Не подключено")).toBeTruthy();
  });

  it("a private room's countdown reads Закрытие через 4:05 in the warning style", () => {
    const r = room("p", { isPrivateRoom: true, isOwner: true });
    const { container } = render(<RoomPanel {...panelProps({ activeRoom: r, activeRoomId: "p", gameRoomTimer: 245_000 })} />);
    const t = container.querySelector(".game-room-timer")!;
    expect(t.className).toBe("game-room-timer warning");
    expect(t.textContent).toBe("Закрытие через 4:05");
  });

  it("connected: cards with the owner's buttons, deafen silences the participant's element, kick and leave", async () => {
    const deps = fakeDeps();
    const r = room("own", { roomName: "vorn-room-7", isOwner: true, displayName: "Моя комната" });
    const p = panelProps({ activeRoom: r, activeRoomId: "own", voiceRoom: r.roomName, voiceToken: "tok", engineDeps: deps, outputVolume: 70 });
    const { container } = render(<RoomPanel {...p} />);
    // The voice engine is a chunk of its own: it shows once loaded.
    expect(await screen.findByText("Подключение...", {}, { timeout: 10_000 })).toBeTruthy();
    await act(async () => deps.room.connects[0].resolve());
    await act(async () => deps.room.join(participant("bob", "Bob [PC-2]")));
    const cards = container.querySelectorAll(".participant");
    expect([...cards].map((c) => c.querySelector(".participant-name")!.textContent)).toEqual(["Я (ты)", "Bob [PC-2]"]);
    expect(cards[1].querySelector(".participant-avatar")!.textContent).toBe("B");
    expect(cards[0].querySelector(".participant-kick")).toBeNull();
    expect(p.playJoinSound).toHaveBeenCalledTimes(1);

    const track = new FakeRemoteTrack();
    act(() => deps.room.emit("trackSubscribed", track, {}, participant("bob")));
    const el = document.getElementById("audio-bob") as HTMLAudioElement;
    expect(el.volume).toBeCloseTo(0.7);
    fireEvent.click(screen.getByText(/Звук вкл\./));
    expect(el.volume).toBe(0);
    expect(p.voiceRoomRef.current?.isDeafened).toBe(true);
    fireEvent.click(screen.getByText(/Звук выкл\./));
    expect(el.volume).toBeCloseTo(0.7);

    fireEvent.click(cards[1].querySelector(".participant-kick")!);
    expect(p.kickUser).toHaveBeenCalledWith("bob");
    fireEvent.click(cards[1].querySelector(".participant-mute")!);
    expect(p.muteParticipant).toHaveBeenCalledWith("bob");

    await act(async () => fireEvent.click(screen.getByText(/Выйти из комнаты/)));
    expect(deps.room.disconnects).toBeGreaterThan(0);
    expect(p.leaveVoiceRoom).toHaveBeenCalledWith("own");
  });

  it("a chat packet reaches the chat with the room of the engine that received it", async () => {
    const deps = fakeDeps();
    const r = room("own", { roomName: "vorn-room-7", isOwner: true });
    const p = panelProps({ activeRoom: r, activeRoomId: "own", voiceRoom: r.roomName, voiceToken: "tok", engineDeps: deps });
    render(<RoomPanel {...p} />);
    expect(await screen.findByText("Подключение...", {}, { timeout: 10_000 })).toBeTruthy();
    await act(async () => deps.room.connects[0].resolve());
    act(() => deps.room.emit("dataReceived", encodeChat("gg", 5), participant("bob", "Bob")));
    expect(p.handleChatMessage).toHaveBeenCalledWith(expect.objectContaining({ text: "gg" }), "own");
  }, 20_000); // the engine's chunk loads first
});
