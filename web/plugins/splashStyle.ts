// The splash's first frame without the stylesheet's round trip: the rules that draw the page's
// own splash copy go into the page's head, and the stylesheet link moves behind that copy, so the
// copy is drawn as soon as the page is parsed. The stylesheet still comes before the main script
// runs (a module script waits for the style sheets the parser has met), and it repeats those
// rules in their places, so the cascade is the stylesheet's alone once it is in.
import type { Plugin } from "vite";

/** The top-level blocks of a stylesheet, in order (quoted strings and comments kept whole). */
export function topLevelBlocks(css: string): string[] {
  const blocks: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '"' || c === "'") {
      const end = css.indexOf(c, i + 1);
      i = end < 0 ? css.length : end;
    } else if (c === "/" && css[i + 1] === "*") {
      const end = css.indexOf("*/", i + 2);
      i = end < 0 ? css.length : end + 1;
    } else if (c === "{") depth++;
    else if (c === "}" && depth > 0 && --depth === 0) {
      blocks.push(css.slice(start, i + 1).trim());
      start = i + 1;
    } else if (c === ";" && depth === 0) {
      // A statement at-rule (@charset, @import): not a block.
      blocks.push(css.slice(start, i + 1).trim());
      start = i + 1;
    }
  }
  return blocks.filter((b) => b.length > 0);
}

// Selectors whose rules reach the splash before any view exists: the theme, the base rules and
// everything named for the splash.
const FIRST_FRAME_SELECTOR = /^(:root|\*|html|body|#root)$|splash/;

/** The rules of `css` that draw the splash: its own, the theme and base ones, their key frames and fonts. */
export function splashRules(css: string): string {
  const blocks = topLevelBlocks(css);
  const kept: string[] = [];
  const frames: Array<{ name: string; block: string; at: number }> = [];
  blocks.forEach((block, at) => {
    const head = block.slice(0, block.indexOf("{")).trim();
    if (head.startsWith("@")) {
      const keyframes = /^@(?:-webkit-)?keyframes\s+([\w-]+)/.exec(head);
      if (keyframes) frames.push({ name: keyframes[1], block, at });
      else if (head.startsWith("@font-face")) kept[at] = block;
      return;
    }
    if (head.split(",").some((s) => FIRST_FRAME_SELECTOR.test(s.trim()))) kept[at] = block;
  });
  const used = kept.filter(Boolean).join("");
  for (const f of frames) if (new RegExp(`(^|[^\\w-])${f.name}([^\\w-]|$)`).test(used)) kept[f.at] = f.block;
  return kept.filter(Boolean).join("");
}

/** Rewrites the built page: the splash's rules inline in the head, the stylesheet link behind the root. */
export function inlineSplashStyle(html: string, css: string, href: string): string {
  const link = new RegExp(`\\s*<link rel="stylesheet"[^>]*href="${href.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"[^>]*>`);
  const found = link.exec(html);
  if (!found) throw new Error(`the page does not link ${href}`);
  if (!html.includes("</body>")) throw new Error("the page has no body end");
  const rules = splashRules(css);
  if (!rules.includes("splash")) throw new Error("the stylesheet has no splash rules");
  return html
    .replace(found[0], "")
    .replace("</head>", `  <style>${rules}</style>\n  </head>`)
    .replace("</body>", `  ${found[0].trim()}\n  </body>`);
}

/** The build step for the main page ("index.html"); other pages are left as they are. */
export function splashStylePlugin(): Plugin {
  return {
    name: "qv-splash-style",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") return;
      const text = (s: string | Uint8Array) => (typeof s === "string" ? s : new TextDecoder().decode(s));
      const html = text(page.source);
      const href = /<link rel="stylesheet"[^>]*href="\.\/(assets\/[^"]+\.css)"/.exec(html)?.[1];
      const sheet = href ? bundle[href] : undefined;
      if (!href || !sheet || sheet.type !== "asset") this.error("index.html links no stylesheet of this build");
      page.source = inlineSplashStyle(html, text(sheet.source), `./${href}`);
    },
  };
}
