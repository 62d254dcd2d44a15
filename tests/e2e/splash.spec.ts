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

test("the page shows the splash before its script runs, and the root view takes over without a jump", async ({ page }, testInfo) => {
  // Hold the main script, then the version lookup, so each stage stays on view as long as needed.
  let releaseMain = () => {};
  const mainHeld = new Promise<void>((r) => (releaseMain = r));
  await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
    await mainHeld;
    await route.continue();
  });
  await page.route(/\/assets\/app-[^/]*\.js$/, () => undefined);
  await page.setViewportSize({ width: 900, height: 650 });
  await page.goto("/index.html", { waitUntil: "commit" });

  const own = page.locator(".splash-screen.splash-static");
  await expect(own).toBeVisible();
  await expect(page.locator(".splash-status")).toHaveText("Запуск...");
  const look = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector(".splash-screen")!);
    const ring = getComputedStyle(document.querySelector(".splash-ring")!);
    return { bg: s.backgroundColor, z: s.zIndex, ring: ring.animationName, state: ring.animationPlayState };
  });
  expect(look).toEqual({ bg: "rgb(30, 31, 34)", z: "10000", ring: "splash-ring-pulse", state: "paused" });
  // Every animation of the page stands at its start from here on, so the root view's first frame
  // is compared with the page's copy as drawn, not at some moment of its animations.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
  const before = await page.screenshot();

  releaseMain();
  await expect(page.locator(".splash-static")).toHaveCount(0);
  await expect(page.locator(".splash-screen")).toHaveCount(1);
  await expect(page.locator(".splash-ring").first()).toHaveCSS("animation-play-state", "running");
  const after = await page.screenshot();
  if (!before.equals(after)) {
    await testInfo.attach("page-copy.png", { body: before, contentType: "image/png" });
    await testInfo.attach("root-view.png", { body: after, contentType: "image/png" });
  }
  expect(before.equals(after), "the root view's first frame differs from the page's copy").toBe(true);
});

test("the page's splash copy is drawn without waiting for the stylesheet, and the root view waits for it", async ({ page }, testInfo) => {
  let releaseSheet = () => {};
  const sheetHeld = new Promise<void>((r) => (releaseSheet = r));
  await page.route(/\/assets\/index-[^/]*\.css$/, async (route) => {
    await sheetHeld;
    await route.continue();
  });
  await page.route(/\/assets\/app-[^/]*\.js$/, () => undefined);
  await page.setViewportSize({ width: 900, height: 650 });
  const mainScript = page.waitForResponse(/\/assets\/index-[^/]*\.js$/);
  await page.goto("/index.html", { waitUntil: "commit" });

  // The copy stands in the page's own rules alone: the stylesheet has not come.
  const own = page.locator(".splash-screen.splash-static");
  await expect(own).toBeVisible();
  const look = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector(".splash-screen")!);
    const ring = getComputedStyle(document.querySelector(".splash-ring")!);
    const sheets = [...document.styleSheets].filter((sheet) => sheet.href !== null).length;
    return { bg: s.backgroundColor, z: s.zIndex, ring: ring.animationName, state: ring.animationPlayState, sheets };
  });
  expect(look).toEqual({ bg: "rgb(30, 31, 34)", z: "10000", ring: "splash-ring-pulse", state: "paused", sheets: 0 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
  const before = await page.screenshot();

  // The main script is in, yet the root view does not take over while the stylesheet is out.
  await (await mainScript).finished();
  await page.waitForTimeout(400);
  await expect(own).toHaveCount(1);

  releaseSheet();
  await expect(page.locator(".splash-static")).toHaveCount(0);
  await expect(page.locator(".splash-screen")).toHaveCount(1);
  const after = await page.screenshot();
  if (!before.equals(after)) {
    await testInfo.attach("without-stylesheet.png", { body: before, contentType: "image/png" });
    await testInfo.attach("root-view.png", { body: after, contentType: "image/png" });
  }
  expect(before.equals(after), "the copy without the stylesheet differs from the root view's first frame").toBe(true);
});
