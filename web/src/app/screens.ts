export type Screen = "splash" | "loading" | "login" | "main";

/** Which one screen the root shows; tested in this order on every drawing. */
export function pickScreen(s: { showSplash: boolean; authInitialized: boolean; view: string; user: unknown }): Screen {
  if (s.showSplash) return "splash";
  if (!s.authInitialized) return "loading";
  if (s.view === "login" && s.user == null) return "login";
  return "main";
}
