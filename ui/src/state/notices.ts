// The notices about page runs: at most one a page, saying what happened, why, what to do and what
// happened to the credits. A small store keyed by page, the record of which job belongs to which
// operation, and the rules that turn a job's end or a command's failure into a notice.
import { create } from "zustand";
import type { Job, JobNote } from "../bindings/types.gen";
import { failureKind, type FailureKind } from "../failure";

export type Outcome = "failed" | "partial" | "unchanged";
export type Charge = "page" | "retouch" | "free";
export type Values = Record<string, string | number>;
export type Retry = () => void;

export interface Notice {
  page: string;
  action: string;
  outcome: Outcome;
  values: Values;
  kind: FailureKind;
  error: string | null;
  notes: JobNote[];
  charge: Charge;
  blocks: string[] | null;
  id: number;
}

export interface RunRecord {
  action: string;
  page: string;
  values?: Values;
  blocks?: string[];
}

export interface NoticeContext {
  action: string;
  page?: string | null;
  values?: Values;
  blocks?: string[];
  retry?: Retry;
}

interface NoticeState {
  notices: Map<string, Notice>;
  runs: Map<string, RunRecord>;
  owned: Map<string, true>;
}

export const useNotices = create<NoticeState>()(() => ({ notices: new Map(), runs: new Map(), owned: new Map() }));

/** A job may end before its starter's reply has recorded it: the second look comes this much later. */
export const SECOND_LOOK_MS = 150;

// Kept for the life of the page, beside the store.
let counter = 0;
const noticeRetries = new Map<number, Retry>();
const jobRetries = new Map<string, Retry>();
const waiting = new Set<string>();

/** Actions whose every note about the page counts, and whose run without a change says so. */
const PAGE_ACTIONS = new Set(["readAgain", "readFirst", "translateAgain", "retouch", "finishPage"]);

export function chargeOf(action: string): Charge {
  if (action === "translateAgain" || action === "readAgain" || action === "readFirst") return "page";
  if (action === "retouch") return "retouch";
  return "free";
}

function show(n: Omit<Notice, "id">, retry: Retry | undefined): void {
  const id = ++counter;
  const notices = new Map(useNotices.getState().notices);
  const before = notices.get(n.page);
  if (before) noticeRetries.delete(before.id);
  notices.set(n.page, { ...n, id });
  if (retry) noticeRetries.set(id, retry);
  useNotices.setState({ notices });
}

/** Before a page operation starts: the page's notice goes. */
export function starting(page: string | null | undefined): void {
  if (page) dismiss(page);
}

/** Records the job a command's reply names as the run of that operation; gives the reply back. */
export function started<T>(ctx: NoticeContext): (job: T) => T {
  return (job) => {
    if (job != null && ctx.page) {
      const id = String(job);
      const runs = new Map(useNotices.getState().runs);
      runs.set(id, { action: ctx.action, page: ctx.page, values: ctx.values, blocks: ctx.blocks });
      useNotices.setState({ runs });
      if (ctx.retry) jobRetries.set(id, ctx.retry);
    }
    return job;
  };
}

/** An error handler that logs the failure and, for a page, shows its notice. */
export function failed(ctx: NoticeContext): (error: unknown) => void {
  return (error) => {
    const message = error instanceof Error ? error.message : typeof error === "string" ? error : error == null ? "" : String(error);
    console.error(`[lurafe] ${ctx.action} failed: ${message}`);
    if (!ctx.page) return;
    show(
      {
        page: ctx.page,
        action: ctx.action,
        outcome: "failed",
        values: ctx.values ?? {},
        kind: failureKind(message),
        error: message || null,
        notes: [],
        charge: chargeOf(ctx.action),
        blocks: ctx.blocks ?? null,
      },
      ctx.retry,
    );
  };
}

/** The job's end is its starter's to handle: no notice. */
export function owns(job: string | number): void {
  const owned = new Map(useNotices.getState().owned);
  owned.set(String(job), true);
  useNotices.setState({ owned });
}

export function retryOf(notice: Pick<Notice, "id">): Retry | null {
  return noticeRetries.get(notice.id) ?? null;
}

export function dismiss(page: string): void {
  const s = useNotices.getState();
  const n = s.notices.get(page);
  if (!n) return;
  noticeRetries.delete(n.id);
  const notices = new Map(s.notices);
  notices.delete(page);
  useNotices.setState({ notices });
}

/** Called for every job record that leaves the running state. */
export function ended(job: Job): void {
  if (job.state === "running") return;
  const id = String(job.id);
  const s = useNotices.getState();
  if (!s.runs.has(id) && !s.owned.has(id) && !waiting.has(id)) {
    waiting.add(id);
    setTimeout(() => ended(job), SECOND_LOOK_MS);
    return;
  }
  waiting.delete(id);
  const record = s.runs.get(id);
  const retry = jobRetries.get(id);
  jobRetries.delete(id);
  const isOwned = s.owned.has(id);
  if (record || isOwned) {
    const runs = new Map(s.runs);
    runs.delete(id);
    const owned = new Map(s.owned);
    owned.delete(id);
    useNotices.setState({ runs, owned });
  }
  if (isOwned || job.state === "stopped") return;
  const page = record?.page ?? job.page;
  if (!page) return;
  const action = record?.action ?? "run";
  const base = { page, action, values: record?.values ?? {}, charge: chargeOf(action), blocks: record?.blocks ?? null };
  if (job.state === "failed") {
    show({ ...base, outcome: "failed", kind: failureKind(job.error), error: job.error || null, notes: job.notes }, retry);
    return;
  }
  const every = PAGE_ACTIONS.has(action);
  const notes = job.notes.filter((n) => n.page === page && (every || n.reason === "no_area"));
  if (notes.length > 0 || (every && job.changes === 0)) {
    show({ ...base, outcome: job.changes > 0 ? "partial" : "unchanged", kind: "unknown", error: null, notes }, retry);
  }
}

const FREE_KINDS: readonly FailureKind[] = ["credits", "paidCredits", "signedOut", "running", "price"];

/** What the operation's charge came to, as one of the card's credit lines. */
export function chargeText(n: Pick<Notice, "outcome" | "charge" | "kind" | "notes">): string {
  const key = (k: string) => `lurafe.notice.credits_${k}`;
  if (n.outcome !== "failed") return key(n.charge === "page" && n.notes.some((x) => x.reason === "no_text") ? "pageUsed" : "none");
  if (n.charge === "free" || FREE_KINDS.includes(n.kind)) return key("none");
  if (n.kind === "blocked") return key("refunded");
  if (n.kind === "blockedUsed") return key("used");
  if (n.charge === "page") return key("pageBack");
  if (n.kind === "retouchSlow") return key("retouchUsed");
  return key("allBack");
}

/**
 * The values a notice's texts are filled with, in the interface language of the moment: a line state
 * (`used`, kept as "on" or "off") is shown as the language's word for it, never as the raw value.
 */
export function noticeValues(t: (key: string) => string, values: Values): Values {
  const used = values.used;
  if (used === "on" || used === "off") return { ...values, used: t(`lurafe.notice.linesUsed.${used}`) };
  return values;
}

/** The operations as one object, for the command wrapper and the store. */
export const notices = { starting, started, failed, ended, owns, dismiss, retryOf };

/** For tests: forgets every notice, run and pending look. */
export function resetNotices(): void {
  counter = 0;
  noticeRetries.clear();
  jobRetries.clear();
  waiting.clear();
  useNotices.setState({ notices: new Map(), runs: new Map(), owned: new Map() });
}
