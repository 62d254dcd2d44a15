// Shared constants of the web UI, kept with the frame.
export { API_BASE } from "../config";

export const APP_VERSION = "0.3.20-vorn";
export const BUILD_ID = "20260212-01";
export const MAX_ROOMS = 5;
