// The editor's frame: opening pages from the editor, undo and redo one at a time, the Original view,
// the tool reset and the commits of canvas typing the frame owes, and the page strip's rules (search,
// ranges, where a drop lands, the move dialog's range, the context menu's place).
import { useEffect, useRef } from "react";
import { call, commands } from "../../bindings/commands";
import type { Layer, Page, PageSummary } from "../../bindings/types.gen";
import { firstRunning } from "../../state/jobs";
import { failed } from "../../state/notices";
import { openPage } from "../../state/pages";
import { pageKey, pagesKey, projectKey, queryClient, refresh } from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import { useEditorBridge } from "./bridge";
import { commitTyping } from "./canvas/typing";
import { isTypedBox } from "./lines/kinds";
import type { EditorView } from "./view";

/** The page a failure notice names: the shown page's record, else the canvas's page. */
export function noticePage(): string | null {
  return queryClient.getQueryData<Page | null>(pageKey)?.id ?? useLurafeStore.getState().canvasPage;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

/** A job runs: the first job of the store's whose state is "running". */
export const jobRunning = () => firstRunning(useLurafeStore.getState().jobs) !== null;

/**
 * Opens a page from the editor: the layer selection is cleared first, canvas typing is committed, then
 * the page is opened (only the latest request's reply is shown).
 */
export async function openFromEditor(page: string): Promise<void> {
  const store = useLurafeStore.getState();
  if (store.pendingPage === page) return;
  store.selectLayers([]);
  if (store.typing) await commitTyping();
  await openPage(page);
}

let undoing = false;

/** For tests: forgets an undo or redo in flight. */
export function resetUndo(): void {
  undoing = false;
}

/**
 * Undo or redo, one at a time screen-wide: ignored while another is in flight or a job runs; the three
 * queries are refreshed after success, a failure raises the "undo"/"redo" notice.
 */
export async function undoRedo(kind: "undo" | "redo"): Promise<void> {
  if (undoing || jobRunning()) return;
  undoing = true;
  const page = noticePage();
  try {
    await call(kind === "undo" ? commands.undo : commands.redo);
    await refresh(projectKey, pagesKey, pageKey);
  } catch (e) {
    failed({ action: kind, page })(errorText(e));
  } finally {
    undoing = false;
  }
}

/** The layers the Original view hides: every text layer that is not a typed text box, every raster layer. */
export function originalHidden(page: Pick<Page, "layers"> | null): string[] {
  if (!page) return [];
  return page.layers.filter((l) => (l.type === "text" && !isTypedBox(l)) || l.type === "raster").map((l) => l.id);
}

/** Replaces each group by its descendants, recursively, keeping first appearances in order. */
export function expandSelection(layers: readonly Layer[], ids: readonly string[]): string[] {
  const children = new Map<string, string[]>();
  for (const l of layers) if (l.parent) children.set(l.parent, [...(children.get(l.parent) ?? []), l.id]);
  const byId = new Map(layers.map((l) => [l.id, l] as const));
  const out: string[] = [];
  const seen = new Set<string>();
  const visit = (id: string, path: Set<string>) => {
    const l = byId.get(id);
    if (l?.type === "group") {
      if (path.has(id)) return;
      const inner = new Set(path).add(id);
      for (const c of children.get(id) ?? []) visit(c, inner);
      return;
    }
    if (seen.has(id)) return;
    seen.add(id);
    out.push(id);
  };
  for (const id of ids) visit(id, new Set());
  return out;
}

/**
 * What Delete or Backspace deletes of the selection: expanded through groups, without the text layers
 * that are neither manual lines nor typed text boxes (lines read from the page are cleared or turned off
 * instead).
 */
export function deletable(layers: readonly Layer[], selection: readonly string[]): string[] {
  const byId = new Map(layers.map((l) => [l.id, l] as const));
  return expandSelection(layers, selection).filter((id) => {
    const l = byId.get(id);
    if (!l) return false;
    return l.type !== "text" || l.manual || isTypedBox(l);
  });
}

/** Deletes layers with `delete_layers`, refreshing the three queries; a failure raises "deleteLayers". */
export async function deleteLayers(ids: readonly string[]): Promise<boolean> {
  const page = noticePage();
  try {
    await call(commands.deleteLayers, [...ids]);
    const left = useLurafeStore.getState().selectedLayers.filter((id) => !ids.includes(id));
    useLurafeStore.getState().selectLayers(left);
    await refresh(projectKey, pagesKey, pageKey);
    return true;
  } catch (e) {
    failed({ action: "deleteLayers", page, values: { count: ids.length } })(errorText(e));
    return false;
  }
}

/**
 * The frame's effects on the shown page: the Original view follows the page's `translated` flag and
 * hides its layers in the canvas while on; the tool goes back to Select when the page or its tools
 * change; canvas typing is committed when the tool leaves Text box, the page changes or the editor
 * goes; selecting a text line shows the Lines tab.
 */
export function useEditorEffects(view: EditorView, onLineSelected: () => void): void {
  const pageId = view.page?.id ?? null;
  const translated = view.summary?.translated ?? false;

  // The Original view: an untranslated page opens on Original.
  useEffect(() => {
    if (pageId === null) return;
    useLurafeStore.setState({ showOriginal: !translated });
  }, [pageId, translated]);

  // While on: the hidden layers at opacity 0, restored before every change and applied again.
  const showOriginal = useLurafeStore((s) => s.showOriginal);
  const revision = useLurafeStore((s) => s.canvasRevision);
  const canvas = useEditorBridge((s) => s.canvas);
  const shownGeneration = useEditorBridge((s) => s.shownGeneration);
  const hidden = originalHidden(view.page).join(",");
  useEffect(() => {
    if (!canvas || !showOriginal || !hidden) return;
    const ids = hidden.split(",");
    const set = (opacity: number | null) => {
      for (const id of ids) {
        try {
          canvas.previewOpacity(id, opacity);
        } catch {
          // errors of the Original view are ignored
        }
      }
    };
    set(0);
    return () => set(null);
  }, [canvas, showOriginal, hidden, revision, shownGeneration]);

  // The tool goes back to Select when the page changes or its tools are allowed or refused.
  useEffect(() => {
    useLurafeStore.getState().setTool("select");
  }, [pageId, view.toolsAllowed]);

  // Canvas typing is committed when the page changes…
  const shownBefore = useRef(pageId);
  useEffect(() => {
    if (shownBefore.current === pageId) return;
    shownBefore.current = pageId;
    void commitTyping();
  }, [pageId]);

  // …when the tool changes away from Text box, and when the editor goes.
  useEffect(() => {
    const stop = useLurafeStore.subscribe((s, before) => {
      if (before.tool === "box" && s.tool !== "box") void commitTyping();
    });
    return () => {
      stop();
      void commitTyping();
    };
  }, []);

  // Selecting a text line shows the Lines tab.
  const lineIds = view.lines.map((l) => l.id).join(",");
  const onLine = useRef(onLineSelected);
  onLine.current = onLineSelected;
  const selected = useLurafeStore((s) => s.selectedLayers);
  useEffect(() => {
    const ids = lineIds.split(",");
    if (selected.some((id) => ids.includes(id))) onLine.current();
  }, [selected, lineIds]);
}

// ---- the page strip's rules ------------------------------------------------------------------------

/** A page matches the search: the trimmed, lower-cased text is its 1-based number or is in its label. */
export function matchesSearch(search: string, number: number, label: string): boolean {
  const s = search.trim().toLowerCase();
  if (!s) return true;
  return s === String(number) || label.toLowerCase().includes(s);
}

/** The pages a search shows, each with its 1-based number. */
export function searchPages<P extends Pick<PageSummary, "label">>(pages: readonly P[], search: string): { page: P; number: number }[] {
  return pages.map((page, i) => ({ page, number: i + 1 })).filter((e) => matchesSearch(search, e.number, e.page.label));
}

/**
 * A click with Ctrl, Cmd or Shift (or on the check box): with Shift and an anchor every page between
 * them is added, else the page is toggled and becomes the anchor. The selection is in project order.
 */
export function clickSelection(
  order: readonly string[],
  selection: readonly string[],
  anchor: string | null,
  page: string,
  shift: boolean,
): { selection: string[]; anchor: string | null } {
  const chosen = new Set(selection);
  let nextAnchor = anchor;
  const a = anchor === null ? -1 : order.indexOf(anchor);
  const b = order.indexOf(page);
  if (shift && a >= 0 && b >= 0) {
    for (let i = Math.min(a, b); i <= Math.max(a, b); i++) chosen.add(order[i]);
  } else {
    if (chosen.has(page)) chosen.delete(page);
    else chosen.add(page);
    nextAnchor = page;
  }
  return { selection: order.filter((id) => chosen.has(id)), anchor: nextAnchor };
}

/** The selection kept in project order, without pages that no longer exist. */
export function keepExisting(order: readonly string[], selection: readonly string[]): string[] {
  const chosen = new Set(selection);
  return order.filter((id) => chosen.has(id));
}

/** The pages a drag or a menu acts on: the selection when the page is in it, else the page alone. */
export function actedOn(order: readonly string[], selection: readonly string[], page: string): string[] {
  return selection.includes(page) ? keepExisting(order, selection) : [page];
}

/** Drop before or after an item: the pointer's half (left/right in the wide grid, top/bottom narrow). */
export function dropSide(rect: { left: number; top: number; width: number; height: number }, x: number, y: number, wide: boolean): "before" | "after" {
  return wide ? (x < rect.left + rect.width / 2 ? "before" : "after") : y < rect.top + rect.height / 2 ? "before" : "after";
}

/** `before` of a drop: the first page at or after the drop point that is not moved; none for the end. */
export function dropBefore(order: readonly string[], moved: readonly string[], target: string, side: "before" | "after"): string | null {
  const at = order.indexOf(target);
  if (at < 0) return null;
  const skip = new Set(moved);
  for (let i = side === "before" ? at : at + 1; i < order.length; i++) if (!skip.has(order[i])) return order[i];
  return null;
}

/** The move dialog's last number: page count − moved count + 1. */
export const lastMoveNumber = (count: number, moved: number) => count - moved + 1;

/** `before` of a move to a number: the page at that place among those not moved, or none past the last. */
export function moveBefore(order: readonly string[], moved: readonly string[], number: number): string | null {
  const skip = new Set(moved);
  const rest = order.filter((id) => !skip.has(id));
  return rest[number - 1] ?? null;
}

/** A number the move dialog accepts: a whole number from 1 to the last. */
export function validMoveNumber(text: string, last: number): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= last ? n : null;
}

/** The context menu's left edge in the strip: at the pointer, never more than 30 px (wide) or 8 px in. */
export function menuLeft(pointerX: number, stripLeft: number, wide: boolean): number {
  return Math.min(pointerX - stripLeft, wide ? 30 : 8);
}
