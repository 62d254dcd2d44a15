// Records every part of the web UI shares: the toast and the signed-in player.
export type ToastType = "success" | "error" | "info";

export interface Toast {
  message: string;
  type: ToastType;
}

export type ShowToast = (message: string, type?: ToastType, duration?: number) => void;

export type PresenceStatus = "online" | "idle" | "dnd" | "invisible";

/** The signed-in player as the views use it. */
export interface User {
  id: number | string;
  username: string;
  isVornGuest: boolean;
  vornName: string | null;
}
