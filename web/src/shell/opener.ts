import { invoke } from "./index";

/** The app's own `open_url` command: opens the address in the system browser. */
export async function openUrl(url: string): Promise<void> {
  await invoke("open_url", { url });
}
