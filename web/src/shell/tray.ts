import { invoke } from "./index";

/** The host's flag for what closing the main window does: true hides it to the tray. */
export async function getMinimizeToTray(): Promise<boolean> {
  return (await invoke<boolean>("get_minimize_to_tray")) === true;
}

/** Sets the flag and saves it in the settings file; the answer text is not examined. */
export async function setMinimizeToTray(enabled: boolean): Promise<void> {
  await invoke("set_minimize_to_tray", { enabled });
}
