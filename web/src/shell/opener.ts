import { invoke } from "./index";

/** The app's own `open_url` command: opens the address in the system browser. */
export async function openUrl(url: string): Promise<void> {
  await invoke("open_url", { url });
}

/** The opener plugin's variant of the same operation. */
export async function openUrlWithOpener(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
