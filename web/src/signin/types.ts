import type { PresenceStatus } from "../types";

/** The signed-in guest as the service sends it; held whole, these fields are read. */
export interface Guest {
  id: number | string;
  nickname: string;
  status?: PresenceStatus;
  [field: string]: unknown;
}

/** The signed-in guest's vorn. */
export interface VornInfo {
  id: number | string;
  name: string;
  [field: string]: unknown;
}

/** The PC's vorn configuration, stored as JSON under "vorn-config". */
export interface VornConfig {
  vornCode: string;
  vornName: string;
  vornId: number | string;
  pcNumber: string;
}

export type AuthView = "login" | "main";

export interface GuestLoginResult {
  success: boolean;
  error?: string;
}
