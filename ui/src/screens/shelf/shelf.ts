// The shelf's rules, free of React: which layout, what each card says, how projects are found,
// sorted and paged, and what a rename asks for.
import type { PageSummary, ProjectSummary } from "../../bindings/types.gen";
import { perLanguage } from "../../i18n/messages";
import type { BadgeKind } from "../../kit/kit";
import { nameTaken } from "../../state/queries";

/** More projects than this and the shelf turns into the paged list. */
export const GRID_MAX = 8;
export const PER_PAGE = 24;

export type Summary = Pick<ProjectSummary, "name" | "pages" | "done" | "blocked" | "webtoon" | "created" | "opened" | "bytes">;
export type Progress = "progress" | "finished" | "fresh";
export type Filter = "all" | Progress;
export type SortBy = "opened" | "name" | "created" | "progress";
export const FILTERS: readonly Filter[] = ["all", "progress", "finished", "fresh"];
export const SORTS: readonly SortBy[] = ["opened", "name", "created", "progress"];

/** Whether the shelf shows the grid (few projects) or the paged list. */
export const layoutFor = (count: number): "grid" | "list" => (count > GRID_MAX ? "list" : "grid");

/** Counts of the open project taken from its loaded pages, which are newer than the library's summary. */
export function liveCounts(pages: readonly Pick<PageSummary, "translated" | "detected" | "texts" | "blocked">[]) {
  let done = 0;
  let blocked = 0;
  for (const p of pages) {
    if (p.translated || (p.detected && p.texts === 0)) done++;
    if (p.blocked) blocked++;
  }
  return { pages: pages.length, done, blocked };
}

/** The summaries as shown: the open project's counts replaced by those of its pages when loaded. */
export function withLiveCounts<T extends Summary>(projects: readonly T[], open: string | null, pages: Parameters<typeof liveCounts>[0] | undefined): T[] {
  if (open === null || !pages) return projects as T[];
  const live = liveCounts(pages);
  return projects.map((p) => (p.name === open ? { ...p, ...live } : p));
}

export const pagesLeft = (p: Summary) => p.pages - p.done - p.blocked;

export function progressStatus(p: Summary, running: string | null): Progress {
  if (p.name === running) return "progress";
  if (p.pages > 0 && pagesLeft(p) <= 0) return "finished";
  if (p.done + p.blocked > 0) return "progress";
  return "fresh";
}

export const progressRatio = (p: Summary) => (p.pages > 0 ? (p.done + p.blocked) / p.pages : 0);

/** Per cent of the pages done, for the meters. */
export const donePercent = (p: Summary) => (p.pages > 0 ? (p.done / p.pages) * 100 : 0);

/** A name or a search as compared: NFKC, lower case, no white space at all. */
export const normalize = (s: string) => s.normalize("NFKC").toLowerCase().replace(/\s+/g, "");

/** Names compared as the interface language orders them (made again when the language changes). */
export const collator = perLanguage((language) => new Intl.Collator(language, { numeric: true, sensitivity: "base" }));

/** Projects matching a normalised search and a filter, in the given order. */
export function matching<T extends Summary>(projects: readonly T[], search: string, filter: Filter, running: string | null, names?: ReadonlyMap<string, string>): T[] {
  const q = normalize(search);
  return projects.filter((p) => (filter === "all" || progressStatus(p, running) === filter) && (!q || (names?.get(p.name) ?? normalize(p.name)).includes(q)));
}

/** A new array in the chosen order; the command's order for equal keys (the sort is stable). */
export function sorted<T extends Summary>(projects: readonly T[], by: SortBy): T[] {
  const out = [...projects];
  if (by === "opened") out.sort((a, b) => b.opened - a.opened);
  else if (by === "created") out.sort((a, b) => b.created - a.created);
  else if (by === "name") out.sort((a, b) => collator().compare(a.name, b.name));
  else out.sort((a, b) => progressRatio(b) - progressRatio(a) || collator().compare(a.name, b.name));
  return out;
}

/** How many projects each filter holds, over all projects whatever the search. */
export function filterCounts(projects: readonly Summary[], running: string | null): Record<Filter, number> {
  const counts: Record<Filter, number> = { all: projects.length, progress: 0, finished: 0, fresh: 0 };
  for (const p of projects) counts[progressStatus(p, running)]++;
  return counts;
}

export const pageCount = (matches: number) => Math.max(1, Math.ceil(matches / PER_PAGE));

/** The page buttons: numbers, with "gap" where an ellipsis stands for more than one page. */
export function pageButtons(current: number, last: number): (number | "gap")[] {
  const set = new Set([1, last, current - 1, current, current + 1]);
  if (current <= 3) [1, 2, 3].forEach((n) => set.add(n));
  if (current >= last - 2) [last - 2, last - 1, last].forEach((n) => set.add(n));
  const nums = [...set].filter((n) => n >= 1 && n <= last).sort((a, b) => a - b);
  const out: (number | "gap")[] = [];
  nums.forEach((n, i) => {
    const before = nums[i - 1];
    if (before !== undefined && n - before === 2) out.push(before + 1);
    else if (before !== undefined && n - before > 2) out.push("gap");
    out.push(n);
  });
  return out;
}

/** What the status line says: a catalog key with its count, if any. */
export type Line = { key: string; count?: number };

export function statusLine(p: Summary, running: string | null, minutes: number | null): Line {
  if (p.name === running) return minutes === null ? { key: "lurafe.run.translating" } : { key: "lurafe.run.translatingEta", count: minutes };
  if (p.pages === 0) return { key: "lurafe.home.empty" };
  if (pagesLeft(p) <= 0) return { key: "lurafe.status.done" };
  return { key: "lurafe.home.notTranslated", count: pagesLeft(p) };
}

/** The compact card's badge: a kit badge kind and either a catalog line or the figures done / pages. */
export type CompactBadge = { kind: BadgeKind } & ({ line: Line } | { figures: [number, number] });

export function compactBadge(p: Summary, running: string | null, failed: number): CompactBadge {
  if (p.name === running) return { kind: "running", figures: [p.done, p.pages] };
  if (failed > 0) return { kind: "failed", line: { key: "lurafe.home.failed", count: failed } };
  if (p.pages === 0) return { kind: "queued", line: { key: "lurafe.home.empty" } };
  if (pagesLeft(p) <= 0) return p.blocked > 0 ? { kind: "blocked", line: { key: "lurafe.project.skipped", count: p.blocked } } : { kind: "done", line: { key: "lurafe.status.done" } };
  if (p.done + p.blocked > 0) return { kind: "queued", figures: [p.done, p.pages] };
  return { kind: "queued", line: { key: "lurafe.home.notStarted" } };
}

/** The large card's badge: translating, done, or none. */
export function largeBadge(p: Summary, running: string | null): { kind: BadgeKind; key: string } | null {
  if (p.name === running) return { kind: "running", key: "lurafe.run.translating" };
  if (p.pages > 0 && pagesLeft(p) <= 0) return { kind: "done", key: "lurafe.status.done" };
  return null;
}

/** What submitting the rename dialog does: nothing, close it unchanged, or send the trimmed name. */
export function renameAction(input: string, current: string, projects: readonly Pick<Summary, "name">[]): "taken" | "close" | { send: string } {
  if (nameTaken(input, projects, current)) return "taken";
  const name = input.trim();
  if (!name || name === current) return "close";
  return { send: name };
}
