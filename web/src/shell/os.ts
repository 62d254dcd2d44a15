import { invoke } from "./index";

/** The computer's host name from the host's operating-system information. */
export function hostname(): Promise<string | null> {
  return invoke<string | null>("plugin:os|hostname");
}
