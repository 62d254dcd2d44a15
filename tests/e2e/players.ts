import { expect, test, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "@playwright/test";

export interface PlayerOptions {
  /** Options of the player's browser context. */
  context?: BrowserContextOptions;
  /** Runs on the new page before it loads (init scripts, routes, listeners). */
  beforeLoad?: (page: Page) => Promise<unknown>;
}

/** A player in a browser context of their own: the PC set up with the vorn code, signed in as a guest. */
export async function player(browser: Browser, vornCode: string, nickname: string, options: PlayerOptions = {}): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await browser.newContext(options.context);
  const page = await ctx.newPage();
  page.on("pageerror", (err) => console.log(`[${nickname} pageerror] ${err.message}`));
  await recordToasts(page);
  await options.beforeLoad?.(page);
  await setUpPc(page, vornCode);
  await signInAs(page, nickname);
  return { ctx, page };
}

/**
 * A nickname of this attempt's own. The service keeps an earlier attempt's players and posts in
 * the vorn, so a retry or a repeat under the same name finds two rows; rows are found by the text
 * they hold, so the digits also keep one name from being a part of another of the same base.
 */
export function attemptName(name: string): string {
  const info = test.info();
  return `${name}${info.repeatEachIndex}${info.retry}`;
}

/** Loads the page and sets the PC up with the vorn code. */
export async function setUpPc(page: Page, vornCode: string) {
  await page.goto("/index.html");
  const dialog = page.locator(".modal");
  await dialog.getByPlaceholder("LUMEN4187").fill(vornCode);
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog).toHaveCount(0);
}

export async function signInAs(page: Page, nickname: string) {
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator(".header-username")).toHaveText(nickname);
}

type ToastLog = { __toasts: string[]; __toastKinds: string[] };

/**
 * Keeps the text of every toast the page shows, and its kind (the element's classes). A toast is
 * on view for 3 s at most; a check that starts after slow steps on another page can come too late
 * for it on a loaded machine. The same text shown twice in a row without a gap counts once.
 */
export function recordToasts(page: Page) {
  return page.addInitScript(() => {
    const log = window as unknown as ToastLog;
    log.__toasts = [];
    log.__toastKinds = [];
    let last: string | null = null;
    new MutationObserver(() => {
      const toast = document.querySelector(".toast");
      const text = toast?.textContent ?? null;
      if (text !== null && text !== last) {
        log.__toasts.push(text);
        log.__toastKinds.push(toast!.className);
      }
      last = text;
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

/**
 * The toasts a player's page shows from this call on. `seen` waits until one of them matches and
 * gives its text.
 */
export async function toastsFrom(page: Page) {
  const start = await page.evaluate(() => (window as unknown as ToastLog).__toasts.length);
  const shown = () => page.evaluate((from) => (window as unknown as ToastLog).__toasts.slice(from), start);
  return {
    shown,
    /** The classes of the first toast from here on with this text. */
    kind: (text: string) =>
      page.evaluate(([from, t]) => {
        const log = window as unknown as ToastLog;
        return log.__toastKinds[log.__toasts.indexOf(t, from)];
      }, [start, text] as const),
    async seen(text: string | RegExp, timeout = 10_000): Promise<string> {
      await expect.poll(shown, { timeout }).toContainEqual(typeof text === "string" ? text : expect.stringMatching(text));
      return (await shown()).find((t) => (typeof text === "string" ? t === text : text.test(t))) as string;
    },
  };
}
