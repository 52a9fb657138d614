// The canvas area's view: the page drawn by the canvas module, its camera and the gestures on it.
import type { CardProps } from "../view";

export function CanvasView(_: CardProps) {
  return <div className="editor-canvas" />;
}
