// What splitting the main page's script into chunks costs in embedded bytes: the same source built
// once more as a single script, both builds compressed as the asset packer does (brotli at its
// highest quality). The overlay page is its own entry in the split build and left out of both sums.
// Usage (from web/, with the service addresses of the split build in the environment):
//   node ../tests/lib/bench_chunks.mjs <split dist> <out dir for the one-script build>
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build, loadConfigFromFile } from "vite";

const [splitDist, oneDist] = process.argv.slice(2);
if (!splitDist || !oneDist) {
  console.error("usage: bench_chunks.mjs <split dist> <out dir>");
  process.exit(2);
}

// Only the entry and the chunking differ from web/vite.config.ts (a multi-entry build cannot be one
// script); its plugins are the page's own, so a build step that rewrites the page counts in both.
const { config } = await loadConfigFromFile({ command: "build", mode: "production" }, resolve("vite.config.ts"));
await build({
  configFile: false,
  root: process.cwd(),
  base: "./",
  plugins: config.plugins,
  logLevel: "error",
  build: {
    target: "chrome102",
    outDir: oneDist,
    emptyOutDir: true,
    chunkSizeWarningLimit: 10_000,
    rollupOptions: { input: { index: resolve("index.html") }, output: { codeSplitting: false } },
  },
});

function files(dir) {
  return readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));
}
function sizes(dir) {
  let raw = 0;
  let stored = 0;
  for (const f of files(dir)) {
    if (f.endsWith("overlay.html")) continue;
    const bytes = readFileSync(f);
    raw += bytes.length;
    stored += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY } }).length;
  }
  return { raw, stored };
}

const split = sizes(splitDist);
const one = sizes(oneDist);
const pct = (a, b) => `${(((a - b) / b) * 100).toFixed(2)} %`;
const row = (figure, n, yardstick) => console.log(["ROW", figure, "B", 1, n, n, n, yardstick].join("\t"));
row("main page, split: raw", split.raw, `one script ${one.raw} B (${pct(split.raw, one.raw)})`);
row("main page, split: stored", split.stored, `one script ${one.stored} B (${pct(split.stored, one.stored)})`);
