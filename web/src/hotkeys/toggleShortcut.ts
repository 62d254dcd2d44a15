// One system-wide toggle shortcut with its own life: set up for a hotkey, torn down when its
// conditions change. Whatever completes after the teardown is undone at once.
import { toShortcutString } from "./keymaps";
import type { ShortcutEvent } from "../shell/globalShortcut";

export interface ShortcutFacility {
  register: (shortcut: string, handler: (e: ShortcutEvent) => void) => Promise<void>;
  unregister: (shortcut: string) => Promise<void>;
}

export const loadShortcutFacility = (): Promise<ShortcutFacility> => import("../shell/globalShortcut");

/** Mouse buttons are never system-wide shortcuts. */
export const isMouseHotkey = (hotkey: string) => hotkey.toLowerCase().startsWith("mouse");

/** Registers `hotkey`; `onPress` runs once per physical press. Returns the teardown. */
export function setUpToggleShortcut(
  hotkey: string,
  onPress: () => void,
  load: () => Promise<ShortcutFacility> = loadShortcutFacility,
): () => void {
  let torn = false;
  let registered: { facility: ShortcutFacility; shortcut: string } | null = null;
  void (async () => {
    try {
      const facility = await load();
      if (torn) return;
      const shortcut = toShortcutString(hotkey);
      await facility.register(shortcut, (e) => {
        if (e.state === "Pressed") onPress();
      });
      if (torn) {
        await facility.unregister(shortcut).catch(() => undefined);
        return;
      }
      registered = { facility, shortcut };
    } catch {
      // A refused or unreadable shortcut: the toggle then works in no other window.
    }
  })();
  return () => {
    torn = true;
    const r = registered;
    registered = null;
    if (r) void r.facility.unregister(r.shortcut).catch(() => undefined);
  };
}
