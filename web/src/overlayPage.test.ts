import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

// The overlay page as the host's window loads it: its markup, then its inline script.
const PAGE = readFileSync(resolve(import.meta.dirname, "../overlay.html"), "utf8");
const parsed = new DOMParser().parseFromString(PAGE, "text/html");

declare global {
  interface Window {
    showOverlay?: (muted: boolean) => void;
    hideOverlay?: () => void;
  }
}

function loadPage() {
  delete window.showOverlay;
  delete window.hideOverlay;
  document.head.innerHTML = parsed.head.innerHTML;
  document.body.innerHTML = "";
  for (const node of Array.from(parsed.body.children)) {
    if (node.tagName === "SCRIPT") {
      new Function(node.textContent ?? "")();
    } else {
      document.body.appendChild(document.importNode(node, true));
    }
  }
}

const el = (id: string) => document.getElementById(id)!;
const drawing = () =>
  Array.from(el("icon").children).map((c) => ({
    ns: c.namespaceURI,
    tag: c.tagName,
    attrs: Object.fromEntries(Array.from(c.attributes).map((a) => [a.name, a.value])),
  }));

const SVG = "http://www.w3.org/2000/svg";
const FOOT = [
  { ns: SVG, tag: "line", attrs: { x1: "12", y1: "19", x2: "12", y2: "23" } },
  { ns: SVG, tag: "line", attrs: { x1: "8", y1: "23", x2: "16", y2: "23" } },
];
const MIC_ON = [
  { ns: SVG, tag: "path", attrs: { d: "M12 1a3 3 0 0 0-3 3v8a3 3 0 0 0 6 0V4a3 3 0 0 0-3-3z" } },
  { ns: SVG, tag: "path", attrs: { d: "M19 10v2a7 7 0 0 1-14 0v-2" } },
  ...FOOT,
];
const MIC_OFF = [
  { ns: SVG, tag: "line", attrs: { x1: "1", y1: "1", x2: "23", y2: "23" } },
  { ns: SVG, tag: "path", attrs: { d: "M9 9v3a3 3 0 0 0 5.12 2.12M15 9.34V4a3 3 0 0 0-5.94-.6" } },
  { ns: SVG, tag: "path", attrs: { d: "M17 16.95A7 7 0 0 1 5 12v-2m14 0v2a7 7 0 0 1-.11 1.23" } },
  ...FOOT,
];

beforeEach(loadPage);

describe("overlay page", () => {
  it("is self-contained and starts with an invisible, empty badge", () => {
    expect(parsed.documentElement.lang).toBe("ru");
    expect(parsed.title).toBe("Overlay");
    expect(parsed.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
    // Nothing is fetched: no external script, stylesheet, image or font.
    expect(parsed.querySelectorAll("[src], [href], link, img, iframe")).toHaveLength(0);
    const css = Array.from(parsed.querySelectorAll("style"), (s) => s.textContent).join("\n");
    expect(css).not.toMatch(/url\(|@import/);
    expect(el("container").className).toBe("overlay-container");
    expect(el("status").className).toBe("mic-status");
    expect(el("icon").getAttribute("class")).toBe("mic-icon");
    expect(drawing()).toEqual([]);
    expect(typeof window.showOverlay).toBe("function");
    expect(typeof window.hideOverlay).toBe("function");
  });

  it("draws the icon with no fill and a round 2 px stroke in the text colour on a 24 x 24 box", () => {
    const icon = el("icon");
    expect(icon.namespaceURI).toBe(SVG);
    expect(Object.fromEntries(["viewBox", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"].map((a) => [a, icon.getAttribute(a)]))).toEqual({
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "2",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
    });
  });

  it.each([
    { muted: true, classes: "mic-status muted", shapes: MIC_OFF },
    { muted: false, classes: "mic-status unmuted", shapes: MIC_ON },
  ])("showOverlay($muted) sets exactly $classes, its drawing, and fades the container in", ({ muted, classes, shapes }) => {
    window.showOverlay!(muted);
    expect(el("status").className).toBe(classes);
    expect(drawing()).toEqual(shapes);
    expect(el("container").className).toBe("overlay-container visible");
  });

  it("a call while visible only changes colour and drawing; hideOverlay fades out and keeps the state", () => {
    window.showOverlay!(true);
    window.showOverlay!(false);
    expect(el("status").className).toBe("mic-status unmuted");
    expect(drawing()).toEqual(MIC_ON);
    expect(el("container").classList.contains("visible")).toBe(true);
    window.showOverlay!(false);
    expect(drawing()).toEqual(MIC_ON); // replaced, never appended
    window.hideOverlay!();
    expect(el("container").className).toBe("overlay-container");
    expect(el("status").className).toBe("mic-status unmuted");
    window.hideOverlay!();
    expect(el("container").className).toBe("overlay-container");
    window.showOverlay!(true);
    expect(el("container").classList.contains("visible")).toBe(true);
    expect(drawing()).toEqual(MIC_OFF);
  });

  it("styles the rings, colours, fade and transparent background", () => {
    const style = (id: string) => getComputedStyle(el(id));
    expect(style("container").opacity).toBe("0");
    expect(style("container").transform).toBe("scale(0.8)");
    expect(style("container").transition.replace(/\s+/g, " ")).toBe("opacity 0.1s ease-out, transform 0.1s ease-out");
    window.showOverlay!(true);
    expect([style("container").opacity, style("container").transform]).toEqual(["1", "scale(1)"]);
    expect(style("status").boxShadow).toBe("0 0 0 2px rgba(239, 68, 68, 0.8)");
    expect(style("icon").color).toBe("rgb(239, 68, 68)");
    window.showOverlay!(false);
    expect(style("status").boxShadow).toBe("0 0 0 2px rgba(34, 197, 94, 0.6)");
    expect(style("icon").color).toBe("rgb(34, 197, 94)");
    expect([style("status").width, style("status").height, style("status").borderRadius]).toEqual(["48px", "48px", "50%"]);
    expect(style("status").backgroundColor).toBe("rgba(0, 0, 0, 0.75)");
    expect([style("icon").width, style("icon").height]).toEqual(["22px", "22px"]);
    for (const node of [document.documentElement, document.body]) {
      expect(getComputedStyle(node).overflow).toBe("hidden");
    }
    // No other rule may paint the window: a later rule does not override the transparent background.
    document.head.insertAdjacentHTML("beforeend", "<style>html, body { background: red; }</style>");
    for (const node of [document.documentElement, document.body]) {
      expect(getComputedStyle(node).backgroundColor).toMatch(/^(transparent|rgba\(0, 0, 0, 0\))$/);
    }
  });
});
