// The preferences kept in the web view's local storage.

export type VolumeKind = "input" | "output";

export const VOLUME_KEYS: Record<VolumeKind, string> = { input: "inputVolume", output: "outputVolume" };
export const MINIMIZE_TO_TRAY_KEY = "minimizeToTray";

const MAX_VOLUME = 200;

/**
 * A stored volume as a whole number, 0 kept; missing or not starting with a number gives 100.
 * Storage is outside input: a value beyond 0..200 is clamped, since a negative one makes every
 * playback element refuse its volume.
 */
export function readVolume(key: string): number {
  const n = parseInt(localStorage.getItem(key) ?? "", 10);
  return Number.isNaN(n) ? 100 : Math.min(MAX_VOLUME, Math.max(0, n));
}

export function writeVolume(key: string, value: number): void {
  localStorage.setItem(key, String(value));
}

/** Only an explicit "false" turns minimize to tray off, so a first start has it on. */
export function readMinimizeToTray(): boolean {
  return localStorage.getItem(MINIMIZE_TO_TRAY_KEY) !== "false";
}

export function writeMinimizeToTray(on: boolean): void {
  localStorage.setItem(MINIMIZE_TO_TRAY_KEY, on ? "true" : "false");
}
