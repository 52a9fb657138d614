// The marks of a page lettered from a script, for the editor: dragging lines onto boxes (place a
// line not placed yet, swap two), which line lies under the pointer, and where the numbered boxes go.
import { create } from "zustand";
import { commands } from "../bindings/commands";
import type { Page, Point } from "../bindings/types.gen";
import { failed, started, starting } from "../state/notices";
import { pageKey, pagesKey, projectKey, refresh } from "../state/queries";

/** The browser's drag data type of a dragged line: a line's layer id, or a not-placed line's position. */
export const LINE_DRAG_TYPE = "application/x-lurafe-line";

export type Dragging = { kind: "line"; layer: string; number: number } | { kind: "left"; index: number; text: string };

export const useLineDrag = create<{ dragging: Dragging | null; over: string | null }>()(() => ({ dragging: null, over: null }));

export function beginLineDrag(e: { dataTransfer: DataTransfer | null }, dragging: Dragging): void {
  if (e.dataTransfer) {
    e.dataTransfer.setData(LINE_DRAG_TYPE, dragging.kind === "line" ? dragging.layer : String(dragging.index));
    e.dataTransfer.effectAllowed = "move";
  }
  useLineDrag.setState({ dragging, over: null });
}

export const endLineDrag = () => useLineDrag.setState({ dragging: null, over: null });
export const setDragOver = (over: string | null) => {
  if (useLineDrag.getState().over !== over) useLineDrag.setState({ over });
};

/**
 * Drops the dragged line on a text element of the page: a line is swapped with it, a not-placed line
 * is placed in it. Nothing is sent for nothing dragged or a line dropped on itself. The reply is the
 * page's run of swapping lines; a failure becomes the page's notice.
 */
export async function dropLine(page: string, target: string): Promise<void> {
  const { dragging } = useLineDrag.getState();
  endLineDrag();
  if (!dragging || (dragging.kind === "line" && dragging.layer === target)) return;
  starting(page);
  const ctx = { action: "swapLines", page };
  try {
    const reply = dragging.kind === "line" ? await commands.swapLines(page, dragging.layer, target) : await commands.placeLine(page, dragging.index, target);
    started(ctx)(reply);
    await refresh(projectKey, pagesKey, pageKey).catch(() => undefined);
  } catch (e) {
    failed(ctx)(e);
  }
}

// ---- lines and their regions ----------------------------------------------------------------------

export interface LineRegion {
  id: string;
  points: readonly Point[];
}

type TextLayer = Extract<Page["layers"][number], { type: "text" }>;
const textLayers = (page: Pick<Page, "layers">) => page.layers.filter((l): l is TextLayer => l.type === "text");

/** A text element's number: its place among the page's text layers, from 1. */
export function lineNumbers(page: Pick<Page, "layers">): Map<string, number> {
  return new Map(textLayers(page).map((l, i) => [l.id, i + 1] as const));
}

/** Each text line with the polygon of its automatic region, else its source region (3 points or more). */
export function lineRegions(page: Pick<Page, "layers" | "regions">): LineRegion[] {
  const regions = new Map(page.regions.map((r) => [r.id, r.geometry.points] as const));
  const out: LineRegion[] = [];
  for (const l of textLayers(page)) {
    const auto = l.automatic_region ? regions.get(l.automatic_region) : undefined;
    const points = auto ?? (l.content.source_region ? regions.get(l.content.source_region) : undefined);
    if (points && points.length >= 3) out.push({ id: l.id, points });
  }
  return out;
}

/** Whether the point is inside the polygon, by the even-odd rule. */
export function insideEvenOdd(p: Point, poly: readonly Point[]): boolean {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i];
    const b = poly[j];
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

export function polygonArea(poly: readonly Point[]): number {
  let twice = 0;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) twice += poly[j].x * poly[i].y - poly[i].x * poly[j].y;
  return Math.abs(twice) / 2;
}

/**
 * The line whose region holds the point (page coordinates): the smallest when several do, the earlier
 * on a tie; none when no region does (the caller then hit-tests the frames).
 */
export function lineUnderPointer(p: Point, lines: readonly LineRegion[]): string | null {
  let best: string | null = null;
  let bestArea = Infinity;
  for (const line of lines) {
    if (line.points.length < 3 || !insideEvenOdd(p, line.points)) continue;
    const area = polygonArea(line.points);
    if (area < bestArea) {
      best = line.id;
      bestArea = area;
    }
  }
  return best;
}

// ---- the numbered boxes over the canvas --------------------------------------------------------------

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type BoxMark =
  | { kind: "dragged"; id: string; rect: Rect }
  | { kind: "over"; id: string; rect: Rect }
  | { kind: "swap"; id: string; x: number; y: number; line: number }
  | { kind: "number"; id: string; x: number; y: number; line: number };

/** The ring around the box under the pointer stands this far outside it. */
export const RING_OUTSET = 3;
export const TAG_BELOW = 8;
export const BADGE_INSET = 10;

/**
 * What the overlay draws for the text elements at their places on screen: the dragged line veiled,
 * the box under the pointer ringed (with "Swap with line N" under it while a line is dragged), and on
 * a page to check, every box's number.
 */
export function boxMarks(
  boxes: readonly { id: string; rect: Rect }[],
  numbers: ReadonlyMap<string, number>,
  dragging: Dragging | null,
  over: string | null,
  checkOrder: boolean,
): BoxMark[] {
  if (!checkOrder && !dragging) return [];
  const marks: BoxMark[] = [];
  for (const { id, rect } of boxes) {
    const line = numbers.get(id) ?? 0;
    const isDragged = dragging?.kind === "line" && dragging.layer === id;
    if (isDragged) marks.push({ kind: "dragged", id, rect });
    if (dragging && over === id && !isDragged) {
      marks.push({ kind: "over", id, rect: { x: rect.x - RING_OUTSET, y: rect.y - RING_OUTSET, width: rect.width + 2 * RING_OUTSET, height: rect.height + 2 * RING_OUTSET } });
      if (dragging.kind === "line") marks.push({ kind: "swap", id, x: rect.x, y: rect.y + rect.height + TAG_BELOW, line });
    }
    if (checkOrder) marks.push({ kind: "number", id, x: rect.x + rect.width - BADGE_INSET, y: rect.y - BADGE_INSET, line });
  }
  return marks;
}
