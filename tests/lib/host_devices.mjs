// The settings dialog's device lists in the real host at first start: the host's web engine names
// its devices only once the microphone is granted, so the open dialog has it granted by a capture
// of its own. The lists name the devices before any room, and still after joining one.
// Usage (inside dbus-run-session): node host_devices.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port>
import assert from "node:assert/strict";
import { attachHost, checker, LOOPBACK_MEDIA_FLAGS, makeHome, sleep, startDesktop, startHost, tempRoot, until } from "./host_harness.mjs";
import { cards, signIn, startService } from "./host_room.mjs";

const [exe, webDist, serviceDir, servicePort, mediaPort] = process.argv.slice(2);
if (!exe || !webDist || !serviceDir || !servicePort || !mediaPort) {
  console.error("usage: host_devices.mjs <executable> <web-dist> <service-dir> <service-port> <media-port>");
  process.exit(2);
}
// Beside host_session's, host_voice's and host_signout's ports.
const DEBUG_PORT = Number(process.env.QV_HOST_SESSION_DEBUG_PORT ?? 62222) + 15;
const PROXY_PORT = DEBUG_PORT + 1;

const root = tempRoot("qv-devices-host-");
const { env: homeEnv } = makeHome(root);
const { env } = await startDesktop({ homeEnv, debugPort: DEBUG_PORT, chromiumFlags: LOOPBACK_MEDIA_FLAGS });
const service = await startService(serviceDir, servicePort, mediaPort, homeEnv);
const { check, failures } = checker();

const hostProcess = startHost(exe, env);
const host = await attachHost(DEBUG_PORT, PROXY_PORT);
const a = host.page;

const dialog = a.locator(".modal.settings-modal");
const openSettings = async () => {
  await a.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
  await dialog.waitFor({ state: "visible", timeout: 10000 });
};
const closeSettings = async () => {
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  await dialog.waitFor({ state: "detached", timeout: 5000 });
};
/** The entries of both device lists as the open dialog shows them, the default entry left out. */
async function shownLists() {
  const entries = async (name) =>
    (await dialog.getByRole("combobox", { name }).locator("option").allTextContents()).filter((t) => t !== "По умолчанию");
  return { inputs: await entries("Микрофон"), outputs: await entries("Динамики") };
}
async function listsInSettings() {
  await openSettings();
  const lists = await shownLists();
  await closeSettings();
  return lists;
}
const nameless = (lists) => [...lists.inputs, ...lists.outputs].filter((t) => /^(Микрофон|Динамик) /.test(t));
const named = (lists) => nameless(lists).length === 0 && lists.inputs.some((t) => /Fake/.test(t)) && lists.outputs.some((t) => /Fake/.test(t));

await check("the settings dialog names the devices before the first room join", async () => {
  await signIn(a, "HostD");
  // The engine's first answer, before the dialog has the microphone granted, is nameless.
  const unnamed = await a.evaluate(async () => (await navigator.mediaDevices.enumerateDevices()).every((d) => !d.label));
  assert.ok(unnamed, "the engine lists nameless devices before the microphone is granted");
  await openSettings();
  let last = null;
  try {
    await until("named devices in the dialog opened before any room", async () => {
      last = await shownLists();
      return named(last);
    }, 20000, 200).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
    });
  } finally {
    await closeSettings();
  }
  console.log(`     before any room: ${JSON.stringify(last)}`);
});

await check("the device lists still name the devices once the room has the microphone", async () => {
  await a.locator(".voice-controls .voice-btn", { hasText: "Подключиться" }).click();
  await until("the host's own card", async () => (await cards(a).count()) === 1, 60000, 200);
  let last = null;
  await until("named devices in the settings dialog", async () => {
    last = await listsInSettings();
    return named(last);
  }, 20000, 500).catch((e) => {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  });
  console.log(`     in the room: ${JSON.stringify(last)}`);
});

await host.browser.close().catch(() => {});
host.proxy.close();
service.kill("SIGTERM");
await Promise.race([new Promise((r) => service.on("exit", r)), sleep(6000)]);
if (failures()) console.log(`--- host log ---\n${hostProcess.log().slice(-4000)}\n--- service log ---\n${service.log().slice(-4000)}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
