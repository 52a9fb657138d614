import { describe, expect, it } from "vitest";
import type { Layer } from "../../bindings/types.gen";
import {
  actedOn,
  clickSelection,
  deletable,
  dropBefore,
  dropSide,
  expandSelection,
  lastMoveNumber,
  matchesSearch,
  menuLeft,
  moveBefore,
  originalHidden,
  searchPages,
  validMoveNumber,
} from "./frame";
import { nextCompact, zoomIn, zoomOut, zoomPercent } from "./EditorHeader";
import { pageTerms } from "./ProjectTab";

const ten = Array.from({ length: 10 }, (_, i) => `p${i + 1}`);

describe("the strip's search", () => {
  const pages = Array.from({ length: 14 }, (_, i) => ({ label: i === 6 ? "Chapter 3 cover" : i === 12 ? "x" : `page-${String.fromCharCode(97 + i)}` }));
  it("finds page 3 and every page whose label holds 3", () => {
    expect(searchPages(pages, " 3 ").map((e) => e.number)).toEqual([3, 7]);
  });
  it.each([
    ["", 5, "anything", true],
    ["12", 12, "x", true],
    ["12", 1, "x", false],
    ["COVER", 9, "Chapter 3 cover", true],
    ["1", 10, "ten", false],
  ])("search %j against page %i %j: %s", (search, n, label, want) => expect(matchesSearch(search, n, label)).toBe(want));
});

describe("the strip's selection", () => {
  it.each([
    [[], null, "p3", false, ["p3"], "p3"],
    [["p3"], "p3", "p3", false, [], "p3"],
    [["p3"], "p3", "p6", true, ["p3", "p4", "p5", "p6"], "p3"],
    [["p8"], "p8", "p5", true, ["p5", "p6", "p7", "p8"], "p8"],
    [["p9", "p2"], "p9", "p5", false, ["p2", "p5", "p9"], "p5"],
    [[], null, "p5", true, ["p5"], "p5"],
  ] as const)("from %j anchored at %j, a click on %s (Shift %s) gives %j anchored at %s", (sel, anchor, page, shift, want, wantAnchor) => {
    expect(clickSelection(ten, sel, anchor, page, shift)).toEqual({ selection: want, anchor: wantAnchor });
  });
  it("acts on the selection when the page is in it, else on the page", () => {
    expect(actedOn(ten, ["p7", "p2", "gone"], "p2")).toEqual(["p2", "p7"]);
    expect(actedOn(ten, ["p7", "p2"], "p4")).toEqual(["p4"]);
  });
});

describe("where a drop lands", () => {
  const rect = { left: 0, top: 100, width: 100, height: 200 };
  it.each([
    [10, 150, false, "before"],
    [90, 250, false, "after"],
    [10, 250, true, "before"],
    [60, 110, true, "after"],
  ] as const)("at (%i, %i) wide %s: %s", (x, y, wide, want) => expect(dropSide(rect, x, y, wide)).toBe(want));
  it.each([
    [["p9", "p10"], "p8", "after", null],
    [["p9", "p10"], "p10", "after", null],
    [["p2"], "p5", "before", "p5"],
    [["p2", "p3"], "p2", "before", "p4"],
    [["p2", "p3"], "p1", "after", "p4"],
    [["p5"], "p1", "before", "p1"],
  ] as const)("moving %j to %s %s sends before %j", (moved, target, side, want) => expect(dropBefore(ten, moved, target, side)).toBe(want));
});

describe("the move dialog", () => {
  it("moving the last two of ten to number 9 sends before none; it accepts 1 to 9", () => {
    const moved = ["p9", "p10"];
    expect(lastMoveNumber(10, 2)).toBe(9);
    expect(moveBefore(ten, moved, 9)).toBeNull();
    expect(moveBefore(ten, moved, 1)).toBe("p1");
    expect(moveBefore(ten, moved, 8)).toBe("p8");
    expect(["0", "1", "9", "10", "2.5", "", "x", " 4 "].map((s) => validMoveNumber(s, 9))).toEqual([null, 1, 9, null, null, null, null, 4]);
  });
  it("a page moved within the others goes before the page at that place", () => {
    expect(moveBefore(ten, ["p1"], 3)).toBe("p4");
  });
});

describe("the context menu's place", () => {
  it.each([
    [120, 100, true, 20],
    [180, 100, true, 30],
    [104, 100, false, 4],
    [150, 100, false, 8],
  ])("pointer at %i, strip at %i (wide %s): %i px in", (x, left, wide, want) => expect(menuLeft(x, left, wide)).toBe(want));
});

describe("the header", () => {
  it.each([
    [1, 0.8, 1.25],
    [0.11, 0.1, 0.1375],
    [7, 5.6, 8],
  ])("zoom %f: out %f, in %f", (z, out, inn) => {
    expect(zoomOut(z)).toBeCloseTo(out);
    expect(zoomIn(z)).toBeCloseTo(inn);
  });
  it("shows zoom ÷ ratio as a whole percent", () => {
    expect(zoomPercent(0.5, 2)).toBe("25%");
    expect(zoomPercent(1.006, 1)).toBe("101%");
  });
  it("turns compact when the content does not fit and normal once as wide as the widest content", () => {
    let s = { compact: false, widest: 0 };
    s = nextCompact(s, 900, 900);
    expect(s.compact).toBe(false);
    s = nextCompact(s, 1200, 900);
    expect(s).toEqual({ compact: true, widest: 1200 });
    s = nextCompact(s, 1000, 1100);
    expect(s.compact).toBe(true);
    s = nextCompact(s, 1200, 1200);
    expect(s.compact).toBe(false);
  });
});

const text = (id: string, over: Record<string, unknown> = {}, source = "", parent: string | null = null) =>
  ({ type: "text", id, parent, manual: false, content: { source: source ? { text: source } : null, source_region: source ? "r" : null }, ...over }) as unknown as Layer;
const raster = (id: string, kind = "paint") => ({ type: "raster", id, parent: null, kind }) as unknown as Layer;
const group = (id: string, parent: string | null = null) => ({ type: "group", id, parent }) as unknown as Layer;

describe("layers", () => {
  const layers = [group("g"), text("read", {}, "こんにちは", "g"), text("typed", {}, "", "g"), text("manual", { manual: true }, "読んだ"), raster("paint"), group("h", "g"), raster("clean", "cleanup")];
  it("the Original view hides read lines and raster layers, never typed text boxes", () => {
    expect(originalHidden({ layers })).toEqual(["read", "manual", "paint", "clean"]);
  });
  it("expands groups through their descendants, first appearance kept", () => {
    expect(expandSelection(layers, ["paint", "g", "typed"])).toEqual(["paint", "read", "typed"]);
  });
  it("Delete leaves out lines read from the page", () => {
    expect(deletable(layers, ["read"])).toEqual([]);
    expect(deletable(layers, ["g", "manual", "paint"])).toEqual(["typed", "manual", "paint"]);
  });
});

describe("terms on this page", () => {
  const lines = [{ content: { source: { text: "ルフィと海賊" } } }, { content: { source: null } }, { content: { source: { text: "海賊王 ナミ" } } }] as never[];
  it("lists glossary terms then characters per line; a source's first occurrence keeps its line", () => {
    const terms = [{ source: " 海賊 ", target: "pirate" }, { source: "海賊王", target: "Pirate King" }, { source: "  ", target: "x" }];
    const characters = [{ name: "ナミ", translation: "" }, { name: "ルフィ", translation: "Luffy" }];
    expect(pageTerms(lines, terms, characters)).toEqual([
      { source: "海賊", target: "pirate", line: 1 },
      { source: "ルフィ", target: "Luffy", line: 1 },
      { source: "海賊王", target: "Pirate King", line: 3 },
      { source: "ナミ", target: "—", line: 3 },
    ]);
  });
});
