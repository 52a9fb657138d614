// The marks over the canvas while a line is dragged, or while a script page's order is to be checked:
// the dragged line veiled, the line under the pointer ringed, every line's number. While a line is
// dragged the layer also takes the drag: the line under the pointer is the target, and a drop there
// swaps or places it.
import type { DragEvent } from "react";
import { boxMarks, dropLine, endLineDrag, lineNumbers, setDragOver, useLineDrag, type Rect } from "../../../script/marks";
import { ScriptBoxes } from "../../../script/ScriptCard";
import { useLurafeStore } from "../../../state/store";
import type { CardProps } from "../view";
import { dragTargetAt } from "./drag";
import { isUsed } from "./kinds";

type Frame = { x: number; y: number; width: number; height: number };
type Camera = { zoom: number; translation: readonly [number, number] };

const ratioOf = () => (typeof window === "undefined" ? 1 : window.devicePixelRatio || 1);

/** A frame in page pixels as CSS pixels over the canvas surface: device = page × zoom + translation. */
export function screenRect(f: Frame, camera: Camera, ratio: number): Rect {
  const r = ratio > 0 ? ratio : 1;
  return {
    x: (f.x * camera.zoom + camera.translation[0]) / r,
    y: (f.y * camera.zoom + camera.translation[1]) / r,
    width: (f.width * camera.zoom) / r,
    height: (f.height * camera.zoom) / r,
  };
}

/** A point in CSS pixels from the surface's corner as page pixels. */
export function pagePoint(x: number, y: number, camera: Camera, ratio: number): { x: number; y: number } {
  const r = ratio > 0 ? ratio : 1;
  const zoom = camera.zoom > 0 ? camera.zoom : 1;
  return { x: (x * r - camera.translation[0]) / zoom, y: (y * r - camera.translation[1]) / zoom };
}

export function DropMarks({ view }: CardProps) {
  const dragging = useLineDrag((s) => s.dragging);
  const over = useLineDrag((s) => s.over);
  const frames = useLurafeStore((s) => s.layerFrames);
  const camera = useLurafeStore((s) => s.camera);
  const checkOrder = view.summary?.check_order != null;
  const page = view.page;
  if (!page || (!dragging && !checkOrder)) return null;
  const ratio = ratioOf();
  const boxes = view.lines.flatMap((l) => {
    const f = frames.get(l.id);
    return isUsed(l) && f ? [{ id: l.id, rect: screenRect(f, camera, ratio) }] : [];
  });
  const marks = boxMarks(boxes, lineNumbers(page), dragging, over, checkOrder);
  const targetOf = (e: DragEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    return dragTargetAt(page, pagePoint(e.clientX - box.left, e.clientY - box.top, camera, ratio), frames);
  };
  const shown = marks.length ? <ScriptBoxes marks={marks} /> : null;
  if (!dragging) return shown;
  return (
    <div
      className="ln-drop"
      data-testid="line-drop"
      onDragOver={(e) => {
        const target = targetOf(e);
        setDragOver(target);
        if (target) e.preventDefault();
      }}
      onDragLeave={() => setDragOver(null)}
      onDrop={(e) => {
        e.preventDefault();
        const target = targetOf(e);
        if (target) void dropLine(page.id, target);
        else endLineDrag();
      }}
    >
      {shown}
    </div>
  );
}
