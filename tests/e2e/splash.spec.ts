import { expect, test } from "@playwright/test";

// Records every status line the splash shows, with the time it appeared, from the first script run.
const recordSplash = () => {
  const w = window as unknown as { __splashLog: Array<{ text: string; at: number }>; __splashGoneAt?: number };
  w.__splashLog = [];
  const look = () => {
    const el = document.querySelector(".splash-status");
    const text = el?.textContent ?? null;
    const log = w.__splashLog;
    if (text !== null && log[log.length - 1]?.text !== text) log.push({ text, at: performance.now() });
    if (text === null && log.length > 0 && w.__splashGoneAt === undefined) w.__splashGoneAt = performance.now();
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
};

test("the splash runs its start-up steps and hands over to the next screen", async ({ page }, testInfo) => {
  await page.addInitScript(recordSplash);
  await page.goto("/index.html");

  const splash = page.locator(".splash-screen");
  await expect(splash).toBeVisible();
  await expect(page.locator(".splash-title")).toHaveText("Quillmora Vorn");
  await expect(page.locator(".splash-version")).toHaveText("v0.3.20-vorn (20260212-01)");
  // The stylesheet is in force: theme background, the splash above everything, rings animated.
  const looks = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector(".splash-screen")!);
    const ring = getComputedStyle(document.querySelector(".splash-ring")!);
    return { bg: s.backgroundColor, z: s.zIndex, position: s.position, ring: ring.animationName };
  });
  expect(looks).toEqual({ bg: "rgb(30, 31, 34)", z: "10000", position: "fixed", ring: "splash-ring-pulse" });
  await page.screenshot({ path: testInfo.outputPath("splash.png") });

  await expect(splash).toBeHidden({ timeout: 20_000 });
  const { log, goneAt } = await page.evaluate(() => {
    const w = window as unknown as { __splashLog: Array<{ text: string; at: number }>; __splashGoneAt?: number };
    return { log: w.__splashLog, goneAt: w.__splashGoneAt };
  });
  expect(log.map((l) => l.text)).toEqual(["Запуск...", "Проверка обновлений...", "Готово"]);
  expect(log[1].at - log[0].at).toBeGreaterThanOrEqual(750);
  expect(goneAt! - log[2].at).toBeGreaterThanOrEqual(380);

  // Signed out in a plain browser: the setup and sign-in screen (after the loading card, if any).
  await expect(page.locator(".auth-container")).toBeVisible();
  await expect(page.locator(".app")).toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath("after-splash.png") });
});

test("the page suppresses its own context menu outside text fields", async ({ page }) => {
  await page.goto("/index.html");
  const prevented = await page.evaluate(() => {
    const input = document.createElement("input");
    document.body.append(input);
    const fire = (el: Element) => {
      const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      el.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    return { body: fire(document.body), input: fire(input) };
  });
  expect(prevented).toEqual({ body: true, input: false });
});
