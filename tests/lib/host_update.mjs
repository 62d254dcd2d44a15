// End to end: the real host at start-up finds an update at the local service's HTTPS endpoint,
// the splash shows the download, and the install step starts the installer through the system's
// open handler (here a recorder first on PATH that, like xdg-open, takes exactly one argument) and
// ends the host with 0; a package with a foreign signature is downloaded and then refused, and the
// splash completes without installing; so does a release record nested too deep to read; a handler
// that refuses the installer leaves the host running; quitting while a download is held ends the
// host at once. Against an endpoint that drips: two slow checks hold no worker that a third check
// and a download need, their late answers come back closed and never end that download, a check
// is stopped or runs out of time, and the splash that gives up on its check tells the host, so the
// dialog's check and download that follow run to the end. Quitting during a long unpack ends the host
// at once (leaving no update folder, and a launch meanwhile waits and becomes the first instance),
// and so does quitting while a URL handler takes its time.
// Usage (inside dbus-run-session):
//   node host_update.mjs <quillmora-vorn> <web-dist> <service-dir> <service-port> <media-port> <update-port> <update-keys>
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateRawSync } from "node:zlib";
import assert from "node:assert/strict";
import {
  attachHost, checker, children, endGroup, exitOf, hostEnv, invokeIn, makeHome, startHost, startTray, startXvfb, tempRoot, until, x11,
} from "./host_harness.mjs";
import { signIn } from "./host_room.mjs";

const [exe, webDist, serviceDir, servicePort, mediaPort, updatePortArg, keys] = process.argv.slice(2);
if (!keys) {
  console.error("usage: host_update.mjs <executable> <web-dist> <service-dir> <service-port> <media-port> <update-port> <update-keys>");
  process.exit(2);
}
const UPDATE_PORT = Number(updatePortArg);
const DEBUG_PORT = Number(process.env.QV_HOST_UPDATE_DEBUG_PORT ?? 63222);
const IDENTIFIER = process.env.QV_APP_IDENTIFIER ?? "com.quillmora.vorn";
const root = tempRoot("qv-update-");
const release = join(root, "release");
mkdirSync(join(release, "packages"), { recursive: true });

const minisign = (...args) => {
  const r = spawnSync("minisign", args, { encoding: "utf8", timeout: 10000 });
  assert.equal(r.status, 0, `minisign ${args.join(" ")}: ${r.stderr}`);
};

// ---- the local service with its update endpoint ---------------------------------------------
const service = spawn(process.execPath, ["--import", "tsx", "src/main.ts", "--port", servicePort, "--media-port", mediaPort, "--fast",
  "--update-port", String(UPDATE_PORT), "--update-cert", join(keys, "tls.crt"), "--update-key", join(keys, "tls.key"),
  "--update-dir", release, "--latest-version", "0.4.0"], { cwd: serviceDir, stdio: ["ignore", "pipe", "pipe"] });
children.push(service);
let serviceLog = "";
service.stdout.on("data", (d) => (serviceLog += d));
service.stderr.on("data", (d) => (serviceLog += d));
await until("the update endpoint", () => serviceLog.includes("[service] update endpoint"), 30000, 200).catch((e) => {
  console.error(`${e.message}\n${serviceLog}`);
  process.exit(1);
});

/** Offers version 0.4.0: a Windows-executable package signed with the given minisign key. */
function offer(name, secretKey) {
  const pkg = Buffer.alloc(180_000);
  for (let i = 0; i < pkg.length; i++) pkg[i] = (i * 131) % 251;
  pkg.write("MZ", 0);
  const file = join(release, "packages", name);
  writeFileSync(file, pkg);
  minisign("-S", "-s", secretKey, "-m", file, "-x", `${file}.minisig`, "-t", "Quillmora Vorn 0.4.0");
  const signature = readFileSync(`${file}.minisig`).toString("base64");
  writeFileSync(join(release, "release.json"), JSON.stringify({
    version: "v0.4.0",
    notes: "Новая версия",
    pub_date: "2026-02-12T10:00:00+03:00",
    platforms: { "linux-x86_64": { url: `https://127.0.0.1:${UPDATE_PORT}/api-vorn/update/packages/${name}`, signature } },
  }));
  return pkg;
}

const display = await startXvfb();
let trayStarted = null;

/**
 * Starts the host with checks held at the endpoint, attaches, records every splash status from
 * then on and lets the check through. Gives the host process, its page and the status log.
 */
async function startWatched(label, { handlerStatus = 0, handlerSeconds = 0, beforeCheck = async () => {} } = {}) {
  const { temp, env: homeEnv } = makeHome(join(root, label));
  const bin = join(root, label, "bin");
  const opened = join(root, label, "opened.txt");
  mkdirSync(bin);
  // The system's open handler, replaced by one that records its arguments, one per line. Like the
  // real xdg-open it refuses anything but exactly one argument (usage, status 1).
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh
[ "$#" -eq 1 ] || { echo "xdg-open: unexpected argument '$2'" >&2; exit 1; }
{ echo "$#"; for a in "$@"; do echo "$a"; done; } > '${opened}.part'
mv '${opened}.part' '${opened}'
sleep ${handlerSeconds}
exit ${handlerStatus}
`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const env = hostEnv({ display, homeEnv: { ...homeEnv, PATH: `${bin}:${process.env.PATH}` }, debugPort: DEBUG_PORT });
  // One tray host for every run: a second one on the display would stand over the first.
  trayStarted ??= startTray(env);
  await trayStarted;
  writeFileSync(join(release, "hold"), "");
  const host = startHost(exe, env);
  const { browser, page, proxy } = await attachHost(DEBUG_PORT, DEBUG_PORT + 1);
  await page.evaluate(() => {
    const log = (window.__statusLog = []);
    const look = () => {
      const text = document.querySelector(".splash-status")?.textContent ?? null;
      if (log[log.length - 1] !== text) log.push(text);
    };
    look();
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const ready = await beforeCheck(env);
  rmSync(join(release, "hold"));
  let statuses = [];
  const poll = setInterval(() => {
    page.evaluate(() => window.__statusLog.slice()).then((s) => (statuses = s), () => {});
  }, 50);
  let stopped = null;
  const stop = () => (stopped ??= detach());
  const detach = () => {
    clearInterval(poll);
    proxy.close();
    return browser.close().catch(() => {});
  };
  return { host, page, temp, env, opened, ready, statuses: () => statuses, stop };
}

/**
 * Offers version 0.4.0 as a ZIP package that unpacks to about 1.9 GiB (30 entries of 64 MiB of
 * zeros, then the installer): a download of a few MiB whose unpack takes a while.
 */
function offerLargeZip(name, secretKey) {
  const zero = Buffer.alloc(64 * 1024 * 1024);
  const packed = deflateRawSync(zero, { level: 9 });
  const entries = [];
  for (let i = 0; i < 30; i++) entries.push({ name: `data/part${i}.bin`, packed, size: zero.length, crc: crc32(zero) });
  const exe = Buffer.from("MZ installer");
  entries.push({ name: "setup.exe", packed: deflateRawSync(exe), size: exe.length, crc: crc32(exe) });
  const parts = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    const fileName = Buffer.from(e.name);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8); // deflate
    local.writeUInt32LE(e.crc, 14);
    local.writeUInt32LE(e.packed.length, 18);
    local.writeUInt32LE(e.size, 22);
    local.writeUInt16LE(fileName.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    dir.writeUInt16LE(20, 6);
    dir.writeUInt16LE(8, 10);
    dir.writeUInt32LE(e.crc, 16);
    dir.writeUInt32LE(e.packed.length, 20);
    dir.writeUInt32LE(e.size, 24);
    dir.writeUInt16LE(fileName.length, 28);
    dir.writeUInt32LE(offset, 42);
    parts.push(local, fileName, e.packed);
    central.push(dir, fileName);
    offset += local.length + fileName.length + e.packed.length;
  }
  const centralSize = central.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  const file = join(release, "packages", name);
  writeFileSync(file, Buffer.concat([...parts, ...central, end]));
  minisign("-S", "-s", secretKey, "-m", file, "-x", `${file}.minisig`, "-t", "Quillmora Vorn 0.4.0");
  writeFileSync(join(release, "release.json"), JSON.stringify({
    version: "v0.4.0",
    platforms: { "linux-x86_64": { url: `https://127.0.0.1:${UPDATE_PORT}/api-vorn/update/packages/${name}`,
      signature: readFileSync(`${file}.minisig`).toString("base64") } },
  }));
}

/** Offers nothing: the running version itself. */
const offerNothing = () => writeFileSync(join(release, "release.json"), JSON.stringify({ version: "0.3.20-vorn", url: "https://127.0.0.1/x", signature: "s" }));

const updateFolders = (temp) => readdirSync(temp).filter((n) => /^Quillmora Vorn-0\.4\.0-updater-[A-Za-z0-9]{6}$/.test(n));
const percents = (statuses) => statuses.filter((s) => /^Загрузка обновления\.\.\. \d+%$/.test(s ?? ""));

const { check, failures } = checker();

await check("a release record nested 100,000 deep fails the check and the splash completes", async () => {
  // About 200 KB, well under the record's size bound.
  const deep = "[".repeat(100_000) + "]".repeat(100_000);
  writeFileSync(join(release, "release.json"), `{"version":"v0.4.0","url":"https://127.0.0.1:${UPDATE_PORT}/x","signature":"s","extra":${deep}}`);
  const run = await startWatched("deep");
  try {
    await until("the splash to finish", () => run.statuses().at(-1) === null, 30000);
    assert.ok(!run.statuses().some((s) => /Загрузка обновления/.test(s ?? "")), JSON.stringify(run.statuses()));
    assert.equal(run.host.exitCode, null, `the host keeps running\n${run.host.log()}`);
    assert.equal(run.host.signalCode, null, run.host.log());
  } finally {
    await run.stop();
    run.host.kill("SIGTERM");
    await exitOf(run.host, 15000, "SIGTERM");
  }
});

await check("a package signed by another key is downloaded, refused, and the splash completes without installing", async () => {
  const stranger = join(root, "stranger");
  minisign("-G", "-W", "-p", `${stranger}.pub`, "-s", `${stranger}.key`);
  offer("foreign.exe", `${stranger}.key`);
  const run = await startWatched("foreign");
  try {
    await until("the splash to finish", () => run.statuses().at(-1) === null, 30000);
    const seen = run.statuses();
    // The last pieces and the refusal can reach the page in one render, so 100 % may never show.
    const shown = percents(seen).map((s) => Number(s.match(/(\d+)%/)[1]));
    assert.ok(shown.length >= 2, JSON.stringify(seen));
    assert.deepEqual(shown, [...shown].sort((a, b) => a - b), JSON.stringify(seen));
    assert.ok(seen.indexOf("Готово") > seen.lastIndexOf(percents(seen).at(-1)), JSON.stringify(seen));
    assert.ok(!seen.includes("Установка обновления..."), JSON.stringify(seen));
    assert.equal(existsSync(run.opened), false);
    assert.deepEqual(updateFolders(run.temp), []);
    assert.equal(run.host.exitCode, null, "the host keeps running");
  } finally {
    await run.stop();
    run.host.kill("SIGTERM");
    await exitOf(run.host, 15000, "SIGTERM");
  }
});

await check("a correctly signed newer version is downloaded with progress, installed through the open handler, and the host exits 0", async () => {
  const pkg = offer("quillmora-vorn-0.4.0-setup.exe", join(keys, "minisign.key"));
  const run = await startWatched("signed");
  try {
    const { code, signal } = await exitOf(run.host, 40000, "the install");
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, run.host.log());
    await until("the recorded open", () => existsSync(run.opened), 5000);
    const [count, program, ...rest] = readFileSync(run.opened, "utf8").trimEnd().split("\n");
    assert.equal(count, "1");
    assert.deepEqual(rest, []);
    const folder = updateFolders(run.temp);
    assert.equal(folder.length, 1, readdirSync(run.temp).join(", "));
    assert.equal(program, join(run.temp, folder[0], "Quillmora Vorn-0.4.0-installer.exe"));
    assert.ok(readFileSync(program).equals(pkg), "the installer holds the downloaded package");
    const seen = run.statuses();
    assert.ok(percents(seen).length >= 2, JSON.stringify(seen));
    assert.equal(seen.at(-1), "Установка обновления...", JSON.stringify(seen));
    assert.ok(!seen.includes("Готово"), JSON.stringify(seen));
  } finally {
    await run.stop();
  }
});

await check("an open handler that refuses the installer fails the install: the splash completes and the host keeps running", async () => {
  offer("refused.exe", join(keys, "minisign.key"));
  const run = await startWatched("refused", { handlerStatus: 4 });
  try {
    await until("the splash to finish", () => run.statuses().at(-1) === null, 40000);
    const seen = run.statuses();
    assert.ok(seen.includes("Установка обновления..."), JSON.stringify(seen));
    assert.ok(seen.indexOf("Готово") > seen.indexOf("Установка обновления..."), JSON.stringify(seen));
    assert.ok(existsSync(run.opened), "the handler was asked");
    assert.equal(run.host.exitCode, null, `the host keeps running\n${run.host.log()}`);
  } finally {
    await run.stop();
    run.host.kill("SIGTERM");
    await exitOf(run.host, 15000, "SIGTERM");
  }
});

await check("quitting from the tray while a download is held ends the host at once, and no installer starts", async () => {
  offer("held.exe", join(keys, "minisign.key"));
  writeFileSync(join(release, "hold-package"), "");
  const run = await startWatched("quit");
  try {
    await until("the held download", () => percents(run.statuses()).length >= 1, 30000);
    await run.stop();
    const { quitFromTray } = x11(run.env, IDENTIFIER);
    await quitFromTray();
    const clicked = Date.now();
    const { code, signal } = await exitOf(run.host, 30000, "Выход during a download");
    const took = Date.now() - clicked;
    console.log(`    Выход during a held download: the host ended ${took} ms after the click`);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, run.host.log());
    // The package is held for a minute: an end this soon is the cancelled transfer.
    assert.ok(took < 5000, `${took} ms`);
    assert.equal(existsSync(run.opened), false);
  } finally {
    rmSync(join(release, "hold-package"), { force: true });
    await run.stop();
  }
});

// ---- an endpoint that drips ---------------------------------------------------------------
// The endpoint numbers its drips and logs each one's end, so a case counts only drips it started
// and leaves none running for the next case to see end.
const dripsStarted = () => [...serviceLog.matchAll(/\[service\] update check drip (\d+) starts\n/g)].map((m) => Number(m[1]));
/** The drips started since `before` (a dripsStarted() result). */
const newDrips = (before) => dripsStarted().filter((n) => !before.includes(n));
/** How drip `n` ended: "client" when the client closed it, "endpoint" when it ran out, null while it drips. */
function dripEnd(n) {
  const m = serviceLog.match(new RegExp(`\\[service\\] update check drip ${n} ended( by the client)?\\n`));
  return m ? (m[1] ? "client" : "endpoint") : null;
}
const dripFiles = ["drip", "drip-end", "hold-package"];
const endDrips = () => dripFiles.forEach((f) => rmSync(join(release, f), { force: true }));
/** Ends a run against the dripping endpoint: the host ends, and with it every drip it had. */
async function endDripRun(run) {
  endDrips();
  await run.stop();
  run.host.kill("SIGTERM");
  await exitOf(run.host, 15000, "SIGTERM");
  await until("the endpoint to end every drip of the run", () => dripsStarted().every((n) => dripEnd(n) !== null), 15000);
}

/** Calls sent from the page without waiting; `answer(key)` gives { ok, value } once settled, else null. */
async function calls(page) {
  await page.evaluate(() => {
    const w = window;
    w.__answers = {};
    w.__progress = [];
    w.__VORN_HOST__.onEvent((name, p) => {
      if (name === "updater-progress") w.__progress.push(p);
    });
    w.__send = (key, cmd, args) => {
      w.__answers[key] = null;
      w.__VORN_HOST__.invoke(cmd, args).then((value) => (w.__answers[key] = { ok: true, value }), (value) => (w.__answers[key] = { ok: false, value }));
    };
  });
  return {
    send: (key, cmd, args = {}) => page.evaluate(([k, c, a]) => window.__send(k, c, a), [key, cmd, args]),
    answer: (key) => page.evaluate((k) => window.__answers[k], key),
    progressed: (rid) => page.evaluate((r) => window.__progress.some((p) => p.rid === r && p.event === "Progress"), rid),
  };
}

/** A host whose splash found nothing (no release offered), with the page's call helpers. */
async function startSettled(label) {
  rmSync(join(release, "release.json"), { force: true });
  const run = await startWatched(label);
  await until("the splash to finish", () => run.statuses().at(-1) === null, 30000);
  return { run, ...(await calls(run.page)) };
}

await check("two checks that drip hold no worker a third check and a download need; their late answers come back closed and never end that download", async () => {
  const { run, send, answer, progressed } = await startSettled("drip");
  try {
    offer("dripped.exe", join(keys, "minisign.key"));
    writeFileSync(join(release, "drip"), "");
    writeFileSync(join(release, "hold-package"), "");
    const before = dripsStarted();
    await send("late1", "plugin:updater|check");
    await send("late2", "plugin:updater|check");
    await until("two dripping checks", () => newDrips(before).length === 2, 15000);
    rmSync(join(release, "drip"));
    await send("third", "plugin:updater|check");
    const third = await until("the third check's answer", () => answer("third"), 15000);
    assert.equal(third.ok, true, JSON.stringify(third));
    const rid = third.value.rid;
    await send("download", "plugin:updater|download", { rid });
    await until("the download under way", () => progressed(rid), 15000);

    writeFileSync(join(release, "drip-end"), "");
    for (const key of ["late1", "late2"]) {
      const late = await until(`the late check ${key}`, () => answer(key), 15000);
      assert.equal(late.ok, true, JSON.stringify(late));
      assert.notEqual(late.value.rid, rid);
      // Already closed when it arrives.
      assert.deepEqual(await invokeIn(run.page, "plugin:updater|download", { rid: late.value.rid }),
        { ok: false, value: `no update with the id ${late.value.rid}` });
    }
    rmSync(join(release, "hold-package"));
    assert.deepEqual(await until("the download's answer", () => answer("download"), 30000), { ok: true, value: null });
  } finally {
    await endDripRun(run);
  }
});

await check("a dripping check ends when the page stops it, and on its own after 30 s", async () => {
  const { run, send, answer } = await startSettled("limit");
  try {
    offer("limited.exe", join(keys, "minisign.key"));
    writeFileSync(join(release, "drip"), "");
    const before = dripsStarted();
    await send("stopped", "plugin:updater|check", { checkId: "given-up" });
    await send("endless", "plugin:updater|check");
    const sent = Date.now();
    const mine = await until("two dripping checks", () => (newDrips(before).length === 2 ? newDrips(before) : null), 15000);
    assert.deepEqual(await invokeIn(run.page, "plugin:updater|stop_check", { checkId: "given-up" }), { ok: true, value: null });
    assert.deepEqual(await until("the stopped check's answer", () => answer("stopped"), 5000),
      { ok: false, value: "the update check was stopped" });
    // Which of the two arrived first is the workers' affair: one of them goes, the other drips on.
    await until("the endpoint to see it go", () => mine.some((n) => dripEnd(n) === "client"), 5000);
    assert.deepEqual(mine.map(dripEnd).sort(), ["client", null].sort(), "only the stopped check ends");
    assert.deepEqual(await until("the endless check's answer", () => answer("endless"), 45000, 250),
      { ok: false, value: "the update check timed out after 30000 ms" });
    const took = Date.now() - sent;
    assert.ok(took >= 29000, `${took} ms`);
  } finally {
    await endDripRun(run);
  }
});

await check("the splash gives up on a dripping check and the host drops it; the dialog's check and download then run to the end", async () => {
  offer("late.exe", join(keys, "minisign.key"));
  writeFileSync(join(release, "drip"), "");
  writeFileSync(join(release, "hold-package"), "");
  const before = dripsStarted();
  const run = await startWatched("giveup");
  try {
    const [splash] = await until("the splash's dripping check", () => (newDrips(before).length ? newDrips(before) : null), 15000);
    await until("the splash to give up", () => run.statuses().at(-1) === null, 30000);
    // The page told the host, which ended the transfer: well before the check's own 30 s limit,
    // which comes 15 s after the splash gave up.
    await until("the endpoint to see the check go", () => dripEnd(splash) === "client", 10000);
    assert.deepEqual(newDrips(before), [splash], "the splash checks once");
    assert.ok(!run.statuses().some((s) => /Загрузка обновления/.test(s ?? "")), JSON.stringify(run.statuses()));
    rmSync(join(release, "drip"));
    await run.page.evaluate(() => {
      const log = (window.__dialogLog = []);
      const look = () => {
        const text = document.querySelector(".update-modal h2")?.textContent ?? null;
        if (log[log.length - 1] !== text) log.push(text);
      };
      new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
    });
    const dialog = () => run.page.evaluate(() => window.__dialogLog.slice());
    await signIn(run.page, "UpdQ");
    await until("the dialog's download under way", async () => (await run.page.locator(".update-percent").textContent({ timeout: 1000 }).catch(() => "0%")) !== "0%", 30000, 200);
    // Whatever still drips lands now.
    writeFileSync(join(release, "drip-end"), "");
    rmSync(join(release, "hold-package"));
    await until("the dialog's ready view", async () => (await dialog()).at(-1) === "Обновление готово", 30000, 200);
    const seen = await dialog();
    assert.ok(!seen.includes("Ошибка обновления"), JSON.stringify(seen));
    assert.equal(await run.page.locator(".update-error").count(), 0);
  } finally {
    await endDripRun(run);
  }
});

await check("quitting from the tray during an install's unpack ends the host within 3 s, no update folder is left, and a launch meanwhile becomes the first instance", async () => {
  offerLargeZip("large.zip", join(keys, "minisign.key"));
  // The menu is open before the check goes through, so the click can come at once.
  const run = await startWatched("unpack", { beforeCheck: (env) => x11(env, IDENTIFIER).openTrayMenu() });
  const quit = run.ready;
  let second = null;
  try {
    // The folder appears when the install starts: the quit comes while the archive unpacks.
    await until("the unpack to start", () => updateFolders(run.temp).length > 0, 40000, 10);
    await run.stop();
    quit();
    const clicked = Date.now();
    // A launch while this instance ends waits for it, then is the first instance.
    const secondPort = DEBUG_PORT + 2;
    offerNothing();
    second = startHost(exe, { ...run.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${secondPort}` });
    const { code, signal } = await exitOf(run.host, 30000, "Выход during an unpack");
    const took = Date.now() - clicked;
    console.log(`    Выход during an unpack: the host ended ${took} ms after the click`);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, run.host.log());
    assert.ok(took < 3000, `${took} ms`);
    assert.equal(existsSync(run.opened), false, "no installer starts");
    assert.deepEqual(updateFolders(run.temp), [], "the unpacked folder is removed");
    const attached = await attachHost(secondPort, secondPort + 1);
    await attached.browser.close().catch(() => {});
    attached.proxy.close();
    assert.equal(second.exitCode, null, `the launch meanwhile runs as the first instance\n${second.log()}`);
  } finally {
    await run.stop();
    if (second) {
      second.kill("SIGTERM");
      await exitOf(second, 15000, "SIGTERM").catch(() => endGroup(second));
    }
  }
});

await check("quitting from the tray while a URL handler takes 30 s ends the host within 3 s", async () => {
  offerNothing();
  const run = await startWatched("slow-handler", { handlerSeconds: 30 });
  try {
    await until("the splash to finish", () => run.statuses().at(-1) === null, 30000);
    await run.page.evaluate(() => {
      window.__VORN_HOST__.invoke("open_url", { url: "https://example.invalid/download" }).catch(() => {});
    });
    await until("the handler to start", () => existsSync(run.opened), 10000);
    await run.stop();
    await x11(run.env, IDENTIFIER).quitFromTray();
    const clicked = Date.now();
    const { code, signal } = await exitOf(run.host, 30000, "Выход during a URL handler");
    const took = Date.now() - clicked;
    console.log(`    Выход while a URL handler runs: the host ended ${took} ms after the click`);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, run.host.log());
    assert.ok(took < 3000, `${took} ms`);
  } finally {
    await run.stop();
  }
});

service.kill("SIGTERM");
await exitOf({ exited: new Promise((r) => service.on("exit", r)), log: () => serviceLog }, 10000, "the service").catch(() => service.kill("SIGKILL"));
process.exit(failures() ? 1 : 0);
