import { useEffect } from "react";

/** The web view's own menu stays only in text fields; our menus open from their elements' handlers. */
export function useContextMenuSuppression(): void {
  useEffect(() => {
    const onContextMenu = (e: MouseEvent) => {
      const tag = (e.target as Element | null)?.tagName;
      if (tag !== "INPUT" && tag !== "TEXTAREA") e.preventDefault();
    };
    document.addEventListener("contextmenu", onContextMenu);
    return () => document.removeEventListener("contextmenu", onContextMenu);
  }, []);
}

/** Any click in the document closes the room context menu and the rooms section's menu. */
export function useDocumentClickCloser(close: () => void): void {
  useEffect(() => {
    const onClick = () => close();
    document.addEventListener("click", onClick);
    return () => document.removeEventListener("click", onClick);
  }, [close]);
}

/** While the status menu is open, a click outside every status menu closes it. */
export function useStatusMenuCloser(open: boolean, setOpen: (open: boolean) => void): void {
  useEffect(() => {
    if (!open) return;
    const onClick = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (!target || typeof target.closest !== "function" || !target.closest(".status-dropdown")) setOpen(false);
    };
    document.addEventListener("click", onClick);
    return () => document.removeEventListener("click", onClick);
  }, [open, setOpen]);
}
