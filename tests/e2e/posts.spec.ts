import { expect, test, type Page } from "@playwright/test";
import { attemptName, player, toastsFrom } from "./players";
import { remotePeak } from "./remotePeak.mjs";

// Two players of one vorn, in two browser contexts with Chromium's fake microphone, against the
// local service: one publishes a post, the other sees it arrive live and joins its game room.

test.describe.configure({ timeout: 120_000 });

const cards = (page: Page) => page.locator(".participants .participant");
// Other tests may use the same vorn at the same time: only this test's post is looked at.
const rows = (page: Page) => page.locator(".lfg-item").filter({ hasText: attemptName("AlicePost") });

test("a post is published, seen live, joined with one click, talked in, and closed for both", async ({ browser }) => {
  const alice = await player(browser, "DEMO01", attemptName("AlicePost"));
  const bob = await player(browser, "DEMO01", attemptName("BobPost"));
  try {
    const a = alice.page;
    const b = bob.page;
    await expect(b.locator(".lfg-section")).toBeVisible();
    await expect(rows(b)).toHaveCount(0);
    // From here on Bob's list may change only through live events. A reconnection of his live
    // channel reloads the list by design (a loaded machine can drop one), so those loads are his due.
    let bobLoads = 0;
    let bobReconnects = 0;
    b.on("request", (r) => {
      if (new URL(r.url()).pathname.endsWith("/lfg")) bobLoads++;
    });
    b.on("console", (m) => {
      if (m.text().includes("[Socket] Reconnected")) bobReconnects++;
    });

    const toastsA = await toastsFrom(a);
    const toastsB = await toastsFrom(b);
    await a.getByRole("button", { name: "Создать пост" }).click();
    const dialog = a.locator(".modal").filter({ hasText: "Кто увидит пост" });
    await dialog.getByLabel("Игра").selectOption({ label: "Rust" });
    await dialog.getByPlaceholder("Любая карта").fill("Hapis");
    await dialog.getByLabel("Ищу игроков в команду").selectOption({ label: "+2 игроков (всего 3)" });
    await dialog.getByRole("button", { name: "Создать" }).click();
    await expect(dialog).toHaveCount(0);
    await toastsA.seen("Пост создан! Ты в игровой комнате — жди тиммейтов.", 15_000);
    await expect(a.locator(".room-header h3")).toHaveText("Rust — LFG комната");
    await expect(cards(a)).toHaveCount(1, { timeout: 20_000 });
    // Alone in the game room: the countdown waits for participants.
    await expect(a.locator(".game-room-timer")).toContainText(/Ожидание участников \d+:\d\d/, { timeout: 10_000 });
    await expect(rows(a)).toHaveCount(1);
    await expect(rows(a).locator(".lfg-cancel")).toHaveText("Закрыть поиск");

    // Bob sees it arrive without reloading and joins with one click.
    const post = rows(b);
    await expect(post).toHaveCount(1, { timeout: 10_000 });
    await expect(post.locator(".lfg-game")).toHaveText("Rust");
    await expect(post.locator(".lfg-map")).toHaveText("Hapis");
    expect(bobLoads).toBeLessThanOrEqual(bobReconnects);
    await post.getByRole("button", { name: "Присоединиться" }).click();
    await toastsB.seen("Подключился к Rust");
    await expect(post.locator(".lfg-in-room")).toBeDisabled();
    await expect(b.locator(".room-header h3")).toHaveText("Rust — LFG комната");
    await expect(cards(b)).toHaveCount(2, { timeout: 20_000 });
    await expect(cards(a)).toHaveCount(2, { timeout: 20_000 });
    // The service counts the game room's players and tells both lists.
    await expect(rows(a).locator(".lfg-players")).toHaveText("2/3", { timeout: 10_000 });
    await expect(post.locator(".lfg-players")).toHaveText("2/3");

    // They hear each other: the fake microphone beeps about once a second.
    await expect.poll(() => remotePeak(a), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);
    await expect.poll(() => remotePeak(b), { timeout: 30_000, intervals: [0] }).toBeGreaterThan(0.02);
    // With two inside, the countdown goes away.
    await expect(a.locator(".game-room-timer")).toHaveCount(0, { timeout: 15_000 });

    // A new post while players are in the game room asks first, above the create dialog; cancelling
    // leaves that dialog open and the room as it was.
    await a.getByRole("button", { name: "Создать пост" }).click();
    await dialog.getByRole("button", { name: "Создать" }).click();
    const confirm = a.locator(".modal").filter({ hasText: "Создать новый пост?" });
    await expect(confirm).toContainText("Ты в комнате с игроками. Создать новый пост? Ты выйдешь, но они смогут продолжить.");
    await confirm.getByRole("button", { name: "Отмена" }).click();
    await expect(confirm).toHaveCount(0);
    await expect(dialog).toBeVisible();
    await dialog.getByRole("button", { name: "Отмена" }).click();
    await expect(dialog).toHaveCount(0);
    await expect(cards(a)).toHaveCount(2);
    await expect(rows(a)).toHaveCount(1);

    // The author closes the search: the post goes for both, the game room stays.
    const closing = await toastsFrom(a);
    await rows(a).getByRole("button", { name: "Закрыть поиск" }).click();
    await closing.seen("Поиск закрыт");
    await expect(rows(a)).toHaveCount(0);
    await expect(rows(b)).toHaveCount(0, { timeout: 10_000 });
    expect(bobLoads).toBeLessThanOrEqual(bobReconnects);
    await expect(cards(a)).toHaveCount(2);
  } finally {
    await alice.ctx.close();
    await bob.ctx.close();
  }
});
