import { expect, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "@playwright/test";
import { installMediaDrop } from "./mediaDrop.mjs";
import { attemptName, player as signedInPlayer } from "./players";
import { remotePeak } from "./remotePeak.mjs";

// Two players in one voice room, for the tests of what a lost connection must not change.

export interface Player { nickname: string; ctx: BrowserContext; page: Page; console: { at: number; text: string }[] }

/** A guest player whose console is kept and whose media signalling the test can cut. */
export async function player(browser: Browser, name: string, context: BrowserContextOptions = {}): Promise<Player> {
  const nickname = attemptName(name);
  const lines: Player["console"] = [];
  const p = await signedInPlayer(browser, "DEMO01", nickname, {
    context,
    beforeLoad: (page) => {
      page.on("console", (m) => lines.push({ at: Date.now(), text: m.text() }));
      return installMediaDrop(page);
    },
  });
  return { nickname, ...p, console: lines };
}

export const cards = (page: Page) => page.locator(".participants .participant");
export const chatInput = (page: Page) => page.getByPlaceholder("Написать сообщение...");
export const shown = (page: Page, text: string) => page.locator(".chat-message .chat-text", { hasText: new RegExp(`^${text}$`) });
const presenceLines = (p: Player, since: number) =>
  p.console.filter((l) => l.at >= since && /\[VoiceRoom\] Participant(Connected|Disconnected)|Disconnected, reason/.test(l.text)).map((l) => l.text);

/** Alice opens her room, Bob joins it from her member row; both see two cards. */
export async function joinOneRoom(alice: Player, bob: Player) {
  const a = alice.page;
  const b = bob.page;
  await a.locator(".room-item.my-room").click();
  await expect(cards(a)).toHaveCount(1, { timeout: 20_000 });
  const member = b.locator(".friend-item", { hasText: alice.nickname });
  await expect(member).toBeVisible({ timeout: 15_000 });
  await member.locator(".friend-actions button").click();
  await expect(cards(b)).toHaveCount(2, { timeout: 20_000 });
  await expect(cards(a)).toHaveCount(2, { timeout: 20_000 });
}

export const hears = async (page: Page, ms = 500) => (await remotePeak(page, ms)) > 0.02;

/** Polls until each page hears the other, within `timeout` ms. */
export function voiceBothWays(a: Page, b: Page, timeout: number) {
  return expect.poll(async () => (await hears(a)) && (await hears(b)), { timeout: Math.max(1, timeout), intervals: [0] }).toBe(true);
}

/** The media client's own log line for coming back after a connection loss, since `since`. */
export const reconnectedLine = (p: Player, since: number) =>
  p.console.find((l) => l.at >= since && /connection state changed: \w*[rR]econnecting -> connected/.test(l.text));
export const reconnectingLine = (p: Player, since: number) =>
  p.console.find((l) => l.at >= since && /connection state changed: connected -> \w*[rR]econnecting/.test(l.text));

/** Sends one chat message through the field and checks both pages show it once. */
export async function chat(from: Page, to: Page, text: string) {
  await expect(chatInput(from)).toBeEnabled();
  await chatInput(from).fill(text);
  await chatInput(from).press("Enter");
  await expect(chatInput(from)).toHaveValue("", { timeout: 5_000 });
  await expect(shown(to, text)).toHaveCount(1, { timeout: 5_000 });
  await expect(shown(from, text)).toHaveCount(1);
}

/** A message typed while the connection was down: sent once, at the latest after one more Enter. */
export async function sentOnce(from: Page, to: Page, text: string) {
  if ((await chatInput(from).inputValue()) !== "") await chatInput(from).press("Enter");
  await expect(chatInput(from)).toHaveValue("", { timeout: 5_000 });
  await expect(shown(to, text)).toHaveCount(1, { timeout: 5_000 });
  await expect(shown(from, text)).toHaveCount(1);
}

/** Every message after the recovery arrives once, each way. */
export async function chatEachWay(alice: Player, bob: Player, tag: string, rounds = 3) {
  for (let i = 1; i <= rounds; i++) {
    await chat(bob.page, alice.page, `b-${tag}-${i}`);
    await chat(alice.page, bob.page, `a-${tag}-${i}`);
  }
}

/** Neither side saw the other leave or join since `since`, and nobody was sent out of the room. */
export async function nobodyLeft(alice: Player, bob: Player, since: number) {
  expect(presenceLines(alice, since)).toEqual([]);
  expect(presenceLines(bob, since)).toEqual([]);
  for (const p of [alice.page, bob.page]) {
    await expect(cards(p)).toHaveCount(2);
    await expect(p.locator(".toast", { hasText: "Вас удалили из комнаты" })).toHaveCount(0);
  }
}
