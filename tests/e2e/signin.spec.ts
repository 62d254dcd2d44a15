import { expect, test, type Page } from "@playwright/test";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { HOLD_DIR, SERVICE_ORIGIN } from "./playwright.config";
import { attemptName, recordToasts, toastsFrom } from "./players";

// Sign-in, setup and presence against the local service, in a plain browser (no host).

async function setUpPc(page: Page, typedCode: string) {
  await page.goto("/index.html");
  const dialog = page.locator(".modal");
  await expect(dialog.getByText("Настройка ворнового ПК")).toBeVisible();
  await expect(page.getByText("Первый запуск. Настройте ворн.")).toBeVisible();
  await expect(dialog.getByPlaceholder("PC-15")).toHaveValue("PC-1");
  await dialog.getByPlaceholder("LUMEN4187").pressSequentially(typedCode);
  await expect(dialog.getByPlaceholder("LUMEN4187")).toHaveValue(typedCode.toUpperCase());
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog).toHaveCount(0);
}

/** The service's count of the players online in the vorn of the page's player. */
async function vornOnline(page: Page): Promise<number> {
  const token = await page.evaluate(() => localStorage.getItem("vornLoginToken"));
  const r = await fetch(`${SERVICE_ORIGIN}/api-vorn/vorns/online`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await r.json()) as { vorn_count: number }).vorn_count;
}

async function signIn(page: Page, nickname: string) {
  await page.getByPlaceholder("Никнейм").fill(nickname);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator("header .logo")).toBeVisible();
}

test("first run, setup, guest sign-in, reload with the stored token, logout", async ({ page }) => {
  // A toast is on view for 3 s: every toast shown is recorded, so a slow step cannot miss one.
  await recordToasts(page);
  await setUpPc(page, "demo01");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vorn-config") ?? "null"));
  expect(stored).toMatchObject({ vornCode: "DEMO01", vornName: "Demo Vorn", pcNumber: "PC-1" });
  await expect(page.locator(".vorn-name")).toHaveText("Demo Vorn");
  await expect(page.locator(".vorn-pc")).toHaveText("PC-1");

  const welcomed = await toastsFrom(page);
  await signIn(page, "Alice");
  await welcomed.seen("Добро пожаловать, Alice");
  expect(await welcomed.kind("Добро пожаловать, Alice")).toBe("toast toast-success");
  await expect(page.locator(".logo-vorn-name")).toHaveText("Demo Vorn");
  await expect(page.locator(".header-username")).toHaveText("Alice");
  // The token is kept under its own key, never the old one.
  const keys = await page.evaluate(() => Object.keys(localStorage));
  expect(keys).not.toContain("vorn_token");

  const me = page.waitForResponse((r) => r.url().endsWith("/api-vorn/auth/me"));
  await page.reload();
  expect((await me).status()).toBe(200);
  await expect(page.locator(".header-username")).toHaveText("Alice");
  await expect(page.getByPlaceholder("Никнейм")).toHaveCount(0);

  const signedOut = await toastsFrom(page);
  await page.locator(".header-btn.logout").click();
  await signedOut.seen("Вы вышли");
  expect(await signedOut.kind("Вы вышли")).toBe("toast toast-info");
  await expect(page.getByPlaceholder("Никнейм")).toBeVisible();
  await page.reload();
  await expect(page.getByPlaceholder("Никнейм")).toBeVisible();
});

test("a code of spaces is refused without a request; an unknown code shows the service's text", async ({ page }) => {
  let validations = 0;
  page.on("request", (r) => {
    if (r.url().includes("/vorns/validate/")) validations++;
  });
  await page.goto("/index.html");
  const dialog = page.locator(".modal");
  await dialog.getByPlaceholder("LUMEN4187").fill("   ");
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog.locator(".auth-error")).toHaveText("Введите код ворна");
  expect(validations).toBe(0);
  await dialog.getByPlaceholder("LUMEN4187").fill("NOPE99");
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog.locator(".auth-error")).not.toBeEmpty();
  expect(validations).toBe(1);
  expect(await page.evaluate(() => localStorage.getItem("vorn-config"))).toBeNull();
});

test("a second guest of the same vorn appears live and leaves on sign-out", async ({ browser }) => {
  const a = await browser.newContext();
  const b = await browser.newContext();
  try {
    const pa = await a.newPage();
    const pb = await b.newPage();
    // Names of this attempt's own: a repeat of this test may share the vorn at the same time.
    const boris = attemptName("Boris");
    const vera = attemptName("Vera");
    // Whole text: a name of repeat 1 is the start of one of repeat 10.
    const veraRow = pa.locator(".friend-name", { hasText: new RegExp(`^${vera}$`) });
    await setUpPc(pa, "lobby3");
    await signIn(pa, boris);
    await expect(pa.locator(".logo-vorn-name")).toHaveText("Lobby");
    await setUpPc(pb, "LOBBY3");
    await signIn(pb, vera);
    // No reload: the entry and the count arrive over the live-event channel. The count is the
    // whole vorn's, so it is the service's count at the time (another repeat may come and go).
    await expect(veraRow).toBeVisible();
    await expect.poll(async () => {
      const shown = await pa.locator(".vorn-online-count").textContent();
      const held = ` | ${await vornOnline(pa)} в ворне`;
      return shown === held ? "same" : `shown "${shown}", the service "${held}"`;
    }).toBe("same");
    await pb.locator(".header-btn.logout").click();
    await expect(veraRow).toHaveCount(0);
  } finally {
    await a.close();
    await b.close();
  }
});

test("a presence change the service refuses is rolled back", async ({ page }) => {
  // The welcome toast's timer clears whatever toast is on view when it fires, so the error toast
  // may be on view for a moment only: every toast shown is recorded. The page's clock is the
  // test's, so that an earlier toast's timer cannot clear the last one before it is drawn.
  await page.clock.install();
  await recordToasts(page);
  await setUpPc(page, "DEMO01");
  await signIn(page, "Gleb");
  const attempts: number[] = [];
  await page.route("**/api-vorn/guests/status", (route) => {
    attempts.push(Date.now());
    return route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"busy"}' });
  });
  const refused = await toastsFrom(page);
  await page.locator(".status-dropdown-trigger").click();
  await page.locator(".status-dropdown-item", { hasText: "Не беспокоить" }).click();
  await expect(page.locator(".status-dropdown-trigger .status-dot")).toHaveClass(/\bdnd\b/);
  await refused.seen("Не удалось изменить статус");
  await expect(page.locator(".status-dropdown-trigger .status-dot")).toHaveClass(/\bonline\b/);
  expect(attempts).toHaveLength(3);

  await page.unroute("**/api-vorn/guests/status");
  // The clock runs past the timers of the toasts shown so far (3 s each) and stops: the answer's
  // toast, whenever it lands, stays on view until it is seen.
  await page.clock.pauseAt(Date.now() + 4000);
  const changed = await toastsFrom(page);
  const answered = page.waitForResponse((r) => r.url().endsWith("/api-vorn/guests/status") && r.request().method() === "POST", { timeout: 10_000 });
  await page.locator(".status-dropdown-trigger").click();
  await page.locator(".status-dropdown-item", { hasText: "Отошел" }).click();
  expect((await answered).status()).toBe(200);
  await changed.seen("Статус изменен");
  await expect(page.locator(".status-dropdown-trigger .status-dot")).toHaveClass(/\bidle\b/);
});

/** The host's bridge as the page sees it: this PC's hardware id and a protected store; nothing else. */
function pcHost(hardwareId: string) {
  const store = new Map<string, string>();
  (window as unknown as { __VORN_HOST__: unknown }).__VORN_HOST__ = {
    label: "main",
    onEvent: () => undefined,
    invoke: async (cmd: string, args: Record<string, string> = {}) => {
      if (cmd === "get_hardware_id") return hardwareId;
      if (cmd === "plugin:secure-store|get") return store.get(args.key) ?? null;
      if (cmd === "plugin:secure-store|set") return void store.set(args.key, args.value);
      if (cmd === "plugin:secure-store|delete") return void store.delete(args.key);
      throw `Command ${cmd} not allowed by ACL`;
    },
  };
}

async function changeVornCode(page: Page, code: string, name: string) {
  await page.keyboard.press("Control+Shift+K");
  const dialog = page.locator(".modal");
  await dialog.getByPlaceholder("LUMEN4187").fill(code);
  await dialog.getByRole("button", { name: "Сохранить" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator(".vorn-name")).toHaveText(name);
}

test("a hardware sign-in the page drops for a guest who signed in meanwhile leaves no session online", async ({ page }) => {
  const info = test.info();
  const tag = `${Date.now().toString(36)}${info.repeatEachIndex}${info.retry}`;
  const previous = `Prev${tag}`;
  const next = `Next${tag}`;
  await page.addInitScript(pcHost, `e2e-pc-${tag}`);
  await setUpPc(page, "ARENA2");
  // The previous player signs in on this PC, which binds its hardware id to them, and signs out.
  await signIn(page, previous);
  await page.locator(".header-btn.logout").click();
  await expect(page.getByPlaceholder("Никнейм")).toBeVisible();

  // The PC is set up anew: the check asks the service for the PC's player. The service opens the
  // session and sends its answer's head, then holds the body until the next guest has signed in:
  // begun, the answer is past the page's limit on an answer that has not begun (5 s), so it lands
  // when the test says however long the steps between take.
  const held = join(HOLD_DIR, `hardware-answer-ARENA2-e2e-pc-${tag}`);
  writeFileSync(held, "");
  const release = () => rmSync(held, { force: true });
  try {
    await changeVornCode(page, "DEMO01", "Demo Vorn");
    const sessionOpened = page.waitForResponse(
      (r) => r.url().endsWith("/api-vorn/auth/hardware") && (r.request().postDataJSON() as { vorn_code?: string }).vorn_code === "ARENA2",
    );
    await changeVornCode(page, "ARENA2", "Arena");
    await sessionOpened;
    await signIn(page, next);
    await expect(page.locator(".header-username")).toHaveText(next);

    // The session the service opened for the held answer shows the previous player online.
    await expect(page.locator(".friend-name", { hasText: previous })).toBeVisible();
    await expect.poll(() => page.evaluate(() => (window as unknown as { quillmoraSocket?: { connected: boolean } }).quillmoraSocket?.connected)).toBe(true);
  } finally {
    release();
  }
  // Dropped, it is ended at once, long before the service would let it lapse (40 s).
  await expect(page.locator(".friend-name", { hasText: previous })).toHaveCount(0);
  await expect(page.locator(".header-username")).toHaveText(next);
});

test("a hardware sign-in answered while a guest's sign-in is awaited is ended, not entered", async ({ page, request }) => {
  const info = test.info();
  const tag = `${Date.now().toString(36)}${info.repeatEachIndex}${info.retry}`;
  const previous = `Prev${tag}`;
  const next = `Next${tag}`;
  await recordToasts(page);
  await page.addInitScript(pcHost, `e2e-pc-${tag}`);
  await setUpPc(page, "ARENA2");
  // The previous player signs in on this PC, which binds its hardware id to them, and signs out.
  await signIn(page, previous);
  await page.locator(".header-btn.logout").click();
  await expect(page.getByPlaceholder("Никнейм")).toBeVisible();

  // The next guest's sign-in is held at the service's door until the hardware check has answered.
  let release!: () => void;
  const released = new Promise<void>((r) => (release = r));
  let nextToken = "";
  await page.route("**/api-vorn/auth/guest", async (route) => {
    await released;
    const answer = await route.fetch();
    nextToken = ((await answer.json()) as { token: string }).token;
    await route.fulfill({ response: answer });
  });
  const toasts = await toastsFrom(page);
  await page.getByPlaceholder("Никнейм").fill(next);
  await page.getByRole("button", { name: "Войти" }).click();
  // The PC is set up anew meanwhile: the check finds the previous player's session.
  const found = page.waitForResponse(
    (r) => r.url().endsWith("/auth/hardware") && (r.request().postDataJSON() as { vorn_code?: string }).vorn_code === "ARENA2",
  );
  const ended = page.waitForResponse((r) => r.url().endsWith("/auth/logout") && r.request().method() === "POST");
  await changeVornCode(page, "DEMO01", "Demo Vorn");
  await changeVornCode(page, "ARENA2", "Arena");
  expect(((await (await found).json()) as { success?: boolean }).success).toBe(true);
  // That session is ended at once; the nickname form stays until the guest's answer.
  expect((await ended).status()).toBe(200);
  await expect(page.getByPlaceholder("Никнейм")).toBeVisible();
  release();

  await expect(page.locator(".header-username")).toHaveText(next);
  await toasts.seen(`Добро пожаловать, ${next}`);
  expect(await toasts.shown()).not.toContain(`Добро пожаловать, ${previous}`);
  // At the service the previous player is no longer online beside the guest.
  const service = `http://127.0.0.1:${process.env.QV_SERVICE_PORT ?? 18787}`;
  const members = await request.get(`${service}/api-vorn/vorns/members`, { headers: { Authorization: `Bearer ${nextToken}` } });
  const nicknames = ((await members.json()) as { members: { nickname: string }[] }).members.map((m) => m.nickname);
  expect(nicknames).toContain(next);
  expect(nicknames).not.toContain(previous);
});
