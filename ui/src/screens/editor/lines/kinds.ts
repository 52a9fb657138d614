// What a text line of the shown page is, as the side panel tells them apart, and the values a line
// operation's notice is filled with.
import type { Job, Page, PageSummary } from "../../../bindings/types.gen";
import type { TextLayer } from "../view";

export const MASK_REGION = "dev.lurafe.region.mask";
export const BUBBLE_REGION = "dev.lurafe.region.bubble";

type Line = Pick<TextLayer, "content" | "manual" | "visibility" | "automatic_region">;

const sourceText = (l: Pick<TextLayer, "content">) => (l.content.source?.text ?? "").trim();

/** A box the reader typed: it was never read from the page. */
export const isTypedBox = (l: Pick<TextLayer, "content">) => l.content.source_region == null && sourceText(l) === "";

/** A line of a page lettered from a script whose box was never read. */
export const isScriptNotRead = (l: Line, page: Pick<PageSummary, "script"> | undefined) =>
  page?.script != null && l.content.source_region != null && sourceText(l) === "";

export const isManual = (l: Line) => l.manual;
export const isSoundEffect = (l: Line) => l.content.role === "sfx";
// Read defensively: a layer record without its visibility counts as shown, as the canvas draws it.
export const isUsed = (l: Line) => l.visibility?.visible !== false;

/** Lines the reader made (or a script put in a box never read) go away when deleted; others are cleared. */
export const isDeletable = (l: Line, page: Pick<PageSummary, "script"> | undefined) =>
  l.manual || isTypedBox(l) || isScriptNotRead(l, page);

export const hasTranslation = (l: Line) => (l.content.translation?.text ?? "") !== "";

/** The tag a row shows: sound effect, typed or manual. */
export function lineTag(l: Line): "sfx" | "typed" | "manual" | null {
  if (isSoundEffect(l)) return "sfx";
  if (isTypedBox(l)) return "typed";
  if (l.manual) return "manual";
  return null;
}

/** The line's region: its automatic region, else its content's source region. */
export function lineRegionId(l: Pick<TextLayer, "automatic_region" | "content">): string | null {
  return l.automatic_region ?? l.content.source_region ?? null;
}

export function inBubble(l: Pick<TextLayer, "automatic_region">, page: Pick<Page, "regions"> | null): boolean {
  if (!l.automatic_region || !page) return false;
  return page.regions.some((r) => r.id === l.automatic_region && r.kind === BUBBLE_REGION);
}

export function maskCount(page: Pick<Page, "regions"> | null): number {
  return page ? page.regions.filter((r) => r.kind === MASK_REGION).length : 0;
}

/** A notice's values for an operation on some lines: one gives 1 and its number, several their count and 0. */
export function lineValues(ids: readonly string[], lines: readonly Pick<TextLayer, "id">[]): { count: number; line: number } {
  if (ids.length === 1) return { count: 1, line: lines.findIndex((l) => l.id === ids[0]) + 1 };
  return { count: ids.length, line: 0 };
}

/** The running job has the page in hand (or its latest event was about it). */
export function jobIncludes(job: Pick<Job, "page" | "pages"> | null, page: string | null | undefined): boolean {
  if (!job || !page) return false;
  return job.page === page || job.pages.includes(page);
}
