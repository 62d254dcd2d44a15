import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { API_BASE } from "../config";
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
