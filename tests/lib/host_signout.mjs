// The next player at a shared PC starts clean: the real host signs out while a join's media token
// and the sign-out itself are held back by the local service, joins again in that gap, and the
// answers land in the order that handed the leaving player's room to the next one. A second
// player in Debian's Chromium waits in the leaving player's room and sees whether anyone connects.
// Usage (inside dbus-run-session): node host_signout.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port>
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { cards, launchChromium, serveWeb, signIn, startService } from "./host_room.mjs";
import { checker, endGroup, exitOf, makeHome, sleep, startAttachedHost, startDesktop, tempRoot, until } from "./host_harness.mjs";

const [exe, webDist, serviceDir, servicePortArg, mediaPortArg] = process.argv.slice(2);
if (!exe || !webDist || !serviceDir || !servicePortArg || !mediaPortArg) {
  console.error("usage: host_signout.mjs <executable> <web-dist> <service-dir> <service-port> <media-port>");
  process.exit(2);
}
const SERVICE_PORT = Number(servicePortArg);
const MEDIA_PORT = Number(mediaPortArg);
// Beside host_session's ports; the integration tests run one at a time.
const DEBUG_PORT = Number(process.env.QV_HOST_SESSION_DEBUG_PORT ?? 62222) + 10;
const PROXY_PORT = DEBUG_PORT + 1;
const WEB_PORT = DEBUG_PORT + 2;

const builtFor = readdirSync(join(webDist, "assets")).some((f) =>
  f.endsWith(".js") && readFileSync(join(webDist, "assets", f), "utf8").includes(`127.0.0.1:${SERVICE_PORT}`));
if (!builtFor) {
  console.error(`the web UI in ${webDist} was not built for http://127.0.0.1:${SERVICE_PORT}`);
  process.exit(1);
}

const root = tempRoot("qv-signout-");
const { env: homeEnv } = makeHome(root);
const holdDir = join(root, "hold");
mkdirSync(holdDir);
const hold = (name) => writeFileSync(join(holdDir, name), "");
const release = (name) => rmSync(join(holdDir, name), { force: true });

const { env } = await startDesktop({ homeEnv, debugPort: DEBUG_PORT });
const { check, failures } = checker();

const service = await startService(serviceDir, SERVICE_PORT, MEDIA_PORT, homeEnv, ["--fast", "--hold-dir", holdDir]).catch((e) => {
  console.error(e.message);
  process.exit(1);
});

const { hostProcess, attached } = await startAttachedHost(exe, env, DEBUG_PORT, PROXY_PORT);
const a = attached.page;
a.on("pageerror", (err) => console.log(`[host pageerror] ${err.message}`));
const webServer = await serveWeb(webDist, WEB_PORT);
const browser = await launchChromium();
const b = await (await browser.newContext()).newPage();
b.on("pageerror", (err) => console.log(`[chromium pageerror] ${err.message}`));

const username = (page) => page.locator(".header-username").textContent({ timeout: 1000 });
const roomsTitle = () => a.locator(".sidebar-section-title").first().textContent({ timeout: 1000 });

await check("a join in flight at the sign-out click and joins clicked before the sign-out ended leave nothing to the next player", async () => {
  await signIn(a, "AnnQ");
  // The watcher waits inside AnnQ's own room: a second card there is the host connecting to it.
  await b.goto(`http://127.0.0.1:${WEB_PORT}/index.html`, { timeout: 20000 });
  await signIn(b, "WatchQ");
  const member = b.locator(".friend-item", { hasText: "AnnQ" });
  await member.waitFor({ state: "visible", timeout: 20000 });
  await member.locator(".friend-actions button").click();
  await until("the watcher's own card", async () => (await cards(b).count()) === 1, 30000, 200);

  hold("token");
  hold("logout");
  await a.locator(".room-item.my-room").click(); // its token is held
  await a.locator(".header-btn.logout").click(); // the sign-out request is held
  await until("the rooms emptied at the click", async () => (await roomsTitle()).includes("(0/5)"), 5000, 100);
  // In the gap: the own room again and a private room by code.
  await a.locator(".room-item.my-room").click();
  await a.locator(".room-add-btn").click();
  await a.getByText("Войти по коду").click();
  await a.getByPlaceholder("wep417").fill("abc123");
  await a.getByRole("button", { name: "Войти" }).click();
  await sleep(1000); // the requests reach the service

  // The tokens come first, made while the sign-in still held; the sign-out ends after them.
  release("token");
  await sleep(2000);
  assert.match(await roomsTitle(), /\(0\/5\)/, "a room was listed after the sign-out click");
  release("logout");
  await a.getByPlaceholder("Никнейм").waitFor({ state: "visible", timeout: 20000 });

  await a.getByPlaceholder("Никнейм").fill("BobQ");
  await a.getByRole("button", { name: "Войти" }).click();
  await until("BobQ signed in", async () => (await username(a)) === "BobQ", 20000, 200);
  // Time for a room to show up and its engine to connect, as it would have.
  for (let i = 0; i < 10; i++) {
    assert.match(await roomsTitle(), /\(0\/5\)/, "the next player starts with a room of the previous one");
    assert.equal(await a.locator(".room-status").textContent(), "Не подключено");
    assert.equal(await cards(b).count(), 1, "someone connected to the leaving player's room");
    await sleep(500);
  }
});

release("token");
release("logout");
await browser.close().catch(() => {});
webServer.close();
await a.evaluate(() => { window.__VORN_HOST__.invoke("plugin:process|exit", { code: 0 }); }).catch(() => {});
await exitOf(hostProcess, 15000, "plugin:process|exit").catch(() => endGroup(hostProcess));
await attached.browser.close().catch(() => {});
attached.proxy.close();
endGroup(service, "SIGTERM");
await Promise.race([new Promise((r) => service.on("exit", r)), sleep(6000)]);
if (failures()) console.log(`--- host log ---\n${hostProcess.log().slice(-6000)}\n--- service log ---\n${service.log().slice(-4000)}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
