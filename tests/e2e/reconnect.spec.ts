import { expect, test, type Page } from "@playwright/test";
import { dropMediaSignal, holdMediaSignal } from "./mediaDrop.mjs";
import { remotePeak } from "./remotePeak.mjs";
import { cards, chatEachWay, chatInput, hears, joinOneRoom, nobodyLeft, player, reconnectedLine, reconnectingLine, sentOnce, voiceBothWays } from "./roomPair";

// Two players in one room; one player's media signalling connection drops. The product must get
// both back to talking and chatting by itself, and nobody may see the other leave.

test.describe.configure({ timeout: 120_000 });

test("a dropped media signalling connection comes back by itself: voice both ways, chat, no leave or join", async ({ browser }) => {
  const alice = await player(browser, "AliceR");
  const bob = await player(browser, "BobR");
  try {
    const a = alice.page;
    const b = bob.page;
    await joinOneRoom(alice, bob);
    await expect.poll(() => remotePeak(a, 700), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);
    await expect.poll(() => remotePeak(b, 700), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);

    const droppedAt = Date.now();
    expect(await dropMediaSignal(b)).toBe(1);
    // A message typed while the connection is down is not lost: it stays in the field until sent.
    await chatInput(b).fill("b-during");
    await chatInput(b).press("Enter");
    // Voice both ways and the media client connected again within 5 s of the drop, with no click.
    await voiceBothWays(a, b, 5_000);
    await expect.poll(() => !!reconnectedLine(bob, droppedAt), { timeout: Math.max(1, droppedAt + 5_000 - Date.now()) }).toBe(true);
    console.log(`voice both ways and connected again ${Date.now() - droppedAt} ms after the drop (connected at ${reconnectedLine(bob, droppedAt)!.at - droppedAt} ms)`);
    await sentOnce(b, a, "b-during");

    await chatEachWay(alice, bob, "after");
    await nobodyLeft(alice, bob, droppedAt);

    // One signalling round per join: no refused path, and the media token never reaches the console.
    for (const p of [alice, bob]) {
      expect(p.console.filter((l) => /\/rtc\/v1|access_token=(?!%3Credacted)/.test(l.text)).map((l) => l.text)).toEqual([]);
    }
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});

const micButton = (page: Page) => page.locator(".voice-btn.mute");

async function chooseMode(page: Page, mode: "voice" | "ptt") {
  await page.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
  const dialog = page.locator(".modal.settings-modal");
  await dialog.getByRole("combobox", { name: "Режим передачи" }).selectOption(mode);
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  await expect(dialog).toHaveCount(0);
}

test("push-to-talk after a resume: the microphone held open through the drop is closed again until the next press", async ({ browser }) => {
  const alice = await player(browser, "AliceP");
  const bob = await player(browser, "BobP");
  try {
    const a = alice.page;
    const b = bob.page;
    await chooseMode(b, "ptt");

    await joinOneRoom(alice, bob);
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await expect.poll(() => hears(b, 700), { timeout: 30_000, intervals: [0] }).toBe(true);
    // The in-window key (backquote by default) is held outside the chat field.
    await b.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await b.keyboard.down("Backquote");
    await expect(micButton(b)).toHaveText(/Микрофон вкл\./);
    await expect.poll(() => hears(a, 700), { timeout: 15_000, intervals: [0] }).toBe(true);

    const droppedAt = Date.now();
    expect(await dropMediaSignal(b)).toBe(1);
    await expect.poll(() => !!reconnectedLine(bob, droppedAt), { timeout: 10_000 }).toBe(true);
    // The key is still down, but no release can come for a press from before the reconnection.
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await expect.poll(() => hears(a, 700), { timeout: 5_000, intervals: [0] }).toBe(false);
    expect(await hears(a, 1_500)).toBe(false);
    await expect.poll(() => hears(b, 700), { timeout: 5_000, intervals: [0] }).toBe(true);

    // The next press opens the microphone again and its release closes it.
    await b.keyboard.up("Backquote");
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await b.keyboard.down("Backquote");
    await expect(micButton(b)).toHaveText(/Микрофон вкл\./);
    await expect.poll(() => hears(a, 700), { timeout: 5_000, intervals: [0] }).toBe(true);
    await b.keyboard.up("Backquote");
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await expect.poll(() => hears(a, 700), { timeout: 5_000, intervals: [0] }).toBe(false);
    await nobodyLeft(alice, bob, droppedAt);
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});

test("a microphone muted before a dropped media signalling connection stays muted after the resume", async ({ browser }) => {
  const alice = await player(browser, "AliceM");
  const bob = await player(browser, "BobM");
  try {
    const a = alice.page;
    const b = bob.page;
    await joinOneRoom(alice, bob);
    await expect.poll(() => hears(a, 700), { timeout: 30_000, intervals: [0] }).toBe(true);
    await micButton(b).click();
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await expect.poll(() => hears(a, 700), { timeout: 5_000, intervals: [0] }).toBe(false);

    const droppedAt = Date.now();
    expect(await dropMediaSignal(b)).toBe(1);
    await expect.poll(() => !!reconnectedLine(bob, droppedAt), { timeout: 10_000 }).toBe(true);
    // Back in the room, the player's own choice holds: nothing is heard, and both sides show it.
    expect(await hears(a, 3_000)).toBe(false);
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await expect(cards(b).first().locator(".participant-mic.muted")).toHaveCount(1);
    await expect(cards(a).filter({ hasText: bob.nickname }).locator(".participant-status")).toHaveText("Микрофон выкл.");
    await expect.poll(() => hears(b, 700), { timeout: 5_000, intervals: [0] }).toBe(true);

    // The player's next click opens the microphone again.
    await micButton(b).click();
    await expect(micButton(b)).toHaveText(/Микрофон вкл\./);
    await expect.poll(() => hears(a, 700), { timeout: 10_000, intervals: [0] }).toBe(true);
    await nobodyLeft(alice, bob, droppedAt);
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});

test("push-to-talk switched to voice mode while the media signalling connection is away: the microphone is open once it is back", async ({ browser }) => {
  const alice = await player(browser, "AliceW");
  const bob = await player(browser, "BobW");
  try {
    const a = alice.page;
    const b = bob.page;
    await chooseMode(b, "ptt");
    await joinOneRoom(alice, bob);
    await expect(micButton(b)).toHaveText(/Микрофон выкл\./);
    await expect.poll(() => hears(b, 700), { timeout: 30_000, intervals: [0] }).toBe(true);

    // The connection stays away until the player has switched the mode.
    await holdMediaSignal(b, true);
    const droppedAt = Date.now();
    expect(await dropMediaSignal(b)).toBe(1);
    await expect.poll(() => !!reconnectingLine(bob, droppedAt), { timeout: 10_000 }).toBe(true);
    await chooseMode(b, "voice");
    await expect(micButton(b)).toHaveText(/Микрофон вкл\./);
    expect(reconnectedLine(bob, droppedAt)).toBeUndefined();
    await holdMediaSignal(b, false);

    await expect.poll(() => !!reconnectedLine(bob, droppedAt), { timeout: 20_000 }).toBe(true);
    await expect(micButton(b)).toHaveText(/Микрофон вкл\./);
    await expect(cards(a).filter({ hasText: bob.nickname }).locator(".participant-status")).not.toHaveText("Микрофон выкл.");
    await expect.poll(() => hears(a, 700), { timeout: 10_000, intervals: [0] }).toBe(true);
    await nobodyLeft(alice, bob, droppedAt);
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});
