// Build settings: this build's version and id, and where the service lives. The run command and
// the tests point the service at loopback.
export const APP_VERSION = "0.3.20-vorn";
export const BUILD_ID = "20260212-01";

const origin = (import.meta.env.VITE_SERVICE_ORIGIN as string | undefined) ?? "http://127.0.0.1:8787";

function defaultMediaUrl(serviceOrigin: string): string {
  const u = new URL(serviceOrigin);
  return `${u.protocol === "https:" ? "wss" : "ws"}://${u.hostname}:7443`;
}

export const SERVICE_ORIGIN = origin.replace(/\/+$/, "");
export const API_BASE = `${SERVICE_ORIGIN}/api-vorn`;
export const SOCKET_URL = SERVICE_ORIGIN;
export const SOCKET_PATH = "/socket-vorn.io";
export const MEDIA_URL = (import.meta.env.VITE_MEDIA_URL as string | undefined) ?? defaultMediaUrl(SERVICE_ORIGIN);
