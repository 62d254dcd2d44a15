// What the room status poll's limit rests on, in the host's own web engine: aborting a request's
// signal after its headers have arrived ends the body being read (the read rejects) and closes the
// request at the server, so a stalled answer never stays open past its poll. A body the client
// does not read (an error answer) is cancelled, which closes its request too.
// Usage (inside dbus-run-session): node host_fetch_abort.mjs <quillmora-vorn>
import http from "node:http";
import assert from "node:assert/strict";
import { checker, endGroup, exitOf, makeHome, sleep, startAttachedHost, startDesktop, tempRoot, until } from "./host_harness.mjs";

const [exe] = process.argv.slice(2);
if (!exe) {
  console.error("usage: host_fetch_abort.mjs <executable>");
  process.exit(2);
}
const DEBUG_PORT = Number(process.env.QV_HOST_DEBUG_PORT ?? 61252);
const PROXY_PORT = DEBUG_PORT + 1;
const STALL_PORT = DEBUG_PORT + 2;

// Answers the headers and the start of a body, then sends nothing more; notes when each request's
// connection closes.
const requests = [];
const server = http.createServer((req, res) => {
  const seen = { url: req.url, closedAt: null };
  requests.push(seen);
  res.on("close", () => (seen.closedAt = Date.now()));
  res.writeHead(req.url.startsWith("/error") ? 503 : 200, { "content-type": "application/json", "access-control-allow-origin": "*" });
  res.write('{"participant_count":');
});
await new Promise((resolve, reject) => {
  server.once("error", reject);
  server.listen(STALL_PORT, "127.0.0.1", resolve);
});

const root = tempRoot("qv-fetch-abort-");
const { env: homeEnv } = makeHome(root);
const { env } = await startDesktop({ homeEnv, debugPort: DEBUG_PORT });
const { check, failures } = checker();
const { hostProcess, attached } = await startAttachedHost(exe, env, DEBUG_PORT, PROXY_PORT);
const page = attached.page;

/** Reads a stalled answer in the page; aborts after abortAfterMs (null: never); gives how it ended. */
const readStalled = (path, abortAfterMs) =>
  page.evaluate(
    async ({ url, abortAfterMs }) => {
      const ctl = new AbortController();
      const res = await fetch(url, { signal: ctl.signal });
      if (abortAfterMs !== null) setTimeout(() => ctl.abort(), abortAfterMs);
      const read = res.text().then(
        () => "read",
        (e) => `rejected ${e?.name}`,
      );
      const open = new Promise((r) => setTimeout(() => r("still open"), 3000));
      return { status: res.status, ended: await Promise.race([read, open]) };
    },
    { url: `http://127.0.0.1:${STALL_PORT}${path}`, abortAfterMs },
  );

await check("an abort after the headers ends the body read and closes the request", async () => {
  const sentAt = Date.now();
  const r = await readStalled("/aborted", 300);
  assert.deepEqual(r, { status: 200, ended: "rejected AbortError" });
  const seen = requests.find((q) => q.url === "/aborted");
  await until("the request closed at the server", () => seen.closedAt !== null, 5000, 50);
  assert.ok(seen.closedAt - sentAt < 3000, `closed ${seen.closedAt - sentAt} ms after it was sent`);
});

await check("an error answer whose body is cancelled unread closes the request", async () => {
  const status = await page.evaluate(async (url) => {
    const res = await fetch(url);
    await res.body.cancel();
    return res.status;
  }, `http://127.0.0.1:${STALL_PORT}/error-cancelled`);
  assert.equal(status, 503);
  const seen = requests.find((q) => q.url === "/error-cancelled");
  // Mostly at once; in one loaded CI run it had not closed 5 s after the cancel, in both attempts
  // (the engine may try to drain a cancelled body for a while of its own before it closes). The
  // bound is the check's, not the product's: an answer never cancelled stays open (below).
  await until("the request closed at the server", () => seen.closedAt !== null, 15000, 50);
});

await check("without the abort the same answer stays open (the checks above can fail)", async () => {
  const r = await readStalled("/kept", null);
  assert.deepEqual(r, { status: 200, ended: "still open" });
  await sleep(500);
  assert.equal(requests.find((q) => q.url === "/kept").closedAt, null);
});

await page.evaluate(() => { window.__VORN_HOST__.invoke("plugin:process|exit", { code: 0 }); }).catch(() => {});
await exitOf(hostProcess, 15000, "plugin:process|exit").catch(() => endGroup(hostProcess));
await attached.browser.close().catch(() => {});
attached.proxy.close();
server.closeAllConnections();
server.close();
if (failures()) console.log(`--- host log ---\n${hostProcess.log().slice(-4000)}`);
console.log(failures() ? `${failures()} check(s) failed` : "all checks passed");
process.exit(failures() ? 1 : 0);
