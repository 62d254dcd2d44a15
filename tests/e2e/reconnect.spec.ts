import { expect, test, type Browser, type BrowserContext, type Page } from "@playwright/test";
import { dropMediaSignal, installMediaDrop } from "./mediaDrop.mjs";
import { remotePeak } from "./remotePeak.mjs";

// Two players in one room; one player's media signalling connection drops. The product must get
// both back to talking and chatting by itself, and nobody may see the other leave.

test.describe.configure({ timeout: 120_000 });

interface Player { ctx: BrowserContext; page: Page; console: { at: number; text: string }[] }

async function player(browser: Browser, nickname: string): Promise<Player> {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const lines: Player["console"] = [];
  page.on("console", (m) => lines.push({ at: Date.now(), text: m.text() }));
  page.on("pageerror", (err) => console.log(`[${nickname} pageerror] ${err.message}`));
  await installMediaDrop(page);
  await page.goto("/index.html");
  const dialog = page.locator(".modal");
  await dialog.getByPlaceholder("LUMEN4187").fill("DEMO01");
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog).toHaveCount(0);
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator(".header-username")).toHaveText(nickname);
  return { ctx, page, console: lines };
}

const cards = (page: Page) => page.locator(".participants .participant");
const chatInput = (page: Page) => page.getByPlaceholder("Написать сообщение...");
const shown = (page: Page, text: string) => page.locator(".chat-message .chat-text", { hasText: new RegExp(`^${text}$`) });
const presenceLines = (p: Player, since: number) =>
  p.console.filter((l) => l.at >= since && /\[VoiceRoom\] Participant(Connected|Disconnected)|Disconnected, reason/.test(l.text)).map((l) => l.text);

test("a dropped media signalling connection comes back by itself: voice both ways, chat, no leave or join", async ({ browser }) => {
  const alice = await player(browser, "AliceR");
  const bob = await player(browser, "BobR");
  try {
    const a = alice.page;
    const b = bob.page;
    await a.locator(".room-item.my-room").click();
    await expect(cards(a)).toHaveCount(1, { timeout: 20_000 });
    const member = b.locator(".friend-item", { hasText: "AliceR" });
    await expect(member).toBeVisible({ timeout: 15_000 });
    await member.locator(".friend-actions button").click();
    await expect(cards(b)).toHaveCount(2, { timeout: 20_000 });
    await expect(cards(a)).toHaveCount(2, { timeout: 20_000 });
    await expect.poll(() => remotePeak(a, 700), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);
    await expect.poll(() => remotePeak(b, 700), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);

    const droppedAt = Date.now();
    expect(await dropMediaSignal(b)).toBe(1);
    // A message typed while the connection is down is not lost: it stays in the field until sent.
    await chatInput(b).fill("b-during");
    await chatInput(b).press("Enter");
    // Voice both ways and the media client connected again within 5 s of the drop, with no click.
    await expect.poll(async () => (await remotePeak(a, 500)) > 0.02 && (await remotePeak(b, 500)) > 0.02, { timeout: 5_000, intervals: [0] }).toBe(true);
    const back = () => bob.console.find((l) => l.at >= droppedAt && /connection state changed: \w*[rR]econnecting -> connected/.test(l.text));
    await expect.poll(() => !!back(), { timeout: Math.max(1, droppedAt + 5_000 - Date.now()) }).toBe(true);
    console.log(`voice both ways and connected again ${Date.now() - droppedAt} ms after the drop (connected at ${back()!.at - droppedAt} ms)`);
    if ((await chatInput(b).inputValue()) !== "") await chatInput(b).press("Enter");
    await expect(chatInput(b)).toHaveValue("", { timeout: 5_000 });
    await expect(shown(a, "b-during")).toHaveCount(1, { timeout: 5_000 });
    await expect(shown(b, "b-during")).toHaveCount(1);

    // Every message sent after the recovery arrives once, each way.
    for (let i = 1; i <= 3; i++) {
      for (const [from, to, tag] of [[b, a, "b"], [a, b, "a"]] as const) {
        const text = `${tag}-after-${i}`;
        await expect(chatInput(from)).toBeEnabled();
        await chatInput(from).fill(text);
        await chatInput(from).press("Enter");
        await expect(chatInput(from)).toHaveValue("", { timeout: 5_000 });
        await expect(shown(to, text)).toHaveCount(1, { timeout: 5_000 });
        await expect(shown(from, text)).toHaveCount(1);
      }
    }

    // Neither side saw the other leave or join, and nobody was sent out of the room.
    expect(presenceLines(alice, droppedAt)).toEqual([]);
    expect(presenceLines(bob, droppedAt)).toEqual([]);
    await expect(cards(a)).toHaveCount(2);
    await expect(cards(b)).toHaveCount(2);
    await expect(a.locator(".toast", { hasText: "Вас удалили из комнаты" })).toHaveCount(0);
    await expect(b.locator(".toast", { hasText: "Вас удалили из комнаты" })).toHaveCount(0);

    // One signalling round per join: no refused path, and the media token never reaches the console.
    for (const p of [alice, bob]) {
      expect(p.console.filter((l) => /\/rtc\/v1|access_token=(?!%3Credacted)/.test(l.text)).map((l) => l.text)).toEqual([]);
    }
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});
