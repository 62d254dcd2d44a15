import { expect, test, type Page, type TestInfo } from "@playwright/test";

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

/** Holds every request matching `pattern` until the returned function is called. */
async function holdRequests(page: Page, pattern: RegExp): Promise<() => void> {
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  await page.route(pattern, async (route) => {
    await held;
    await route.continue();
  });
  return release;
}

/** How the splash is drawn: its ground, its layer, and its first ring's animation. */
const splashLook = (page: Page) =>
  page.evaluate(() => {
    const s = getComputedStyle(document.querySelector(".splash-screen")!);
    const ring = getComputedStyle(document.querySelector(".splash-ring")!);
    return { bg: s.backgroundColor, z: s.zIndex, ring: ring.animationName, state: ring.animationPlayState };
  });
const STILL_COPY = { bg: "rgb(30, 31, 34)", z: "10000", ring: "splash-ring-pulse", state: "paused" };

/**
 * Holds every animation of the page at its start from here on and takes the frame, so the root
 * view's first frame is compared with the copy as drawn, not at some moment of its animations.
 */
async function stillFrame(page: Page): Promise<Buffer> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
  return page.screenshot();
}

/** The page's frame now must be `before`, pixel for pixel; both are attached when it is not. */
async function expectSameFrame(page: Page, testInfo: TestInfo, before: Buffer, beforeName: string, message: string) {
  const after = await page.screenshot();
  if (!before.equals(after)) {
    await testInfo.attach(beforeName, { body: before, contentType: "image/png" });
    await testInfo.attach("root-view.png", { body: after, contentType: "image/png" });
  }
  expect(before.equals(after), message).toBe(true);
}

test("the page shows the splash before its script runs, and the root view takes over without a jump", async ({ page }, testInfo) => {
  // Hold the main script, and the version lookup for good, so each stage stays on view as long as needed.
  const releaseMain = await holdRequests(page, /\/assets\/index-[^/]*\.js$/);
  await page.route(/\/assets\/app-[^/]*\.js$/, () => undefined);
  await page.setViewportSize({ width: 900, height: 650 });
  await page.goto("/index.html", { waitUntil: "commit" });

  const own = page.locator(".splash-screen.splash-static");
  await expect(own).toBeVisible();
  await expect(page.locator(".splash-status")).toHaveText("Запуск...");
  expect(await splashLook(page)).toEqual(STILL_COPY);
  const before = await stillFrame(page);

  releaseMain();
  await expect(page.locator(".splash-static")).toHaveCount(0);
  await expect(page.locator(".splash-screen")).toHaveCount(1);
  await expect(page.locator(".splash-ring").first()).toHaveCSS("animation-play-state", "running");
  await expectSameFrame(page, testInfo, before, "page-copy.png", "the root view's first frame differs from the page's copy");
});

test("the page's splash copy is drawn without waiting for the stylesheet, and the root view waits for it", async ({ page }, testInfo) => {
  const releaseSheet = await holdRequests(page, /\/assets\/index-[^/]*\.css$/);
  await page.route(/\/assets\/app-[^/]*\.js$/, () => undefined);
  await page.setViewportSize({ width: 900, height: 650 });
  const mainScript = page.waitForResponse(/\/assets\/index-[^/]*\.js$/);
  await page.goto("/index.html", { waitUntil: "commit" });

  // The copy stands in the page's own rules alone: the stylesheet has not come.
  const own = page.locator(".splash-screen.splash-static");
  await expect(own).toBeVisible();
  expect(await splashLook(page)).toEqual(STILL_COPY);
  expect(await page.evaluate(() => [...document.styleSheets].filter((sheet) => sheet.href !== null).length)).toBe(0);
  const before = await stillFrame(page);

  // The main script is in, yet the root view does not take over while the stylesheet is out.
  await (await mainScript).finished();
  await page.waitForTimeout(400);
  await expect(own).toHaveCount(1);

  releaseSheet();
  await expect(page.locator(".splash-static")).toHaveCount(0);
  await expect(page.locator(".splash-screen")).toHaveCount(1);
  await expectSameFrame(page, testInfo, before, "without-stylesheet.png", "the copy without the stylesheet differs from the root view's first frame");
});
