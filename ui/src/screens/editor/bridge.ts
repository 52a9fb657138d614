// What the screen's frame (keys, the Original view) and the canvas view share: the canvas the view
// shows and the frame generation it shows, whether Space is held for panning, and the view's cancel of
// the gesture in progress. The canvas view reports into it; the frame reads it.
import { create } from "zustand";
import type { CanvasHandle } from "../../canvas/handle";

export interface EditorBridge {
  /** The canvas view's handle, or none. */
  canvas: CanvasHandle | null;
  /** The frame generation the handle shows, or none. */
  shownGeneration: number | null;
  /** Space (the physical key) is held: a left-button drag pans (see shortcuts.ts). */
  spaceHeld: boolean;
}

export const useEditorBridge = create<EditorBridge>()(() => ({ canvas: null, shownGeneration: null, spaceHeld: false }));

/** The canvas view tells which handle it has and which generation it shows. */
export function reportCanvas(canvas: CanvasHandle | null, shownGeneration: number | null): void {
  const s = useEditorBridge.getState();
  if (s.canvas !== canvas || s.shownGeneration !== shownGeneration) useEditorBridge.setState({ canvas, shownGeneration });
}

let gestureCancel: () => void = () => {};

/** The canvas view's cancel of the gesture in progress (none registered: nothing to cancel). */
export function setGestureCancel(cancel: (() => void) | null): void {
  gestureCancel = cancel ?? (() => {});
}

/** Cancels the canvas gesture in progress, if any. */
export function cancelGesture(): void {
  gestureCancel();
}
