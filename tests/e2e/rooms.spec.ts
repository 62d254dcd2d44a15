import { expect, test, type Page } from "@playwright/test";
import { attemptName, player, signInAs, toastsFrom } from "./players";

// The joined rooms with two or three players: whose room and whose occupants an action reaches.

test.describe.configure({ timeout: 120_000 });

const cards = (page: Page) => page.locator(".participants .participant");

/** The owner creates a private room and the visitor joins it by its code; gives the code. */
async function privateRoomWithVisitor(o: Page, v: Page): Promise<string> {
  const created = await toastsFrom(o);
  await o.locator(".room-add-btn").click();
  await o.getByRole("button", { name: "Создать приватную комнату" }).click();
  const code = (await created.seen(/^Комната создана! Код: [A-Z0-9]{6}$/)).slice(-6);
  await joinByCode(v, code);
  await expect(cards(v).first()).toBeVisible({ timeout: 20_000 });
  return code;
}

async function joinByCode(page: Page, code: string) {
  await page.locator(".room-add-btn").click();
  await page.getByRole("button", { name: "Войти по коду" }).click();
  await page.getByPlaceholder("wep417").fill(code);
  await page.locator(".modal").getByRole("button", { name: "Войти" }).click();
}

async function closeFromSidebar(o: Page, code: string) {
  const closed = await toastsFrom(o);
  await o.locator(".room-item", { hasText: `Код: ${code}` }).click({ button: "right" });
  await o.getByText("Закрыть комнату").click();
  await closed.seen("Комната закрыта", 20_000);
}

test("closing a private room from the sidebar kicks its own occupants, not those of the room before", async ({ browser }) => {
  const [ownerName, guestName, visitorName] = ["OwnerC", "GuestC", "VisitC"].map(attemptName);
  const owner = await player(browser, "DEMO01", ownerName);
  const guest = await player(browser, "DEMO01", guestName);
  const visitor = await player(browser, "DEMO01", visitorName);
  try {
    const [o, g, v] = [owner.page, guest.page, visitor.page];
    // The owner talks with the guest in the owner's own room.
    await o.locator(".room-item.my-room").click();
    await expect(cards(o)).toHaveCount(1, { timeout: 20_000 });
    await g.locator(".friend-item", { hasText: ownerName }).locator(".friend-actions button").click();
    await expect(cards(o)).toHaveCount(2, { timeout: 20_000 });

    // Switched to the private room and closed there: the visitor goes, the guest stays.
    const first = await privateRoomWithVisitor(o, v);
    await o.locator(".room-item", { hasText: `Код: ${first}` }).click();
    await expect(cards(o).filter({ hasText: visitorName })).toHaveCount(1, { timeout: 20_000 });
    // The visitor's notice comes with the kick, before the owner's own toast, and lasts 3 s.
    const visitorToasts = await toastsFrom(v);
    await closeFromSidebar(o, first);
    await visitorToasts.seen("Вас удалили из комнаты", 20_000);
    await expect(v.locator(".room-item", { hasText: `Код: ${first}` })).toHaveCount(0);
    await expect(g.locator(".room-header h3")).toHaveText(ownerName);
    await expect(g.locator(".room-status.connected")).toBeVisible();

    // Closed before its connection has reported anyone: the own room's guest is not kicked (nor
    // barred) under the private room's name.
    await expect(cards(o).filter({ hasText: guestName })).toHaveCount(1, { timeout: 20_000 });
    const second = await privateRoomWithVisitor(o, v);
    await o.locator(".room-item", { hasText: `Код: ${second}` }).click();
    await closeFromSidebar(o, second);
    const guestToasts = await toastsFrom(g);
    await joinByCode(g, second);
    await guestToasts.seen(`Подключился к комнате ${second}`);
  } finally {
    for (const p of [owner, guest, visitor]) await p.ctx.close();
  }
});

test("a sign-out while the voice token is on the way leaves no room for the next player", async ({ browser }) => {
  const first = await player(browser, "DEMO01", "FirstS");
  try {
    const page = first.page;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route("**/livekit/token", async (route) => {
      await held;
      await route.continue();
    });
    const toasts = await toastsFrom(page);
    await page.locator(".room-item.my-room").click();
    await toasts.seen("Подключение...");
    await page.locator(".header-btn.logout").click();
    await expect(page.getByPlaceholder("Никнейм")).toBeVisible();
    await signInAs(page, "NextS");
    const answered = page.waitForResponse("**/livekit/token");
    release();
    await answered;
    await page.waitForTimeout(500);
    await expect(page.getByText("Комнаты (0/5)")).toBeVisible();
    await expect(page.locator(".room-item.my-room")).toHaveClass(/not-connected/);
    await expect(page.locator(".room-status.disconnected")).toBeVisible();
  } finally {
    await first.ctx.close();
  }
});

/** The main window's size when it opens (the application configuration's). */
const DEFAULT_WINDOW = { width: 900, height: 650 };

/** Texts under (and of) the elements matching selector that their box cuts: wider than it shows. */
const cutTexts = (page: Page, selector: string) =>
  page
    .locator(selector)
    .evaluateAll((els) => els.flatMap((el) => [el, ...el.querySelectorAll("*")]).filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));

test("at the window's opening size the header's vorn name and a room row's count and code show whole", async ({ browser }) => {
  const p = await player(browser, "DEMO01", attemptName("Whole"), { context: { viewport: DEFAULT_WINDOW } });
  try {
    const page = p.page;
    // In a room the header also carries the microphone mark; the private room's row its code.
    await page.locator(".room-item.my-room").click();
    await expect(page.locator(".mic-indicator")).toBeVisible({ timeout: 20_000 });
    await page.locator(".room-add-btn").click();
    await page.getByRole("button", { name: "Создать приватную комнату" }).click();
    await expect(page.locator(".room-code-hint")).toHaveText(/^ • Код: [A-Z0-9]{6}$/);
    await expect(page.locator(".logo-vorn-name")).toHaveText("Demo Vorn");
    expect({ header: await cutTexts(page, ".logo"), rows: await cutTexts(page, ".room-participants") }).toEqual({ header: [], rows: [] });
  } finally {
    await p.ctx.close();
  }
});
