import { invoke } from "./index";

// The user's protected per-user storage, reached through the host (main window only).

export function secureGet(key: string): Promise<string | null> {
  return invoke<string | null>("plugin:secure-store|get", { key });
}

export async function secureSet(key: string, value: string): Promise<void> {
  await invoke("plugin:secure-store|set", { key, value });
}

export async function secureDelete(key: string): Promise<void> {
  await invoke("plugin:secure-store|delete", { key });
}
