import { expect, test } from "@playwright/test";
import { player } from "./players";

// The settings dialog in Chromium with its fake capture devices: device lists, a kept volume.

test("settings dialog lists the fake devices and keeps a moved volume across a reload", async ({ browser }, testInfo) => {
  const { ctx, page } = await player(browser, "DEMO01", "Tuner");
  try {
    // The web view only names and identifies devices once the microphone is allowed.
    await ctx.grantPermissions(["microphone"]);
    await page.reload();
    await expect(page.locator(".header-username")).toHaveText("Tuner");

    const open = async () => {
      await page.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
      const dialog = page.locator(".modal.settings-modal");
      await expect(dialog.locator("h2")).toHaveText("Настройки");
      return dialog;
    };
    let dialog = await open();
    await expect(dialog.locator(".settings-tab.active")).toHaveText("Звук");

    const micList = dialog.getByRole("combobox", { name: "Микрофон" });
    const speakerList = dialog.getByRole("combobox", { name: "Динамики" });
    // Besides "По умолчанию" every reported device is listed, with a name of its own.
    const expected = await page.evaluate(async () => {
      const all = await navigator.mediaDevices.enumerateDevices();
      return {
        inputs: all.filter((d) => d.kind === "audioinput").length,
        outputs: all.filter((d) => d.kind === "audiooutput").length,
      };
    });
    expect(expected.inputs).toBeGreaterThan(0);
    await expect(micList.locator("option")).toHaveCount(1 + expected.inputs);
    await expect(speakerList.locator("option")).toHaveCount(1 + expected.outputs);
    await expect(micList.locator("option").first()).toHaveText("По умолчанию");
    const micNames = await micList.locator("option").allTextContents();
    expect(micNames.slice(1).every((n) => n.trim().length > 0)).toBe(true);
    await page.screenshot({ path: testInfo.outputPath("settings-audio.png") });

    // Keyboard steps move the slider like a player's hand: 100 % down to 90 %.
    const slider = dialog.getByRole("slider", { name: "Громкость динамиков" });
    await slider.focus();
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowLeft");
    await expect(dialog.locator(".setting-row", { has: page.getByRole("slider", { name: "Громкость динамиков" }) }).locator(".setting-description")).toHaveText("90%");
    await dialog.getByRole("button", { name: "Закрыть" }).click();
    await expect(dialog).toHaveCount(0);

    await page.reload();
    await expect(page.locator(".header-username")).toHaveText("Tuner");
    dialog = await open();
    await expect(dialog.getByRole("slider", { name: "Громкость динамиков" })).toHaveValue("90");
    await expect(dialog.getByRole("slider", { name: "Громкость микрофона" })).toHaveValue("100");

    // The application tab, then a reopen starts on the sound tab again.
    await dialog.getByRole("button", { name: "Приложение" }).click();
    await expect(dialog.getByText("Quillmora Vorn v0.3.20-vorn")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath("settings-app.png") });
    await page.locator(".modal-overlay").click({ position: { x: 5, y: 5 } });
    await expect(dialog).toHaveCount(0);
    dialog = await open();
    await expect(dialog.locator(".settings-tab.active")).toHaveText("Звук");
  } finally {
    await ctx.close();
  }
});
