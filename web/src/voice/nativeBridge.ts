// Loads the shell's command and event interfaces on first use. Outside the host the calls fail and
// callers ignore that.
export interface NativeBridge {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: <T = unknown>(event: string, handler: (payload: T) => void) => Promise<() => void>;
}

let loading: Promise<NativeBridge | null> | null = null;

export function loadNativeBridge(): Promise<NativeBridge | null> {
  loading ??= import("../shell")
    .then((m) => ({ invoke: m.invoke, listen: m.listen }) as NativeBridge)
    .catch(() => {
      loading = null;
      return null;
    });
  return loading;
}
