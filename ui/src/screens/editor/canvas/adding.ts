// Box, read and translate: the price of a boxed line, where each add-line entry stands (asked, its two
// runs, the line it made, a price refusal or a failure) and the line it left on the page.
import type { Job, Page } from "../../../bindings/types.gen";
import { failureKind, priceAsked } from "../../../failure";
import { modelInForce, modelRecord, roundCredits } from "../../../models/price";
import { useModels } from "../../../state/queries";
import { useLurafeStore, type AddingLine, type Rect } from "../../../state/store";
import type { EditorView, TextLayer } from "../view";

/** What reading a box costs on top of its line's translation. */
export const READ_BOX_PRICE = 0.2;
/** A model's line price when the list has none for it. */
export const DEFAULT_LINE_PRICE = 0.1;
/** A line found for a box: its region's bounds match the box this closely on every side. */
export const MATCH_PX = 2;

/** The price of a boxed line: reading it and its line's translation, to one decimal. */
export const boxPrice = (linePrice: number) => roundCredits(READ_BOX_PRICE + linePrice);

/** The project's model, its line price and the price of a boxed line. */
export function useBoxPrice(view: Pick<EditorView, "project">): { model: string | null; linePrice: number; price: number } {
  const { data: models } = useModels();
  const model = modelInForce(view.project.model, models);
  const linePrice = modelRecord(model, models)?.line_price ?? DEFAULT_LINE_PRICE;
  return { model, linePrice, price: boxPrice(linePrice) };
}

function bounds(points: readonly { x: number; y: number }[]): Rect | null {
  if (points.length === 0) return null;
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

/** The manual line whose region's bounds match the box within 2 page pixels on every side. */
export function manualLineAt(page: Page | null, box: Rect): TextLayer | null {
  if (!page) return null;
  const regions = new Map(page.regions.map((r) => [r.id, r.geometry.points] as const));
  for (const l of page.layers) {
    if (l.type !== "text" || !l.manual) continue;
    const id = l.automatic_region ?? l.content.source_region;
    const b = id ? bounds(regions.get(id) ?? []) : null;
    if (!b) continue;
    const near =
      Math.abs(b.x - box.x) <= MATCH_PX &&
      Math.abs(b.y - box.y) <= MATCH_PX &&
      Math.abs(b.x + b.width - (box.x + box.width)) <= MATCH_PX &&
      Math.abs(b.y + b.height - (box.y + box.height)) <= MATCH_PX;
    if (near) return l;
  }
  return null;
}

export type AddState =
  | { kind: "confirm" }
  | { kind: "working"; step: 1 | 2; follow: Job | null }
  | { kind: "done"; line: TextLayer }
  | { kind: "empty" }
  | { kind: "paid"; credits: number; line: TextLayer | null }
  | { kind: "failed"; error: string | null };

/** Where an entry stands, from its job, the job that follows it and the shown page. */
export function addState(entry: AddingLine, jobs: ReadonlyMap<string, Job>, page: Page | null, price: number): AddState {
  if (entry.error !== undefined) return { kind: "failed", error: entry.error };
  if (entry.job === undefined) return { kind: "confirm" };
  const job = jobs.get(entry.job);
  if (!job || job.state === "running") return { kind: "working", step: 1, follow: null };
  if (job.state !== "finished") {
    if (job.state === "failed" && failureKind(job.error) === "price") {
      return { kind: "paid", credits: priceAsked(job.error) ?? price, line: manualLineAt(page, entry.box) };
    }
    return { kind: "failed", error: job.error };
  }
  let follow: Job | null = null;
  for (const j of jobs.values()) if (j.follows != null && String(j.follows) === entry.job) follow = j;
  if (!follow || follow.state === "running") return { kind: "working", step: 2, follow };
  if (follow.state !== "finished") return { kind: "failed", error: follow.error };
  const line = manualLineAt(page, entry.box);
  return line && line.content.translation?.text.trim() ? { kind: "done", line } : { kind: "empty" };
}

export function updateAdding(id: string, patch: Partial<AddingLine>): void {
  const adding = useLurafeStore.getState().adding;
  useLurafeStore.setState({ adding: adding.map((a) => (a.id === id ? { ...a, ...patch } : a)) });
}

export function dropAdding(id: string): void {
  useLurafeStore.setState({ adding: useLurafeStore.getState().adding.filter((a) => a.id !== id) });
}
