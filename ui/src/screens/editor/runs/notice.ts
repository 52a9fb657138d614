// What a page's run notice says: its title and badge, and the rows what happened, why, what to do and
// the credits; a retouch that left blocks undone has a form of its own.
import { CLEAR, failedStage } from "../../../failure";
import { formatCredits } from "../../../models/price";
import { chargeText, noticeValues, type Notice } from "../../../state/notices";
import { BLOCK_PRICE, failedBlocks, isRetouchNotice, listText, numbersOf } from "./logic";

type T = (key: string, options?: Record<string, unknown>) => string;

export interface Piece {
  text: string;
  /** The raw error or a note's detail: monospace, selectable. */
  raw?: boolean;
}
export interface NoticeRow {
  label: string;
  pieces: Piece[];
}
export interface NoticeForm {
  title: string;
  badge: { kind: "failed" | "retouch"; text: string };
  rows: NoticeRow[];
  /** The text to copy, when the card offers "Copy error". */
  copy: string | null;
  /** The retouch form: the blocks to retouch again and the button's text. */
  again: { blocks: string[]; label: string } | null;
}

export interface NoticeInputs {
  /** The page's number in the project. */
  page: number;
  /** The page's text line ids in order (a note's line number is its place here). */
  lines: readonly string[];
  /** Block numbers by region id, in the page's reading order. */
  blocks: ReadonlyMap<string, number>;
  balance: number | null;
  language: string;
}

function creditsRow(t: T, notice: Notice, balance: number | null): string {
  const key = chargeText(notice);
  const text = t(key);
  if (balance === null || key === "lurafe.notice.credits_none") return text;
  return `${text} ${t("lurafe.notice.balance", { credits: formatCredits(balance) })}`;
}

export function noticeForm(t: T, notice: Notice, i: NoticeInputs): NoticeForm {
  if (isRetouchNotice(notice)) return retouchForm(t, notice, i);
  const values = noticeValues(t, { page: i.page, ...notice.values });
  const group = `lurafe.notice.${notice.action}`;
  const failed = notice.outcome === "failed";
  const title = failed ? t(`${group}.failed`, values) : t(notice.outcome === "unchanged" ? "lurafe.notice.unchanged" : "lurafe.notice.partial", values);
  const badge =
    notice.outcome === "failed"
      ? ({ kind: "failed", text: t("lurafe.failure.failed") } as const)
      : ({ kind: "retouch", text: t(notice.outcome === "partial" ? "lurafe.notice.notAll" : "lurafe.notice.noChange") } as const);

  const what = failed
    ? t(`${group}.what`, values)
    : t(notice.outcome === "unchanged" ? "lurafe.notice.unchangedWhat" : "lurafe.notice.partialWhat", { ...values, action: t(`${group}.name`, values) });

  const why: Piece[] = [];
  const todo: Piece[] = [];
  const detailed = !CLEAR.includes(notice.kind);
  if (failed) {
    if (notice.kind === "unknown") {
      const stage = failedStage(notice.error);
      why.push({ text: stage ? t("lurafe.failure.unknownWhyStage", { stage: t(`lurafe.editor.stage_${stage}`) }) : t("lurafe.failure.unknownWhy") });
    } else {
      why.push({ text: t(`lurafe.failure.${notice.kind}Why`) });
    }
    if (notice.error && detailed) why.push({ text: notice.error, raw: true });
    todo.push({ text: t(`lurafe.failure.${notice.kind}Do`) });
  } else if (notice.notes.length === 0) {
    why.push({ text: t("lurafe.reason.none") });
    todo.push({ text: t("lurafe.reason.noneDo") });
  } else {
    const seen = new Set<string>();
    for (const n of notice.notes) {
      const line = n.line ? i.lines.indexOf(n.line) + 1 : 0;
      why.push({ text: t(`lurafe.reason.${n.reason}`, { line }) });
      if (!seen.has(n.reason)) {
        seen.add(n.reason);
        todo.push({ text: t(`lurafe.reason.${n.reason}Do`) });
      }
    }
  }
  return {
    title,
    badge,
    rows: [
      { label: t("lurafe.notice.whatHappened"), pieces: [{ text: what }] },
      { label: t("lurafe.notice.why"), pieces: why },
      { label: t("lurafe.notice.whatToDo"), pieces: todo },
      { label: t("lurafe.notice.credits"), pieces: [{ text: creditsRow(t, notice, i.balance) }] },
    ],
    copy: failed && notice.error && detailed ? notice.error : null,
    again: null,
  };
}

function retouchForm(t: T, notice: Notice, i: NoticeInputs): NoticeForm {
  const list = (regions: readonly string[]) => listText(numbersOf(regions, i.blocks), i.language);
  const bad = failedBlocks(notice);
  const done = (notice.blocks ?? []).filter((b) => !bad.includes(b));
  const blockNotes = notice.notes.filter((n) => n.page === notice.page && n.line && n.reason.startsWith("block_"));
  const refunded = bad.filter((b) => blockNotes.some((n) => n.line === b && n.reason === "block_refunded"));
  const slow = bad.filter((b) => !refunded.includes(b));
  const counted = (key: string, regions: readonly string[], extra: Record<string, unknown> = {}) =>
    t(key, { count: regions.length, blocks: list(regions), ...extra });

  const what: Piece[] = [];
  if (done.length) what.push({ text: counted("lurafe.retouch.failedDone", done) });
  what.push({ text: counted("lurafe.retouch.failedKept", bad) });

  const why: Piece[] = [];
  for (const n of blockNotes) {
    why.push({ text: t(`lurafe.retouch.why_${n.reason}`, { block: i.blocks.get(n.line!) ?? 0 }) });
    if (n.detail) why.push({ text: n.detail, raw: true });
  }

  const credits: string[] = [];
  const sentence = (key: string, regions: readonly string[]) => {
    if (regions.length) credits.push(counted(key, regions, { credits: formatCredits(BLOCK_PRICE * regions.length) }));
  };
  sentence("lurafe.retouch.creditsUsed", done);
  sentence("lurafe.retouch.creditsBack", refunded);
  sentence("lurafe.retouch.creditsSlow", slow);
  if (i.balance !== null) credits.push(t("lurafe.notice.balance", { credits: formatCredits(i.balance) }));

  return {
    title: counted("lurafe.retouch.failedTitle", bad, { page: i.page }),
    badge: { kind: "failed", text: t("lurafe.failure.failed") },
    rows: [
      { label: t("lurafe.notice.whatHappened"), pieces: what },
      { label: t("lurafe.notice.why"), pieces: why },
      { label: t("lurafe.notice.whatToDo"), pieces: [{ text: counted("lurafe.retouch.failedDo", bad) }] },
      { label: t("lurafe.notice.credits"), pieces: [{ text: credits.join(" ") }] },
    ],
    copy: null,
    again: { blocks: bad, label: counted("lurafe.retouch.failedAgain", bad) },
  };
}
