// The rules of a project's translation runs, free of React: what a run costs, what state the last
// run left, the status line, the action button, the tiles and their filters.
import type { Job, LurafeAccount, PageSummary, TranslationModels } from "../../bindings/types.gen";
import { failureKind, failureText, type FailureText } from "../../failure";
import { modelInForce, modelRecord, pagePrice, readPrice, tenthsOf } from "../../models/price";
import type { ScriptRun } from "../../script/runs";
import { runningJob, newestJob, type RunningJob } from "../../state/jobs";
import { noTextFound, settled, toRun } from "../../state/pages";
import type { JobTiming } from "../../state/store";

export type Page = Pick<
  PageSummary,
  "id" | "detected" | "translated" | "texts" | "blocked" | "over_price" | "to_retouch" | "check_order" | "script" | "source_asset" | "size"
>;

export interface RunInputs {
  pages: readonly Page[];
  /** The project's own jobs, in the order first seen. */
  jobs: ReadonlyMap<string, Job>;
  timing: ReadonlyMap<string, JobTiming>;
  pausing: string | null;
  models: TranslationModels | null | undefined;
  projectModel: string | null | undefined;
  account: LurafeAccount | null | undefined;
  scriptRuns: ReadonlyMap<string, ScriptRun>;
}

export interface Run {
  running: (RunningJob & { id: string }) | null;
  newest: (Job & { key: string }) | null;
  pausing: boolean;
  outOfCredits: boolean;
  paidNeeded: boolean;
  failedPages: string[];
  failure: FailureText | null;
  paused: boolean;
  /** The script run in hand: the running job's, else the newest job's. */
  script: ScriptRun | null;
  toRun: Page[];
  settledCount: number;
  blockedCount: number;
  model: string | null;
  hasRecord: boolean;
  readPrice: number;
  pagePrice: number | null;
  creditsToGo: number;
  /** Every page to run costs the same: the cost can be written as count × price. */
  onePrice: boolean;
  again: Page[];
  againCost: number | null;
  balance: number | null;
  usable: number | null;
}

/** What one page to run costs: a page already read is translated at the page price. */
export function pageCost(page: Pick<Page, "detected">, read: number, again: number | null): number {
  return page.detected ? (again ?? read) : read;
}

export function deriveRun(i: RunInputs): Run {
  const running = runningJob(i.jobs, i.timing);
  let runningId: string | null = null;
  let newestKey: string | null = null;
  for (const [id, job] of i.jobs) {
    if (runningId === null && job === running?.job) runningId = id;
    newestKey = id;
  }
  const last = newestJob(i.jobs);
  const newest = last && newestKey !== null ? { ...last, key: newestKey } : null;
  const failedLast = !running && newest?.state === "failed" ? newest : null;
  const kind = failedLast ? failureKind(failedLast.error) : null;
  const outOfCredits = !!failedLast && (/not enough credits/i.test(failedLast.error ?? "") || kind === "paidCredits");
  const paidNeeded = !!failedLast && kind === "paidCredits";
  let failedPages: string[] = [];
  let failure: FailureText | null = null;
  if (failedLast && !outOfCredits) {
    failedPages = failedLast.failed.length ? [...failedLast.failed] : failedLast.page ? [failedLast.page] : [];
    failure = failureText(failedLast.error);
  }
  const pending = i.pages.filter(toRun);
  const paused = !running && !!newest && newest.state !== "finished" && pending.length > 0;
  const scriptKey = runningId ?? newest?.key ?? null;
  const script = scriptKey !== null ? (i.scriptRuns.get(scriptKey) ?? null) : null;

  const model = modelInForce(i.projectModel, i.models);
  const hasRecord = modelRecord(model, i.models) !== null;
  const read = readPrice(model, i.models);
  const again = pagePrice(model, i.models);
  let tenths = 0;
  const prices = new Set<number>();
  for (const p of pending) {
    const cost = tenthsOf(pageCost(p, read, again));
    tenths += cost;
    prices.add(cost);
  }
  const againPages = i.pages.filter((p) => p.translated && !p.blocked && !p.script);
  const balance = i.account?.credits ?? null;
  const usable = balance === null ? null : paidNeeded ? balance - (i.account?.base_only_credits ?? 0) : balance;
  return {
    running: running && runningId !== null ? { ...running, id: runningId } : null,
    newest,
    pausing: runningId !== null && i.pausing === runningId,
    outOfCredits,
    paidNeeded,
    failedPages,
    failure,
    paused,
    script,
    toRun: pending,
    settledCount: i.pages.filter(settled).length,
    blockedCount: i.pages.filter((p) => p.blocked).length,
    model,
    hasRecord,
    readPrice: read,
    pagePrice: again,
    creditsToGo: tenths / 10,
    onePrice: prices.size <= 1,
    again: againPages,
    againCost: again !== null && hasRecord ? tenthsOf(againPages.length * again) / 10 : null,
    balance,
    usable,
  };
}

export interface StatusLine {
  key: string;
  count?: number;
  /** A failure title's key, for the `reason` placeholder. */
  reason?: string;
  /** Pages missing from the script, after an ended script run. */
  notInScript?: number;
}

/** The progress card's status line: the first case that holds. */
export function statusLine(run: Run, pageCount: number): StatusLine {
  if (run.running) {
    const m = run.running.minutes;
    if (run.pausing) return { key: "lurafe.project.pausingHint" };
    if (run.script) return m === null ? { key: "lurafe.script.running" } : { key: "lurafe.script.runningEta", count: m };
    return m === null ? { key: "lurafe.project.running" } : { key: "lurafe.project.runningEta", count: m };
  }
  if (run.outOfCredits) return { key: "lurafe.project.pausedCredits" };
  if (run.failure && run.failedPages.length) return { key: "lurafe.project.failedPages", count: run.failedPages.length, reason: run.failure.title };
  if (run.failure) return { key: "lurafe.project.stopped", reason: run.failure.title };
  if (run.paused) return { key: "lurafe.project.paused" };
  if (run.script) return run.script.missing > 0 ? { key: "lurafe.script.running", notInScript: run.script.missing } : { key: "lurafe.script.running" };
  if (run.toRun.length === 0 && pageCount > 0) return { key: "lurafe.project.finished" };
  return { key: "lurafe.project.idle" };
}

export type Action = { kind: "pause"; pausing: boolean } | { kind: "resume" } | { kind: "translate" } | null;

/** The progress card's button: Pause while a job runs, else Resume or Read and translate, else none. */
export function actionOf(run: Run): Action {
  if (run.running) return { kind: "pause", pausing: run.pausing };
  if (run.toRun.length === 0) return null;
  return run.paused || run.outOfCredits ? { kind: "resume" } : { kind: "translate" };
}

/**
 * Whether the run stopped for lack of credits may go on by itself: once per stopped job, on a balance
 * read after the job stopped (the one read before it is the balance the run ran out of), when the
 * usable balance covers the first page to run and differs from the balance the previous automatic
 * resume was made at (a run that stops again at once, the balance unchanged, is not started again
 * and again).
 */
export function mayResumeAlone(run: Run, resumed: ReadonlySet<string>, lastBalance: number | null, balanceReadAfter = true): boolean {
  if (!run.outOfCredits || !run.newest || resumed.has(run.newest.key) || !balanceReadAfter) return false;
  const first = run.toRun[0];
  if (!first || run.usable === null || run.usable <= 0) return false;
  if (lastBalance !== null && run.usable === lastBalance) return false;
  return run.usable >= pageCost(first, run.readPrice, run.pagePrice);
}

// ---- tiles and filters -----------------------------------------------------------------------------

export type TileKind = "done" | "running" | "over" | "blocked" | "failed" | "queued";
export interface TileState {
  kind: TileKind;
  noText: boolean;
  fresh: boolean;
}

// One object per distinct state, so a tile whose state did not change is handed the same object and
// is not drawn again when a job message changes another tile.
const STATES = new Map<string, TileState>();
function state(kind: TileKind, noText = false, fresh = false): TileState {
  const key = `${kind}${noText ? "+n" : ""}${fresh ? "+f" : ""}`;
  let s = STATES.get(key);
  if (!s) STATES.set(key, (s = Object.freeze({ kind, noText, fresh })));
  return s;
}

export function tileState(page: Page, fresh: boolean, running: ReadonlySet<string>, failed: ReadonlySet<string>): TileState {
  if (fresh) return state("queued", false, true);
  if (page.translated) return state("done");
  if (noTextFound(page)) return state("done", true);
  if (running.has(page.id)) return state("running");
  if (page.over_price != null) return state("over");
  if (page.blocked) return state("blocked");
  if (failed.has(page.id)) return state("failed");
  return state("queued");
}

export const FILTERS = ["all", "done", "retouch", "running", "queued", "failed", "blocked", "over", "noText", "order"] as const;
export type Filter = (typeof FILTERS)[number];

export const FILTER_LABELS: Record<Filter, string> = {
  all: "lurafe.project.all",
  done: "lurafe.status.done",
  retouch: "lurafe.status.toRetouch",
  running: "lurafe.run.translating",
  queued: "lurafe.status.queued",
  failed: "lurafe.project.filterFailed",
  blocked: "lurafe.status.blocked",
  over: "lurafe.project.filterOver",
  noText: "lurafe.status.noText",
  order: "lurafe.script.checkOrder",
};

export function tagsOf(page: Page, state: TileState): Filter[] {
  const tags: Filter[] = ["all", state.noText ? "noText" : state.kind];
  if (page.to_retouch > 0) tags.push("retouch");
  if (page.check_order) tags.push("order");
  return tags;
}

export function filterCounts(tags: readonly (readonly Filter[])[]): Record<Filter, number> {
  const counts = Object.fromEntries(FILTERS.map((f) => [f, 0])) as Record<Filter, number>;
  for (const t of tags) for (const f of t) counts[f]++;
  return counts;
}

/** The filter shown: the chosen one while it holds pages, else `all` (the choice itself is kept). */
export const shownFilter = (chosen: Filter, counts: Record<Filter, number>): Filter => (counts[chosen] > 0 ? chosen : "all");

/** The tile's caption and overlay text. */
export function tileLabel(state: TileState): string {
  if (state.noText) return "lurafe.status.noText";
  if (state.kind === "running") return "lurafe.run.translating";
  return `lurafe.status.${state.kind}`;
}
