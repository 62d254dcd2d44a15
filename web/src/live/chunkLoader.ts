// Loads a code chunk once; after a failed load the next call loads it again. The web engine keeps
// a failed module fetch for the page's life (a second import of the same address fails at once),
// so a retry asks for the address the engine named in its error with a query of its own, which
// the host's asset lookup and any web server ignore.

/** The address in the engine's "Failed to fetch dynamically imported module: ADDRESS", without query. */
export function failedModuleUrl(e: unknown): string | null {
  const text = e instanceof Error ? e.message : String(e);
  const m = /imported module:\s*(\S+)/.exec(text);
  return m ? m[1].split(/[?#]/)[0] : null;
}

export function chunkLoader<M>(first: () => Promise<M>, byUrl: (url: string) => Promise<M>): () => Promise<M> {
  let loading: Promise<M> | null = null;
  let failedUrl: string | null = null;
  let retries = 0;
  return () =>
    (loading ??= (failedUrl ? byUrl(`${failedUrl}?retry=${++retries}`) : first()).catch((e: unknown) => {
      loading = null;
      failedUrl = failedModuleUrl(e) ?? failedUrl;
      throw e;
    }));
}
