// Typed text boxes: the text being typed on the canvas and its commit.
import { useLurafeStore } from "../../../state/store";

export type TypingFrom = "canvas" | "panel";

/** Starts typing into a layer. */
export function startTyping(layer: string, text: string, from: TypingFrom): void {
  const current = useLurafeStore.getState().typing;
  if (current?.layer === layer) return;
  useLurafeStore.setState({ typing: { layer, text, saved: text, from } });
}

/** The typed text changed. */
export function changeTyping(text: string, _composing = false): void {
  const current = useLurafeStore.getState().typing;
  if (current) useLurafeStore.setState({ typing: { ...current, text } });
}

/** Commits the text box being typed on the canvas, if any. */
export async function commitTyping(): Promise<void> {}
