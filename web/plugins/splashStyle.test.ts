import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { inlineSplashStyle, splashRules, topLevelBlocks } from "./splashStyle";

describe("splashRules", () => {
  it.each([
    {
      name: "theme, base and splash rules with the key frames they use, in their order",
      css: ":root{--bg:#111}*{margin:0}.app{display:flex}body{color:red}.splash-ring{animation:splash-pulse 2s}@keyframes splash-pulse{to{opacity:0}}@keyframes splash-unused{to{opacity:1}}",
      want: ":root{--bg:#111}*{margin:0}body{color:red}.splash-ring{animation:splash-pulse 2s}@keyframes splash-pulse{to{opacity:0}}",
    },
    {
      name: "a selector list with one splash selector keeps the whole rule",
      css: ".spinner,.splash-spinner{border:1px}.other{color:blue}",
      want: ".spinner,.splash-spinner{border:1px}",
    },
    {
      name: "braces inside strings and comments do not end a rule",
      css: '.splash-a:after{content:"}{"}/* { */.b{color:red}.splash-c{color:green}',
      want: '.splash-a:after{content:"}{"}.splash-c{color:green}',
    },
    {
      name: "a key frame set is kept by its whole name only",
      css: ".splash-spinner{animation:splash-spin 1s}@keyframes spin{to{opacity:0}}@keyframes splash-spin{to{opacity:1}}",
      want: ".splash-spinner{animation:splash-spin 1s}@keyframes splash-spin{to{opacity:1}}",
    },
    {
      name: "media blocks and imports stay in the stylesheet; fonts come along",
      css: '@import "x.css";@media (min-width:1px){.splash-a{color:red}}@font-face{font-family:I;src:url(i.woff2)}.splash-b{font-family:I}',
      want: "@font-face{font-family:I;src:url(i.woff2)}.splash-b{font-family:I}",
    },
  ])("$name", ({ css, want }) => {
    expect(splashRules(css)).toBe(want);
  });

  it("splits a stylesheet into its top-level blocks", () => {
    expect(topLevelBlocks('@charset "x";a{b:c}@keyframes k{0%{o:0}to{o:1}}')).toEqual([
      '@charset "x";',
      "a{b:c}",
      "@keyframes k{0%{o:0}to{o:1}}",
    ]);
  });

  it("styles every class of the page's own splash copy from the real stylesheet", () => {
    const css = readFileSync(resolve(import.meta.dirname, "../styles/app.css"), "utf8");
    const html = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
    const root = /<div id="root">([\s\S]*?)<\/div>\s*<script/.exec(html)?.[1] ?? "";
    const classes = new Set([...root.matchAll(/class="([^"]+)"/g)].flatMap((m) => m[1].split(/\s+/)));
    expect(classes.size).toBeGreaterThan(10);
    const kept = splashRules(css);
    const missing = [...classes].filter((c) => !kept.includes(`.${c}`));
    expect(missing).toEqual([]);
    // The animations the copy holds at their start come along.
    for (const name of ["splash-ring-pulse", "splash-wave", "splash-spin", "splash-indeterminate", "splash-shimmer"])
      expect(kept).toContain(`@keyframes ${name}`);
    expect(kept).toContain("--bg-primary");
  });
});

describe("inlineSplashStyle", () => {
  const page = [
    "<html><head>",
    '<script type="module" crossorigin src="./assets/index-1.js"></script>',
    '<link rel="stylesheet" crossorigin href="./assets/index-2.css">',
    "</head><body>",
    '<div id="root"><div class="splash-screen"></div></div>',
    "</body></html>",
  ].join("\n");

  it("puts the splash's rules in the head and the stylesheet link behind the root", () => {
    const out = inlineSplashStyle(page, ".splash-screen{position:fixed}.app{display:flex}", "./assets/index-2.css");
    const head = out.slice(0, out.indexOf("</head>"));
    expect(head).toContain("<style>.splash-screen{position:fixed}</style>");
    expect(head).not.toContain("stylesheet");
    expect(head).toContain('src="./assets/index-1.js"');
    const body = out.slice(out.indexOf("<body>"));
    expect(body.indexOf('<link rel="stylesheet" crossorigin href="./assets/index-2.css">')).toBeGreaterThan(
      body.indexOf('<div id="root">'),
    );
    expect(out.match(/rel="stylesheet"/g)).toHaveLength(1);
  });

  it.each([
    { name: "a page without that stylesheet", html: page, css: ".splash-screen{a:b}", href: "./assets/other.css" },
    { name: "a stylesheet without splash rules", html: page, css: ".app{a:b}", href: "./assets/index-2.css" },
  ])("refuses $name rather than ship a page without its look", ({ html, css, href }) => {
    expect(() => inlineSplashStyle(html, css, href)).toThrow();
  });
});
