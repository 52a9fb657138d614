// The rules of a page's runs in the editor, free of React: which page card applies, what the working
// and retouch progress show, which block marks the canvas draws, and how each run is started.
import { call, commands } from "../../../bindings/commands";
import type { Job, JobNote, Page, PageBlock, PageSummary } from "../../../bindings/types.gen";
import { failed, started, starting, type Notice, type NoticeContext } from "../../../state/notices";
import { useLurafeStore, type AddingLine, type LurafeState } from "../../../state/store";
import type { TextLayer } from "../view";
import { isTypedBox, MASK_REGION } from "../lines/kinds";

/** Every retouched block costs this many bought credits. */
export const BLOCK_PRICE = 2;

/** The pipeline's stages in order: the working card's steps. */
export const STAGES = ["detection", "ocr", "translation", "inpainting"] as const;

/** Tools under which the retouch card steps aside. */
export const RETOUCH_HIDDEN_TOOLS: readonly LurafeState["tool"][] = ["outline", "mask", "brush", "eraser", "picker"];

/** The job is working on the page: the page is in hand, or its latest stage event was the page's. */
export function jobIncludes(job: Pick<Job, "pages" | "page"> | null | undefined, page: string | null | undefined): boolean {
  return !!job && !!page && (job.pages.includes(page) || job.page === page);
}

export type PageCardCase = "over" | "script" | "translated" | "untranslated";

type CardFacts = Pick<PageSummary, "over_price" | "over_what" | "script" | "translated">;

/** The page card's content: the first case that holds. */
export function pageCardCase(p: CardFacts): PageCardCase {
  if (p.over_what === "page" && p.over_price != null) return "over";
  if (p.script != null) return "script";
  if (p.translated) return "translated";
  return "untranslated";
}

/** The models the page's read lines were translated with, each once, in line order ("lurafe" left out). */
export function translationModels(lines: readonly TextLayer[]): string[] {
  const out: string[] = [];
  for (const l of lines) {
    if (isTypedBox(l)) continue;
    const model = l.content.translation?.model;
    if (model && model !== "lurafe" && !out.includes(model)) out.push(model);
  }
  return out;
}

/** The page has a mask: what a page the content check refused needs before it is sent again. */
export const hasMask = (page: Pick<Page, "regions"> | null | undefined) => !!page?.regions.some((r) => r.kind === MASK_REGION);

// ---- working card and retouch progress --------------------------------------------------------------

/** The working card's step: the stage's place in the pipeline (the first without one) and its meter. */
export function workingStep(stage: Job["stage"]): { step: number; stage: (typeof STAGES)[number]; percent: number } {
  const index = Math.max(0, stage ? STAGES.indexOf(stage) : 0);
  return { step: index + 1, stage: STAGES[index], percent: ((index + 0.5) / STAGES.length) * 100 };
}

/** The retouch meter: a block in hand counts for a little, so the bar moves as soon as the run starts. */
export const retouchPercent = (done: number, total: number) => Math.round(((done + 0.3) / Math.max(1, total + 0.3)) * 100);

export const isBlockNote = (n: Pick<JobNote, "reason">) => n.reason.startsWith("block_");

export type RetouchState = "working" | "done" | "over";

/** Working while there is no job record or it runs; done when it finished without block notes; else over. */
export function retouchState(job: Job | undefined, page: string): RetouchState {
  if (!job || job.state === "running") return "working";
  if (job.state === "finished" && !job.notes.some((n) => n.page === page && isBlockNote(n))) return "done";
  return "over";
}

export interface RetouchSteps {
  done: number;
  total: number;
  /** The block in hand (1-based), or none while typesetting. */
  block: number | null;
  percent: number;
  /** What comes next: the block after this one, or typesetting, or nothing. */
  next: { block: number } | "typesetting" | null;
}

export function retouchSteps(job: Job | undefined, count: number): RetouchSteps {
  const total = job?.blocks?.total ?? count;
  const done = job?.blocks?.done ?? 0;
  const next = done + 1 < total ? { block: done + 2 } : done < total ? "typesetting" : null;
  return { done, total, block: done < total ? done + 1 : null, percent: retouchPercent(done, total), next };
}

/** Block numbers in the page's reading order (1-based), by region id. */
export function blockNumbers(blocks: readonly Pick<PageBlock, "region">[]): Map<string, number> {
  return new Map(blocks.map((b, i) => [b.region, i + 1] as const));
}

/** The numbers of these regions, in ascending order; regions no block holds are left out. */
export function numbersOf(regions: readonly string[], numbers: ReadonlyMap<string, number>): number[] {
  return regions
    .map((r) => numbers.get(r))
    .filter((n): n is number => n !== undefined)
    .sort((a, b) => a - b);
}

/** A list of numbers in the interface language's "a, b and c" style, else joined by ", ". */
export function listText(items: readonly (string | number)[], language: string): string {
  const strings = items.map(String);
  try {
    return new Intl.ListFormat(language, { type: "conjunction" }).format(strings);
  } catch {
    return strings.join(", ");
  }
}

// ---- block marks -------------------------------------------------------------------------------------

export type MarkState = "on" | "off" | "done" | "failed";
export interface BlockMark {
  region: string;
  number: number;
  area: PageBlock["area"];
  state: MarkState;
}

/** A retouch notice's blocks that its notes name as not made. */
export function failedBlocks(notice: Pick<Notice, "notes" | "page">): string[] {
  const out: string[] = [];
  for (const n of notice.notes) if (n.page === notice.page && isBlockNote(n) && n.line && !out.includes(n.line)) out.push(n.line);
  return out;
}

/** The notice is a retouch's that names blocks: it takes the retouch form. */
export const isRetouchNotice = (n: Pick<Notice, "action" | "notes" | "page">) => n.action === "retouch" && failedBlocks(n).length > 0;

/**
 * One set of marks at a time: the chooser's (every block, on when chosen), else the running retouch's
 * (its blocks, on), else a retouch notice's (its blocks, failed where a note names them, else done).
 */
export function blockMarks(
  page: string,
  blocks: readonly PageBlock[],
  s: Pick<LurafeState, "retouchAsking" | "retouchChosen" | "retouching">,
  retouchRuns: boolean,
  notice: Notice | undefined,
): BlockMark[] {
  const numbered = blocks.map((b, i) => ({ block: b, number: i + 1 }));
  const marks = (pick: (region: string) => MarkState | null) =>
    numbered.flatMap(({ block, number }) => {
      const state = pick(block.region);
      return state ? [{ region: block.region, number, area: block.area, state }] : [];
    });
  if (s.retouchAsking === page) return marks((r) => (s.retouchChosen.includes(r) ? "on" : "off"));
  if (retouchRuns && s.retouching?.page === page) {
    const running = s.retouching.blocks;
    return marks((r) => (running.includes(r) ? "on" : null));
  }
  if (notice && notice.page === page && isRetouchNotice(notice)) {
    const bad = failedBlocks(notice);
    const all = notice.blocks ?? [];
    return marks((r) => (bad.includes(r) ? "failed" : all.includes(r) ? "done" : null));
  }
  return [];
}

/**
 * The progress card's place in the window: 4 % of the page's width in from its left edge, at 80 % of
 * its height while working (70 % when done), at least 8 px from the window's top and left, its top
 * at least 300 px above the window's bottom.
 */
export function progressPlace(
  pageRect: { left: number; top: number; width: number; height: number },
  working: boolean,
  windowHeight: number,
): { left: number; top: number } {
  const left = Math.max(8, pageRect.left + pageRect.width * 0.04);
  const top = Math.max(8, Math.min(windowHeight - 300, pageRect.top + pageRect.height * (working ? 0.8 : 0.7)));
  return { left, top };
}

// ---- starting the runs ----------------------------------------------------------------------------------

export type ReadAction = "readFirst" | "readAgain";

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

/**
 * A page run's start: the page's notice goes, the command runs, the job it names is recorded with its
 * retry; a refusal becomes the page's failed notice with the same record.
 */
async function startPageRun(ctx: NoticeContext & { page: string }, run: () => Promise<string>): Promise<string | null> {
  starting(ctx.page);
  try {
    return String(started<string>(ctx)(await run()));
  } catch (e) {
    failed(ctx)(errorText(e));
    return null;
  }
}

const reopenTranslateAgain = (page: string) => () => useLurafeStore.setState({ translateAgainAsking: page });
const reopenReadAgain = (page: string) => () => useLurafeStore.setState({ readAgainAsking: page });

/** Translates the page's lines again with the model; `agree` is the price agreed to for a page over the allowance. */
export function translateAgain(page: string, model: string | null, agree: number | null): Promise<string | null> {
  return startPageRun({ action: "translateAgain", page, retry: reopenTranslateAgain(page) }, () => call(commands.translatePages, [page], model, agree));
}

/** Reads the page from its image and translates it with the model. */
export function readAgain(page: string, model: string | null, action: ReadAction): Promise<string | null> {
  return startPageRun({ action, page, retry: reopenReadAgain(page) }, () => commands.retranslatePage(page, model));
}

/** Reads and translates a page the run skipped over the allowance, at the price it asked. */
export function agreePage(page: string, credits: number, action: ReadAction): Promise<string | null> {
  return startPageRun({ action, page, retry: reopenReadAgain(page) }, () => commands.agreePage(page, credits));
}

/** Retouches the chosen blocks of the page; the progress follows the job while it concerns this page. */
export async function retouchPage(page: string, blocks: string[]): Promise<string | null> {
  const store = useLurafeStore;
  store.setState({ retouchAsking: null, retouching: { page, blocks } });
  const retry = () => store.setState({ retouchAsking: page, retouchChosen: [...blocks] });
  const job = await startPageRun({ action: "retouch", page, blocks, retry }, () => commands.retouchPage(page, blocks));
  const now = store.getState().retouching;
  if (now?.page === page && !now.job) store.setState({ retouching: job === null ? null : { ...now, job } });
  return job;
}

/** Opens the block chooser of the page with these blocks chosen. */
export function openChooser(page: string, chosen: readonly string[]): void {
  useLurafeStore.setState({ retouchAsking: page, retouchChosen: [...chosen] });
}

/** An add-line entry of the page still working on its job: that card shows the progress, not the working card. */
export const addingOn = (adding: readonly AddingLine[], page: string) => adding.some((a) => a.page === page && a.job !== undefined && !a.finished);
