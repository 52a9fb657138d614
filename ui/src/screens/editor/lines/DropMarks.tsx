// The marks over the canvas while a line is dragged, or while a script page's order is to be checked:
// the dragged line veiled, the line under the pointer ringed, every line's number.
import { boxMarks, lineNumbers, useLineDrag, type Rect } from "../../../script/marks";
import { ScriptBoxes } from "../../../script/ScriptCard";
import { useLurafeStore } from "../../../state/store";
import type { CardProps } from "../view";
import { isUsed } from "./kinds";

type Frame = { x: number; y: number; width: number; height: number };

/** A frame in page pixels as CSS pixels over the canvas surface: device = page × zoom + translation. */
export function screenRect(f: Frame, camera: { zoom: number; translation: readonly [number, number] }, ratio: number): Rect {
  const r = ratio > 0 ? ratio : 1;
  return {
    x: (f.x * camera.zoom + camera.translation[0]) / r,
    y: (f.y * camera.zoom + camera.translation[1]) / r,
    width: (f.width * camera.zoom) / r,
    height: (f.height * camera.zoom) / r,
  };
}

export function DropMarks({ view }: CardProps) {
  const dragging = useLineDrag((s) => s.dragging);
  const over = useLineDrag((s) => s.over);
  const frames = useLurafeStore((s) => s.layerFrames);
  const camera = useLurafeStore((s) => s.camera);
  const checkOrder = view.summary?.check_order != null;
  if (!view.page || (!dragging && !checkOrder)) return null;
  const ratio = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  const boxes = view.lines.flatMap((l) => {
    const f = frames.get(l.id);
    return isUsed(l) && f ? [{ id: l.id, rect: screenRect(f, camera, ratio) }] : [];
  });
  const marks = boxMarks(boxes, lineNumbers(view.page), dragging, over, checkOrder);
  return marks.length ? <ScriptBoxes marks={marks} /> : null;
}
