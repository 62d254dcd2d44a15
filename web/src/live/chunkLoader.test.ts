import { describe, expect, it, vi } from "vitest";
import { chunkLoader, failedModuleUrl } from "./chunkLoader";

const failed = (url: string) => new TypeError(`Failed to fetch dynamically imported module: ${url}`);

describe("chunkLoader", () => {
  it("after a failed load asks for the failed address afresh, then keeps what loaded", async () => {
    const mod = { io: () => undefined };
    const first = vi.fn(async () => {
      throw failed("app://localhost/assets/client-ab12.js");
    });
    const byUrl = vi.fn(async (url: string) => {
      if (byUrl.mock.calls.length === 1) throw failed(url);
      return mod;
    });
    const load = chunkLoader(first, byUrl);
    await expect(load()).rejects.toThrow("client-ab12.js");
    await expect(load()).rejects.toThrow("client-ab12.js?retry=1");
    expect(await load()).toBe(mod);
    expect(await load()).toBe(mod);
    expect(first).toHaveBeenCalledTimes(1);
    expect(byUrl.mock.calls.map((c) => c[0])).toEqual([
      "app://localhost/assets/client-ab12.js?retry=1",
      "app://localhost/assets/client-ab12.js?retry=2",
    ]);
  });

  it("without an address in the error loads the same way again", async () => {
    const first = vi.fn(async () => {
      if (first.mock.calls.length === 1) throw new TypeError("Importing a module script failed.");
      return 1;
    });
    const load = chunkLoader(first, vi.fn());
    await expect(load()).rejects.toThrow();
    expect(await load()).toBe(1);
  });

  it.each([
    ["Failed to fetch dynamically imported module: http://127.0.0.1:1/assets/a.js", "http://127.0.0.1:1/assets/a.js"],
    ["error loading dynamically imported module: app://localhost/assets/a.js?retry=3", "app://localhost/assets/a.js"],
    ["Importing a module script failed.", null],
  ])("reads the address of %j", (text, want) => expect(failedModuleUrl(new TypeError(text))).toBe(want));
});
