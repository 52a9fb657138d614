// What every part of the editor reads of the open project and the shown page, derived once per render
// of the screen and handed to its cards.
import type { Job, Layer, Page, PageSummary, ProjectInfo } from "../../bindings/types.gen";
import { firstRunning } from "../../state/jobs";
import { settled as pageSettled, toolsAllowed } from "../../state/pages";
import { usePage, usePages, useProject } from "../../state/queries";
import { useLurafeStore } from "../../state/store";

export type TextLayer = Extract<Layer, { type: "text" }>;

export interface EditorView {
  project: ProjectInfo;
  /** The page summaries, in project order. */
  pages: readonly PageSummary[];
  /** The shown page, or none. */
  page: Page | null;
  /** The shown page's summary, when it has one. */
  summary: PageSummary | undefined;
  /** The shown page's text layers in layer order; a line's number is its 1-based place here. */
  lines: readonly TextLayer[];
  /** The first running job, or none. */
  running: Job | null;
  /** The shown page is translated or has no text. */
  settled: boolean;
  /** Tools may be used: the page has a summary and is settled or blocked. */
  toolsAllowed: boolean;
  /** 1 + the place of the pending page (else the shown one) among the summaries; 0 when neither is. */
  pageNumber: number;
}

export function textLines(page: Page | null): TextLayer[] {
  return page ? page.layers.filter((l): l is TextLayer => l.type === "text") : [];
}

export function deriveView(
  project: ProjectInfo,
  pages: readonly PageSummary[],
  page: Page | null,
  jobs: ReadonlyMap<string, Job>,
  pendingPage: string | null,
): EditorView {
  const summary = page ? pages.find((p) => p.id === page.id) : undefined;
  const settled = summary ? pageSettled(summary) : false;
  const active = pendingPage ?? page?.id ?? null;
  const index = active ? pages.findIndex((p) => p.id === active) : -1;
  return {
    project,
    pages,
    page,
    summary,
    lines: textLines(page),
    running: firstRunning(jobs)?.[1] ?? null,
    settled,
    toolsAllowed: toolsAllowed(summary),
    pageNumber: index + 1,
  };
}

/** The editor's view of the open project, or none while the project or its pages are not in hand. */
export function useEditorView(): EditorView | null {
  const { data: project } = useProject();
  const { data: pages } = usePages();
  const { data: page } = usePage();
  const jobs = useLurafeStore((s) => s.jobs);
  const pendingPage = useLurafeStore((s) => s.pendingPage);
  if (!project || !pages) return null;
  return deriveView(project, pages, page ?? null, jobs, pendingPage);
}

/** The props every card of the side panel takes. */
export interface CardProps {
  view: EditorView;
}
