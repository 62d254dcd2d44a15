import { invoke } from "./index";

/** The application's version from the host's configuration. */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
