// A stand-in for the native host's bridge, for tests that drive the shell wrappers end to end.
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  emit(name: string, payload: unknown): void;
  remove(): void;
}

export function installFakeHost(handlers: Record<string, Handler>): FakeHost {
  let routed: ((name: string, payload: unknown) => void) | null = null;
  let nextId = 1;
  const calls: FakeHost["calls"] = [];
  const table: Record<string, Handler> = {
    "plugin:event|listen": () => nextId++,
    "plugin:event|unlisten": () => null,
    ...handlers,
  };
  window.__VORN_HOST__ = {
    label: "main",
    async invoke(cmd: string, args?: object) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = table[cmd];
      if (!h) throw `Command ${cmd} not allowed by ACL`;
      return await h(a);
    },
    onEvent(handler) {
      routed = handler;
    },
  };
  return {
    calls,
    emit: (name, payload) => routed?.(name, payload),
    remove: () => {
      delete window.__VORN_HOST__;
    },
  };
}

/** A promise with its settle functions, for commands the test finishes by hand. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
