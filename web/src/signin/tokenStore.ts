// Where the login token lives between runs. Inside the host: the user's protected storage through
// the host's secure-store plugin (main window only). In a plain browser there is no protected
// storage, so it stays in this origin's local storage under a key of its own. The token is never
// logged: failures below log only the error.
import { isHost } from "../shell";

/** Key of the token in the host's protected storage. */
export const SECURE_TOKEN_KEY = "login-token";
/** Key of the token in local storage when running outside the host. */
export const BROWSER_TOKEN_KEY = "vornLoginToken";
/** Where earlier installations kept the token; read once for the move, never written. */
export const LEGACY_TOKEN_KEY = "vorn_token";

const secure = () => import("../shell/secureStore");

function local(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export async function readToken(): Promise<string | null> {
  try {
    if (isHost()) {
      const v = await (await secure()).secureGet(SECURE_TOKEN_KEY);
      return typeof v === "string" && v !== "" ? v : null;
    }
    return local()?.getItem(BROWSER_TOKEN_KEY) || null;
  } catch (e) {
    console.error("[VornAuth] Token store read failed:", errorMessage(e));
    return null;
  }
}

export async function writeToken(token: string): Promise<void> {
  try {
    if (isHost()) await (await secure()).secureSet(SECURE_TOKEN_KEY, token);
    else local()?.setItem(BROWSER_TOKEN_KEY, token);
  } catch (e) {
    // The session goes on with the token in memory; it is not kept in clear elsewhere.
    console.error("[VornAuth] Token store write failed:", errorMessage(e));
  }
}

export async function deleteToken(): Promise<void> {
  try {
    if (isHost()) await (await secure()).secureDelete(SECURE_TOKEN_KEY);
    else local()?.removeItem(BROWSER_TOKEN_KEY);
  } catch (e) {
    console.error("[VornAuth] Token store delete failed:", errorMessage(e));
  }
}

/**
 * Moves a token left by earlier installations under "vorn_token" into the store (replacing what it
 * holds) and removes the old key. The key goes even if the store refuses: a token in clear storage
 * is what the move is for.
 */
export async function moveLegacyToken(): Promise<void> {
  const ls = local();
  let legacy: string | null = null;
  try {
    legacy = ls?.getItem(LEGACY_TOKEN_KEY) ?? null;
  } catch {
    return;
  }
  if (legacy === null) return;
  if (legacy !== "") await writeToken(legacy);
  try {
    ls?.removeItem(LEGACY_TOKEN_KEY);
  } catch (e) {
    console.error("[VornAuth] Token store move failed:", errorMessage(e));
  }
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
