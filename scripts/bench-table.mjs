// Prints the rows the bench parts wrote as one aligned table, with the machine's core count.
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";

const rows = readFileSync(process.argv[2], "utf8")
  .split("\n")
  .filter(Boolean)
  .map((l) => l.split("\t"));
const head = ["part", "figure", "unit", "runs", "min", "median", "max", "yardstick"];
const table = [head, ...rows.map((r) => head.map((_, i) => r[i] ?? ""))];
const widths = head.map((_, i) => Math.max(...table.map((r) => r[i].length)));
console.log(`\ncores: ${cpus().length}, load average now: ${loadavg().map((l) => l.toFixed(2)).join(" ")} (the parts print theirs as they measure)`);
for (const r of table) console.log(r.map((c, i) => (i >= 3 && i <= 6 ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join("  "));
