// The folders of the host and of the web UI form layers: a folder never imports a folder that
// imports it, the web UI's frame (web/src/app) sits above every domain folder, the host's sources
// are one tree under src/ that includes nothing beside it, and the shell never reaches into a
// command body. Prints every offending import; exits 1 on any.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..");

function filesUnder(dir, pattern) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...filesUnder(path, pattern));
    else if (pattern.test(name)) out.push(path);
  }
  return out;
}

const isDir = (path) => {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
};
const posix = (path) => path.split(sep).join("/");

// Native: a folder is src/<name>. An include names a folder under src/ or, failing that, a
// top-level one, which lies outside the host's tree.
function nativeFolderOf(path) {
  const parts = posix(path).split("/");
  if (parts[0] === "src") return parts.length > 2 ? `src/${parts[1]}` : "src";
  return parts[0];
}

function nativeImports() {
  const edges = [];
  for (const file of filesUnder(join(root, "src"), /\.(h|cpp|in)$/)) {
    const from = nativeFolderOf(relative(root, file));
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
      const spec = m[1];
      const first = spec.split("/")[0];
      let to;
      if (!spec.includes("/")) to = from;
      else if (first === "src") to = nativeFolderOf(spec);
      else if (isDir(join(root, "src", first))) to = `src/${first}`;
      else if (isDir(join(root, first))) to = first;
      else to = from;
      edges.push({ from, to, where: `${posix(relative(root, file))} includes "${spec}"` });
    }
  }
  return edges;
}

// Web: a folder is web/src/<name>; a file at web/src's top is a unit of its own.
function webImports() {
  const src = join(root, "web", "src");
  const unitOf = (path) => {
    const rel = posix(relative(src, path));
    if (rel.startsWith("..")) return null;
    const first = rel.split("/")[0];
    return rel.includes("/") || isDir(join(src, first)) ? first : first.replace(/\.(tsx?|jsx?|css)$/, "");
  };
  const edges = [];
  for (const file of filesUnder(src, /\.(ts|tsx)$/)) {
    const from = unitOf(file);
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/(?:\bfrom|\bimport)\s*\(?\s*["'](\.{1,2}\/[^"']*)["']/g)) {
      const to = unitOf(normalize(join(dirname(file), m[1])));
      if (to) edges.push({ from, to, where: `${posix(relative(root, file))} imports "${m[1]}"` });
    }
  }
  return edges;
}

// Folders that import each other, directly or around a loop (Tarjan's strongly connected parts).
function cycles(edges) {
  const next = new Map();
  for (const e of edges) if (e.from !== e.to) (next.get(e.from) ?? next.set(e.from, new Set()).get(e.from)).add(e.to);
  const index = new Map(), low = new Map(), stack = [], on = new Set(), found = [];
  let counter = 0;
  const visit = (v) => {
    index.set(v, counter); low.set(v, counter++); stack.push(v); on.add(v);
    for (const w of next.get(v) ?? []) {
      if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const part = [];
      let w;
      do { w = stack.pop(); on.delete(w); part.push(w); } while (w !== v);
      if (part.length > 1) found.push(new Set(part));
    }
  };
  for (const v of next.keys()) if (!index.has(v)) visit(v);
  return found;
}

const problems = [];
function check(name, edges, forbidden) {
  for (const part of cycles(edges)) {
    problems.push(`${name}: ${[...part].sort().join(", ")} import each other:`);
    for (const e of edges) if (e.from !== e.to && part.has(e.from) && part.has(e.to)) problems.push(`  ${e.where}`);
  }
  for (const e of edges) {
    const why = forbidden(e);
    if (why) problems.push(`${name}: ${why}: ${e.where}`);
  }
}

check("native", nativeImports(), (e) => {
  if (e.to !== "src" && !e.to.startsWith("src/")) return "the host includes a folder beside src/";
  return e.from === "src/shell" && e.to === "src/settings" ? "the shell reaches into a command body" : null;
});
check("web", webImports(), (e) =>
  e.to === "app" && e.from !== "app" && e.from !== "main" ? "a domain folder imports the frame" : null,
);

if (problems.length) {
  console.log(problems.join("\n"));
  process.exit(1);
}
console.log("folder layout: no folder imports one that imports it");
