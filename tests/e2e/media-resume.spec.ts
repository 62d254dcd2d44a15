import { expect, test, type Page } from "@playwright/test";
import { closeFixtures, MEDIA_URL, mediaToken, openFixture, signIn } from "./media/helpers";

// A player's media signalling connection drops while the peer connections live on.
type State = {
  connection: string; remoteAudio: number; sid: string; joined: string[]; left: string[];
  received: { from: string | null; text: string }[]; roomEvents: { event: string; at: number }[];
  remotes: { identity: string }[];
};
type Qv = {
  connect(url: string, token: string): Promise<{ identity: string }>;
  remotePeak(ms: number): Promise<number>;
  send(text: string): Promise<void>;
  state(): State;
  dropSignal(then?: "resume" | "refuse" | "block"): { closed: number; at: number };
};
const qv = (page: Page) => {
  const call = <T>(fn: (q: Qv, arg: any) => T, arg?: unknown) => page.evaluate(([f, a]) => new Function("q", "a", `return (${f})(q, a)`)((window as unknown as { qvMedia: Qv }).qvMedia, a), [fn.toString(), arg] as const) as Promise<Awaited<T>>;
  return {
    connect: (token: string) => call((q, t) => q.connect(t[0], t[1]), [MEDIA_URL, token]),
    peak: (ms: number) => call((q, m) => q.remotePeak(m), ms),
    send: (text: string) => call((q, t) => q.send(t), text),
    state: () => call((q) => q.state()),
    drop: (then: "resume" | "refuse" | "block") => call((q, t) => q.dropSignal(t), then),
  };
};

async function pair(browser: import("@playwright/test").Browser, request: import("@playwright/test").APIRequestContext) {
  const [alice, bob] = await Promise.all([signIn(request, "ResA"), signIn(request, "ResB")]);
  const room = `vorn-room-${alice.guestId}`;
  const tokens = await Promise.all([alice, bob].map(async (p) => (await (await mediaToken(request, p, room)).json()).token as string));
  const [a, b] = (await Promise.all([openFixture(browser, "?v0"), openFixture(browser, "?v0")])).map(qv);
  await a.connect(tokens[0]);
  await b.connect(tokens[1]);
  for (const side of [a, b]) await expect.poll(async () => (await side.state()).remoteAudio, { timeout: 20_000 }).toBe(1);
  return { a, b, ida: String(alice.guestId), idb: String(bob.guestId) };
}

/** Sound both ways, and a message each way that arrives. */
async function flowsBothWays(a: ReturnType<typeof qv>, b: ReturnType<typeof qv>, tag: string, timeout = 5_000) {
  await expect.poll(() => a.peak(700), { timeout, intervals: [0] }).toBeGreaterThan(0.02);
  await expect.poll(() => b.peak(700), { timeout, intervals: [0] }).toBeGreaterThan(0.02);
  await a.send(`a-${tag}`);
  await b.send(`b-${tag}`);
  await expect.poll(async () => (await b.state()).received.map((r) => r.text), { timeout }).toContain(`a-${tag}`);
  await expect.poll(async () => (await a.state()).received.map((r) => r.text), { timeout }).toContain(`b-${tag}`);
}

test.describe("media signalling drops", () => {
  test.describe.configure({ timeout: 90_000 });
  test.afterEach(closeFixtures);

  for (const [name, then] of [
    ["a resume reattaches the same participant", "resume"],
    ["a refused resume falls back to a full reconnect under the same participant", "refuse"],
  ] as const) {
    test(`${name}: sound and data flow again within 5 s, nobody sees a leave or a join`, async ({ browser, request }) => {
      const { a, b, idb } = await pair(browser, request);
      await flowsBothWays(a, b, "before", 20_000);
      const sidBefore = (await b.state()).sid;

      const dropped = await b.drop(then);
      expect(dropped.closed).toBe(1);
      await expect.poll(async () => (await b.state()).roomEvents.map((e) => e.event), { timeout: 5_000 }).toContain("reconnected");
      await flowsBothWays(a, b, "after");
      const sb = await b.state();
      const recovered = sb.roomEvents.find((e) => e.event === "reconnected")!.at - dropped.at;
      console.log(`[${then}] reconnected ${recovered} ms after the drop`);
      expect(recovered).toBeLessThan(5_000);
      // A resume keeps the session; a full reconnect is a newer session of the same participant.
      if (then === "resume") expect(sb.sid).toBe(sidBefore);
      else expect(sb.sid).not.toBe(sidBefore);
      expect(sb.connection).toBe("connected");
      const sa = await a.state();
      expect(sa.left).toEqual([]);
      expect(sa.joined).toEqual([idb]);
      expect(sa.remotes.map((r) => r.identity)).toEqual([idb]);
    });
  }

  test("a session not resumed within the grace period is removed and the others see the leave", async ({ browser, request }) => {
    const { a, b, idb } = await pair(browser, request);
    const dropped = await b.drop("block");
    expect(dropped.closed).toBe(1);
    // The local service's fast mode holds a dropped session 8 s.
    await expect.poll(async () => (await a.state()).left, { timeout: 20_000 }).toEqual([idb]);
    const goneAfter = Date.now() - dropped.at;
    expect(goneAfter).toBeGreaterThan(7_000);
    expect((await a.state()).remotes).toEqual([]);
  });
});
