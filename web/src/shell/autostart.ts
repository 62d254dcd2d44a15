import { invoke } from "./index";

/** The start-with-the-system plugin: registers the executable to start at sign-in with "--minimized". */
export async function enableAutostart(): Promise<void> {
  await invoke("plugin:autostart|enable");
}

export async function disableAutostart(): Promise<void> {
  await invoke("plugin:autostart|disable");
}

export async function isAutostartEnabled(): Promise<boolean> {
  return (await invoke<boolean>("plugin:autostart|is_enabled")) === true;
}
