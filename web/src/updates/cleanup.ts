function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Removes the update component's leftover folders from the user's temporary folder. */
export async function cleanupUpdaterTemp(): Promise<void> {
  let fs: typeof import("../shell/fs");
  let entries: Awaited<ReturnType<typeof fs.readDir>>;
  try {
    fs = await import("../shell/fs");
    entries = await fs.readDir("$TEMP");
  } catch (e) {
    console.log("[Cleanup] Temp cleanup skipped:", messageOf(e));
    return;
  }
  for (const entry of entries) {
    const name = String(entry?.name ?? "");
    const lower = name.toLowerCase();
    if (!lower.includes("quillmora") || !lower.includes("updater")) continue;
    try {
      await fs.remove(`$TEMP/${name}`, { recursive: true });
      console.log("[Cleanup] Removed old updater files:", name);
    } catch (e) {
      console.log("[Cleanup] Could not remove:", name, messageOf(e));
    }
  }
}
