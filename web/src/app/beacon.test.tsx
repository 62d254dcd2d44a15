import { render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../shell/hardwareId";
import "../shell/secureStore";
import { API_BASE } from "../config";
import { FAKE_TIMERS, fakeFetch, settle } from "../signin/testkit";
import { BROWSER_TOKEN_KEY } from "../signin/tokenStore";
import type { VornConfig } from "../signin/types";
import { useVornAuth } from "../signin/useVornAuth";
import { usePageUnloadBeacon } from "./beacon";

function Host({ tokenRef }: { tokenRef: { current: string | null } }) {
  usePageUnloadBeacon(tokenRef);
  return null;
}

describe("page-unload beacon", () => {
  const original = navigator.sendBeacon;
  afterEach(() => {
    Object.defineProperty(navigator, "sendBeacon", { value: original, configurable: true });
  });

  function spyBeacon() {
    const spy = vi.fn((_url: string, _data?: BodyInit | null) => true);
    Object.defineProperty(navigator, "sendBeacon", { value: spy, configurable: true });
    return spy;
  }

  it("queues POST /logout with the token as JSON while a token is held", async () => {
    const spy = spyBeacon();
    const tokenRef = { current: null as string | null };
    render(<Host tokenRef={tokenRef} />);
    // The token is read when the page unloads, not when the listener was installed.
    tokenRef.current = "tok-123";
    window.dispatchEvent(new Event("beforeunload"));
    expect(spy).toHaveBeenCalledTimes(1);
    const [url, body] = spy.mock.calls[0];
    expect(url).toBe(`${API_BASE}/logout`);
    expect(body).toBeInstanceOf(Blob);
    expect((body as Blob).type).toBe("application/json");
    expect(JSON.parse(await (body as Blob).text())).toEqual({ token: "tok-123" });
  });

  it.each([null, ""])("sends nothing without a token (%o)", (token) => {
    const spy = spyBeacon();
    render(<Host tokenRef={{ current: token }} />);
    window.dispatchEvent(new Event("beforeunload"));
    expect(spy).not.toHaveBeenCalled();
  });

  it("is queued after a listener installed before it", () => {
    const order: string[] = [];
    const spy = spyBeacon();
    spy.mockImplementation((url: string) => {
      order.push(url);
      return true;
    });
    const earlier = () => order.push("earlier");
    window.addEventListener("beforeunload", earlier);
    const { unmount } = render(<Host tokenRef={{ current: "t" }} />);
    window.dispatchEvent(new Event("beforeunload"));
    window.removeEventListener("beforeunload", earlier);
    unmount();
    expect(order).toEqual(["earlier", `${API_BASE}/logout`]);
  });
});

describe("page-unload beacon beside the sign-in holder's", () => {
  const GUEST = { id: 7, nickname: "Neo", status: "dnd" };
  const VORN = { id: 3, name: "Demo Vorn" };
  const CONFIG: VornConfig = { vornCode: "DEMO01", vornName: "Demo Vorn", vornId: 3, pcNumber: "PC-1" };
  const ok = (body: unknown = {}) => ({ status: 200, body });
  const showToast = () => undefined;

  beforeEach(() => {
    vi.useFakeTimers(FAKE_TIMERS as never);
    localStorage.clear();
    for (const m of ["log", "error"] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("queues its beacon before the root's, as the root creates them", async () => {
    const order: [string, string][] = [];
    vi.stubGlobal("navigator", { sendBeacon: (u: string) => (order.push([u.slice(u.indexOf("/api-vorn")), "x"]), true) });
    localStorage.setItem(BROWSER_TOKEN_KEY, "tok");
    fakeFetch({ "GET /auth/me": () => ok({ guest: GUEST, vorn: VORN }), "POST /users/ping": () => ok() });
    const { result } = renderHook(() => {
      const auth = useVornAuth({ showToast, vornConfig: CONFIG });
      usePageUnloadBeacon(auth.tokenRef);
      return auth;
    });
    await settle();
    expect(result.current.view).toBe("main");
    window.dispatchEvent(new Event("beforeunload"));
    expect(order.map((o) => o[0])).toEqual(["/api-vorn/auth/logout", "/api-vorn/logout"]);
  });
});
