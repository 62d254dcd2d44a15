// The update endpoint over HTTPS with a certificate made for the test.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { get } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FAST_DURATIONS, parseArgs, UsageError, type ServiceOptions } from "../src/config.js";
import { startService, type RunningService } from "../src/app.js";

let svc: RunningService;
let dir: string;
let ca: Buffer;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "qv-update-"));
  mkdirSync(join(dir, "release", "packages"), { recursive: true });
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")],
    { stdio: "ignore" });
  ca = readFileSync(join(dir, "cert.pem"));
  const opts: ServiceOptions = {
    host: "127.0.0.1", port: 0, mediaPort: 0, durations: FAST_DURATIONS,
    latestVersion: "0.3.20-vorn", minVersion: "", downloadUrl: "http://127.0.0.1/dl", apiKey: "k", apiSecret: "",
    update: { port: 0, certFile: join(dir, "cert.pem"), keyFile: join(dir, "key.pem"), dir: join(dir, "release") },
  };
  svc = await startService(opts);
});

afterAll(async () => {
  await svc?.close();
  rmSync(dir, { recursive: true, force: true });
});

/** A read of the endpoint that counts the bytes as they come, for answers that are held. */
function reading(path: string, timeout: number): { received: () => number; body: Promise<Buffer> } {
  let received = 0;
  const body = new Promise<Buffer>((resolve, reject) => {
    get({ host: "127.0.0.1", port: svc.updatePort, path, ca, timeout }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (d: Buffer) => {
        chunks.push(d);
        received += d.length;
      });
      res.on("end", () => resolve(Buffer.concat(chunks)));
    }).on("error", reject);
  });
  return { received: () => received, body };
}

function fetchTls(path: string): Promise<{ status: number; headers: Record<string, unknown>; body: Buffer; pieces: number }> {
  return new Promise((resolve, reject) => {
    const req = get({ host: "127.0.0.1", port: svc.updatePort, path, ca, timeout: 5000 }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (d: Buffer) => chunks.push(d));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks), pieces: chunks.length }));
    });
    req.on("error", reject);
    req.on("timeout", () => req.destroy(new Error("timed out")));
  });
}

describe("update endpoint", () => {
  it("answers 204 without a release and for the offered version itself", async () => {
    expect((await fetchTls("/api-vorn/update/windows/x86_64/0.3.20-vorn")).status).toBe(204);
    writeFileSync(join(dir, "release", "release.json"), JSON.stringify({ version: "v0.3.20-vorn", url: "https://x", signature: "s" }));
    expect((await fetchTls("/api-vorn/update/windows/x86_64/0.3.20-vorn")).status).toBe(204);
  });

  it("hands out a newer release record as it is, and its package in pieces with its length", async () => {
    const record = `{"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://127.0.0.1:${svc.updatePort}/api-vorn/update/packages/p.exe","signature":"c2ln"}}}`;
    writeFileSync(join(dir, "release", "release.json"), record);
    const check = await fetchTls("/api-vorn/update/windows/x86_64/0.3.20-vorn");
    expect(check.status).toBe(200);
    expect(check.headers["content-type"]).toBe("application/json");
    expect(check.body.toString()).toBe(record);

    const pkg = Buffer.alloc(40_000, 7);
    pkg.write("MZ");
    writeFileSync(join(dir, "release", "packages", "p.exe"), pkg);
    const got = await fetchTls("/api-vorn/update/packages/p.exe");
    expect(got.status).toBe(200);
    expect(got.headers["content-length"]).toBe("40000");
    expect(got.body.equals(pkg)).toBe(true);
    expect(got.pieces).toBeGreaterThan(1);
  });

  it("holds checks while the hold file exists", async () => {
    writeFileSync(join(dir, "release", "hold"), "");
    const started = Date.now();
    const pending = fetchTls("/api-vorn/update/windows/x86_64/0.3.20-vorn");
    await new Promise((r) => setTimeout(r, 300));
    rmSync(join(dir, "release", "hold"));
    expect((await pending).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(300);
  });

  it("drips a check that comes while the drip file exists, one byte a second, until the drip-end file exists", async () => {
    const record = readFileSync(join(dir, "release", "release.json"));
    writeFileSync(join(dir, "release", "drip"), "");
    const download = reading("/api-vorn/update/windows/x86_64/0.3.20-vorn", 10000);
    await new Promise((r) => setTimeout(r, 1500));
    expect(download.received()).toBeGreaterThanOrEqual(1);
    expect(download.received()).toBeLessThanOrEqual(3);
    // A check that comes once the drip file is gone answers at once.
    rmSync(join(dir, "release", "drip"));
    expect((await fetchTls("/api-vorn/update/windows/x86_64/0.3.20-vorn")).body.equals(record)).toBe(true);
    writeFileSync(join(dir, "release", "drip-end"), "");
    try {
      expect((await download.body).equals(record)).toBe(true);
    } finally {
      rmSync(join(dir, "release", "drip-end"));
    }
  });

  it("holds a package after its first piece while the package hold file exists", async () => {
    const pkg = Buffer.alloc(8_000, 3);
    writeFileSync(join(dir, "release", "packages", "held.exe"), pkg);
    writeFileSync(join(dir, "release", "hold-package"), "");
    const download = reading("/api-vorn/update/packages/held.exe", 5000);
    await new Promise((r) => setTimeout(r, 500));
    expect(download.received()).toBe(1_000);
    rmSync(join(dir, "release", "hold-package"));
    expect((await download.body).equals(pkg)).toBe(true);
  });

  it("serves no file outside the packages folder", async () => {
    writeFileSync(join(dir, "release", "secret.txt"), "top-secret-bytes");
    writeFileSync(join(dir, "release", "packages", ".hidden"), "top-secret-bytes");
    for (const path of ["/api-vorn/update/packages/..%2Fsecret.txt", "/api-vorn/update/packages/.hidden",
      "/api-vorn/update/packages/missing.exe", "/api-vorn/update/x"]) {
      expect((await fetchTls(path)).status, path).toBe(404);
    }
    // Not a package path at all (it reads as a check): never the file.
    expect((await fetchTls("/api-vorn/update/packages/../secret.txt")).body.toString()).not.toContain("top-secret");
  });

  it("needs all four flags together", () => {
    expect(() => parseArgs(["--update-port", "1"])).toThrow(UsageError);
    const opts = parseArgs(["--update-port", "9443", "--update-cert", "c", "--update-key", "k", "--update-dir", "d"]);
    expect(opts.update).toEqual({ port: 9443, certFile: "c", keyFile: "k", dir: "d" });
    expect(parseArgs([]).update).toBeUndefined();
  });
});
