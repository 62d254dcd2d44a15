// One system-wide toggle shortcut with its own life: set up for a hotkey, torn down when its
// conditions change. The host knows a shortcut only by its text, so set-ups of the same text share
// one registration: each set-up is a generation that joins it and leaves it, and the host is asked
// to register or unregister one call at a time until it matches whether any generation is left.
// A late answer of an ended generation therefore never removes a newer one's registration.
import { toShortcutString } from "./keymaps";
import type { ShortcutEvent } from "../shell/globalShortcut";

export interface ShortcutFacility {
  register: (shortcut: string, handler: (e: ShortcutEvent) => void) => Promise<void>;
  unregister: (shortcut: string) => Promise<void>;
}

export const loadShortcutFacility = (): Promise<ShortcutFacility> => import("../shell/globalShortcut");

/** Mouse buttons are never system-wide shortcuts. */
export const isMouseHotkey = (hotkey: string) => hotkey.toLowerCase().startsWith("mouse");

interface Generation {
  onPress: () => void;
}

/** The host's registration of one shortcut text and the generations that want it. */
interface Slot {
  generations: Generation[];
  registered: boolean;
  busy: boolean;
  /** The newest generation whose registration the host refused: not asked again for it. */
  refusedFor: Generation | null;
}

const slotsByFacility = new WeakMap<ShortcutFacility, Map<string, Slot>>();

function slotOf(facility: ShortcutFacility, shortcut: string): Slot {
  let slots = slotsByFacility.get(facility);
  if (!slots) slotsByFacility.set(facility, (slots = new Map()));
  let slot = slots.get(shortcut);
  if (!slot) slots.set(shortcut, (slot = { generations: [], registered: false, busy: false, refusedFor: null }));
  return slot;
}

// Bounded: each round either changes `registered` or records a refusal, and a few set-ups at most
// come and go while one host call is out.
const MAX_ROUNDS = 16;

async function reconcile(facility: ShortcutFacility, shortcut: string, slot: Slot): Promise<void> {
  if (slot.busy) return;
  slot.busy = true;
  try {
    for (let round = 0; round < MAX_ROUNDS; round++) {
      const newest = slot.generations.at(-1) ?? null;
      if (newest && !slot.registered && slot.refusedFor !== newest) {
        try {
          await facility.register(shortcut, (e) => {
            // The press belongs to whichever generation is newest when it comes.
            if (e.state === "Pressed") slot.generations.at(-1)?.onPress();
          });
          slot.registered = true;
        } catch {
          // A refused or unreadable shortcut: the toggle then works in no other window.
          slot.refusedFor = newest;
        }
      } else if (!newest && slot.registered) {
        slot.registered = false;
        await facility.unregister(shortcut).catch(() => undefined);
      } else {
        return;
      }
    }
  } finally {
    slot.busy = false;
  }
}

/** Registers `hotkey`; `onPress` runs once per physical press. Returns the teardown. */
export function setUpToggleShortcut(
  hotkey: string,
  onPress: () => void,
  load: () => Promise<ShortcutFacility> = loadShortcutFacility,
): () => void {
  const generation: Generation = { onPress };
  let torn = false;
  let joined: { facility: ShortcutFacility; shortcut: string; slot: Slot } | null = null;
  void (async () => {
    try {
      const facility = await load();
      if (torn) return;
      const shortcut = toShortcutString(hotkey);
      const slot = slotOf(facility, shortcut);
      slot.generations.push(generation);
      joined = { facility, shortcut, slot };
      await reconcile(facility, shortcut, slot);
    } catch {
      // The facility cannot be loaded: the toggle then works in no other window.
    }
  })();
  return () => {
    torn = true;
    const j = joined;
    joined = null;
    if (!j) return;
    const i = j.slot.generations.indexOf(generation);
    if (i >= 0) j.slot.generations.splice(i, 1);
    void reconcile(j.facility, j.shortcut, j.slot);
  };
}
