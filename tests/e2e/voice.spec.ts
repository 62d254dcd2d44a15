import { expect, test, type Browser, type Page } from "@playwright/test";
import { attemptName, player as signedInPlayer, toastsFrom } from "./players";
import { remotePeak } from "./remotePeak.mjs";

// Two players in two browser contexts with Chromium's fake microphone, against the local service.

test.describe.configure({ timeout: 120_000 });

/** Records the frequency of every oscillator started in the page, to tell the sound cues apart. */
function recordTones(page: Page) {
  return page.addInitScript(() => {
    const w = window as unknown as { __tones: number[] };
    w.__tones = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (this: OscillatorNode, ...a: [number?]) {
      w.__tones.push(this.frequency.value);
      return start.apply(this, a);
    };
  });
}
const tones = (page: Page) => page.evaluate(() => (window as unknown as { __tones: number[] }).__tones.slice());
/** The message cue starts with an 800 Hz tone followed by a 1000 Hz one. */
const messageCues = (t: number[]) => t.filter((f, i) => f === 800 && t[i + 1] === 1000).length;
const player = (browser: Browser, vornCode: string, nickname: string) => signedInPlayer(browser, vornCode, nickname, { beforeLoad: recordTones });

const cards = (page: Page) => page.locator(".participants .participant");

async function sendChat(page: Page, text: string) {
  const input = page.getByPlaceholder("Написать сообщение...");
  await input.fill(text);
  await input.press("Enter");
  await expect(input).toHaveValue("");
}

test("two players hear each other, chat both ways, and the owner kicks", async ({ browser }) => {
  const [aliceName, bobName] = [attemptName("AliceV"), attemptName("BobV")];
  const alice = await player(browser, "DEMO01", aliceName);
  const bob = await player(browser, "DEMO01", bobName);
  try {
    const a = alice.page;
    const b = bob.page;
    const toastsA = await toastsFrom(a);
    const toastsB = await toastsFrom(b);
    await a.locator(".room-item.my-room").click();
    await toastsA.seen("Подключился к своей комнате");
    await expect(cards(a)).toHaveCount(1, { timeout: 20_000 });
    await expect(cards(a).first().locator(".participant-name")).toContainText("(ты)");

    const member = b.locator(".friend-item", { hasText: aliceName });
    await expect(member).toBeVisible({ timeout: 15_000 });
    await member.locator(".friend-actions button").click();
    await toastsB.seen(`Подключился к комнате ${aliceName}`);
    await expect(cards(b)).toHaveCount(2, { timeout: 20_000 });
    await expect(cards(a)).toHaveCount(2, { timeout: 20_000 });
    await expect(cards(a).nth(1).locator(".participant-name")).toContainText(bobName);
    await expect(cards(b).nth(1).locator(".participant-name")).toContainText(aliceName);
    // The owner's buttons are on the other's card only, and never on the guest's side.
    await expect(cards(a).nth(1).locator(".participant-kick")).toHaveCount(1);
    await expect(b.locator(".participant-kick")).toHaveCount(0);
    // Alice heard Bob join: the join cue (600 Hz then 900 Hz).
    await expect.poll(async () => (await tones(a)).join(",")).toContain("600,900");

    // Real audio both ways: the fake microphone beeps about once a second.
    await expect.poll(() => remotePeak(a), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);
    await expect.poll(() => remotePeak(b), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);

    // Chat both ways; the message cue sounds only for messages of others.
    const cuesA0 = messageCues(await tones(a));
    await sendChat(a, "  привет, Bob  ");
    await expect(b.locator(".chat-message", { hasText: "привет, Bob" })).toHaveCount(1, { timeout: 10_000 });
    await expect(a.locator(".chat-message.own .chat-text")).toHaveText("привет, Bob");
    await expect.poll(async () => messageCues(await tones(b))).toBe(1);
    await sendChat(b, "hi Alice");
    await expect(a.locator(".chat-message:not(.own) .chat-text")).toHaveText("hi Alice", { timeout: 10_000 });
    await expect(b.locator(".chat-message.own .chat-text")).toHaveText("hi Alice");
    await expect.poll(async () => messageCues(await tones(a))).toBe(cuesA0 + 1);
    expect(messageCues(await tones(b))).toBe(1);

    // The owner mutes Bob: Bob is told, his microphone track is muted, Alice sees it and hears silence
    // (which also shows the peak measure above is not a constant).
    const muteA = await toastsFrom(a);
    const muteB = await toastsFrom(b);
    await cards(a).nth(1).locator(".participant-mute").click();
    await muteA.seen(/заглушен$/);
    await muteB.seen(`${aliceName} заглушил ваш микрофон`);
    await expect(b.locator(".voice-btn.mute")).toHaveText(/Микрофон выкл\./);
    await expect(b.locator(".mic-indicator.muted")).toHaveCount(1);
    await expect(cards(a).nth(1).locator(".participant-status")).toHaveText("Микрофон выкл.", { timeout: 10_000 });
    await expect.poll(() => remotePeak(a, 2500), { timeout: 20_000, intervals: [0] }).toBeLessThan(0.005);
    // Bob may open it again himself.
    await b.locator(".voice-btn.mute").click();
    await expect(b.locator(".voice-btn.mute")).toHaveText(/Микрофон вкл\./);
    await expect.poll(() => remotePeak(a), { timeout: 20_000, intervals: [0] }).toBeGreaterThan(0.02);

    // Deafen silences the playback element.
    await a.locator(".voice-btn.deafen").click();
    expect(await a.evaluate(() => [...document.querySelectorAll<HTMLAudioElement>('audio[id^="audio-"]')].map((e) => e.volume))).toEqual([0]);
    await a.locator(".voice-btn.deafen").click();
    expect(await a.evaluate(() => [...document.querySelectorAll<HTMLAudioElement>('audio[id^="audio-"]')].map((e) => e.volume))).toEqual([1]);

    // The owner removes Bob.
    const kickA = await toastsFrom(a);
    const kickB = await toastsFrom(b);
    await cards(a).nth(1).locator(".participant-kick").click();
    await kickB.seen("Вас удалили из комнаты", 15_000);
    await kickA.seen(/удалён из комнаты$/);
    await expect(cards(a)).toHaveCount(1, { timeout: 15_000 });
    await expect(b.getByText("Твоя голосовая комната")).toBeVisible();
    await expect(b.locator(".room-item:not(.my-room)")).toHaveCount(0);
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});

test("a private room created by one player and joined by code by the other; switching rooms", async ({ browser }) => {
  const alice = await player(browser, "ARENA2", attemptName("AnnaP"));
  const bob = await player(browser, "ARENA2", attemptName("BorisP"));
  try {
    const a = alice.page;
    const b = bob.page;
    const toastsA = await toastsFrom(a);
    const toastsB = await toastsFrom(b);
    await a.locator(".room-add-btn").click();
    await a.getByRole("button", { name: "Создать приватную комнату" }).click();
    const code = (await toastsA.seen(/^Комната создана! Код: [A-Z0-9]{6}$/)).slice(-6);
    await expect(a.locator(".room-code-hint")).toHaveText(` • Код: ${code}`);
    await expect(a.getByText("Твоя голосовая комната")).toBeVisible(); // created, not yet active

    await b.locator(".room-add-btn").click();
    await b.getByRole("button", { name: "Войти по коду" }).click();
    await b.getByPlaceholder("wep417").fill(code.toLowerCase());
    await b.locator(".modal").getByRole("button", { name: "Войти" }).click();
    await toastsB.seen(`Подключился к комнате ${code}`);
    await expect(cards(b)).toHaveCount(1, { timeout: 20_000 });

    await a.locator(".room-item", { hasText: `Код: ${code}` }).click();
    await expect(cards(a)).toHaveCount(2, { timeout: 20_000 });
    await expect(cards(b)).toHaveCount(2, { timeout: 20_000 });
    await expect(a.locator(".room-header h3")).toHaveText(`Комната ${code}`);
    await expect.poll(() => remotePeak(b), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);

    // Alice switches to her own room and back: the private room waits with its token.
    await a.locator(".room-item.my-room").click();
    await expect(a.locator(".room-header h3")).toHaveText("Моя комната", { timeout: 10_000 });
    await expect(cards(b)).toHaveCount(1, { timeout: 20_000 });
    await a.locator(".room-item", { hasText: `Код: ${code}` }).click();
    await expect(cards(b)).toHaveCount(2, { timeout: 20_000 });
    await expect(a.locator(".room-item")).toHaveCount(2);
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});

test("a sixth room is refused", async ({ browser }) => {
  const p = await player(browser, "DEMO01", attemptName("SixthS"));
  try {
    const page = p.page;
    await page.locator(".room-item.my-room").click();
    await expect(page.getByText("Комнаты (1/5)")).toBeVisible();
    for (let n = 2; n <= 5; n++) {
      await page.locator(".room-add-btn").click();
      await page.getByRole("button", { name: "Создать приватную комнату" }).click();
      await expect(page.getByText(`Комнаты (${n}/5)`)).toBeVisible();
    }
    let tokenRequests = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/livekit/token")) tokenRequests++;
    });
    // The refusals are read from the page's toast log, not from the page: each toast's timer clears
    // whatever toast is on view, so the fifth room's own toasts can take a refusal away at once.
    const sixth = await toastsFrom(page);
    await page.locator(".room-add-btn").click();
    await page.getByRole("button", { name: "Создать приватную комнату" }).click();
    await sixth.seen("Максимум 5 комнат");
    // The same text again is a toast of its own only after the first has gone.
    await expect(page.locator(".toast")).toHaveCount(0);
    const byCode = await toastsFrom(page);
    await page.locator(".room-add-btn").click();
    await page.getByRole("button", { name: "Войти по коду" }).click();
    await page.getByPlaceholder("wep417").fill("zz9zz9");
    await page.locator(".modal").getByRole("button", { name: "Войти" }).click();
    await byCode.seen("Максимум 5 комнат");
    await expect(page.getByText("Комнаты (5/5)")).toBeVisible();
    expect(tokenRequests).toBe(0);
  } finally {
    await p.ctx.close();
  }
});
