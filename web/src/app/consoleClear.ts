export const CONSOLE_CLEAR_INTERVAL_MS = 1_800_000;

/** Clears the console every 30 minutes for the life of the page, so long sessions do not pile up logs. */
export function startConsoleClearing(target: Pick<Console, "clear"> | undefined = console): number {
  return window.setInterval(() => {
    if (target && typeof target.clear === "function") target.clear();
  }, CONSOLE_CLEAR_INTERVAL_MS);
}
