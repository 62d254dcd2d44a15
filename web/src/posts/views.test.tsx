import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { JoinedRoom } from "../rooms/types";
import { CreateLfgModal } from "./CreateLfgModal";
import { LfgPanel, type LfgPanelProps } from "./LfgPanel";
import { GAMES_LIST } from "./tables";
import type { LfgPost } from "./types";

const post = (id: number, game: string, extra: Partial<LfgPost> = {}): LfgPost => ({
  id,
  game,
  map: "",
  team_size: 4,
  current_players: 2,
  nickname: `player${id}`,
  guest_id: 100 + id,
  vorn_id: 1,
  vorn_name: "Arena",
  room_name: `vorn-game-${id}`,
  ...extra,
});

const POSTS = [post(1, "Tarkov", { map: "Customs" }), post(2, "CS2"), post(3, "Deep Rock", { current_players: undefined })];

/** The panel with the root's post state held the way the root holds it. */
function Panel(over: Partial<LfgPanelProps> & { initialScope?: string }) {
  const [lfgFilter, setLfgFilter] = useState("");
  const [lfgFilterSearch, setLfgFilterSearch] = useState("");
  const [showLfgFilterDropdown, setShowLfgFilterDropdown] = useState(false);
  const [lfgScope, setLfgScope] = useState(over.initialScope ?? "my_vorn");
  return (
    <LfgPanel
      user={{ id: 7 }}
      setView={vi.fn()}
      lfgPosts={POSTS}
      lfgFilter={lfgFilter}
      setLfgFilter={setLfgFilter}
      lfgFilterSearch={lfgFilterSearch}
      setLfgFilterSearch={setLfgFilterSearch}
      showLfgFilterDropdown={showLfgFilterDropdown}
      setShowLfgFilterDropdown={setShowLfgFilterDropdown}
      setShowCreateLFG={vi.fn()}
      cancelLFG={vi.fn()}
      joinLFG={vi.fn()}
      rooms={[]}
      joiningLfgRooms={new Set()}
      lfgScope={lfgScope}
      setLfgScope={setLfgScope}
      {...over}
    />
  );
}

const search = () => screen.getByPlaceholderText("Поиск игры...") as HTMLInputElement;
const listed = () => [...document.querySelectorAll(".lfg-item .lfg-game")].map((e) => e.textContent);
const suggestionBox = () => search().parentElement!.querySelector('[role="listbox"]');
const suggested = () => [...(suggestionBox()?.querySelectorAll('[role="option"]') ?? [])].map((e) => e.textContent);

afterEach(() => vi.useRealTimers());

describe("post list panel", () => {
  it("typing Tark suggests Escape from Tarkov and already filters; picking it shows the label and filters by value", () => {
    render(<Panel />);
    fireEvent.change(search(), { target: { value: "Tark" } });
    expect(suggested()).toEqual(["Escape from Tarkov"]);
    expect(listed()).toEqual(["Tarkov"]);
    fireEvent.click(screen.getByText("Escape from Tarkov"));
    expect(search().value).toBe("Escape from Tarkov");
    expect(suggestionBox()).toBeNull();
    expect(listed()).toEqual(["Tarkov"]);
  });

  it("typing counter suggests Counter-Strike 2 but lists nothing until it is picked", () => {
    render(<Panel />);
    fireEvent.change(search(), { target: { value: "counter" } });
    expect(suggested()).toEqual(["Counter-Strike 2"]);
    expect(listed()).toEqual([]);
    expect(document.querySelector(".lfg-empty")).not.toBeNull();
    fireEvent.click(screen.getByText("Counter-Strike 2"));
    expect(listed()).toEqual(["CS2"]);
  });

  it("a text that matches nothing opens an empty box and the empty block; posted games come grey after listed ones", () => {
    render(<Panel />);
    fireEvent.change(search(), { target: { value: "zzz" } });
    expect(suggestionBox()).not.toBeNull();
    expect(suggested()).toEqual([]);
    const empty = document.querySelector(".lfg-empty")!;
    expect([...empty.querySelectorAll("p")].map((p) => [p.textContent, p.className])).toEqual([
      ["Здесь появляются игроки в поиске команды", ""],
      ["Нажми на пост чтобы присоединиться к голосовой комнате игрока.", "lfg-empty-hint"],
      ["Или создай свой пост — тебя найдут!", "lfg-empty-hint"],
    ]);
    fireEvent.change(search(), { target: { value: "r" } });
    const options = [...suggestionBox()!.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(options.at(-1)!.textContent).toBe("Deep Rock");
    expect(options.at(-1)!.style.color).toBe("rgb(156, 163, 175)");
    expect(options[0].style.color).toBe("white");
    fireEvent.change(search(), { target: { value: "" } });
    expect(suggestionBox()).toBeNull();
  });

  it("a click on a post's game filters by it and shows the reset, keeping the search text; the reset clears both", () => {
    render(<Panel />);
    fireEvent.change(search(), { target: { value: "e" } });
    expect(screen.queryByLabelText("Сбросить фильтр")).not.toBeNull();
    fireEvent.click(screen.getByText("Deep Rock", { selector: ".lfg-game" }));
    expect(listed()).toEqual(["Deep Rock"]);
    expect(search().value).toBe("e");
    fireEvent.click(screen.getByLabelText("Сбросить фильтр"));
    expect(search().value).toBe("");
    expect(listed()).toEqual(["Tarkov", "CS2", "Deep Rock"]);
    expect(screen.queryByLabelText("Сбросить фильтр")).toBeNull();
  });

  it("closes the suggestions 200 ms after the field loses focus and opens them again on focus", () => {
    vi.useFakeTimers();
    render(<Panel />);
    fireEvent.change(search(), { target: { value: "Rust" } });
    fireEvent.blur(search());
    act(() => vi.advanceTimersByTime(199));
    expect(suggestionBox()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(suggestionBox()).toBeNull();
    fireEvent.focus(search());
    expect(suggested()).toEqual(["Rust"]);
  });

  it("shows each row's count, map, vorn outside my_vorn, and the badge on own posts only", () => {
    const posts = [
      post(1, "Tarkov", { guest_id: 7, visibility: "everyone", map: "Customs" }),
      post(2, "Rust", { guest_id: 7, visibility: "all_vorns", current_players: undefined }),
      post(3, "DayZ", { guest_id: 7, visibility: "my_vorn" }),
      post(4, "PUBG", { visibility: "everyone", vorn_name: undefined }),
    ];
    const { rerender } = render(<Panel lfgPosts={posts} />);
    const rows = () => [...document.querySelectorAll<HTMLElement>(".lfg-item")];
    expect(rows().map((r) => r.querySelector(".lfg-players")!.textContent)).toEqual(["2/4", "1/4", "2/4", "2/4"]);
    expect(rows().map((r) => r.querySelector(".lfg-map")?.textContent ?? null)).toEqual(["Customs", null, null, null]);
    const badges = rows().map((r) => r.querySelector(".lfg-actions > span:not(.lfg-players)")?.textContent ?? null);
    expect(badges).toEqual(["Все", "Ворны", null, null]);
    expect(document.querySelectorAll(".lfg-vorn")).toHaveLength(0);
    rerender(<Panel lfgPosts={posts} initialScope="all" lfgScope="all" />);
    expect(rows().map((r) => r.querySelector(".lfg-vorn")?.textContent ?? null)).toEqual(["Arena", "Arena", "Arena", null]);
  });

  it("offers exactly one button per post: close own, in room when joined or joining, else join", () => {
    const cancelLFG = vi.fn();
    const joinLFG = vi.fn();
    const posts = [post(1, "Tarkov", { guest_id: 7 }), post(2, "Rust"), post(3, "DayZ"), post(4, "PUBG", { current_players: 4 })];
    const rooms = [{ roomName: "vorn-game-2" } as JoinedRoom];
    render(<Panel lfgPosts={posts} rooms={rooms} joiningLfgRooms={new Set(["vorn-game-3"])} cancelLFG={cancelLFG} joinLFG={joinLFG} />);
    const rows = [...document.querySelectorAll<HTMLElement>(".lfg-item")];
    expect(rows.map((r) => [...r.querySelectorAll("button")].map((b) => `${b.className}:${b.textContent}:${b.disabled}`))).toEqual([
      ["lfg-cancel:Закрыть поиск:false"],
      ["lfg-in-room:В комнате:true"],
      ["lfg-in-room:В комнате:true"],
      ["lfg-join:Присоединиться:false"], // a full post is offered like any other
    ]);
    fireEvent.click(within(rows[0]).getByText("Закрыть поиск"));
    expect(cancelLFG).toHaveBeenCalledWith(1);
    fireEvent.click(within(rows[3]).getByText("Присоединиться"));
    expect(joinLFG).toHaveBeenCalledWith(4, 104, "player4", "PUBG", "vorn-game-4");
  });

  it("the scope menu shows the current scope, picks another, and closes 200 ms after the button loses focus", () => {
    vi.useFakeTimers();
    render(<Panel />);
    const button = screen.getByText("Мой ворн").closest("button")!;
    const menu = () => button.parentElement!.querySelector('[role="listbox"]');
    fireEvent.click(button);
    const options = [...menu()!.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(options.map((o) => o.textContent)).toEqual(["Мой ворн", "Все ворны", "Все посты"]);
    expect(options[0].style.color).toBe("var(--primary)");
    expect(options[1].style.color).toBe("white");
    fireEvent.click(options[2]);
    expect(menu()).toBeNull();
    expect(button.textContent).toBe("Все посты");
    expect(screen.getAllByText("Arena")).toHaveLength(3); // vorn names outside my_vorn

    fireEvent.click(button);
    fireEvent.blur(button);
    act(() => vi.advanceTimersByTime(199));
    expect(menu()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(menu()).toBeNull();
  });

  it("Создать пост opens the dialog for a user and the sign-in view otherwise", () => {
    const setShowCreateLFG = vi.fn();
    const setView = vi.fn();
    const { rerender } = render(<Panel setShowCreateLFG={setShowCreateLFG} setView={setView} />);
    fireEvent.click(screen.getByText("Создать пост"));
    expect(setShowCreateLFG).toHaveBeenCalledWith(true);
    rerender(<Panel user={null} setShowCreateLFG={setShowCreateLFG} setView={setView} />);
    fireEvent.click(screen.getByText("Создать пост"));
    expect(setView).toHaveBeenCalledWith("login");
    expect(setShowCreateLFG).toHaveBeenCalledTimes(1);
  });
});

describe("create-post dialog", () => {
  function Dialog({ onClose, onSubmit }: { onClose: () => void; onSubmit: () => void }) {
    const [game, setGame] = useState("Tarkov");
    const [customGame, setCustomGame] = useState("");
    const [map, setMap] = useState("");
    const [teamSize, setTeamSize] = useState(2);
    const [visibility, setVisibility] = useState("my_vorn");
    return (
      <>
        <CreateLfgModal
          onClose={onClose}
          onSubmit={(e) => {
            e.preventDefault();
            onSubmit();
          }}
          gamesList={GAMES_LIST}
          game={game}
          setGame={setGame}
          customGame={customGame}
          setCustomGame={setCustomGame}
          map={map}
          setMap={setMap}
          playersNeeded={teamSize}
          setPlayersNeeded={setTeamSize}
          visibility={visibility}
          setVisibility={setVisibility}
        />
        <output data-testid="state">{JSON.stringify({ game, customGame, map, teamSize, visibility })}</output>
      </>
    );
  }

  it("holds its fields in the root state, shows the custom name only for Другое..., and submits with Enter", () => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    render(<Dialog onClose={onClose} onSubmit={onSubmit} />);
    const [gameSelect, sizeSelect, visSelect] = screen.getAllByRole("combobox") as HTMLSelectElement[];
    expect([...gameSelect.options].map((o) => o.textContent)).toEqual(GAMES_LIST.map((g) => g.label));
    expect([...sizeSelect.options].map((o) => o.textContent)).toEqual([
      "+1 игрока (всего 2)", "+2 игроков (всего 3)", "+3 игроков (всего 4)", "+4 игроков (всего 5)", "+5 игроков (всего 6)",
      "+6 игроков (всего 7)", "+7 игроков (всего 8)", "+8 игроков (всего 9)", "+9 игроков (всего 10)",
    ]);
    expect([...visSelect.options].map((o) => o.textContent)).toEqual(["Только мой ворн", "Все ворны", "Все пользователи"]);
    expect(screen.queryByPlaceholderText("Введите название игры")).toBeNull();
    fireEvent.change(gameSelect, { target: { value: "other" } });
    const custom = screen.getByPlaceholderText("Введите название игры") as HTMLInputElement;
    expect(custom.maxLength).toBe(50);
    fireEvent.change(custom, { target: { value: "Deep Rock" } });
    fireEvent.change(screen.getByPlaceholderText("Любая карта"), { target: { value: "Hoxxes" } });
    fireEvent.change(sizeSelect, { target: { value: "5" } });
    fireEvent.change(visSelect, { target: { value: "everyone" } });
    expect(JSON.parse(screen.getByTestId("state").textContent!)).toEqual({ game: "other", customGame: "Deep Rock", map: "Hoxxes", teamSize: 5, visibility: "everyone" });
    fireEvent.submit(custom.form!);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("closes on Отмена and on the dimmed layer, not on a click inside", () => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    render(<Dialog onClose={onClose} onSubmit={onSubmit} />);
    fireEvent.click(screen.getByText("Создать пост"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Отмена"));
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onSubmit).not.toHaveBeenCalled();
  });
});
