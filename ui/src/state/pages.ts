// What the project page and the editor say about a page, and how a page is opened in the editor.
import { commands } from "../bindings/commands";
import type { Job, PageSummary } from "../bindings/types.gen";
import { failed } from "./notices";
import { pageKey, projectKey, queryClient } from "./queries";
import { receiveError, useLurafeStore } from "./store";

type Facts = Pick<PageSummary, "detected" | "texts" | "translated" | "blocked" | "over_price">;

/** Read, and found to have no text. */
export const noTextFound = (p: Pick<PageSummary, "detected" | "texts">) => p.detected && p.texts === 0;

/** Nothing left to do for a run: translated, or without text. */
export const settled = (p: Pick<PageSummary, "detected" | "texts" | "translated">) => p.translated || noTextFound(p);

/** Still to be read: neither read nor translated, or a script waits for it. */
export const readPending = (p: Pick<PageSummary, "detected" | "translated" | "script">) =>
  (!p.detected && !p.translated) || p.script != null;

/** The editor's tools may be used on the page: it is settled, or the content check blocked it. */
export const toolsAllowed = (p: Pick<PageSummary, "detected" | "texts" | "translated" | "blocked"> | undefined) =>
  !!p && (settled(p) || p.blocked);

/** A run started from the project page takes the page. */
export const toRun = (p: Facts) => !settled(p) && !p.blocked && p.over_price == null;

/** No job yet, nothing settled, something to run: the start box, and plain tiles. */
export function isFresh(pages: readonly Facts[], jobs: ReadonlyMap<string, Job>): boolean {
  if (jobs.size > 0) return false;
  let some = false;
  for (const p of pages) {
    if (settled(p)) return false;
    some ||= toRun(p);
  }
  return some;
}

let request = 0;

/**
 * Opens a page in the editor: only the latest request's reply is written into the queries; asking for
 * the page already being opened does nothing.
 */
export async function openPage(page: string): Promise<void> {
  const store = useLurafeStore.getState();
  if (store.pendingPage === page) return;
  const mine = ++request;
  store.setPendingPage(page);
  try {
    const reply = await commands.selectPage(page);
    if (mine === request) {
      queryClient.setQueryData(projectKey, reply.project);
      queryClient.setQueryData(pageKey, reply.page);
    }
  } catch (e) {
    if (mine !== request) return;
    const message = e instanceof Error ? e.message : String(e);
    const { view, canvasPage } = useLurafeStore.getState();
    if (view === "editor" && canvasPage) failed({ action: "openPage", page: canvasPage })(message);
    else receiveError(message);
  } finally {
    if (mine === request) useLurafeStore.getState().setPendingPage(null);
  }
}
