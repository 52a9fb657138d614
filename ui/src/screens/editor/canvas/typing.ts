// Typed text boxes: the text being typed, its live previews and its commit. Previews go one at a time:
// while one is in flight only the newest text waits, and nothing is sent while an input method composes.
import { call, commands } from "../../../bindings/commands";
import type { Page } from "../../../bindings/types.gen";
import { failed } from "../../../state/notices";
import { pageKey, pagesKey, projectKey, queryClient, refresh } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";

export type TypingFrom = "canvas" | "panel";

let waiting: { layer: string; text: string } | null = null;
let loop: Promise<void> | null = null;
let lastPreviewed: string | null = null;

/** For tests: forgets the preview loop's state. */
export function resetTyping(): void {
  waiting = null;
  loop = null;
  lastPreviewed = null;
}

function runPreviews(): Promise<void> {
  if (loop) return loop;
  loop = (async () => {
    try {
      while (waiting) {
        const next = waiting;
        waiting = null;
        lastPreviewed = next.layer;
        // A failed preview raises only the call wrapper's notice; the next keystroke sends another.
        await call(commands.previewTranslation, next.layer, next.text).catch(() => undefined);
      }
    } finally {
      loop = null;
    }
  })();
  return loop;
}

/** Starts typing into a layer; typing into another is committed first. */
export function startTyping(layer: string, text: string, from: TypingFrom): void {
  const current = useLurafeStore.getState().typing;
  if (current?.layer === layer) {
    if (current.from !== from) useLurafeStore.setState({ typing: { ...current, from } });
    return;
  }
  if (current) void commitTyping();
  useLurafeStore.setState({ typing: { layer, text, saved: text, from } });
}

/** The typed text changed; unless an input method composes, its preview is sent (newest first in line). */
export function changeTyping(text: string, composing = false): void {
  const current = useLurafeStore.getState().typing;
  if (!current) return;
  useLurafeStore.setState({ typing: { ...current, text } });
  if (composing) return;
  waiting = { layer: current.layer, text };
  void runPreviews();
}

const noticePage = () => queryClient.getQueryData<Page | null>(pageKey)?.id ?? useLurafeStore.getState().canvasPage;

/**
 * Commits the text box being typed, if any: an emptied box is deleted, a changed text saved, and a box
 * that got its text back after previews is drawn as saved again.
 */
export async function commitTyping(): Promise<void> {
  const t = useLurafeStore.getState().typing;
  if (!t) return;
  useLurafeStore.setState({ typing: null });
  waiting = null;
  if (loop) await loop;
  const page = noticePage();
  const text = t.text.trim();
  try {
    if (!text) await commands.deleteLayers([t.layer]);
    else if (text !== t.saved.trim()) await commands.setTranslation(t.layer, text);
    else if (lastPreviewed === t.layer) await commands.previewTranslation(t.layer, null);
    else return;
    if (lastPreviewed === t.layer) lastPreviewed = null;
    await refresh(projectKey, pagesKey, pageKey);
  } catch (e) {
    failed({ action: "typing", page })(e);
  }
}
