import { expect, test } from "@playwright/test";
import { attemptName, player, setUpPc, signInAs } from "./players";

// The frame around a signed-in player: header, status menu, tooltips, toasts, update dialog.

test("header, status menu and tooltips of the main layout", async ({ page }, testInfo) => {
  // The welcome toast lasts 3 s: the page's clock stands still from the sign-in until it has been
  // looked at, however slow the steps between.
  await page.clock.install();
  await setUpPc(page, "DEMO01");
  await page.clock.pauseAt(Date.now() + 1000);
  await signInAs(page, "Frame");
  const toast = page.locator(".toast");
  await expect(toast).toHaveText("Добро пожаловать, Frame");
  expect(await toast.evaluate((el) => getComputedStyle(el).zIndex)).toBe("1000");
  await page.clock.resume();
  await expect(page.locator(".online-count")).toContainText("онлайн");
  await expect(page.locator(".mic-indicator")).toHaveCount(0);

  // The layout is fixed: 240 px sidebar, 52 px header.
  const sizes = await page.evaluate(() => ({
    sidebar: document.querySelector(".sidebar")?.getBoundingClientRect().width,
    header: document.querySelector("header")?.getBoundingClientRect().height,
  }));
  expect(sizes).toEqual({ sidebar: 240, header: 52 });

  await page.screenshot({ path: testInfo.outputPath("main-layout.png") });

  const trigger = page.locator(".status-dropdown-trigger");
  const menu = page.locator(".status-dropdown-menu");
  await trigger.click();
  await expect(menu.locator(".status-dropdown-item")).toHaveText(["В сети", "Отошел", "Не беспокоить", "Невидимка"]);
  await page.screenshot({ path: testInfo.outputPath("status-menu.png") });
  await menu.getByText("Не беспокоить").click();
  await expect(menu).toHaveCount(0);
  await expect(trigger.locator(".status-dot")).toHaveClass("status-dot dnd");

  await trigger.click();
  await expect(menu).toBeVisible();
  await page.locator(".room-panel").click({ position: { x: 5, y: 5 } });
  await expect(menu).toHaveCount(0);
  await expect(trigger.locator(".status-dot")).toHaveClass("status-dot dnd");

  // A bottom tooltip appears only after the mouse has rested 0.5 s.
  const settings = page.locator(".header-btn").first();
  const bubble = () => settings.evaluate((el) => getComputedStyle(el, "::after").opacity);
  await settings.hover();
  expect(await bubble()).toBe("0");
  await expect.poll(bubble, { timeout: 2000 }).toBe("1");
  expect(await settings.evaluate((el) => getComputedStyle(el, "::after").content)).toBe('"Настройки"');
});

test("a forced update reported by the version check blocks the main layout", async ({ page }, testInfo) => {
  await page.route("**/api-vorn/version?**", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({
        forceUpdate: true,
        needsUpdate: true,
        currentVersion: "0.4.0-vorn",
        changelog: "Новые звуки комнат",
        downloadUrl: "https://downloads.example/quillmora.exe",
      }),
    }),
  );
  await page.goto("/index.html");
  // Not on the splash nor on the setup screen.
  await expect(page.locator(".splash-screen")).toBeVisible();
  await expect(page.locator(".update-modal")).toHaveCount(0);
  await expect(page.locator(".splash-screen")).toBeHidden();
  await expect(page.locator(".update-modal")).toHaveCount(0);

  const dialog = page.locator(".modal");
  await dialog.getByPlaceholder("LUMEN4187").fill("DEMO01");
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await page.getByPlaceholder("Никнейм").fill("Blocked");
  await page.getByRole("button", { name: "Войти" }).click();

  const modal = page.locator(".update-modal");
  await expect(modal.locator("h2")).toHaveText("Требуется обновление");
  await expect(modal.locator(".update-version")).toHaveText("Версия 0.4.0-vorn");
  await expect(modal.locator(".update-current")).toHaveText("Ваша версия: 0.3.20-vorn");
  const overlay = page.locator(".modal-overlay", { has: modal });
  expect(await overlay.evaluate((el) => getComputedStyle(el).zIndex)).toBe("9999");
  await page.screenshot({ path: testInfo.outputPath("forced-update.png") });

  // Outside the host the update component is unreachable: the download fails.
  await modal.getByRole("button", { name: "Скачать и установить" }).click();
  await expect(modal.locator(".update-error")).toHaveText("Ошибка скачивания");
  await expect(modal.locator("button")).toHaveText(["Попробовать снова", "Скачать вручную"]);
});

/** The main window's size when it opens (the application configuration's). */
const DEFAULT_WINDOW = { width: 900, height: 650 };

test("at the window's opening size in a room, the header keeps each phrase on one line beside the player's long name", async ({ browser }, testInfo) => {
  const p = await player(browser, "DEMO01", attemptName("Newcomer"), { context: { viewport: DEFAULT_WINDOW } });
  try {
    const page = p.page;
    await page.locator(".room-item.my-room").click();
    await expect(page.locator(".mic-indicator")).toBeVisible({ timeout: 20_000 });
    await expect(page.locator(".vorn-online-count")).toHaveText(/^ \| \d+ в ворне$/);
    await page.screenshot({ path: testInfo.outputPath("header-in-room.png") });
    const layout = await page.evaluate(() => {
      const box = (sel: string) => document.querySelector(sel)!.getBoundingClientRect();
      // A phrase broken inside lies on more than one line: its texts on view start at different
      // heights (a counter that gave way lies whole on the line out of view below its box).
      const lines = (sel: string) => {
        const tops = new Set<number>();
        const bottom = box(sel).bottom;
        const walk = document.createTreeWalker(document.querySelector(sel)!, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const r of range.getClientRects()) if (r.width > 0 && r.top < bottom) tops.add(Math.round(r.top));
        }
        return tops.size;
      };
      const counter = box(".vorn-online-count");
      const row = box(".online-count");
      const name = document.querySelector(".header-username")!;
      // The counts are the whole service's, which the other tests fill: with one digit each, this
      // name leaves room for every phrase; with more the vorn's counter may give way, but whole.
      const digits = (document.querySelector(".online-count")!.textContent ?? "").replace(/\D/g, "").length;
      const shown = counter.bottom <= row.bottom;
      return {
        lines: Object.fromEntries([".logo", ".online-count"].map((sel) => [sel, lines(sel)])),
        vornCountShown: digits <= 2 ? shown : shown || counter.top >= row.bottom,
        nameWhole: name.scrollWidth <= name.clientWidth,
        apart: box(".header-left").right <= box(".header-right").left,
        inside: box(".header-btn.logout").right <= box("header").right,
        header: box("header").height,
      };
    });
    expect(layout).toEqual({ lines: { ".logo": 1, ".online-count": 1 }, vornCountShown: true, nameWhole: true, apart: true, inside: true, header: 52 });
  } finally {
    await p.ctx.close();
  }
});

test("an open dialog holds the keyboard: Tab never reaches the header behind it, and focus comes back when it closes", async ({ page }) => {
  await page.route("**/api-vorn/version?**", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ forceUpdate: false, needsUpdate: true, currentVersion: "0.4.0-vorn", changelog: "Новые звуки", downloadUrl: "https://downloads.example/quillmora.exe" }),
    }),
  );
  await setUpPc(page, "DEMO01");
  await signInAs(page, "Keys");
  // Outside the host the offered download fails at once: the dialog's error view and its buttons.
  const modal = page.locator(".update-modal");
  await expect(modal.locator(".update-error")).toHaveText("Ошибка скачивания");
  const focused = () => page.evaluate(() => (document.querySelector(".update-modal")?.contains(document.activeElement) ? "dialog" : document.activeElement?.outerHTML.slice(0, 80)));
  const seen: string[] = [];
  for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    seen.push(`${key}: ${await focused()}`);
  }
  expect(seen.filter((s) => !s.endsWith(": dialog"))).toEqual([]);
  await page.keyboard.press("Enter");
  await expect(page.locator(".header-username")).toHaveText("Keys");

  await modal.getByRole("button", { name: "Закрыть" }).click();
  await expect(modal).toHaveCount(0);
  // The settings dialog opened from the keyboard gives the focus back to its button.
  const settings = page.locator('.header-btn[data-tooltip-bottom="Настройки"]');
  await settings.focus();
  await page.keyboard.press("Enter");
  const dialog = page.locator(".settings-modal");
  await expect(dialog).toBeVisible();
  for (let i = 0; i < 12; i++) await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
  expect(await page.evaluate(() => document.querySelector(".settings-modal")!.contains(document.activeElement))).toBe(true);
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(settings).toBeFocused();
});
