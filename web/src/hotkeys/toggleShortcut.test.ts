import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as realFacility from "../shell/globalShortcut";
import { resetShellForTests } from "../shell";
import { setUpToggleShortcut, type ShortcutFacility } from "./toggleShortcut";

/**
 * The host's side of the global-shortcut plugin: it answers calls one at a time, in the order they
 * came, when the test drains it, and refuses a shortcut that is registered already.
 */
function orderedHost() {
  const registered = new Set<string>();
  const queue: (() => void)[] = [];
  let route: ((name: string, payload: unknown) => void) | null = null;
  let nextId = 1;
  window.__VORN_HOST__ = {
    label: "main",
    onEvent: (h) => void (route = h),
    invoke: (cmd: string, args: object = {}) =>
      new Promise((resolve, reject) =>
        queue.push(() => {
          const s = (args as { shortcuts?: string[] }).shortcuts?.[0] ?? "";
          if (cmd === "plugin:event|listen") return resolve(nextId++);
          if (cmd === "plugin:event|unlisten") return resolve(null);
          if (cmd === "plugin:global-shortcut|register") {
            if (registered.has(s)) return reject(`shortcut ${s} is already registered`);
            registered.add(s);
            return resolve(null);
          }
          if (cmd === "plugin:global-shortcut|unregister") return resolve(void registered.delete(s));
          reject(`Command ${cmd} not allowed by ACL`);
        }),
      ),
  };
  return {
    registered,
    async drain() {
      for (let i = 0; i < 200; i++) {
        await new Promise<void>((r) => setTimeout(r, 0));
        const next = queue.shift();
        if (!next) return;
        next();
      }
    },
    press: (shortcut: string) => route?.("global-shortcut", { shortcut, state: "Pressed" }),
  };
}

let host: ReturnType<typeof orderedHost>;
// A facility of its own per test, so no registration state carries over.
let facility: ShortcutFacility;
const load = async () => facility;
beforeEach(() => {
  resetShellForTests();
  host = orderedHost();
  facility = { register: realFacility.register, unregister: realFacility.unregister };
});
afterEach(() => {
  delete window.__VORN_HOST__;
});

describe("toggle shortcut registrations that overlap", () => {
  type Step = { key: string; end: boolean; drain?: boolean };
  it.each<[string, Step[], string[]]>([
    ["off and on while the first registration is pending", [{ key: "`", end: true }, { key: "`", end: false }], ["Backquote"]],
    ["off and on after it registered", [{ key: "`", end: true, drain: true }, { key: "`", end: false }], ["Backquote"]],
    ["a key changed away and back while pending", [{ key: "`", end: true }, { key: "F5", end: true }, { key: "`", end: false }], ["Backquote"]],
    ["on and off again while pending", [{ key: "`", end: true }, { key: "`", end: true }], []],
  ])("%s leaves the newest one alive", async (_n, steps, want) => {
    const presses = steps.map(() => vi.fn());
    const ends: (() => void)[] = [];
    for (const [i, step] of steps.entries()) {
      const end = setUpToggleShortcut(step.key, presses[i], load);
      await Promise.resolve();
      if (step.drain) await host.drain();
      if (step.end) end();
      else ends.push(end);
    }
    await host.drain();
    expect([...host.registered]).toEqual(want);
    host.press("Backquote");
    const last = steps.length - 1;
    expect(presses.map((p) => p.mock.calls.length)).toEqual(steps.map((s, i) => (i === last && !s.end ? 1 : 0)));
    for (const end of ends) end();
    await host.drain();
    expect([...host.registered]).toEqual([]);
  });
});
