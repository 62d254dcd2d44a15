import { invoke, isHost } from "./index";

/** The PC's hardware identifier from the host, or null outside the host or when it has none. */
export async function getHardwareId(): Promise<string | null> {
  if (!isHost()) return null;
  try {
    return await invoke<string>("get_hardware_id");
  } catch (e) {
    console.log("[VornAuth] Hardware ID not available:", e);
    return null;
  }
}
