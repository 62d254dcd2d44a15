// The settings dialog's device lists in the real host at first start: the host's web engine names
// its devices only once the microphone is granted, and reports its device change at the first
// capture before it grants. After joining a room, the lists name the devices.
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
/** The entries of both device lists as the dialog shows them, the default entry left out. */
async function listsInSettings() {
  await a.locator('.header-btn[data-tooltip-bottom="Настройки"]').click();
  await dialog.waitFor({ state: "visible", timeout: 10000 });
  const entries = async (name) =>
    (await dialog.getByRole("combobox", { name }).locator("option").allTextContents()).filter((t) => t !== "По умолчанию");
  const lists = { inputs: await entries("Микрофон"), outputs: await entries("Динамики") };
  await dialog.getByRole("button", { name: "Закрыть" }).click();
  await dialog.waitFor({ state: "detached", timeout: 5000 });
  return lists;
}
const nameless = (lists) => [...lists.inputs, ...lists.outputs].filter((t) => /^(Микрофон|Динамик) /.test(t));

await check("the device lists name the devices once the room has the microphone", async () => {
  await signIn(a, "HostD");
  const before = await listsInSettings();
  // The first-start state this is about: without the permission the engine names nothing.
  assert.ok(nameless(before).length > 0, `nameless entries before the microphone is used, got ${JSON.stringify(before)}`);
  await a.locator(".voice-controls .voice-btn", { hasText: "Подключиться" }).click();
  await until("the host's own card", async () => (await cards(a).count()) === 1, 60000, 200);
  let last = null;
  await until("named devices in the settings dialog", async () => {
    last = await listsInSettings();
    return nameless(last).length === 0 && last.inputs.some((t) => /Fake/.test(t)) && last.outputs.some((t) => /Fake/.test(t));
  }, 20000, 500).catch((e) => {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  });
  console.log(`     before: ${JSON.stringify(before)}; after: ${JSON.stringify(last)}`);
});

await host.browser.close().catch(() => {});
host.proxy.close();
service.kill("SIGTERM");
await Promise.race([new Promise((r) => service.on("exit", r)), sleep(6000)]);
if (failures()) console.log(`--- host log ---\n${hostProcess.log().slice(-4000)}\n--- service log ---\n${service.log().slice(-4000)}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
