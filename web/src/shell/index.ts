// The one door to the native host. Outside the host every call rejects and callers ignore that.

interface VornHost {
  label: string;
  invoke(cmd: string, args?: object): Promise<unknown>;
  onEvent(handler: (name: string, payload: unknown) => void): void;
}

declare global {
  interface Window {
    __VORN_HOST__?: VornHost;
  }
}

export class NotInHostError extends Error {
  constructor() {
    super("Not running inside the Quillmora Vorn host");
    this.name = "NotInHostError";
  }
}

function host(): VornHost {
  const h = window.__VORN_HOST__;
  if (!h) throw new NotInHostError();
  return h;
}

export function isHost(): boolean {
  return typeof window !== "undefined" && window.__VORN_HOST__ !== undefined;
}

/** Calls an app command or a "plugin:NAME|COMMAND" key; rejects with the host's error text. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await host().invoke(cmd, args ?? {})) as T;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Map<number, Handler>>();
let routed: VornHost | null = null;

function route(h: VornHost): void {
  if (routed === h) return;
  routed = h;
  h.onEvent((name, payload) => {
    for (const fn of [...(handlers.get(name)?.values() ?? [])]) fn(payload);
  });
}

/** Subscribes to a host event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const h = host();
  route(h);
  const id = await invoke<number>("plugin:event|listen", { event });
  let table = handlers.get(event);
  if (!table) handlers.set(event, (table = new Map()));
  table.set(id, handler as Handler);
  return () => {
    if (!table!.delete(id)) return;
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

/** Test seam: forget routing state so a fresh fake host can be installed. */
export function resetShellForTests(): void {
  handlers.clear();
  routed = null;
}
