// Where a dragged line lands over the canvas: the text line whose region holds the pointer, else the
// shown text line whose frame holds it (the smallest, when frames overlap).
import type { Page, Point } from "../../../bindings/types.gen";
import { lineRegions, lineUnderPointer } from "../../../script/marks";
import { textLines } from "../view";
import { isUsed } from "./kinds";

type Frame = { x: number; y: number; width: number; height: number; angle_degrees: number };

/** Whether a page point lies in a frame turned by its angle about its centre. */
export function insideFrame(p: Point, f: Frame): boolean {
  const cx = f.x + f.width / 2;
  const cy = f.y + f.height / 2;
  const a = (-f.angle_degrees * Math.PI) / 180;
  const dx = p.x - cx;
  const dy = p.y - cy;
  const x = dx * Math.cos(a) - dy * Math.sin(a);
  const y = dx * Math.sin(a) + dy * Math.cos(a);
  return Math.abs(x) <= f.width / 2 && Math.abs(y) <= f.height / 2;
}

export function dragTargetAt(page: Pick<Page, "layers" | "regions">, p: Point, frames: ReadonlyMap<string, Frame>): string | null {
  const byRegion = lineUnderPointer(p, lineRegions(page));
  if (byRegion) return byRegion;
  let best: string | null = null;
  let area = Infinity;
  for (const l of textLines(page as Page)) {
    const f = frames.get(l.id);
    if (!f || !isUsed(l) || !insideFrame(p, f)) continue;
    if (f.width * f.height < area) {
      best = l.id;
      area = f.width * f.height;
    }
  }
  return best;
}
