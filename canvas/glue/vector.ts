// Vector layers in the page: glyph runs (outlines from the font resource) and filled paths, drawn by Canvas 2D
// path filling as the native display list draws them. Each layer is rasterised once per linear map (zoom,
// ratio, a transform preview) into a surface of its own; a pan only moves where the surface is composited.
// Canvas 2D surfaces hold premultiplied pixels, so a layer surface composites source-over like a tile.
import type { Affine, VectorLayerDraw } from "./renderer";

/* eslint-disable @typescript-eslint/no-explicit-any */
export type Surface = any;
export type Context2d = any;

export interface GlyphRunItem {
  run: {
    font: string;
    fontIndex: number;
    fontSize: number;
    coords: number[];
    transform: Affine;
    glyphTransform: Affine | null;
    embolden: [number, number];
    color: [number, number, number, number];
    glyphs: number[]; // id, x, y, …
  };
}
export interface PathItem {
  path: {
    fill: "nonzero" | "evenodd";
    transform: Affine;
    color: [number, number, number, number];
    elements: number[]; // kind, coordinates…, …
  };
}
export type VectorItem = GlyphRunItem | PathItem;

export interface VectorLayer {
  localBounds: [number, number, number, number];
  items: VectorItem[];
}

export interface StrokeScene {
  kind: "paint" | "erase";
  diameter: number;
  color: [number, number, number, number];
  points: number[]; // x, y, … in page pixels
}

// Path commands: 0 move (x, y), 1 line (x, y), 2 quad (cx, cy, x, y), 3 cubic (c1, c2, p), 4 close.
export type Outline = number[];

// Glyph outlines in font units, y up (as the font draws them).
export interface OutlineSource {
  unitsPerEm(font: string, faceIndex: number): number;
  outline(font: string, faceIndex: number, coords: number[], glyph: number): Outline | null;
}

// What a drawing path reads from the core while it draws a plan.
export interface VectorSource {
  layer(index: number): VectorLayer;
  stroke(): StrokeScene | null;
  readonly outlines: OutlineSource;
}

const COORDINATES = [2, 2, 4, 6, 0];

// Layers are drawn by the CPU rasteriser: a GPU-backed 2D canvas antialiases paths by multisampling (a
// quarter of coverage per step on the software adapter, far from the exact areas the export draws), and a
// layer is drawn again only when it, the zoom or the ratio changes.
const CPU_DRAWN = { willReadFrequently: true };

export function compose(outer: Affine, inner: Affine): Affine {
  const [a, b, c, d, e, f] = outer;
  const [A, B, C, D, E, F] = inner;
  return [a * A + c * B, b * A + d * B, a * C + c * D, b * C + d * D, a * E + c * F + e, b * E + d * F + f];
}

export function invert(m: Affine): Affine | null {
  const [a, b, c, d, e, f] = m;
  const det = a * d - b * c;
  if (!Number.isFinite(det) || det === 0) return null;
  return [d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det];
}

function finite(m: Affine): boolean {
  return m.every(Number.isFinite);
}

// The path sink both the real Path2D and the tests' recorder take.
export interface PathSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void;
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void;
  closePath(): void;
}

// Adds the commands under m; false (and nothing sensible added) when a point is not finite. A curve or a
// line without a current point starts one at its first point, as the native drawing does.
export function addOutline(sink: PathSink, commands: Outline, m: Affine): boolean {
  const [a, b, c, d, e, f] = m;
  const X = (x: number, y: number) => a * x + c * y + e;
  const Y = (x: number, y: number) => b * x + d * y + f;
  let current = false;
  for (let i = 0; i < commands.length; ) {
    const kind = commands[i];
    const n = COORDINATES[kind];
    if (n === undefined || i + n >= commands.length) return false;
    const p = commands.slice(i + 1, i + 1 + n);
    i += 1 + n;
    const pts: number[] = [];
    for (let k = 0; k < n; k += 2) pts.push(X(p[k], p[k + 1]), Y(p[k], p[k + 1]));
    if (!pts.every(Number.isFinite)) return false;
    switch (kind) {
      case 0:
        sink.moveTo(pts[0], pts[1]);
        current = true;
        break;
      case 1:
        if (!current) sink.moveTo(pts[0], pts[1]);
        sink.lineTo(pts[0], pts[1]);
        current = true;
        break;
      case 2:
        if (!current) sink.moveTo(pts[0], pts[1]);
        sink.quadraticCurveTo(pts[0], pts[1], pts[2], pts[3]);
        current = true;
        break;
      case 3:
        if (!current) sink.moveTo(pts[0], pts[1]);
        sink.bezierCurveTo(pts[0], pts[1], pts[2], pts[3], pts[4], pts[5]);
        current = true;
        break;
      case 4:
        sink.closePath();
        break;
    }
  }
  return true;
}

// A glyph's outline (font units, y up) into the layer's space: scaled by size / upem with y flipped, the
// run's glyph transform, the glyph's position, then the run's transform.
export function glyphMap(run: GlyphRunItem["run"], x: number, y: number, upem: number): Affine {
  const s = run.fontSize / upem;
  let m: Affine = [s, 0, 0, -s, 0, 0];
  if (run.glyphTransform) m = compose(run.glyphTransform, m);
  m = compose([1, 0, 0, 1, x, y], m);
  return compose(run.transform, m);
}

function rgba(color: [number, number, number, number], alpha = color[3] / 255): string {
  return `rgba(${color[0]}, ${color[1]}, ${color[2]}, ${alpha})`;
}

export interface Platform2d {
  makeSurface(width: number, height: number): Surface;
  makePath(): PathSink & object;
}

// The points' box under m, grown by (mx, my).
class Box {
  x0 = Infinity;
  y0 = Infinity;
  x1 = -Infinity;
  y1 = -Infinity;
  add(x: number, y: number): void {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    this.x0 = Math.min(this.x0, x);
    this.y0 = Math.min(this.y0, y);
    this.x1 = Math.max(this.x1, x);
    this.y1 = Math.max(this.y1, y);
  }
  get empty(): boolean {
    return !(this.x0 <= this.x1 && this.y0 <= this.y1);
  }
}

function addBox(box: Box, commands: Outline, m: Affine, mx: number, my: number): void {
  const own = new Box();
  for (let i = 0; i < commands.length; ) {
    const n = COORDINATES[commands[i]] ?? 0;
    for (let k = 0; k < n; k += 2) {
      const x = commands[i + 1 + k];
      const y = commands[i + 2 + k];
      own.add(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
    }
    i += 1 + n;
  }
  if (own.empty) return;
  box.add(own.x0 - mx, own.y0 - my);
  box.add(own.x1 + mx, own.y1 + my);
}

// The path elements of a path item as outline commands (the same numbering).
function pathCommands(item: PathItem["path"]): Outline {
  return item.elements;
}

function glyphs(run: GlyphRunItem["run"], outlines: OutlineSource, m: Affine): { commands: Outline; map: Affine }[] {
  const upem = outlines.unitsPerEm(run.font, run.fontIndex);
  if (!(upem > 0)) return [];
  const out: { commands: Outline; map: Affine }[] = [];
  for (let i = 0; i + 2 < run.glyphs.length; i += 3) {
    const commands = outlines.outline(run.font, run.fontIndex, run.coords, run.glyphs[i]);
    if (!commands || commands.length === 0) continue;
    out.push({ commands, map: compose(m, glyphMap(run, run.glyphs[i + 1], run.glyphs[i + 2], upem)) });
  }
  return out;
}

// The embolden margins of a run under m: the pen's reach on each axis.
function margins(run: GlyphRunItem["run"], m: Affine): [number, number] {
  const t = compose(m, run.transform);
  const [ex, ey] = run.embolden;
  return [Math.abs(t[0]) * ex + Math.abs(t[2]) * ey, Math.abs(t[1]) * ex + Math.abs(t[3]) * ey];
}

// The ink box of the layer's items under m, on whole pixels with one around for antialiasing.
export function inkBox(layer: VectorLayer, outlines: OutlineSource, m: Affine): [number, number, number, number] | null {
  const box = new Box();
  for (const item of layer.items) {
    if ("path" in item) {
      const t = compose(m, item.path.transform);
      if (finite(t)) addBox(box, pathCommands(item.path), t, 0, 0);
      continue;
    }
    const run = item.run;
    const t = compose(m, run.transform);
    if (!finite(t)) continue;
    const [mx, my] = margins(run, m);
    for (const g of glyphs(run, outlines, m)) addBox(box, g.commands, g.map, mx, my);
  }
  if (box.empty) return null;
  return [Math.floor(box.x0) - 1, Math.floor(box.y0) - 1, Math.ceil(box.x1) + 1, Math.ceil(box.y1) + 1];
}

// Draws the layer's items into ctx under m (layer coordinates → surface pixels), bottom first.
export function drawItems(ctx: Context2d, layer: VectorLayer, outlines: OutlineSource, m: Affine, platform: Platform2d): void {
  for (const item of layer.items) {
    if ("path" in item) {
      const p = item.path;
      const t = compose(m, p.transform);
      if (!finite(t) || p.elements.length === 0) continue;
      const path = platform.makePath();
      if (!addOutline(path, pathCommands(p), t)) continue;
      ctx.fillStyle = rgba(p.color);
      ctx.fill(path, p.fill);
      continue;
    }
    drawRun(ctx, item.run, outlines, m, platform);
  }
}

function drawRun(ctx: Context2d, run: GlyphRunItem["run"], outlines: OutlineSource, m: Affine, platform: Platform2d): void {
  const t = compose(m, run.transform);
  if (!finite(t)) return;
  const list = glyphs(run, outlines, m);
  if (list.length === 0) return;
  const fill = platform.makePath();
  for (const g of list) if (!addOutline(fill, g.commands, g.map)) return;
  const embolden = run.embolden[0] !== 0 || run.embolden[1] !== 0;
  if (!embolden) {
    ctx.fillStyle = rgba(run.color);
    ctx.fill(fill, "nonzero");
    return;
  }
  // The pen: a unit circle under the run's transform scaled by the strength (a degenerate axis a hair wide).
  const ex = Math.max(run.embolden[0], 1e-6);
  const ey = Math.max(run.embolden[1], 1e-6);
  const pen: Affine = [t[0] * ex, t[1] * ex, t[2] * ey, t[3] * ey, 0, 0];
  const back = invert(pen);
  const translucent = run.color[3] < 255;
  // A translucent emboldened run is one group: fill and stroke opaque, then laid down at the alpha.
  let target = ctx;
  let group: Surface | undefined;
  if (translucent) {
    group = platform.makeSurface(ctx.canvas.width, ctx.canvas.height);
    target = group.getContext("2d", CPU_DRAWN);
  }
  target.fillStyle = rgba(run.color, translucent ? 1 : undefined);
  target.fill(fill, "nonzero");
  if (back) {
    const stroke = platform.makePath();
    let ok = true;
    for (const g of list) ok = ok && addOutline(stroke, g.commands, compose(back, g.map));
    if (ok) {
      target.save();
      target.setTransform(pen[0], pen[1], pen[2], pen[3], 0, 0);
      target.lineWidth = 2;
      target.lineJoin = "round";
      target.strokeStyle = target.fillStyle;
      target.stroke(stroke);
      target.restore();
    }
  }
  if (group) {
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = run.color[3] / 255;
    ctx.drawImage(group, 0, 0);
    ctx.restore();
  }
}

// A layer surface: `surface` drawn at (x, y) plus the layer draw's translation.
export interface LayerRaster {
  surface: Surface | null; // null: no ink
  x: number;
  y: number;
  width: number;
  height: number;
  key: string;
}

// The largest layer surface: a side of 8192, an area of four targets (at least a mebipixel); beyond,
// the layer is rasterised for the visible target only.
const MAX_SIDE = 8192;
const MIN_AREA = 1 << 20;

// The cache of layer surfaces, by shown frame, layer and linear map (and opacity clip): a pan reuses them.
export class VectorLayers {
  readonly #platform: Platform2d;
  #cache = new Map<string, LayerRaster>();
  #used = new Set<string>();
  #frame: number | undefined;
  #layers = new Map<number, { layer: VectorLayer; boxes: Map<string, [number, number, number, number] | null> }>();

  constructor(platform: Platform2d) {
    this.#platform = platform;
  }

  // The raster of one layer draw of the plan of shown frame `frame` into a target of `target` size.
  raster(frame: number, draw: VectorLayerDraw, source: VectorSource, target: [number, number]): LayerRaster {
    const [a, b, c, d, e, f] = draw.transform;
    const clip = draw.opacity < 1;
    const entry = this.#layer(frame, draw.layer, source);
    const linearKey = `${a},${b},${c},${d}`;
    const linear: Affine = [a, b, c, d, 0, 0];
    let box = entry.boxes.get(linearKey);
    if (box === undefined) {
      box = inkBox(entry.layer, source.outlines, linear);
      entry.boxes.set(linearKey, box);
    }
    const none: LayerRaster = { surface: null, x: 0, y: 0, width: 0, height: 0, key: "" };
    // No ink, or none on the target now: nothing is rasterised until a pan brings it in.
    if (!box || box[0] + e >= target[0] || box[2] + e <= 0 || box[1] + f >= target[1] || box[3] + f <= 0) return none;
    let key = `${frame}:${draw.layer}:${linearKey}:${clip ? 1 : 0}`;
    const width = box[2] - box[0];
    const height = box[3] - box[1];
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > Math.max(4 * target[0] * target[1], MIN_AREA)) {
      // Too large a surface (a deep zoom): only the part on the target, which then follows the translation.
      const ox = Math.floor(e);
      const oy = Math.floor(f);
      box = [Math.max(box[0], -ox), Math.max(box[1], -oy), Math.min(box[2], target[0] - ox + 1), Math.min(box[3], target[1] - oy + 1)];
      key += `:${e},${f}`;
    }
    let hit = this.#cache.get(key);
    if (!hit) {
      hit = this.#draw(entry.layer, source, linear, box, clip, key);
      this.#cache.set(key, hit);
    }
    this.#used.add(key);
    return hit;
  }

  // The layer's items and ink boxes by linear map, read once per shown frame.
  #layer(frame: number, index: number, source: VectorSource): { layer: VectorLayer; boxes: Map<string, [number, number, number, number] | null> } {
    if (frame !== this.#frame) {
      this.#frame = frame;
      this.#layers.clear();
    }
    let entry = this.#layers.get(index);
    if (!entry) {
      entry = { layer: source.layer(index), boxes: new Map() };
      this.#layers.set(index, entry);
    }
    return entry;
  }

  #draw(layer: VectorLayer, source: VectorSource, linear: Affine, box: [number, number, number, number], clip: boolean, key: string): LayerRaster {
    const width = box[2] - box[0];
    const height = box[3] - box[1];
    const surface = this.#platform.makeSurface(width, height);
    const ctx = surface.getContext("2d", CPU_DRAWN);
    if (!ctx) throw new Error("browser canvas cannot draw in 2D");
    const m = compose([1, 0, 0, 1, -box[0], -box[1]], linear);
    ctx.save();
    if (clip) {
      // Below full opacity the layer is a group clipped to its own bounds.
      const [x, y, w, h] = layer.localBounds;
      const rect = this.#platform.makePath();
      addOutline(rect, [0, x, y, 1, x + w, y, 1, x + w, y + h, 1, x, y + h, 4], m);
      ctx.clip(rect);
    }
    drawItems(ctx, layer, source.outlines, m, this.#platform);
    ctx.restore();
    return { surface, x: box[0], y: box[1], width, height, key };
  }

  // After a plan: surfaces it did not use are dropped (they are given to `released`).
  sweep(released?: (raster: LayerRaster) => void): void {
    for (const [key, raster] of this.#cache) {
      if (this.#used.has(key)) continue;
      this.#cache.delete(key);
      released?.(raster);
    }
    this.#used = new Set();
  }

  get size(): number {
    return this.#cache.size;
  }

  /** The kept surfaces' sizes (for the `textures` line). */
  sizes(): [number, number][] {
    return [...this.#cache.values()].map((r) => [r.width, r.height]);
  }

  clear(released?: (raster: LayerRaster) => void): void {
    this.#used = new Set();
    this.sweep(released);
    this.#layers.clear();
    this.#frame = undefined;
  }
}

// The stroke preview's path in target pixels: its points under the camera, one polyline (a single point
// is a zero-length segment, which a round cap draws as a dot).
export function strokePath(stroke: StrokeScene, camera: Affine, platform: Platform2d): PathSink & object {
  const path = platform.makePath();
  const [a, b, c, d, e, f] = camera;
  for (let i = 0; i + 1 < stroke.points.length; i += 2) {
    const x = stroke.points[i];
    const y = stroke.points[i + 1];
    const X = a * x + c * y + e;
    const Y = b * x + d * y + f;
    if (i === 0) {
      path.moveTo(X, Y);
      if (stroke.points.length === 2) path.lineTo(X, Y);
    } else path.lineTo(X, Y);
  }
  return path;
}

// Strokes the preview into ctx: round caps and joins, `diameter` page pixels wide under the camera.
export function drawStroke(ctx: Context2d, stroke: StrokeScene, camera: Affine, style: string, platform: Platform2d): void {
  if (stroke.points.length < 2) return;
  const scale = Math.sqrt(Math.abs(camera[0] * camera[3] - camera[1] * camera[2]));
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.lineWidth = stroke.diameter * scale;
  ctx.strokeStyle = style;
  ctx.stroke(strokePath(stroke, camera, platform));
  ctx.restore();
}

export function strokeStyle(stroke: StrokeScene): string {
  return rgba(stroke.color);
}
