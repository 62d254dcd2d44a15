import { api } from "../api";
import { API_BASE, APP_VERSION, BUILD_ID } from "../config";

export interface UpdateInfo {
  forceUpdate?: boolean;
  needsUpdate?: boolean;
  currentVersion?: string;
  changelog?: string;
  downloadUrl?: string;
  [field: string]: unknown;
}

// The two values go in as they are, without further encoding.
export const VERSION_CHECK_PATH = `/version?v=${APP_VERSION}&build=${BUILD_ID}`;
export const VERSION_CHECK_URL = API_BASE + VERSION_CHECK_PATH;

/** Asks the service once whether this version is still supported; every failure gives null, silently. */
export async function checkVersion(): Promise<UpdateInfo | null> {
  try {
    const answer = await api<UpdateInfo>(VERSION_CHECK_PATH, { read: "ok" });
    if (!answer.httpOk) return null;
    const info = answer.data;
    return info.forceUpdate === true || info.needsUpdate === true ? info : null;
  } catch {
    return null;
  }
}
