// The shelf: the projects of the library with their covers and progress, opened, renamed and
// deleted from here.
import { createContext, memo, useCallback, useContext, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import type { TFunction } from "i18next";
import { Trans, useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import type { ProjectSummary } from "../../bindings/types.gen";
import { Badge, Button, Dialog, Field, Icon, Menu, Meter, Tag, Title, controlClass, formatBytes } from "../../kit/kit";
import { NearWatch, useNear, useNearWatch } from "../../kit/near";
import { newestJob, projectJobs, runningJob } from "../../state/jobs";
import { coverKey, nameTaken, pageKey, pagesKey, projectKey, projectsKey, queryClient, refresh, revealItem, useCover, usePages, useProject, useProjects } from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import {
  FILTERS,
  PER_PAGE,
  SORTS,
  compactBadge,
  donePercent,
  filterCounts,
  largeBadge,
  layoutFor,
  matching,
  normalize,
  pageButtons,
  pageCount,
  renameAction,
  sorted,
  statusLine,
  withLiveCounts,
  type Filter,
  type Line,
  type SortBy,
} from "./shelf";
import "./shelf.css";

/** An opening that takes longer than this shows the opening card. */
export const OPENING_CARD_MS = 250;

type Project = ProjectSummary;

interface ShelfContext {
  t: TFunction;
  /** A status or badge line in words. */
  text(line: Line): string;
  /** The running project's name, or null. */
  running: string | null;
  minutes: number | null;
  /** The open project's name and the failed count its card carries. */
  openName: string | null;
  failed: number;
  open(name: string): void;
  rename(project: Project): void;
  remove(project: Project): void;
}

const Ctx = createContext<ShelfContext | null>(null);
const useShelf = () => useContext(Ctx)!;

const failedFor = (ctx: ShelfContext, p: Project) => (p.name === ctx.openName ? ctx.failed : 0);

/** One opening at a time; the view turns to the project once it is open. */
function useOpening(openName: string | null) {
  const [opening, setOpening] = useState<string | null>(null);
  const busy = useRef(false);
  const openNow = useRef(openName);
  openNow.current = openName;
  const open = useCallback((name: string) => {
    if (busy.current) return;
    const { setView } = useLurafeStore.getState();
    if (name === openNow.current) {
      setView("project");
      return;
    }
    busy.current = true;
    setOpening(name);
    call(commands.openProject, name)
      .then(() => refresh(projectKey, pagesKey, pageKey))
      .then(
        () => true,
        () => false,
      )
      .then((opened) => {
        busy.current = false;
        setOpening(null);
        if (opened) setView("project");
      });
  }, []);
  return { opening, open };
}

function OpeningCard({ name }: { name: string }) {
  const { t } = useTranslation();
  return (
    <div className="shelf-opening" role="status" data-testid="shelf-opening">
      <strong>{t("lurafe.home.opening", { name })}</strong>
      <span>{t("lurafe.home.openingDetail")}</span>
      <Meter value={50} active label={t("lurafe.home.opening", { name })} />
    </div>
  );
}

/** A project's cover, or a plain box of the same size while it has none. Lazy covers load once near the view. */
export function Cover({ name, lazy = false, className }: { name: string; lazy?: boolean; className: string }) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNear(box, lazy);
  const cover = useCover(name, near);
  return (
    <div ref={box} className={`shelf-cover ${className}`} data-cover={name}>
      {cover.data && <img src={cover.data} alt="" draggable={false} />}
    </div>
  );
}

function CardMenu({ project, size, icon }: { project: Project; size: number; icon: number }) {
  const ctx = useShelf();
  const { t } = ctx;
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  const items = [
    {
      icon: "folder" as const,
      label: t("lurafe.home.showInFolder"),
      // Called directly: a folder that can't be found or shown is not worth a message.
      onSelect: () => void commands.projectFolder(project.name).then(revealItem, () => {}),
    },
    { icon: "edit" as const, label: t("lurafe.home.rename"), onSelect: () => ctx.rename(project) },
    null,
    { icon: "trash" as const, label: t("lurafe.home.delete"), danger: true, onSelect: () => ctx.remove(project) },
  ];
  return (
    <div className="shelf-menu">
      <button
        ref={button}
        type="button"
        className="shelf-more"
        style={{ width: size, height: size }}
        aria-label={t("lurafe.home.more")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="more" size={icon} />
      </button>
      {open && <Menu anchor={button} onClose={close} items={items} style={{ top: size + 4, right: 0 }} />}
    </div>
  );
}

function Figures({ p }: { p: Project }) {
  return (
    <span className="shelf-figures">
      {p.done} / {p.pages}
    </span>
  );
}

/** The latest project, large above the grid or as a strip above the list. */
function Continue({ p, compact }: { p: Project; compact: boolean }) {
  const ctx = useShelf();
  const { t, text } = ctx;
  const running = p.name === ctx.running;
  return (
    <section className={compact ? "shelf-continue shelf-strip" : "shelf-continue"} data-testid="shelf-continue" onClick={() => ctx.open(p.name)}>
      <Cover name={p.name} className={compact ? "shelf-cover-strip" : "shelf-cover-continue"} />
      <div className="shelf-continue-body">
        <div className="shelf-tags">
          <Tag signal>{t("lurafe.home.continue")}</Tag>
          {p.webtoon && <Tag>{t("lurafe.import.webtoon")}</Tag>}
        </div>
        <span className="shelf-continue-name font-jp">{p.name}</span>
        <div className="shelf-continue-row">
          <Figures p={p} />
          <div className="shelf-continue-meter">
            <Meter value={donePercent(p)} height={compact ? 10 : 12} active={running} label={t("lurafe.home.progress")} />
          </div>
          <span className="shelf-status" data-testid="shelf-status">
            {text(statusLine(p, ctx.running, ctx.minutes))}
          </span>
          {p.blocked > 0 && <Badge kind="blocked">{t("lurafe.project.skipped", { count: p.blocked })}</Badge>}
        </div>
      </div>
      <Button
        kind="dark"
        height={compact ? 38 : 44}
        onClick={(e) => {
          e.stopPropagation();
          ctx.open(p.name);
        }}
      >
        {t("lurafe.home.open")}
      </Button>
    </section>
  );
}

function LargeCard({ p }: { p: Project }) {
  const ctx = useShelf();
  const { t } = ctx;
  const badge = largeBadge(p, ctx.running);
  return (
    <div className="shelf-card" data-project={p.name}>
      <button type="button" className="shelf-card-open" onClick={() => ctx.open(p.name)}>
        <span className="shelf-cover-frame">
          <Cover name={p.name} className="shelf-cover-card" />
          {p.webtoon && <Tag className="shelf-corner">{t("lurafe.import.webtoon")}</Tag>}
        </span>
        <span className="shelf-card-name font-jp">{p.name}</span>
        <span className="shelf-card-line">
          <span data-testid="shelf-card-line">
            {p.webtoon && `${t("lurafe.import.webtoon")} · `}
            {t("lurafe.home.pages", { count: p.pages })} · {formatBytes(p.bytes)}
          </span>
          {badge && <Badge kind={badge.kind}>{t(badge.key)}</Badge>}
        </span>
      </button>
      <CardMenu project={p} size={40} icon={20} />
    </div>
  );
}

const CompactCard = memo(function CompactCard({ p }: { p: Project }) {
  const ctx = useShelf();
  const { t, text } = ctx;
  const badge = compactBadge(p, ctx.running, failedFor(ctx, p));
  return (
    <div className="shelf-card shelf-compact" data-project={p.name}>
      <button type="button" className="shelf-card-open" onClick={() => ctx.open(p.name)}>
        <span className="shelf-cover-frame">
          <Cover name={p.name} lazy className="shelf-cover-card" />
          {p.webtoon && <Tag className="shelf-corner">{t("lurafe.import.webtoon")}</Tag>}
        </span>
        <span className="shelf-card-name font-jp">{p.name}</span>
        <span className="shelf-card-line" data-testid="shelf-card-line">
          {p.webtoon && `${t("lurafe.import.webtoon")} · `}
          {t("lurafe.home.pages", { count: p.pages })}
        </span>
        <span data-testid="shelf-badge">
          <Badge kind={badge.kind}>{"line" in badge ? text(badge.line) : `${badge.figures[0]} / ${badge.figures[1]}`}</Badge>
        </span>
      </button>
      <CardMenu project={p} size={32} icon={16} />
    </div>
  );
});

function NewTile() {
  const { t } = useTranslation();
  const setView = useLurafeStore((s) => s.setView);
  return (
    <button type="button" className="shelf-new" data-testid="shelf-new" onClick={() => setView("import")}>
      <span className="shelf-new-plus">
        <Icon name="plus" size={28} strokeWidth={3} />
      </span>
      <strong>{t("lurafe.home.newProject")}</strong>
      <span>{t("lurafe.home.drop")}</span>
    </button>
  );
}

function Header() {
  const { t } = useTranslation();
  const setView = useLurafeStore((s) => s.setView);
  return (
    <header className="shelf-head">
      <Title>{t("lurafe.home.title")}</Title>
      <Button icon="plus" onClick={() => setView("import")}>
        {t("lurafe.home.newProject")}
      </Button>
    </header>
  );
}

function Grid({ projects, latest }: { projects: Project[]; latest: Project | null }) {
  const { t } = useTranslation();
  return (
    <div className="shelf-scroll" data-testid="shelf-grid">
      <Header />
      {latest && <Continue p={latest} compact={false} />}
      <h2 className="shelf-section">{t("lurafe.home.all")}</h2>
      <div className="shelf-grid">
        {projects.map((p) => (
          <LargeCard key={p.name} p={p} />
        ))}
        <NewTile />
      </div>
    </div>
  );
}

function Pagination({ page, last, from, to, count, go }: { page: number; last: number; from: number; to: number; count: number; go: (page: number) => void }) {
  const { t } = useTranslation();
  return (
    <nav className="shelf-pagination" aria-label={t("lurafe.home.pagesNav")} data-testid="shelf-pagination">
      <span className="shelf-range" data-testid="shelf-range">
        <Trans i18nKey="lurafe.home.range" count={count} values={{ from, to, count }} components={[<span className="shelf-num" />]} />
      </span>
      <div className="shelf-pages">
        <button type="button" className="shelf-page" aria-label={t("lurafe.home.previousPage")} disabled={page <= 1} onClick={() => go(page - 1)}>
          <Icon name="back" size={16} />
        </button>
        {pageButtons(page, last).map((b, i) =>
          b === "gap" ? (
            <span key={`gap-${i}`} className="shelf-gap" aria-hidden="true">
              …
            </span>
          ) : (
            <button
              key={b}
              type="button"
              className={b === page ? "shelf-page shelf-current" : "shelf-page"}
              aria-label={t("lurafe.home.pageN", { page: b })}
              aria-current={b === page ? "page" : undefined}
              onClick={() => go(b)}
            >
              {b}
            </button>
          ),
        )}
        <button type="button" className="shelf-page" aria-label={t("lurafe.home.nextPage")} disabled={page >= last} onClick={() => go(page + 1)}>
          <Icon name="next" size={16} />
        </button>
      </div>
    </nav>
  );
}

function List({ projects, latest }: { projects: Project[]; latest: Project | null }) {
  const { t, i18n } = useTranslation();
  const ctx = useShelf();
  const setView = useLurafeStore((s) => s.setView);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [sort, setSort] = useState<SortBy>("opened");
  const [page, setPage] = useState(1);
  const scroll = useRef<HTMLDivElement>(null);
  const watch = useNearWatch(scroll, 200);

  const names = useMemo(() => new Map(projects.map((p) => [p.name, normalize(p.name)])), [projects]);
  const counts = useMemo(() => filterCounts(projects, ctx.running), [projects, ctx.running]);
  // Names sort as the interface language orders them: again when it changes.
  const ordered = useMemo(() => sorted(projects, sort), [projects, sort, i18n.language]);
  const results = useMemo(() => matching(ordered, search, filter, ctx.running, names), [ordered, search, filter, ctx.running, names]);
  const last = pageCount(results.length);
  const current = Math.min(page, last);
  const first = (current - 1) * PER_PAGE;
  const shown = results.slice(first, first + PER_PAGE);

  useEffect(() => {
    if (scroll.current) scroll.current.scrollTop = 0;
  }, [current]);

  const find = (text: string) => {
    setSearch(text);
    setPage(1);
  };
  const choose = (f: Filter) => {
    setFilter(f);
    setPage(1);
  };

  return (
    <>
      <NearWatch.Provider value={watch}>
        <div className="shelf-scroll" ref={scroll} data-testid="shelf-list">
          <Header />
          {latest && <Continue p={latest} compact />}
          <div className="shelf-toolbar">
            <label className="shelf-search">
              <Icon name="search" size={16} />
              <input
                className={controlClass}
                value={search}
                placeholder={t("lurafe.home.find")}
                aria-label={t("lurafe.home.find")}
                onChange={(e) => find(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") find("");
                }}
              />
              {search && (
                <button type="button" className="shelf-clear" aria-label={t("lurafe.home.clearSearch")} onClick={() => find("")}>
                  <Icon name="x" size={14} />
                </button>
              )}
            </label>
            <div className="shelf-filters" role="radiogroup" aria-label={t("lurafe.home.show")}>
              <span className="lk-label" aria-hidden="true">
                {t("lurafe.home.show")}
              </span>
              {FILTERS.map((f) => (
                <label key={f} className={f === filter ? "shelf-filter shelf-filter-on" : "shelf-filter"}>
                  <input type="radio" name="shelf-filter" value={f} checked={f === filter} onChange={() => choose(f)} />
                  <span>{t(`lurafe.home.filter.${f}`)}</span>
                  <span className="shelf-count">{counts[f]}</span>
                </label>
              ))}
            </div>
            <select
              className={`${controlClass} shelf-sort`}
              aria-label={t("lurafe.home.sort")}
              value={sort}
              onChange={(e) => {
                setSort(e.target.value as SortBy);
                setPage(1);
              }}
            >
              {SORTS.map((s) => (
                <option key={s} value={s}>
                  {t(`lurafe.home.sortBy.${s}`)}
                </option>
              ))}
            </select>
          </div>
          {shown.length > 0 ? (
            <div className="shelf-results">
              {shown.map((p) => (
                <CompactCard key={p.name} p={p} />
              ))}
            </div>
          ) : (
            <div className="shelf-empty" data-testid="shelf-empty">
              {search ? (
                <>
                  <strong>{t("lurafe.home.noMatch", { query: search })}</strong>
                  <p>{t("lurafe.home.noMatchHint")}</p>
                  <div className="shelf-empty-actions">
                    <Button kind="secondary" icon="x" onClick={() => find("")}>
                      {t("lurafe.home.clearSearch")}
                    </Button>
                    <Button icon="plus" onClick={() => setView("import")}>
                      {t("lurafe.home.newProject")}
                    </Button>
                  </div>
                </>
              ) : (
                <>
                  <strong>{t("lurafe.home.noneHere")}</strong>
                  <p>{t("lurafe.home.noneHereHint")}</p>
                  <div className="shelf-empty-actions">
                    <Button kind="secondary" onClick={() => choose("all")}>
                      {t("lurafe.home.showAll")}
                    </Button>
                    <Button icon="plus" onClick={() => setView("import")}>
                      {t("lurafe.home.newProject")}
                    </Button>
                  </div>
                </>
              )}
            </div>
          )}
        </div>
      </NearWatch.Provider>
      {last > 1 && <Pagination page={current} last={last} from={first + 1} to={first + shown.length} count={results.length} go={setPage} />}
    </>
  );
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** After a rename or a delete: the list first, so no card asks for the cover of a name that is gone. */
async function afterChange(oldName: string) {
  await queryClient.invalidateQueries({ queryKey: projectsKey });
  queryClient.removeQueries({ queryKey: coverKey(oldName), exact: true });
  await refresh(projectKey, pagesKey, pageKey);
}

/**
 * The one request of a rename or delete dialog: busy while it runs; on success the shelf is brought up
 * to date and the dialog closes; a failure is shown in the dialog and the button enabled again.
 */
function useDialogRequest(name: string, onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = (request: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    request().then(
      () => afterChange(name).finally(onClose),
      (err: unknown) => {
        setError(errorText(err));
        setBusy(false);
      },
    );
  };
  const alert = error && (
    <p role="alert" className="lk-error" data-testid="shelf-dialog-error">
      {error}
    </p>
  );
  return { busy, alert, run };
}

function RenameDialog({ project, projects, onClose }: { project: Project; projects: readonly Project[]; onClose: () => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(project.name);
  const { busy, alert, run } = useDialogRequest(project.name, onClose);
  const taken = nameTaken(value, projects, project.name);
  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const action = renameAction(value, project.name, projects);
    if (action === "taken") return;
    if (action === "close") {
      onClose();
      return;
    }
    run(() => commands.renameProject(project.name, action.send));
  };
  return (
    <Dialog
      title={t("lurafe.home.renameTitle")}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button type="submit" form="shelf-rename" disabled={busy || !value.trim() || taken}>
            {busy ? t("lurafe.home.renaming") : t("lurafe.home.rename")}
          </Button>
        </>
      }
    >
      <form id="shelf-rename" onSubmit={submit}>
        <Field id="shelf-rename-name" label={t("lurafe.import.name")} error={taken ? t("lurafe.import.nameTaken") : undefined}>
          <input id="shelf-rename-name" className={`${controlClass} font-jp`} value={value} autoFocus onChange={(e) => setValue(e.target.value)} />
        </Field>
      </form>
      {alert}
    </Dialog>
  );
}

function DeleteDialog({ project, stops, onClose }: { project: Project; stops: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const { busy, alert, run } = useDialogRequest(project.name, onClose);
  const submit = () => run(() => commands.deleteProject(project.name));
  return (
    <Dialog
      title={t("lurafe.home.deleteTitle", { name: project.name })}
      width={560}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button kind="danger" icon="trash" disabled={busy} onClick={submit}>
            {busy ? t("lurafe.home.deleting") : t("lurafe.home.delete")}
          </Button>
        </>
      }
    >
      <p className="shelf-dialog-text">{t("lurafe.home.deleteBody")}</p>
      <div className="shelf-delete-box">
        <p data-testid="shelf-freed">
          {t("lurafe.home.pages", { count: project.pages })} · {t("lurafe.home.deleteFreed", { size: formatBytes(project.bytes) })}
        </p>
        <p>{t("lurafe.home.deleteKeepsFiles")}</p>
        <p>{t("lurafe.home.deleteCredits")}</p>
        {stops && (
          <p>
            <strong>{t("lurafe.home.deleteStops")}</strong>
          </p>
        )}
      </div>
      {alert}
    </Dialog>
  );
}

export function Shelf() {
  const { t } = useTranslation();
  const projects = useProjects();
  const project = useProject();
  const openName = project.data?.name ?? null;
  const pages = usePages(openName !== null);
  const jobs = useLurafeStore((s) => s.jobs);
  const owners = useLurafeStore((s) => s.jobProjects);
  const timing = useLurafeStore((s) => s.jobTiming);
  const run = useMemo(() => runningJob(jobs, timing), [jobs, timing]);
  // The open project's own last run: another project's failure is not this one's.
  const newest = useMemo(() => newestJob(projectJobs(jobs, owners, openName)), [jobs, owners, openName]);
  const { opening, open } = useOpening(openName);
  const [slow, setSlow] = useState(false);
  const [renaming, setRenaming] = useState<Project | null>(null);
  const [deleting, setDeleting] = useState<Project | null>(null);

  useEffect(() => {
    setSlow(false);
    if (opening === null) return;
    const timer = setTimeout(() => setSlow(true), OPENING_CARD_MS);
    return () => clearTimeout(timer);
  }, [opening]);

  const list = useMemo(() => withLiveCounts(projects.data ?? [], openName, pages.data), [projects.data, openName, pages.data]);
  // A job belongs to the project open when it was first seen.
  const runningId = run ? [...jobs].find(([, j]) => j === run.job)?.[0] : undefined;
  const running = runningId !== undefined ? (owners.get(runningId) ?? openName) : null;
  const minutes = run?.minutes ?? null;
  const failed = !run && newest?.state === "failed" ? newest.failed.length : 0;
  // Rebuilt only when something a card shows changes, not on every progress message of a run.
  const ctx = useMemo<ShelfContext>(
    () => ({
      t,
      text: (line: Line) => (line.count === undefined ? t(line.key) : t(line.key, { count: line.count })),
      running,
      minutes,
      openName,
      failed,
      open,
      rename: setRenaming,
      remove: setDeleting,
    }),
    [t, running, minutes, openName, failed, open],
  );
  const latest = list.find((p) => p.name === openName) ?? list[0] ?? null;
  // The dialogs show the project as it is now (live counts), while it is still on the shelf.
  const renamed = renaming && (list.find((p) => p.name === renaming.name) ?? renaming);
  const deleted = deleting && (list.find((p) => p.name === deleting.name) ?? deleting);

  return (
    <Ctx.Provider value={ctx}>
      <section className="shelf" data-testid="view-home">
        {projects.data === undefined ? (
          // Until the list comes (or when it could not be read: the toast says why), the header alone.
          <div className="shelf-scroll">
            <Header />
          </div>
        ) : layoutFor(list.length) === "grid" ? (
          <Grid projects={list} latest={latest} />
        ) : (
          <List projects={list} latest={latest} />
        )}
        {opening !== null && slow && <OpeningCard name={opening} />}
        {renamed && <RenameDialog project={renamed} projects={list} onClose={() => setRenaming(null)} />}
        {deleted && <DeleteDialog project={deleted} stops={running !== null && deleted.name === running} onClose={() => setDeleting(null)} />}
      </section>
    </Ctx.Provider>
  );
}
