// The camera's arithmetic and the element frames, hit tests and handles.
import { describe, expect, it } from "vitest";
import type { Layer, Page } from "../../../bindings/types.gen";
import { backgroundRgb, clampTranslation, fitCamera, wheelCamera, zoomAbout, zoomPercent, zoomStep, type Camera } from "./camera";
import { elementFrame, expandSelection, frameContains, hitElement, hitRegion, normalizeAngle, rectangleFrame, resizeFrame, rotateFrame } from "./frames";

const close = (a: number, b: number, digits = 9) => expect(a).toBeCloseTo(b, digits);

describe("the camera", () => {
  it("fits the page by the smaller ratio and centres it; a size that is not positive gives zoom 1", () => {
    expect(fitCamera({ width: 1000, height: 800 }, { width: 500, height: 1000 })).toEqual({ zoom: 0.8, translation: [300, 0], fitted: true });
    expect(fitCamera({ width: 1000, height: 800 }, { width: 2000, height: 400 })).toEqual({ zoom: 0.5, translation: [0, 300], fitted: true });
    expect(fitCamera({ width: 0, height: 800 }, { width: 500, height: 1000 })).toEqual({ zoom: 1, translation: [0, 0], fitted: true });
    expect(fitCamera({ width: 1000, height: 800 }, { width: 500, height: -1 })).toEqual({ zoom: 1, translation: [0, 0], fitted: true });
    // A view far smaller than the page still gets a positive zoom.
    expect(fitCamera({ width: 1e-320, height: 1e-320 }, { width: 1e300, height: 1e300 }).zoom).toBe(Number.MIN_VALUE);
  });

  it("steps the buttons' zoom by 1.25 within 0.1 and 8", () => {
    const table: [number, "in" | "out", number][] = [
      [1, "in", 1.25],
      [1, "out", 0.8],
      [7, "in", 8],
      [8, "in", 8],
      [0.11, "out", 0.1],
      [0.1, "out", 0.1],
    ];
    for (const [zoom, dir, want] of table) close(zoomStep(zoom, dir), want);
  });

  it("zooms about a point that stays where it is", () => {
    const cam: Camera = { zoom: 2, translation: [100, 50], fitted: true };
    const next = zoomAbout(cam, 4, [300, 250]);
    // The page point under (300, 250) was (100, 100); it is still drawn there.
    expect(next.fitted).toBe(false);
    close(100 * next.zoom + next.translation[0], 300);
    close(100 * next.zoom + next.translation[1], 250);
  });

  const view = { width: 1000, height: 1000 };
  const page = { width: 1000, height: 1000 };

  it("zooms by the wheel with Ctrl about the pointer, within 0.02 and 16", () => {
    const cam: Camera = { zoom: 1, translation: [0, 0], fitted: true };
    const wheel = (c: Camera, deltaY: number) => wheelCamera(c, { deltaX: 0, deltaY, ctrlKey: true, shiftKey: false, at: [500, 500] }, view, page, 1);
    close(wheel(cam, -100).zoom, Math.exp(0.15));
    close(wheel(cam, 100).zoom, Math.exp(-0.15));
    expect(wheel(cam, -100000).zoom).toBe(16);
    expect(wheel(cam, 100000).zoom).toBe(0.02);
    const z = wheel(cam, -100);
    close(500 * z.zoom + z.translation[0], 500);
    expect(z.fitted).toBe(false);
  });

  it("pans by the wheel, Shift turning a vertical delta sideways, then clamps", () => {
    const cam: Camera = { zoom: 1, translation: [0, 0], fitted: true };
    const pan = (input: Partial<Parameters<typeof wheelCamera>[1]>, ratio = 1) =>
      wheelCamera(cam, { deltaX: 0, deltaY: 0, ctrlKey: false, shiftKey: false, at: [0, 0], ...input }, view, page, ratio).translation;
    expect(pan({ deltaX: 10, deltaY: 20 })).toEqual([-10, -20]);
    expect(pan({ deltaY: 20, shiftKey: true })).toEqual([-20, 0]);
    expect(pan({ deltaX: 5, deltaY: 20, shiftKey: true })).toEqual([-5, -20]);
    expect(pan({ deltaX: 10, deltaY: 20 }, 2)).toEqual([-20, -40]);
    // Far off: at least 100 CSS pixels of the page stay in view.
    expect(pan({ deltaX: 5000, deltaY: -5000 })).toEqual([-900, 900]);
  });

  it("keeps 100 CSS pixels in view, or centres an axis whose range is empty (the margin doubles at ratio 2)", () => {
    // Page 1000 × 1000 at zoom 1 in a view of 1000 × 1000 device pixels.
    expect(clampTranslation([-5000, 5000], 1, view, page, 1)).toEqual([-900, 900]);
    expect(clampTranslation([-5000, 5000], 1, view, page, 2)).toEqual([-800, 800]);
    expect(clampTranslation([-300, 200], 1, view, page, 2)).toEqual([-300, 200]);
    // A page 150 device pixels wide at ratio 1: [100 − 150, 1000 − 100] holds; at ratio 8 the margin is
    // 800 and [800 − 150, 200] is empty, so the page is centred.
    expect(clampTranslation([-5000, 0], 0.15, view, page, 1)).toEqual([-50, 0]);
    expect(clampTranslation([-5000, 0], 0.15, view, page, 8)).toEqual([425, 425]);
  });

  it("shows the zoom in percent of CSS pixels and reads the background", () => {
    expect(zoomPercent(2, 2)).toBe(100);
    expect(zoomPercent(0.8333, 1)).toBe(83);
    const table: [string | null, number[]][] = [
      ["243 242 236", [243, 242, 236]],
      [" 300, -4 , 12.6 ", [255, 0, 13]],
      ["1 2", [183, 180, 174]],
      ["1 2 x", [183, 180, 174]],
      ["1 2 3 4", [183, 180, 174]],
      ["", [183, 180, 174]],
      [null, [183, 180, 174]],
    ];
    for (const [value, want] of table) expect(backgroundRgb(value)).toEqual(want);
  });
});

// ---- frames --------------------------------------------------------------------------------------

const vis = { visible: true, opacity: 1 };
function text(id: string, points: { x: number; y: number }[], extra: Partial<Extract<Layer, { type: "text" }>> = {}): Layer {
  return {
    type: "text",
    id,
    parent: null,
    geometry: { points },
    angle_degrees: null,
    visibility: vis,
    content: { id: `c-${id}`, source: { text: "あ", language: "ja", edited: false }, translation: null, role: null, source_region: null },
    typography: null,
    layout: "paragraph",
    automatic_region: null,
    manual: false,
    to_retouch: false,
    ...extra,
  };
}
const rect = (x: number, y: number, w: number, h: number) => [
  { x, y },
  { x: x + w, y },
  { x: x + w, y: y + h },
  { x, y: y + h },
];
const none = new Map();

describe("element frames", () => {
  it("take the rectangle test's tolerances: just inside and just outside each", () => {
    const base = rect(0, 0, 100, 50);
    const nudged = (i: number, dx: number, dy: number) => base.map((p, j) => (j === i ? { x: p.x + dx, y: p.y + dy } : p));
    // s = 100: opposite sides may differ by 0.0001.
    const table: [string, { x: number; y: number }[], boolean][] = [
      ["exact", base, true],
      ["a side longer within tolerance", nudged(2, 0.00004, 0), true],
      ["a side longer beyond tolerance", nudged(2, 0.0003, 0), false],
      ["midpoints apart beyond tolerance", nudged(3, 0, 0.0003), false],
    ];
    for (const [name, points, isRect] of table) expect(rectangleFrame(points) !== null, name).toBe(isRect);
    // Not a rectangle: the axis-aligned bounding box.
    const skew = [
      { x: 0, y: 0 },
      { x: 100, y: 0 },
      { x: 110, y: 50 },
      { x: 10, y: 50 },
    ];
    expect(elementFrame(text("a", skew), none)).toEqual({ x: 0, y: 0, width: 110, height: 50, angle_degrees: 0 });
  });

  it("read a turned rectangle's angle and centre", () => {
    const c = Math.cos(Math.PI / 6);
    const s = Math.sin(Math.PI / 6);
    // A 100 × 40 box turned 30° about (200, 100).
    const corners = rect(-50, -20, 100, 40).map((p) => ({ x: 200 + p.x * c - p.y * s, y: 100 + p.x * s + p.y * c }));
    const f = elementFrame({ ...text("a", corners), type: "image", image: "i" } as Layer, none)!;
    close(f.angle_degrees, 30);
    close(f.width, 100);
    close(f.height, 40);
    close(f.x, 150);
    close(f.y, 80);
  });

  it("give angled text its bounds in its own axes", () => {
    const c = Math.cos(Math.PI / 4);
    // A 60 × 20 area turned 45° about (100, 100), as five points (not a four-point rectangle).
    const local = [...rect(-30, -10, 60, 20), { x: 0, y: -10 }];
    const points = local.map((p) => ({ x: 100 + (p.x - p.y) * c, y: 100 + (p.x + p.y) * c }));
    const f = elementFrame(text("a", points, { angle_degrees: 45 }), none)!;
    close(f.width, 60);
    close(f.height, 20);
    close(f.x + f.width / 2, 100);
    close(f.y + f.height / 2, 100);
    expect(f.angle_degrees).toBe(45);
  });

  it("prefer the canvas's frame of a text layer when it is finite and not degenerate", () => {
    const layer = text("a", rect(0, 0, 10, 10));
    const table: [string, object, number][] = [
      ["usable", { x: 5, y: 5, width: 20, height: 30, angle_degrees: 0 }, 20],
      ["not finite", { x: NaN, y: 5, width: 20, height: 30, angle_degrees: 0 }, 10],
      ["too thin", { x: 5, y: 5, width: 0.000001, height: 30, angle_degrees: 0 }, 10],
    ];
    for (const [name, frame, width] of table) expect(elementFrame(layer, new Map([["a", frame as never]]))?.width, name).toBe(width);
  });

  it("give none for degenerate or missing geometry", () => {
    const table: [string, { x: number; y: number }[]][] = [
      ["no points", []],
      ["a point not finite", [{ x: 0, y: 0 }, { x: Infinity, y: 1 }]],
      ["a line", [{ x: 0, y: 0 }, { x: 10, y: 0 }]],
      ["a rectangle of no width", [{ x: 0, y: 0 }, { x: 0, y: 0 }, { x: 10, y: 10 }, { x: 10, y: 10 }]],
      ["thinner than the tolerance", rect(0, 0, 10, 0.0000005)],
    ];
    for (const [name, points] of table) expect(elementFrame(text("a", points), none), name).toBeNull();
    expect(elementFrame({ type: "raster", id: "r", parent: null, visibility: vis, image: null, name: "", kind: "paint" }, none)).toBeNull();
  });

  it("hold points turned into the frame", () => {
    const f = { x: 0, y: 40, width: 100, height: 20, angle_degrees: 90 };
    // Turned 90° about (50, 50): it now covers x 40..60, y 0..100.
    expect(frameContains(f, { x: 50, y: 5 })).toBe(true);
    expect(frameContains(f, { x: 5, y: 50 })).toBe(false);
  });
});

describe("hit tests", () => {
  const group = (id: string, visible: boolean, opacity = 1): Layer => ({ type: "group", id, parent: null, visibility: { visible, opacity }, name: id, role: null });
  const inGroup = (l: Layer, parent: string) => ({ ...l, parent }) as Layer;
  const page = (layers: Layer[], regions: Page["regions"] = []): Page => ({ id: "p", label: "1", size: { width: 500, height: 500 }, layers, regions });

  it("take the topmost shown text or image layer, skipping hidden ones through the group chain", () => {
    const below = text("below", rect(0, 0, 100, 100));
    const above = inGroup(text("above", rect(0, 0, 100, 100)), "g");
    const p = { x: 50, y: 50 };
    expect(hitElement(page([below, group("g", true), above]), p, none)).toBe("above");
    expect(hitElement(page([below, group("g", false), above]), p, none)).toBe("below");
    expect(hitElement(page([below, group("g", true, 0), above]), p, none)).toBe("below");
    expect(hitElement(page([below, group("g", true), { ...above, visibility: { visible: true, opacity: 0 } } as Layer]), p, none)).toBe("below");
    expect(hitElement(page([below]), { x: 150, y: 50 }, none)).toBeNull();
  });

  it("find the line with the smallest region holding the point", () => {
    const region = (id: string, points: { x: number; y: number }[]) => ({ id, parent: null, geometry: { points }, kind: "text", label: null });
    const big = text("big", rect(0, 0, 10, 10), { automatic_region: "rb" });
    const small = text("small", rect(0, 0, 10, 10), { content: { id: "c", source: null, translation: null, role: null, source_region: "rs" } });
    const pg = page([big, small], [region("rb", rect(0, 0, 300, 300)), region("rs", rect(50, 50, 50, 50))]);
    expect(hitRegion(pg, { x: 60, y: 60 })).toBe("small");
    expect(hitRegion(pg, { x: 200, y: 200 })).toBe("big");
    expect(hitRegion(pg, { x: 400, y: 400 })).toBeNull();
  });

  it("expand groups into their descendants, first appearances kept", () => {
    const layers: Layer[] = [group("g", true), inGroup(text("a", []), "g"), inGroup(group("h", true), "g"), inGroup(text("b", []), "h"), text("c", [])];
    expect(expandSelection(["c", "g", "b"], layers)).toEqual(["c", "a", "b"]);
  });
});

describe("handles", () => {
  it("resize in the frame's own axes, the opposite side fixed, no side under the minimum", () => {
    const f = { x: 0, y: 0, width: 100, height: 50, angle_degrees: 0 };
    expect(resizeFrame(f, { x: 1, y: 1 }, { x: 10, y: 20 }, 1)).toEqual({ x: 0, y: 0, width: 110, height: 70, angle_degrees: 0 });
    expect(resizeFrame(f, { x: -1, y: 0 }, { x: 10, y: 20 }, 1)).toEqual({ x: 10, y: 0, width: 90, height: 50, angle_degrees: 0 });
    expect(resizeFrame(f, { x: 0, y: -1 }, { x: 0, y: 500 }, 0.5)).toEqual({ x: 0, y: 49.5, width: 100, height: 0.5, angle_degrees: 0 });
    // Turned 90°: dragging the right edge's handle down (its own x axis) widens it; the left edge stays.
    const t = { x: 0, y: 0, width: 100, height: 50, angle_degrees: 90 };
    const r = resizeFrame(t, { x: 1, y: 0 }, { x: 0, y: 20 }, 1);
    close(r.width, 120);
    close(r.x + r.width / 2, 50);
    close(r.y + r.height / 2, 35);
  });

  it("rotate by the angle swept about the centre, brought into [−180, 180)", () => {
    const f = { x: -50, y: -50, width: 100, height: 100, angle_degrees: 170 };
    // From the right of the centre to below it: a quarter turn clockwise.
    close(rotateFrame(f, { x: 100, y: 0 }, { x: 0, y: 100 }).angle_degrees, -100);
    const table: [number, number][] = [
      [180, -180],
      [-180, -180],
      [540, -180],
      [179.5, 179.5],
      [-190, 170],
      [360, 0],
    ];
    for (const [a, want] of table) expect(normalizeAngle(a)).toBe(want);
  });
});
