import { expect, type Browser, type BrowserContext, type Page } from "@playwright/test";

/** A player in a browser context of their own: the PC set up with the vorn code, signed in as a guest. */
export async function player(browser: Browser, vornCode: string, nickname: string): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  page.on("pageerror", (err) => console.log(`[${nickname} pageerror] ${err.message}`));
  await page.goto("/index.html");
  const dialog = page.locator(".modal");
  await dialog.getByPlaceholder("LUMEN4187").fill(vornCode);
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog).toHaveCount(0);
  await signInAs(page, nickname);
  return { ctx, page };
}

export async function signInAs(page: Page, nickname: string) {
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator(".header-username")).toHaveText(nickname);
}
