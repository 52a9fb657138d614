// Frames of the page's elements (the boxes the overlays draw, hit tests use and transforms move), which
// layers are shown, the hit tests, and the handles' resize and rotate arithmetic.
import type { Frame, Layer, Page, Point } from "../../../bindings/types.gen";
import { lineRegions, lineUnderPointer } from "../../../script/marks";
import { isTypedBox as isTypedLine } from "../lines/kinds";

export const TOLERANCE = 0.000001;

const finite = (...v: number[]) => v.every(Number.isFinite);
const rad = (deg: number) => (deg * Math.PI) / 180;
const deg = (r: number) => (r * 180) / Math.PI;

/** A point turned by `angle` degrees (clockwise on screen, y pointing down) about `about`. */
export function rotate(p: Point, angle: number, about: Point = { x: 0, y: 0 }): Point {
  const c = Math.cos(rad(angle));
  const s = Math.sin(rad(angle));
  const dx = p.x - about.x;
  const dy = p.y - about.y;
  return { x: about.x + dx * c - dy * s, y: about.y + dx * s + dy * c };
}

function boundsFrame(points: readonly Point[], angle = 0): Frame | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x);
    y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x);
    y1 = Math.max(y1, p.y);
  }
  const width = x1 - x0;
  const height = y1 - y0;
  if (!(width > TOLERANCE && height > TOLERANCE)) return null;
  return { x: x0, y: y0, width, height, angle_degrees: angle };
}

const len = (a: Point) => Math.hypot(a.x, a.y);
const sub = (a: Point, b: Point) => ({ x: a.x - b.x, y: a.y - b.y });

/**
 * Four points that form a rectangle (within the tolerances) as its frame, which may be degenerate (a side
 * of no length); none when they form no rectangle.
 */
export function rectangleFrame(points: readonly Point[]): Frame | null {
  if (points.length !== 4) return null;
  const [p0, p1, p2, p3] = points;
  const e0 = sub(p1, p0);
  const e1 = sub(p2, p1);
  const e2 = sub(p3, p2);
  const e3 = sub(p0, p3);
  const l0 = len(e0);
  const l1 = len(e1);
  const s = Math.max(l0, l1, 1);
  const tol = TOLERANCE * s;
  if (Math.abs(l0 - len(e2)) > tol || Math.abs(l1 - len(e3)) > tol) return null;
  if (Math.abs(e0.x * e1.x + e0.y * e1.y) > TOLERANCE * l0 * l1) return null;
  const m02 = { x: (p0.x + p2.x) / 2, y: (p0.y + p2.y) / 2 };
  const m13 = { x: (p1.x + p3.x) / 2, y: (p1.y + p3.y) / 2 };
  if (Math.abs(m02.x - m13.x) > tol || Math.abs(m02.y - m13.y) > tol) return null;
  const cx = (p0.x + p1.x + p2.x + p3.x) / 4;
  const cy = (p0.y + p1.y + p2.y + p3.y) / 4;
  return { x: cx - l0 / 2, y: cy - l1 / 2, width: l0, height: l1, angle_degrees: deg(Math.atan2(e0.y, e0.x)) };
}

/** The frame of the points as the text's own turned box: bounds taken in the text's axes. */
function turnedFrame(points: readonly Point[], angle: number): Frame | null {
  const local = points.map((p) => rotate(p, -angle));
  const box = boundsFrame(local);
  if (!box) return null;
  const centre = rotate({ x: box.x + box.width / 2, y: box.y + box.height / 2 }, angle);
  return { x: centre.x - box.width / 2, y: centre.y - box.height / 2, width: box.width, height: box.height, angle_degrees: angle };
}

export type FrameLookup = ReadonlyMap<string, Frame>;

/** The frame of a layer: the canvas's frame of a text layer, else one from its geometry; none for the rest. */
export function elementFrame(layer: Layer, canvasFrames: FrameLookup): Frame | null {
  if (layer.type === "text") {
    const f = canvasFrames.get(layer.id);
    if (f && finite(f.x, f.y, f.width, f.height, f.angle_degrees) && f.width > TOLERANCE && f.height > TOLERANCE) return f;
  }
  if (layer.type !== "text" && layer.type !== "image" && layer.type !== "artwork") return null;
  const points = layer.geometry?.points ?? [];
  if (points.length === 0 || !points.every((p) => finite(p.x, p.y))) return null;
  if (layer.type === "text" && layer.angle_degrees != null && Number.isFinite(layer.angle_degrees) && layer.angle_degrees !== 0) {
    return turnedFrame(points, layer.angle_degrees);
  }
  const f = rectangleFrame(points) ?? boundsFrame(points);
  return f && f.width > TOLERANCE && f.height > TOLERANCE ? f : null;
}

/** Whether the frame holds the point (the point turned into the frame about its centre). */
export function frameContains(f: Frame, p: Point): boolean {
  const centre = { x: f.x + f.width / 2, y: f.y + f.height / 2 };
  const q = f.angle_degrees ? rotate(p, -f.angle_degrees, centre) : p;
  return q.x >= f.x && q.x <= f.x + f.width && q.y >= f.y && q.y <= f.y + f.height;
}

/** The layer's effective opacity: the product along it and its groups, 0 when any of them is hidden. */
export function effectiveOpacity(layer: Layer, byId: ReadonlyMap<string, Layer>): number {
  let opacity = 1;
  const seen = new Set<string>();
  for (let l: Layer | undefined = layer; l; l = l.parent ? byId.get(l.parent) : undefined) {
    if (seen.has(l.id)) break;
    seen.add(l.id);
    if (!l.visibility.visible) return 0;
    opacity *= l.visibility.opacity;
  }
  return opacity;
}

export const layersById = (page: Pick<Page, "layers">) => new Map(page.layers.map((l) => [l.id, l] as const));

/** The topmost shown text or image layer whose frame holds the point. */
export function hitElement(page: Pick<Page, "layers">, p: Point, canvasFrames: FrameLookup): string | null {
  const byId = layersById(page);
  for (let i = page.layers.length - 1; i >= 0; i--) {
    const l = page.layers[i];
    if (l.type !== "text" && l.type !== "image") continue;
    if (!(effectiveOpacity(l, byId) > 0)) continue;
    const f = elementFrame(l, canvasFrames);
    if (f && frameContains(f, p)) return l.id;
  }
  return null;
}

/** The text line whose region holds the point, the smallest when several do. */
export const hitRegion = (page: Pick<Page, "layers" | "regions">, p: Point) => lineUnderPointer(p, lineRegions(page));

/** The selection with each group replaced by its descendants, recursively, first appearances kept. */
export function expandSelection(ids: readonly string[], layers: readonly Layer[]): string[] {
  const children = new Map<string, string[]>();
  for (const l of layers) if (l.parent) children.set(l.parent, [...(children.get(l.parent) ?? []), l.id]);
  const byId = new Map(layers.map((l) => [l.id, l] as const));
  const out: string[] = [];
  const seen = new Set<string>();
  const visit = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    if (byId.get(id)?.type === "group") {
      for (const c of children.get(id) ?? []) visit(c);
      return;
    }
    out.push(id);
  };
  ids.forEach(visit);
  return out;
}

/** A typed text box: a text line without a source region and with an empty (trimmed) source text. */
export const isTypedBox = (l: Layer) => l.type === "text" && isTypedLine(l);

// ---- handles ----------------------------------------------------------------------------------------

/** A resize handle by the sides it moves: x and y each −1 (left/top), 0 or 1 (right/bottom). */
export interface Side {
  x: -1 | 0 | 1;
  y: -1 | 0 | 1;
}

export const HANDLES: readonly (Side & { name: string })[] = [
  { name: "nw", x: -1, y: -1 },
  { name: "n", x: 0, y: -1 },
  { name: "ne", x: 1, y: -1 },
  { name: "e", x: 1, y: 0 },
  { name: "se", x: 1, y: 1 },
  { name: "s", x: 0, y: 1 },
  { name: "sw", x: -1, y: 1 },
  { name: "w", x: -1, y: 0 },
];

/**
 * The frame with the handle's side or corner moved by the pointer's travel (page pixels), measured in
 * the frame's own turned axes; the opposite side stays put and no side gets shorter than `min`.
 */
export function resizeFrame(start: Frame, side: Side, travel: Point, min: number): Frame {
  const local = rotate(travel, -start.angle_degrees);
  const width = side.x === 0 ? start.width : Math.max(min, start.width + side.x * local.x);
  const height = side.y === 0 ? start.height : Math.max(min, start.height + side.y * local.y);
  const shift = rotate({ x: (side.x * (width - start.width)) / 2, y: (side.y * (height - start.height)) / 2 }, start.angle_degrees);
  const cx = start.x + start.width / 2 + shift.x;
  const cy = start.y + start.height / 2 + shift.y;
  return { x: cx - width / 2, y: cy - height / 2, width, height, angle_degrees: start.angle_degrees };
}

/** An angle brought into [−180, 180). */
export function normalizeAngle(a: number): number {
  const r = (((a + 180) % 360) + 360) % 360 - 180;
  return Object.is(r, -0) ? 0 : r;
}

/** The frame turned by the signed angle the pointer swept about its centre since the press. */
export function rotateFrame(start: Frame, press: Point, pointer: Point): Frame {
  const cx = start.x + start.width / 2;
  const cy = start.y + start.height / 2;
  const swept = deg(Math.atan2(pointer.y - cy, pointer.x - cx) - Math.atan2(press.y - cy, press.x - cx));
  return { ...start, angle_degrees: normalizeAngle(start.angle_degrees + swept) };
}

/** A frame moved by the travel. */
export const moveFrame = (f: Frame, travel: Point): Frame => ({ ...f, x: f.x + travel.x, y: f.y + travel.y });

export const sameFrame = (a: Frame, b: Frame) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.angle_degrees === b.angle_degrees;
