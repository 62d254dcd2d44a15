// The create-post dialog: every field is the root's post state; submitting runs the publish.
import type { FormEvent } from "react";
import { DialogBox } from "../ui/DialogBox";
import type { Choice } from "./tables";
import { LFG_VISIBILITY_OPTIONS, OTHER_GAME, TEAM_SIZES, teamSizeLabel } from "./tables";

export interface CreateLfgModalProps {
  onClose: () => void;
  onSubmit: (e: FormEvent) => void;
  gamesList: readonly Choice[];
  game: string;
  setGame: (v: string) => void;
  customGame: string;
  setCustomGame: (v: string) => void;
  map: string;
  setMap: (v: string) => void;
  playersNeeded: number;
  setPlayersNeeded: (v: number) => void;
  visibility: string;
  setVisibility: (v: string) => void;
}

export function CreateLfgModal(p: CreateLfgModalProps) {
  return (
    <div className="modal-overlay" onClick={p.onClose}>
      <DialogBox className="modal" onClick={(e) => e.stopPropagation()}>
        <h2>Создать пост</h2>
        <form onSubmit={p.onSubmit}>
          <div className="form-group">
            <label htmlFor="lfg-game">Игра</label>
            <select id="lfg-game" value={p.game} onChange={(e) => p.setGame(e.target.value)}>
              {p.gamesList.map((g) => (
                <option key={g.value} value={g.value}>
                  {g.label}
                </option>
              ))}
            </select>
          </div>
          {p.game === OTHER_GAME ? (
            <div className="form-group">
              <label htmlFor="lfg-custom-game">Название игры</label>
              <input
                id="lfg-custom-game"
                type="text"
                placeholder="Введите название игры"
                maxLength={50}
                value={p.customGame}
                onChange={(e) => p.setCustomGame(e.target.value)}
              />
            </div>
          ) : null}
          <div className="form-group">
            <label htmlFor="lfg-map">Карта (опционально)</label>
            <input id="lfg-map" type="text" placeholder="Любая карта" value={p.map} onChange={(e) => p.setMap(e.target.value)} />
          </div>
          <div className="form-group">
            <label htmlFor="lfg-team-size">Ищу игроков в команду</label>
            <select id="lfg-team-size" value={p.playersNeeded} onChange={(e) => p.setPlayersNeeded(Number(e.target.value))}>
              {TEAM_SIZES.map((n) => (
                <option key={n} value={n}>
                  {teamSizeLabel(n)}
                </option>
              ))}
            </select>
          </div>
          <div className="form-group">
            <label htmlFor="lfg-visibility">Кто увидит пост</label>
            <select id="lfg-visibility" value={p.visibility} onChange={(e) => p.setVisibility(e.target.value)}>
              {LFG_VISIBILITY_OPTIONS.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </div>
          <div className="modal-actions">
            <button type="button" className="cancel" onClick={p.onClose}>
              Отмена
            </button>
            <button type="submit" className="submit">
              Создать
            </button>
          </div>
        </form>
      </DialogBox>
    </div>
  );
}
