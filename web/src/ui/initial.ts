// The letter an avatar shows for a name.

/** The name's first character, upper-cased, taken whole (an emoji is one character); "?" when empty. */
export function initialOf(name: string | null | undefined): string {
  const first = [...(name ?? "")][0];
  return first ? first.toUpperCase() : "?";
}
