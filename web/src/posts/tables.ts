// The fixed choices of the post list and the create dialog.
import type { LfgScope, LfgVisibility } from "./types";

export interface Choice<V extends string = string> {
  value: V;
  label: string;
}

/** The value "other" stands for a custom name typed in the dialog; it is never a filter suggestion. */
export const OTHER_GAME = "other";

export const GAMES_LIST: readonly Choice[] = [
  { value: "Tarkov", label: "Escape from Tarkov" },
  { value: "Hunt", label: "Hunt: Showdown" },
  { value: "Squad", label: "Squad" },
  { value: "Arma 3", label: "Arma 3" },
  { value: "DayZ", label: "DayZ" },
  { value: "PUBG", label: "PUBG" },
  { value: "Rust", label: "Rust" },
  { value: "CS2", label: "Counter-Strike 2" },
  { value: "Valorant", label: "Valorant" },
  { value: "Apex", label: "Apex Legends" },
  { value: "Hell Let Loose", label: "Hell Let Loose" },
  { value: "Ready or Not", label: "Ready or Not" },
  { value: OTHER_GAME, label: "Другое..." },
];

export const LFG_SCOPE_OPTIONS: readonly Choice<LfgScope>[] = [
  { value: "my_vorn", label: "Мой ворн" },
  { value: "all_vorns", label: "Все ворны" },
  { value: "all", label: "Все посты" },
];

export const LFG_VISIBILITY_OPTIONS: readonly Choice<LfgVisibility>[] = [
  { value: "my_vorn", label: "Только мой ворн" },
  { value: "all_vorns", label: "Все ворны" },
  { value: "everyone", label: "Все пользователи" },
];

/** Team sizes the dialog offers, the author included. */
export const TEAM_SIZES = [2, 3, 4, 5, 6, 7, 8, 9, 10] as const;

export const teamSizeLabel = (size: number) => `+${size - 1} ${size === 2 ? "игрока" : "игроков"} (всего ${size})`;
