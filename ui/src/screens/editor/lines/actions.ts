// The line operations of the side panel. Those that may start a run on the page dismiss its notice
// first, register the job they start for its end notice and are called without the command wrapper
// (their own notice says what failed); text edits go through the wrapper, their notice replacing its.
import { call, commands } from "../../../bindings/commands";
import { failed, started, starting, type NoticeContext } from "../../../state/notices";
import { pageKey, projectKey, refresh } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import type { TextLayer } from "../view";
import { lineValues } from "./kinds";

const quietly = (p: Promise<unknown>) => p.then(
  () => undefined,
  () => undefined,
);

/** Runs a page operation that may start a job: the notice goes first, a failure becomes it. */
async function pageRun(ctx: NoticeContext & { page: string }, run: () => Promise<unknown>, after: () => Promise<unknown>): Promise<void> {
  starting(ctx.page);
  try {
    started(ctx)(await run());
  } catch (e) {
    failed(ctx)(e);
    return;
  }
  await quietly(after());
}

export function setLinesUsed(page: string, ids: readonly string[], lines: readonly TextLayer[], used: boolean): Promise<void> {
  const ctx = { action: "linesUsed", page, values: { ...lineValues(ids, lines), used: used ? "on" : "off" } };
  return pageRun(ctx, () => commands.setLinesUsed(page, [...ids], used), () => refresh(projectKey, pageKey));
}

export function clearTranslations(page: string, ids: readonly string[], lines: readonly TextLayer[]): Promise<void> {
  const ctx = { action: "clearTranslations", page, values: lineValues(ids, lines) };
  return pageRun(ctx, () => commands.clearTranslations(page, [...ids]), () => refresh(projectKey, pageKey));
}

export function deleteLines(page: string, ids: readonly string[], lines: readonly TextLayer[]): Promise<void> {
  const ctx = { action: "deleteLines", page, values: lineValues(ids, lines) };
  return pageRun(
    ctx,
    async () => {
      const reply = await commands.deleteLines(page, [...ids]);
      useLurafeStore.getState().selectLayers([]);
      return reply;
    },
    () => refresh(projectKey, pageKey),
  );
}

export function clearMasks(page: string): Promise<void> {
  const retry = () => void clearMasks(page);
  return pageRun({ action: "clearMasks", page, retry }, () => commands.clearMasks(page), () => refresh(pageKey));
}

/** Cleans and letters the page: its last stage alone, on this computer. */
export function finishPage(page: string): Promise<void> {
  const retry = () => void finishPage(page);
  return pageRun(
    { action: "finishPage", page, retry },
    () => commands.process({ scope: "pages", value: [page] }, { operation: "only", stage: "inpainting" }),
    () => Promise.resolve(),
  );
}

export interface TextEdit {
  /** The source as typed, when it was edited. */
  source?: string;
  /** The translation as typed, when it was edited. */
  translation?: string;
}

/**
 * Writes a line's edited texts: the source first (trimmed; a blank one is not written), then the
 * translation as typed, none when it is blank. Resolves true when every write succeeded.
 */
export async function applyText(page: string, layer: string, line: number, edit: TextEdit): Promise<boolean> {
  let ok = true;
  try {
    const source = edit.source?.trim();
    if (source) await call(commands.setSourceText, layer, source);
    if (edit.translation !== undefined) {
      const text = edit.translation.trim() === "" ? null : edit.translation;
      await call(commands.setTranslation, layer, text);
    }
  } catch (e) {
    ok = false;
    failed({ action: "editText", page, values: { line } })(e);
  }
  await quietly(refresh(projectKey, pageKey));
  return ok;
}
