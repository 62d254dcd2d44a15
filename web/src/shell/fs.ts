import { invoke } from "./index";

// Paths start with a base the host resolves: "$TEMP/..." or "$APPDATA/...".
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", { path });
}

export async function remove(path: string, options?: { recursive?: boolean }): Promise<void> {
  await invoke("plugin:fs|remove", options ? { path, options } : { path });
}
