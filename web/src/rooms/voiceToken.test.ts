import { afterEach, describe, expect, it, vi } from "vitest";
import { getVoiceToken } from "./voiceToken";

/** A status with a body that breaks off while it is read ("cut"), or no answer at all ("network"). */
type Step = [number, string | "cut"] | "network";

function stubAnswers(steps: Step[]) {
  const seen: { at: number; body: unknown; auth: unknown }[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (_url: string, init: RequestInit) => {
      seen.push({ at: Date.now(), body: JSON.parse(String(init.body)), auth: (init.headers as Record<string, string>).Authorization });
      const step = steps[Math.min(seen.length - 1, steps.length - 1)];
      if (step === "network") throw new TypeError("Failed to fetch");
      if (step[1] === "cut") {
        const body = new ReadableStream({ start: (c) => c.error(new TypeError("network error")) });
        return new Response(body, { status: step[0] });
      }
      return new Response(step[1], { status: step[0] });
    }),
  );
  return seen;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("getVoiceToken", () => {
  it.each<[string, Step[], unknown, number]>([
    ["success", [[200, '{"token":"lk1","identity":"g7"}']], { success: true, data: { token: "lk1", identity: "g7" } }, 1],
    ["403 do not disturb", [[403, '{"error":"Пользователь в режиме Не беспокоить"}']], { success: false, error: "dnd" }, 1],
    ["403 banned", [[403, '{"error":"Вход в комнату запрещён"}']], { success: false, error: "banned", message: "Вход в комнату запрещён" }, 1],
    ["403 both texts gives dnd", [[403, '{"error":"Не беспокоить; вход запрещён"}']], { success: false, error: "dnd" }, 1],
    ["403 other text", [[403, '{"error":"Нет доступа"}']], { success: false, error: "forbidden", message: "Нет доступа" }, 1],
    ["403 without a body", [[403, ""]], { success: false, error: "forbidden" }, 1],
    ["404", [[404, '{"error":"x"}']], { success: false, error: "not_found" }, 1],
    ["500 three times", [[500, "{}"]], { success: false, error: "failed" }, 3],
    ["500, 500, then no answer", [[500, "{}"], [500, "{}"], "network"], { success: false, error: "network" }, 3],
    ["no answer, then success", ["network", [200, '{"token":"t"}']], { success: true, data: { token: "t" } }, 2],
    ["unreadable success three times", [[200, "<html>"]], { success: false, error: "network" }, 3],
    ["403 whose body breaks off", [[403, "cut"]], { success: false, error: "forbidden" }, 1],
    ["404 whose body breaks off", [[404, "cut"]], { success: false, error: "not_found" }, 1],
    ["500 whose body breaks off, three times", [[500, "cut"]], { success: false, error: "failed" }, 3],
    ["success whose body breaks off, three times", [[200, "cut"]], { success: false, error: "network" }, 3],
  ])("%s", async (_name, steps, want, attempts) => {
    vi.useFakeTimers({ now: 0 });
    const seen = stubAnswers(steps);
    const p = getVoiceToken("login-tok", "vorn-room-5");
    await vi.advanceTimersByTimeAsync(5000);
    expect(await p).toEqual(want);
    expect(seen.map((s) => s.at)).toEqual([0, 1000, 2000].slice(0, attempts));
    expect(seen[0].body).toEqual({ room: "vorn-room-5" });
    expect(seen[0].auth).toBe("Bearer login-tok");
  });
});
