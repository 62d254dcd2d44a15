import { expect, test, type Page } from "@playwright/test";
import { API, closeFixtures, MEDIA_URL, mediaToken, openFixture, signIn } from "./media/helpers";

// Both pages publish Chromium's fake microphone (a periodic beep); each must hear the other.
type Qv = {
  connect(url: string, token: string): Promise<{ identity: string; others: string[] }>;
  remotePeak(ms: number): Promise<number>;
  send(text: string, to?: string[]): Promise<void>;
  setMuted(muted: boolean): Promise<void>;
  state(): { connection: string; remoteAudio: number; remotes: { identity: string; name: string }[]; received: { from: string | null; text: string; kind: string }[]; joined: string[]; disconnectReason: number | null; speakers: string[]; mutedRemotes: string[] };
};
const qv = (page: Page) => ({
  connect: (url: string, token: string) => page.evaluate(([u, t]) => (window as unknown as { qvMedia: Qv }).qvMedia.connect(u, t), [url, token] as const),
  peak: (ms: number) => page.evaluate((m) => (window as unknown as { qvMedia: Qv }).qvMedia.remotePeak(m), ms),
  send: (text: string, to?: string[]) => page.evaluate(([t, d]) => (window as unknown as { qvMedia: Qv }).qvMedia.send(t, d), [text, to] as const),
  state: () => page.evaluate(() => (window as unknown as { qvMedia: Qv }).qvMedia.state()),
  setMuted: (muted: boolean) => page.evaluate((m) => (window as unknown as { qvMedia: Qv }).qvMedia.setMuted(m), muted),
});

// PARTICIPANT_REMOVED in the LiveKit protocol's disconnect reasons.
const PARTICIPANT_REMOVED = 4;

test.describe("media server in Chromium", () => {
  test.describe.configure({ timeout: 90_000 });
  test.afterEach(closeFixtures);

  test("audio with non-silent samples and reliable data flow both ways", async ({ browser, request }) => {
    const alice = await signIn(request, "Alice");
    const bob = await signIn(request, "Bob");
    const room = `vorn-room-${alice.guestId}`;
    const [ta, tb] = await Promise.all([mediaToken(request, alice, room), mediaToken(request, bob, room)]);
    expect(ta.status()).toBe(200);
    expect(tb.status()).toBe(200);
    const [pa, pb] = await Promise.all([openFixture(browser), openFixture(browser)]);
    const a = qv(pa), b = qv(pb);

    const ja = await a.connect(MEDIA_URL, (await ta.json()).token);
    expect(ja.identity).toBe(String(alice.guestId));
    const jb = await b.connect(MEDIA_URL, (await tb.json()).token);
    expect(jb.others).toEqual([String(alice.guestId)]);

    // Each side subscribes to the other's microphone.
    await expect.poll(async () => (await a.state()).remoteAudio, { timeout: 20_000 }).toBe(1);
    await expect.poll(async () => (await b.state()).remoteAudio, { timeout: 20_000 }).toBe(1);
    expect((await a.state()).joined).toEqual([String(bob.guestId)]);
    expect((await a.state()).remotes).toEqual([{ identity: String(bob.guestId), name: "Bob" }]);

    // The fake device beeps about once a second; a few seconds of listening must catch sound.
    await expect.poll(() => a.peak(1500), { timeout: 20_000, intervals: [0] }).toBeGreaterThan(0.02);
    await expect.poll(() => b.peak(1500), { timeout: 20_000, intervals: [0] }).toBeGreaterThan(0.02);

    await a.send(JSON.stringify({ type: "chat", id: "1", text: "привет от Alice", timestamp: 1 }));
    await b.send(JSON.stringify({ type: "chat", id: "2", text: "hi from Bob", timestamp: 2 }));
    await expect.poll(async () => (await b.state()).received, { timeout: 10_000 }).toEqual([
      { from: String(alice.guestId), text: JSON.stringify({ type: "chat", id: "1", text: "привет от Alice", timestamp: 1 }), kind: "reliable" },
    ]);
    await expect.poll(async () => (await a.state()).received, { timeout: 10_000 }).toEqual([
      { from: String(bob.guestId), text: JSON.stringify({ type: "chat", id: "2", text: "hi from Bob", timestamp: 2 }), kind: "reliable" },
    ]);

    // The server marks the beeping side as a speaker, and passes on a muted microphone.
    await expect.poll(async () => (await a.state()).speakers, { timeout: 10_000 }).toContain(String(bob.guestId));
    await b.setMuted(true);
    await expect.poll(async () => (await a.state()).mutedRemotes, { timeout: 10_000 }).toEqual([String(bob.guestId)]);
  });

  test("a kick ends the participant's connection with a server reason and bars a return until cleared", async ({ browser, request }) => {
    const owner = await signIn(request, "Owner");
    const guest = await signIn(request, "Visitor");
    const room = `vorn-room-${owner.guestId}`;
    const [to, tg] = await Promise.all([mediaToken(request, owner, room), mediaToken(request, guest, room)]);
    const [po, pg] = await Promise.all([openFixture(browser), openFixture(browser)]);
    const o = qv(po), g = qv(pg);
    await o.connect(MEDIA_URL, (await to.json()).token);
    const guestMediaToken = (await tg.json()).token;
    await g.connect(MEDIA_URL, guestMediaToken);
    await expect.poll(async () => (await o.state()).remotes.length, { timeout: 10_000 }).toBe(1);

    // Only the owner may kick.
    const refused = await request.post(`${API}/livekit/kick`, { data: { identity: String(owner.guestId), room }, headers: { Authorization: `Bearer ${guest.token}` } });
    expect(refused.status()).toBe(403);
    expect((await refused.json()).error).toBeTruthy();

    const kicked = await request.post(`${API}/livekit/kick`, { data: { identity: String(guest.guestId), room }, headers: { Authorization: `Bearer ${owner.token}` } });
    expect(kicked.status()).toBe(200);
    await expect.poll(async () => (await g.state()).disconnectReason, { timeout: 10_000 }).toBe(PARTICIPANT_REMOVED);
    await expect.poll(async () => (await o.state()).remotes.length, { timeout: 10_000 }).toBe(0);

    const again = await mediaToken(request, guest, room);
    expect(again.status()).toBe(403);
    expect((await again.json()).error).toContain("запрещён");
    // The old media token does not get back in either.
    const rejoin = await pg.evaluate(async ([url, token]) => {
      const { qvMedia } = window as unknown as { qvMedia: Qv };
      try { await qvMedia.connect(url, token); return "connected"; } catch (e) { return "refused"; }
    }, [MEDIA_URL, guestMediaToken] as const);
    expect(rejoin).toBe("refused");

    const cleared = await request.post(`${API}/livekit/clear-bans`, { data: { room }, headers: { Authorization: `Bearer ${owner.token}` } });
    expect(cleared.status()).toBe(200);
    expect((await mediaToken(request, guest, room)).status()).toBe(200);
  });

  test("a late joiner gets every published track, and data with destinations reaches only them", async ({ browser, request }) => {
    const people = await Promise.all(["Ann", "Ben", "Cid"].map((n) => signIn(request, n)));
    const room = `vorn-room-${people[0].guestId}`;
    const tokens = await Promise.all(people.map(async (p) => (await (await mediaToken(request, p, room)).json()).token as string));
    const pages = await Promise.all(people.map(() => openFixture(browser)));
    const [a, b, c] = pages.map(qv);
    await a.connect(MEDIA_URL, tokens[0]);
    await b.connect(MEDIA_URL, tokens[1]);
    await expect.poll(async () => (await a.state()).remoteAudio, { timeout: 20_000 }).toBe(1);
    await c.connect(MEDIA_URL, tokens[2]);
    await expect.poll(async () => (await c.state()).remoteAudio, { timeout: 20_000 }).toBe(2);
    await expect.poll(async () => (await a.state()).remoteAudio, { timeout: 20_000 }).toBe(2);

    const [ida, idb, idc] = people.map((p) => String(p.guestId));
    await a.send("for Ben", [idb]);
    await a.send("after");
    await c.send("for all");
    await expect.poll(async () => (await b.state()).received.map((r) => `${r.from}:${r.text}`).sort(), { timeout: 10_000 })
      .toEqual([`${ida}:after`, `${ida}:for Ben`, `${idc}:for all`].sort());
    await expect.poll(async () => (await a.state()).received.map((r) => `${r.from}:${r.text}`), { timeout: 10_000 }).toEqual([`${idc}:for all`]);
    // Ann's packets reach Cid in order: once "after" is there, "for Ben" would have been too.
    await expect.poll(async () => (await c.state()).received.map((r) => `${r.from}:${r.text}`), { timeout: 10_000 }).toEqual([`${ida}:after`]);
  });
});
