// @vitest-environment node
// The page's vector renderer: glyph outlines by harfbuzzjs against fontTools' for a variable font built at
// test time (avar and gvar, a composite glyph), the fills, embolden and groups a fake 2D context records,
// and the layer surfaces' reuse on a pan.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

import { HarfBuzzOutlines, loadHarfBuzz, parseAvar, unmapAvar, userValue, variationsOf } from "../../../canvas/glue/fonts";
import {
  drawItems,
  drawStroke,
  VectorLayers,
  type Outline,
  type OutlineSource,
  type Platform2d,
  type VectorLayer,
  type VectorSource,
} from "../../../canvas/glue/vector";

const script = fileURLToPath(new URL("./testdata/outline_reference.py", import.meta.url));
const dir = mkdtempSync(join(tmpdir(), "lurafe-outlines-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

interface Reference {
  upem: number;
  order: string[];
  locations: { wght: number; outlines: Outline[] }[];
}

// The post-avar coordinates checked: the default, both sides, a segment end and the extremes.
const LOCATIONS = [0, 0.6, 0.75, 1, -0.1, -0.25, -1];
const fontPath = join(dir, "check.ttf");
const reference = JSON.parse(
  execFileSync("/usr/bin/python3", [script, fontPath, ...LOCATIONS.map(String)], { encoding: "utf8" }),
) as Reference;
const fontBytes = new Uint8Array(readFileSync(fontPath));

// HarfBuzz closes each contour with a line back to its start; fontTools leaves it implied. Same fill.
function normalize(commands: Outline): number[][] {
  const out: number[][] = [];
  let start: number[] = [];
  for (let i = 0; i < commands.length; ) {
    const n = [2, 2, 4, 6, 0][commands[i]];
    const c = commands.slice(i, i + 1 + n);
    i += 1 + n;
    if (c[0] === 0) start = c.slice(1);
    if (c[0] === 4) {
      const last = out[out.length - 1];
      if (last && last[0] === 1 && last[1] === start[0] && last[2] === start[1]) out.pop();
    }
    out.push(c);
  }
  return out;
}

function expectSameOutline(actual: Outline | null, expected: Outline, label: string): void {
  const a = normalize(actual ?? []);
  const e = normalize(expected);
  expect(a.map((c) => c[0]), label).toEqual(e.map((c) => c[0]));
  a.forEach((c, i) => c.forEach((v, k) => expect(Math.abs(v - e[i][k]), `${label} command ${i}`).toBeLessThan(0.05)));
}

describe("glyph outlines", () => {
  it("match fontTools' at every normalized location, avar undone for harfbuzzjs's user values", async () => {
    const hb = await loadHarfBuzz();
    const outlines = new HarfBuzzOutlines(hb, (id) => (id === "f" ? fontBytes : null));
    expect(outlines.unitsPerEm("f", 0)).toBe(1000);
    expect(outlines.unitsPerEm("missing", 0)).toBe(0);
    expect(outlines.outline("f", 3, [], 1)).toBeNull();
    for (const { wght, outlines: expected } of reference.locations) {
      const coords = wght === 0 ? [] : [Math.round(wght * 16384)];
      expected.forEach((commands, glyph) => {
        expectSameOutline(outlines.outline("f", 0, coords, glyph), commands, `${reference.order[glyph]} at ${wght}`);
      });
    }
    // A variation instance is not confused with another (cached by coordinates).
    expect(outlines.outline("f", 0, [16384], 1)).not.toEqual(outlines.outline("f", 0, [], 1));
  });

  it("maps normalized coordinates back through avar and across the fvar range", () => {
    const avar = new Uint8Array([0, 1, 0, 0, 0, 0, 0, 1, 0, 3, 0xc0, 0x00, 0xc0, 0x00, 0, 0, 0, 0, 0x40, 0x00, 0x20, 0x00]);
    const maps = parseAvar(avar);
    expect(maps).toEqual([[[-1, -1], [0, 0], [1, 0.5]]]);
    const cases: [number, number][] = [
      [0.5, 1],
      [0.25, 0.5],
      [0, 0],
      [-0.5, -0.5],
      [0.75, 1],
    ];
    for (const [to, from] of cases) expect(unmapAvar(maps[0], to)).toBeCloseTo(from, 10);
    const axis = { tag: "wght", min: 100, default: 400, max: 900 };
    expect(userValue(axis, -1)).toBe(100);
    expect(userValue(axis, 0.5)).toBe(650);
    expect(variationsOf([axis, { tag: "wdth", min: 75, default: 100, max: 100 }], [], [8192])).toEqual([
      { tag: "wght", value: 650 },
      { tag: "wdth", value: 100 },
    ]);
    expect(parseAvar(new Uint8Array([0, 1, 0, 0, 0, 0, 0, 1, 0, 9]))).toEqual([]);
  });
});

// ---- a recording 2D context ----

type Call = [string, ...unknown[]];

class FakePath {
  readonly ops: Call[] = [];
  moveTo(x: number, y: number) {
    this.ops.push(["M", x, y]);
  }
  lineTo(x: number, y: number) {
    this.ops.push(["L", x, y]);
  }
  quadraticCurveTo(a: number, b: number, x: number, y: number) {
    this.ops.push(["Q", a, b, x, y]);
  }
  bezierCurveTo(a: number, b: number, c: number, d: number, x: number, y: number) {
    this.ops.push(["C", a, b, c, d, x, y]);
  }
  closePath() {
    this.ops.push(["Z"]);
  }
}

class FakeSurface {
  readonly calls: Call[] = [];
  readonly context: Record<string, unknown>;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    const calls = this.calls;
    const state: Record<string, unknown> = {};
    const record =
      (name: string) =>
      (...args: unknown[]) =>
        calls.push([name, ...args]);
    this.context = new Proxy(state, {
      get(target, key: string) {
        if (key === "canvas") return surfaceOf.get(target);
        if (key in target) return target[key];
        return record(key);
      },
      set(target, key: string, value) {
        target[key] = value;
        calls.push(["set", key, value]);
        return true;
      },
    });
    surfaceOf.set(state, this);
  }
  getContext() {
    return this.context;
  }
}
const surfaceOf = new WeakMap<object, FakeSurface>();

function platform(made: FakeSurface[] = []): Platform2d {
  return {
    makeSurface: (w: number, h: number) => {
      const s = new FakeSurface(w, h);
      made.push(s);
      return s;
    },
    makePath: () => new FakePath(),
  };
}

// A square glyph of 1000 units at upem 1000.
const square: OutlineSource = {
  unitsPerEm: () => 1000,
  outline: (_font, _index, _coords, glyph) => (glyph === 1 ? [0, 0, 0, 1, 1000, 0, 1, 1000, 1000, 1, 0, 1000, 4] : null),
};

const run = (over: object = {}) => ({
  run: {
    font: "f",
    fontIndex: 0,
    fontSize: 10,
    coords: [],
    transform: [1, 0, 0, 1, 0, 0] as [number, number, number, number, number, number],
    glyphTransform: null,
    embolden: [0, 0] as [number, number],
    color: [0, 0, 255, 255] as [number, number, number, number],
    glyphs: [1, 5, 20, 7, 0, 0, 1, 20, 20],
    ...over,
  },
});

describe("vector items on Canvas 2D", () => {
  it("fills paths by their rule and runs non-zero, glyphs scaled by size over upem with y up", () => {
    const surface = new FakeSurface(100, 100);
    const layer: VectorLayer = {
      localBounds: [0, 0, 100, 50],
      items: [
        { path: { fill: "evenodd", transform: [1, 0, 0, 1, 2, 3], color: [255, 0, 0, 128], elements: [0, 0, 0, 2, 5, 0, 10, 0, 3, 1, 1, 2, 2, 3, 3, 4] } },
        run(),
      ],
    };
    drawItems(surface.context, layer, square, [2, 0, 0, 2, 0, 0], platform());
    const fills = surface.calls.filter((c) => c[0] === "fill");
    expect(fills.map((c) => c[2])).toEqual(["evenodd", "nonzero"]);
    expect((fills[0][1] as FakePath).ops).toEqual([
      ["M", 4, 6],
      ["Q", 14, 6, 24, 6],
      ["C", 6, 8, 8, 10, 10, 12],
      ["Z"],
    ]);
    expect(surface.calls).toContainEqual(["set", "fillStyle", "rgba(255, 0, 0, 0.5019607843137255)"]);
    // Glyph 7 has no outline and is passed over; glyph 1 at (5, 20) and (20, 20), 10 px, doubled.
    expect((fills[1][1] as FakePath).ops).toEqual([
      ["M", 10, 40],
      ["L", 30, 40],
      ["L", 30, 20],
      ["L", 10, 20],
      ["Z"],
      ["M", 40, 40],
      ["L", 60, 40],
      ["L", 60, 20],
      ["L", 40, 20],
      ["Z"],
    ]);
  });

  it("emboldens with a round-joined stroke two pen units wide, a translucent run as one group", () => {
    const made: FakeSurface[] = [];
    const surface = new FakeSurface(100, 100);
    const layer: VectorLayer = { localBounds: [0, 0, 100, 50], items: [run({ embolden: [0.5, 0.25], color: [0, 0, 255, 51], glyphs: [1, 0, 10] })] };
    drawItems(surface.context, layer, square, [2, 0, 0, 2, 0, 0], platform(made));
    expect(made).toHaveLength(1);
    const group = made[0];
    expect(group.calls).toContainEqual(["set", "fillStyle", "rgba(0, 0, 255, 1)"]);
    expect(group.calls).toContainEqual(["setTransform", 1, 0, 0, 0.5, 0, 0]);
    expect(group.calls).toContainEqual(["set", "lineWidth", 2]);
    expect(group.calls).toContainEqual(["set", "lineJoin", "round"]);
    // The stroke's path is in pen space: the device path under the pen's inverse.
    const stroke = group.calls.find((c) => c[0] === "stroke")![1] as FakePath;
    expect(stroke.ops[0]).toEqual(["M", 0, 40]);
    expect(stroke.ops[1]).toEqual(["L", 20, 40]);
    expect(surface.calls).toContainEqual(["set", "globalAlpha", 0.2]);
    expect(surface.calls).toContainEqual(["drawImage", group, 0, 0]);
    expect(surface.calls.filter((c) => c[0] === "fill")).toEqual([]);
  });

  it("strokes a preview with round caps under the camera, a single point as a dot", () => {
    const surface = new FakeSurface(100, 100);
    drawStroke(surface.context, { kind: "paint", diameter: 4, color: [1, 2, 3, 255], points: [3, 4] }, [2, 0, 0, 2, 10, 0], "red", platform());
    expect(surface.calls).toContainEqual(["set", "lineCap", "round"]);
    expect(surface.calls).toContainEqual(["set", "lineWidth", 8]);
    const path = surface.calls.find((c) => c[0] === "stroke")![1] as FakePath;
    expect(path.ops).toEqual([
      ["M", 16, 8],
      ["L", 16, 8],
    ]);
  });
});

describe("layer surfaces", () => {
  it("are drawn once per linear map: a pan reuses them, a zoom or another frame redraws", () => {
    const made: FakeSurface[] = [];
    let reads = 0;
    const layer: VectorLayer = { localBounds: [0, 0, 100, 50], items: [run({ glyphs: [1, 0, 10] })] };
    const source: VectorSource = {
      layer: () => {
        reads += 1;
        return layer;
      },
      stroke: () => null,
      outlines: square,
    };
    const layers = new VectorLayers(platform(made));
    const a = layers.raster(1, { layer: 0, transform: [1, 0, 0, 1, 0, 0], opacity: 1 }, source, [200, 200]);
    // The ink box (0..10 × 0..10) with a pixel around.
    expect([a.x, a.y, a.width, a.height]).toEqual([-1, -1, 12, 12]);
    const panned = layers.raster(1, { layer: 0, transform: [1, 0, 0, 1, 33.5, 7], opacity: 1 }, source, [200, 200]);
    expect(panned).toBe(a);
    expect(reads).toBe(1);
    layers.sweep();
    const zoomed = layers.raster(1, { layer: 0, transform: [2, 0, 0, 2, 0, 0], opacity: 1 }, source, [200, 200]);
    expect(zoomed.width).toBe(22);
    const other = layers.raster(2, { layer: 0, transform: [2, 0, 0, 2, 0, 0], opacity: 1 }, source, [200, 200]);
    expect(other).not.toBe(zoomed);
    expect(layers.sizes()).toEqual([[12, 12], [22, 22], [22, 22]]);
    // The items are read once per shown frame.
    expect(reads).toBe(2);
    const released: string[] = [];
    // The first surface was not used since the last sweep; the next sweep takes the other two.
    layers.sweep((r) => released.push(r.key));
    expect(released).toEqual([a.key]);
    layers.sweep((r) => released.push(r.key));
    expect(released).toHaveLength(3);
    expect(layers.size).toBe(0);
    expect(layers.sizes()).toEqual([]);
    // Below full opacity the surface is clipped to the layer's bounds.
    layers.raster(1, { layer: 0, transform: [1, 0, 0, 1, 0, 0], opacity: 0.5 }, source, [200, 200]);
    expect(made[made.length - 1].calls.some((c) => c[0] === "clip")).toBe(true);
  });

  it("rasterise nothing off the target, and at a deep zoom only the part on it", () => {
    const made: FakeSurface[] = [];
    const layer: VectorLayer = { localBounds: [0, 0, 100, 50], items: [run({ glyphs: [1, 0, 10] })] };
    const source: VectorSource = { layer: () => layer, stroke: () => null, outlines: square };
    const layers = new VectorLayers(platform(made));
    const off = layers.raster(1, { layer: 0, transform: [1, 0, 0, 1, 500, 0], opacity: 1 }, source, [200, 200]);
    expect(off.surface).toBeNull();
    expect(made).toHaveLength(0);
    // 10 px of ink at zoom 300 would be 3002² pixels: only the 200 × 200 target (and a pixel) is drawn.
    const deep = layers.raster(1, { layer: 0, transform: [300, 0, 0, 300, -1000, -1000], opacity: 1 }, source, [200, 200]);
    expect([deep.x, deep.y, deep.width, deep.height]).toEqual([1000, 1000, 201, 201]);
    // A pan at that zoom draws the new visible part.
    const moved = layers.raster(1, { layer: 0, transform: [300, 0, 0, 300, -1100, -1000], opacity: 1 }, source, [200, 200]);
    expect(moved).not.toBe(deep);
    expect(moved.x).toBe(1100);
  });
});
