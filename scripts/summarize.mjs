// Sums the result files of every suite into one closing line "N passed, N failed".
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const suites = [
  ["ctest", "ctest.xml", readJunit],
  ["ctest windows", "ctest-windows.xml", readJunit],
  ["vitest web", "vitest-web.json", readVitest],
  ["vitest service", "vitest-service.json", readVitest, true],
  ["playwright", "playwright.json", readPlaywright],
  ["fuzz smoke", "fuzz.json", readFuzz],
];

function readFuzz(text) {
  const r = JSON.parse(text);
  return { passed: r.passed, failed: r.failed, skipped: 0 };
}

function readJunit(text) {
  const cases = [...text.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)];
  let failed = 0, skipped = 0;
  for (const c of cases) {
    const body = c[2] ?? "";
    if (/<(failure|error)\b/.test(body)) failed++;
    else if (/<skipped\b/.test(body) || /status="(notrun|disabled)"/.test(c[0])) skipped++;
  }
  return { passed: cases.length - failed - skipped, failed, skipped };
}

function readVitest(text) {
  const r = JSON.parse(text);
  // A file that fails to load counts as a failure even though it ran no test.
  const brokenFiles = (r.testResults ?? []).filter((f) => f.status === "failed" && (f.assertionResults ?? []).length === 0).length;
  return { passed: r.numPassedTests, failed: r.numFailedTests + brokenFiles, skipped: r.numPendingTests + r.numTodoTests };
}

function readPlaywright(text) {
  const s = JSON.parse(text).stats;
  if (s.flaky) console.log(`playwright: ${s.flaky} test(s) passed only on their retry (flaky)`);
  return { passed: s.expected + s.flaky, failed: s.unexpected + (JSON.parse(text).errors?.length ?? 0), skipped: s.skipped };
}

let passed = 0, failed = 0, skipped = 0;
for (const [name, file, read, optional] of suites) {
  const path = join(dir, file);
  if (!existsSync(path)) {
    if (optional) continue;
    console.log(`${name}: no results (suite did not run)`);
    failed++;
    continue;
  }
  try {
    const r = read(readFileSync(path, "utf8"));
    console.log(`${name}: ${r.passed} passed, ${r.failed} failed, ${r.skipped} skipped`);
    passed += r.passed; failed += r.failed; skipped += r.skipped;
  } catch (e) {
    console.log(`${name}: unreadable results (${e.message})`);
    failed++;
  }
}
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
