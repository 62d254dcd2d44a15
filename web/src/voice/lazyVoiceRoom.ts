// The voice engine and the media client are most of the bundle and are needed only once a player is
// signed in: they load as a chunk of their own, started as soon as the main layout shows.
import { lazy } from "react";

let loading: Promise<typeof import("./VoiceRoom")> | null = null;

/** Starts loading the voice chunk (once); a failed load is tried again on the next call. */
export function loadVoiceRoom(): Promise<typeof import("./VoiceRoom")> {
  loading ??= import("./VoiceRoom").catch((e: unknown) => {
    loading = null;
    throw e;
  });
  return loading;
}

export const LazyVoiceRoom = lazy(() => loadVoiceRoom().then((m) => ({ default: m.VoiceRoom })));
