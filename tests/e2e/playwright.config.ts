import { defineConfig } from "@playwright/test";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const servicePort = Number(process.env.QV_SERVICE_PORT ?? 18787);
const mediaPort = Number(process.env.QV_MEDIA_PORT ?? 17443);
const webPort = Number(process.env.QV_WEB_PORT ?? 14173);
const webDist = process.env.QV_WEB_DIST ?? resolve(root, "build/test/web");

export const SERVICE_ORIGIN = `http://127.0.0.1:${servicePort}`;
/** The service's test switches: a file there holds what the service names after it. */
export const HOLD_DIR = resolve(root, `build/test/e2e-holds-${webPort}`);
mkdirSync(HOLD_DIR, { recursive: true });
export const WEB_ORIGIN = `http://127.0.0.1:${webPort}`;

const servers = [
  {
    // The built web UI, served as static files the way a plain browser would load it.
    command: `npx vite preview --bypass-lock --outDir "${webDist}" --host 127.0.0.1 --port ${webPort} --strictPort`,
    cwd: resolve(root, "web"),
    url: `${WEB_ORIGIN}/index.html`,
    reuseExistingServer: false,
    timeout: 30_000,
  },
];
if (existsSync(resolve(root, "service/src/main.ts"))) {
  servers.push({
    // Fast durations, but a private room stays open while a test works in it: at 20 s one that two
    // players take longer to enter (a loaded machine) is closed for inactivity under the test.
    command: `npx tsx src/main.ts --port ${servicePort} --media-port ${mediaPort} --fast --private-room-idle-ms 600000 --hold-dir "${HOLD_DIR}"`,
    cwd: resolve(root, "service"),
    url: `${SERVICE_ORIGIN}/api-vorn/version`,
    reuseExistingServer: false,
    timeout: 30_000,
  });
}

export default defineConfig({
  testDir: ".",
  testMatch: "**/*.spec.ts",
  outputDir: resolve(root, `build/test/e2e-output-${webPort}`),
  timeout: 60_000,
  expect: { timeout: 10_000 },
  // CI retries a failed test once; a pass on the retry is reported as flaky by the summary.
  retries: process.env.CI ? 1 : 0,
  workers: 2,
  fullyParallel: false,
  webServer: servers,
  use: {
    baseURL: WEB_ORIGIN,
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream",
        "--autoplay-policy=no-user-gesture-required",
        "--allow-loopback-in-peer-connection",
      ],
    },
  },
});
