import { expect, test } from "@playwright/test";

test("the built page loads in Chromium", async ({ page }) => {
  await page.goto("/index.html");
  await expect(page.locator("#root")).not.toBeEmpty();
});
