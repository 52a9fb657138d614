// The editor's key handling, in eight steps: the window's key-down, key-up and blur while the
// editor shows.
import { useEffect, useRef } from "react";
import { actionFor, isMacLike, keyString, useKeys, type KeyAction } from "../../editor/keys";
import { useLurafeStore, type Tool } from "../../state/store";
import { cancelGesture, useEditorBridge } from "./bridge";
import { deletable, deleteLayers, openFromEditor, undoRedo } from "./frame";
import { neighbourPage } from "./PageArrows";
import { brushDiameter } from "./ToolBar";
import type { EditorView } from "./view";

const TOOL_ACTIONS = new Set<KeyAction>(["select", "outline", "box", "mask", "brush", "eraser", "picker", "pan"]);
const TEXT_INPUTS = new Set(["", "text", "search", "number", "email", "password", "url", "tel"]);

/** A text field, a multi-line text field or an editable element: its presses are left alone. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return TEXT_INPUTS.has((target.getAttribute("type") ?? "").toLowerCase());
  return target.isContentEditable || target.closest("[contenteditable]:not([contenteditable='false'])") !== null;
}

/** The brush diameter after "[" (÷ 1.2) or "]" (× 1.2), clamped to 2–128 and rounded. */
export const stepBrush = (diameter: number, key: "[" | "]") => brushDiameter(key === "]" ? diameter * 1.2 : diameter / 1.2);

type KeyEvent = Pick<KeyboardEvent, "type" | "key" | "code" | "shiftKey" | "altKey" | "ctrlKey" | "metaKey" | "target" | "preventDefault">;

/** What the view needs to handle one key: the editor's view of the moment and the platform. */
export interface KeyContext {
  view: EditorView;
  mac: boolean;
}

/** Handles a key-down or key-up of the window, step by step. */
export function handleKey(e: KeyEvent, { view, mac }: KeyContext): void {
  // 1. Alt alone: the browser's menu key is kept from the page.
  if (e.key === "Alt") {
    e.preventDefault();
    return;
  }
  // 2. Typing in a field (or in a dialog over the editor) is not the editor's.
  if (isTextTarget(e.target)) return;
  if (e.target instanceof Element && e.target.closest("[aria-modal='true']")) return;
  // 3. Space held: panning with the left button.
  if (e.code === "Space") {
    e.preventDefault();
    useEditorBridge.setState({ spaceHeld: e.type === "keydown" });
    return;
  }
  if (e.type !== "keydown") return;
  const store = useLurafeStore.getState();
  // 4. The key map.
  // A key string has no part for the modifier that is not Mod (Control on a Mac, the Windows or
  // Command key elsewhere): a press holding it is no action's, so Ctrl or Command with "a" reaches step 6
  // on every platform instead of taking the "a" tool.
  const other = mac ? e.ctrlKey : e.metaKey;
  const key = other ? null : keyString(e, mac);
  const action = key === null ? null : actionFor(useKeys.getState().keys, key);
  if (action) {
    e.preventDefault();
    if (action === "undo" || action === "redo") void undoRedo(action);
    else if (action === "fit") store.requestCanvasFit();
    else if (action === "original") useLurafeStore.setState({ showOriginal: !store.showOriginal });
    else if (action === "previousPage" || action === "nextPage") {
      const page = neighbourPage(view, store.pendingPage, action === "nextPage" ? 1 : -1);
      if (page) void openFromEditor(page);
    } else if (TOOL_ACTIONS.has(action) && (action === "select" || view.toolsAllowed)) store.setTool(action as Tool);
    return;
  }
  // 5. Brush sizes.
  if ((store.tool === "brush" || store.tool === "eraser") && (e.key === "[" || e.key === "]")) {
    e.preventDefault();
    store.setBrush({ diameter: stepBrush(store.brush.diameter, e.key) });
    return;
  }
  // 6. Every text and image layer of the page.
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a" && view.page) {
    e.preventDefault();
    store.selectLayers(view.page.layers.filter((l) => l.type === "text" || l.type === "image").map((l) => l.id));
    return;
  }
  // 7. Deleting what may be deleted of the selection.
  if ((e.key === "Delete" || e.key === "Backspace") && store.selectedLayers.length > 0) {
    e.preventDefault();
    const ids = deletable(view.page?.layers ?? [], store.selectedLayers);
    if (ids.length) void deleteLayers(ids);
    return;
  }
  // 8. Escape: the gesture, the selection and the tool.
  if (e.key === "Escape") {
    cancelGesture();
    store.selectLayers([]);
    store.setTool("select");
  }
}

/** The window's blur: Space is no longer held, and any gesture is cancelled. */
export function handleBlur(): void {
  useEditorBridge.setState({ spaceHeld: false });
  cancelGesture();
}

/** Listens to the window's keys while the editor shows. */
export function useEditorKeys(view: EditorView, mac: boolean = isMacLike()): void {
  const context = useRef<KeyContext>({ view, mac });
  context.current = { view, mac };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleKey(e, context.current);
    window.addEventListener("keydown", onKey);
    window.addEventListener("keyup", onKey);
    window.addEventListener("blur", handleBlur);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
      window.removeEventListener("blur", handleBlur);
      useEditorBridge.setState({ spaceHeld: false });
    };
  }, []);
}
