// The global-shortcut plugin: system-wide shortcuts whose presses arrive as host events.
import { invoke, listen } from "./index";

export type ShortcutState = "Pressed" | "Released";
export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}

const ends = new Map<string, () => void>();

/** Registers one shortcut; rejects with the host's text when it cannot be read or is taken. */
export async function register(shortcut: string, handler: (e: ShortcutEvent) => void): Promise<void> {
  const end = await listen<ShortcutEvent>("global-shortcut", (e) => {
    if (e && e.shortcut === shortcut) handler(e);
  });
  try {
    await invoke("plugin:global-shortcut|register", { shortcuts: [shortcut] });
  } catch (e) {
    end();
    throw e;
  }
  ends.get(shortcut)?.();
  ends.set(shortcut, end);
}

export async function unregister(shortcut: string): Promise<void> {
  ends.get(shortcut)?.();
  ends.delete(shortcut);
  await invoke("plugin:global-shortcut|unregister", { shortcuts: [shortcut] });
}
