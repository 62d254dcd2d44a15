// The post list under the room panel: scope menu, game search with suggestions, the list and its
// one button per post. Apart from the scope menu's open flag, all state is the root's.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties, MouseEvent as ReactMouseEvent } from "react";
import { Check, ChevronDown, Gamepad2, Plus, X } from "lucide-react";
import { Tooltip } from "../ui/Tooltip";
import type { JoinedRoom, ServiceId } from "../rooms/types";
import { filterPosts, suggestions } from "./postRules";
import { LFG_SCOPE_OPTIONS } from "./tables";
import type { LfgPost } from "./types";

/** A blur closes its box this much later, so a click on an entry lands first. */
export const BLUR_CLOSE_MS = 200;

export interface LfgPanelProps {
  user: { id: ServiceId } | null | undefined;
  setView: (view: "login" | "main") => void;
  lfgPosts: LfgPost[];
  lfgFilter: string;
  setLfgFilter: (v: string) => void;
  lfgFilterSearch: string;
  setLfgFilterSearch: (v: string) => void;
  showLfgFilterDropdown: boolean;
  setShowLfgFilterDropdown: (v: boolean) => void;
  setShowCreateLFG: (v: boolean) => void;
  cancelLFG: (postId: ServiceId) => void;
  joinLFG: (postId: ServiceId, authorId: ServiceId, nickname: string, game: string, roomName?: string) => void;
  rooms: JoinedRoom[];
  joiningLfgRooms: ReadonlySet<string>;
  lfgScope: string;
  setLfgScope: (v: string) => void;
}

const BORDER = "1px solid rgba(255,255,255,0.1)";
const control: CSSProperties = { border: BORDER, borderRadius: 6, background: "rgba(0,0,0,0.3)", color: "white", fontSize: 13 };
const scopeButton: CSSProperties = {
  ...control,
  padding: "6px 10px",
  minWidth: 100,
  display: "flex",
  alignItems: "center",
  justifyContent: "space-between",
  gap: 4,
  whiteSpace: "nowrap",
};
const searchField: CSSProperties = { ...control, width: 140, padding: "6px 8px" };
const dropBox: CSSProperties = {
  position: "absolute",
  top: "calc(100% + 4px)",
  left: 0,
  right: 0,
  background: "#1a1a2e",
  border: BORDER,
  borderRadius: 6,
  zIndex: 100,
};
const entry: CSSProperties = { padding: "8px 12px", fontSize: 13, cursor: "pointer" };
const resetButton: CSSProperties = { padding: "6px 8px", background: "none", border: "none", color: "#9ca3af" };
const vornTag: CSSProperties = {
  fontSize: 11,
  color: "#9ca3af",
  background: "rgba(99, 102, 241, 0.15)",
  padding: "2px 6px",
  borderRadius: 4,
  marginLeft: 4,
};
const badge = (color: string, background: string): CSSProperties => ({
  fontSize: 10,
  padding: "2px 6px",
  borderRadius: 4,
  marginRight: 6,
  color,
  background,
});
const BADGES: Record<string, { text: string; style: CSSProperties }> = {
  everyone: { text: "Все", style: badge("#10b981", "rgba(16, 185, 129, 0.15)") },
  all_vorns: { text: "Ворны", style: badge("#6366f1", "rgba(99, 102, 241, 0.15)") },
};

/** Hover look set on the element itself; the entry's own background comes back on leave. */
const hover = (base: string) => ({
  onMouseEnter: (e: ReactMouseEvent<HTMLElement>) => (e.currentTarget.style.background = "rgba(255,255,255,0.1)"),
  onMouseLeave: (e: ReactMouseEvent<HTMLElement>) => (e.currentTarget.style.background = base),
});

/** A timer that a newer start or the unmount cancels. */
function useLater() {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  return (fn: () => void, ms: number) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      fn();
    }, ms);
  };
}

export function LfgPanel(p: LfgPanelProps) {
  const [scopeOpen, setScopeOpen] = useState(false);
  const closeScopeLater = useLater();
  const closeSuggestionsLater = useLater();
  const scopeLabel = LFG_SCOPE_OPTIONS.find((o) => o.value === p.lfgScope)?.label ?? "Мой ворн";
  const shown = filterPosts(p.lfgPosts, p.lfgFilter);
  const suggested = p.showLfgFilterDropdown ? suggestions(p.lfgFilterSearch, p.lfgPosts) : [];

  const search = (text: string) => {
    p.setLfgFilterSearch(text);
    p.setLfgFilter(text);
    p.setShowLfgFilterDropdown(text !== "");
  };
  const pick = (value: string, label: string) => {
    p.setLfgFilter(value);
    p.setLfgFilterSearch(label);
    p.setShowLfgFilterDropdown(false);
  };
  const inRoom = (name: string | undefined) =>
    !!name && (p.rooms.some((r) => r.roomName === name) || p.joiningLfgRooms.has(name));

  return (
    <div className="lfg-section">
      <div className="lfg-header">
        {/* At the default window width a long scope label with the reset shown leaves the title
            a little short; it gives way, the controls do not. */}
        <h3 style={{ display: "flex", alignItems: "center", minWidth: 0, whiteSpace: "nowrap" }}>
          <Gamepad2 size={18} style={{ marginRight: 8, flexShrink: 0 }} />
          <span style={{ overflow: "hidden", textOverflow: "ellipsis" }}>Ищут команду</span>
        </h3>
        <div style={{ display: "flex", alignItems: "center", gap: 8, flexShrink: 0 }}>
          <div style={{ position: "relative" }}>
            <button
              type="button"
              style={scopeButton}
              onClick={() => setScopeOpen((o) => !o)}
              onBlur={() => closeScopeLater(() => setScopeOpen(false), BLUR_CLOSE_MS)}
            >
              <span>{scopeLabel}</span>
              <ChevronDown size={14} style={{ opacity: 0.7 }} />
            </button>
            {scopeOpen ? (
              <div role="listbox" style={{ ...dropBox, minWidth: 100 }}>
                {LFG_SCOPE_OPTIONS.map((o) => {
                  const current = o.value === p.lfgScope;
                  const base = current ? "rgba(99, 102, 241, 0.1)" : "transparent";
                  return (
                    <div
                      key={o.value}
                      role="option"
                      aria-selected={current}
                      style={{ ...entry, background: base, color: current ? "var(--primary)" : "white" }}
                      {...hover(base)}
                      onClick={() => {
                        p.setLfgScope(o.value);
                        setScopeOpen(false);
                      }}
                    >
                      {o.label}
                    </div>
                  );
                })}
              </div>
            ) : null}
          </div>
          <div style={{ position: "relative" }}>
            <input
              type="text"
              className="lfg-filter-input"
              placeholder="Поиск игры..."
              style={searchField}
              value={p.lfgFilterSearch}
              onChange={(e) => search(e.target.value)}
              onFocus={() => {
                if (p.lfgFilterSearch) p.setShowLfgFilterDropdown(true);
              }}
              onBlur={() => closeSuggestionsLater(() => p.setShowLfgFilterDropdown(false), BLUR_CLOSE_MS)}
            />
            {p.showLfgFilterDropdown ? (
              <div role="listbox" style={{ ...dropBox, maxHeight: 200, overflowY: "auto" }}>
                {suggested.map((s) => (
                  <div
                    key={`${s.kind}:${s.value}`}
                    role="option"
                    aria-selected={false}
                    style={{ ...entry, color: s.kind === "listed" ? "white" : "#9ca3af" }}
                    {...hover("transparent")}
                    onClick={() => pick(s.value, s.label)}
                  >
                    {s.label}
                  </div>
                ))}
              </div>
            ) : null}
          </div>
          {p.lfgFilter ? (
            <Tooltip text="Сбросить фильтр">
              <button
                type="button"
                aria-label="Сбросить фильтр"
                style={resetButton}
                onClick={() => {
                  p.setLfgFilter("");
                  p.setLfgFilterSearch("");
                }}
              >
                <X size={14} />
              </button>
            </Tooltip>
          ) : null}
          <button
            type="button"
            style={{ display: "flex", alignItems: "center", gap: 6, whiteSpace: "nowrap" }}
            onClick={() => (p.user ? p.setShowCreateLFG(true) : p.setView("login"))}
          >
            <Plus size={14} />
            Создать пост
          </button>
        </div>
      </div>
      <div className="lfg-list">
        {shown.length === 0 ? (
          <div className="lfg-empty">
            <p style={{ fontWeight: "bold" }}>Здесь появляются игроки в поиске команды</p>
            <p className="lfg-empty-hint">Нажми на пост чтобы присоединиться к голосовой комнате игрока.</p>
            <p className="lfg-empty-hint">Или создай свой пост — тебя найдут!</p>
          </div>
        ) : (
          shown.map((post) => {
            const own = !!p.user && post.guest_id === p.user.id;
            const tag = own && post.visibility && post.visibility !== "my_vorn" ? BADGES[post.visibility] : undefined;
            return (
              <div key={String(post.id)} className="lfg-item">
                {/* A long game, map and name wrap on the left; the count and the button keep their line. */}
                <div className="lfg-info" style={{ minWidth: 0 }}>
                  <Tooltip text="Фильтр по игре">
                    <span className="lfg-game clickable" onClick={() => p.setLfgFilter(post.game)}>
                      {post.game}
                    </span>
                  </Tooltip>
                  {post.map ? <span className="lfg-map">{post.map}</span> : null}
                  <span className="lfg-user">{post.nickname}</span>
                  {post.vorn_name && p.lfgScope !== "my_vorn" ? (
                    <span className="lfg-vorn" style={vornTag}>
                      {post.vorn_name}
                    </span>
                  ) : null}
                </div>
                <div className="lfg-actions" style={{ flexShrink: 0, whiteSpace: "nowrap" }}>
                  {tag ? <span style={tag.style}>{tag.text}</span> : null}
                  <span className="lfg-players">
                    {post.current_players ?? 1}/{post.team_size}
                  </span>
                  {own ? (
                    <button type="button" className="lfg-cancel" onClick={() => p.cancelLFG(post.id)}>
                      Закрыть поиск
                    </button>
                  ) : inRoom(post.room_name) ? (
                    <button type="button" className="lfg-in-room" disabled style={{ display: "flex", alignItems: "center", gap: 4 }}>
                      <Check size={14} />
                      В комнате
                    </button>
                  ) : (
                    <button
                      type="button"
                      className="lfg-join"
                      onClick={() => p.joinLFG(post.id, post.guest_id, post.nickname, post.game, post.room_name)}
                    >
                      Присоединиться
                    </button>
                  )}
                </div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
