// Keeps the keyboard inside an open dialog: the backdrop stops the pointer, this stops Tab.
import { useEffect, useRef, useState, type HTMLAttributes, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

// Dialogs can stand over one another (the update dialog over the settings); the newest holds the keys.
const open: RefObject<HTMLElement | null>[] = [];

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest("[hidden],[inert]"));
}

/**
 * Give the returned ref to the dialog's box (which takes tabIndex -1). While it is on view, Tab and
 * Shift+Tab go round its controls only; focus enters the box when nothing inside has it, and goes
 * back to where it was before the dialog opened when the dialog goes.
 */
export function useFocusTrap<T extends HTMLElement>(): RefObject<T | null> {
  const box = useRef<T | null>(null);
  // Read while rendering: an autofocused field inside takes the focus before any effect runs.
  const [opener] = useState(() => (typeof document !== "undefined" ? document.activeElement : null));

  useEffect(() => {
    const self = box as RefObject<HTMLElement | null>;
    open.push(self);
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || open[open.length - 1] !== self) return;
      const root = box.current;
      if (!root) return;
      // Tab is moved here rather than left to the web view, which would carry it out of the box
      // from a control after the last one it knows of.
      e.preventDefault();
      const list = focusables(root);
      if (!list.length) {
        root.focus({ preventScroll: true });
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const step = e.shiftKey ? -1 : 1;
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + step + list.length) % list.length;
      list[next]!.focus();
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      const at = open.lastIndexOf(self);
      if (at >= 0) open.splice(at, 1);
      // Only when the focus was the dialog's (or fell to the page with it): a focus the player
      // moved elsewhere meanwhile stays where they put it.
      const now = document.activeElement;
      const lost = !now || now === document.body || (el?.contains(now) ?? false);
      if (lost && opener instanceof HTMLElement && opener !== document.body && opener.isConnected) {
        opener.focus({ preventScroll: true });
      }
    };
  }, [opener]);

  return box;
}

/** A dialog's box ("modal") that holds the keyboard while it is on view. */
export function DialogBox(props: HTMLAttributes<HTMLDivElement>) {
  const trap = useFocusTrap<HTMLDivElement>();
  return <div {...props} ref={trap} tabIndex={-1} />;
}
