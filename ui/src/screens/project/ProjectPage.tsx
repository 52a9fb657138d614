// The overview of one volume: its name and languages, the run in hand and what the last one left,
// and the grid of its pages with their states, filtered.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import type { ExportFormat, PageSummary } from "../../bindings/types.gen";
import { ExportMenu } from "../../export/ExportMenu";
import { LanguageSelect } from "../../i18n/LanguageSelect";
import { sourceLabel, targetLabel, targetsFor } from "../../i18n/languages";
import { Badge, Button, Choice, Icon, Tag, Title } from "../../kit/kit";
import { NearWatch, useNear, useNearWatch } from "../../kit/near";
import { useScriptRuns } from "../../script/runs";
import { useProjectJobs } from "../../state/jobs";
import { isFresh, openPage, settled } from "../../state/pages";
import { pagesKey, projectKey, refresh, useAccount, useModels, usePages, useProject, useThumbnail } from "../../state/queries";
import { resumeRun, startRun } from "../../state/runs";
import { openProjectSettings, useLurafeStore } from "../../state/store";
import { Cover } from "../shelf/Shelf";
import { EditionSwitch } from "./editions";
import { AgainDialog, ConfirmDialog, CreditsDialog, ProgressCard, ResultNotes, StartBox } from "./RunCard";
import {
  deriveRun,
  FILTER_LABELS,
  FILTERS,
  filterCounts,
  mayResumeAlone,
  shownFilter,
  tagsOf,
  tileLabel,
  tileState,
  type Filter,
  type Page,
  type TileState,
} from "./runs";
import "./project.css";

const WEBTOON_FORMATS: readonly ExportFormat[] = ["long_image", "slices", "cbz", "psd", "pdf"];
const VOLUME_FORMATS: readonly ExportFormat[] = ["cbz", "pdf", "png", "psd"];
/** Thumbnails load once their tile comes this near the visible part of the page. */
export const THUMBNAIL_MARGIN = 400;

// The automatic resume after a lack of credits, remembered for the life of the page: each stopped job
// goes on by itself once, and not again at the balance the last one went on at.
const autoResumed = new Set<string>();
let autoResumedAt: number | null = null;
export function resetAutoResume(): void {
  autoResumed.clear();
  autoResumedAt = null;
}

type Dialogs = "confirm" | "again" | "credits" | null;

function TargetLine({ project, running }: { project: { source_language: string; target_language: string }; running: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="pp-target">
      <label className="lk-label" htmlFor="project-target">
        {t("lurafe.import.target")}
      </label>
      <LanguageSelect
        id="project-target"
        value={project.target_language}
        languages={targetsFor(project.source_language)}
        disabled={running}
        onChange={(code) =>
          void call(commands.setTargetLanguage, code)
            .catch(() => undefined)
            .then(() => refresh(projectKey, pagesKey))
            .catch(() => undefined)
        }
      />
    </div>
  );
}

function Thumbnail({ page, n }: { page: Pick<PageSummary, "id" | "source_asset">; n: number }) {
  const { t } = useTranslation();
  const { data } = useThumbnail(page);
  return data ? <img src={data} alt={t("lurafe.pages.page", { number: n })} draggable={false} /> : null;
}

/** The tiles' texts, made once for the whole grid rather than by each of its tiles. */
interface TileTexts {
  open(n: number): string;
  label(state: TileState): string;
  checkOrder: string;
  toRetouch: string;
}

interface TileProps {
  page: Page;
  n: number;
  state: TileState;
  webtoon: boolean;
  text: TileTexts;
  onOpen(id: string): void;
  onRetry(): void;
}

const Tile = memo(function Tile({ page, n, state, webtoon, text, onOpen, onRetry }: TileProps) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNear(box);
  const dim = (state.kind === "queued" && !state.fresh) || state.kind === "blocked";
  const label = text.label(state);
  let badge: ReactNode = null;
  if (state.kind === "over") badge = null;
  else if (state.kind === "failed")
    badge = (
      <button type="button" className="lk-badge lk-badge-failed pp-retry" onClick={onRetry}>
        <Icon name="x" size={12} strokeWidth={3} />
        {label}
      </button>
    );
  else if (state.kind === "done" && page.check_order) badge = <Tag signal>{text.checkOrder}</Tag>;
  else if (state.kind === "done" && page.to_retouch > 0) badge = <Badge kind="retouch">{text.toRetouch}</Badge>;
  else if (!state.fresh) badge = <Badge kind={state.kind}>{label}</Badge>;
  const ratio = webtoon && page.size.width > 0 && page.size.height > 0 ? `${page.size.width} / ${page.size.height}` : "360 / 509";
  return (
    <figure className="pp-tile" data-testid="page-tile" data-state={state.noText ? "noText" : state.kind} data-fresh={state.fresh || undefined}>
      <button type="button" className="pp-tile-open" aria-label={text.open(n)} onClick={() => onOpen(page.id)}>
        <div ref={box} className={dim ? "pp-picture pp-dim" : "pp-picture"} style={{ aspectRatio: ratio }}>
          {near && page.source_asset && <Thumbnail page={page} n={n} />}
          {state.kind === "running" && <span className="pp-screen" aria-hidden="true" />}
          {state.kind === "over" && (
            <span className="pp-over-strip">
              <Icon name="alert" size={14} />
              {label}
            </span>
          )}
        </div>
      </button>
      <figcaption className="pp-caption">
        <span className="pp-number">{n}</span>
        {badge}
      </figcaption>
    </figure>
  );
});

function openInEditor(id: string): void {
  void openPage(id);
  useLurafeStore.getState().setView("editor");
}

const retryRun = () => void startRun();

export function ProjectPage({ side }: { side?: ReactNode }) {
  const { t } = useTranslation();
  const { data: project } = useProject();
  const { data: pagesData } = usePages();
  const { data: models } = useModels();
  const { data: account, dataUpdatedAt: accountReadAt } = useAccount();
  const jobs = useProjectJobs(project?.name);
  const timing = useLurafeStore((s) => s.jobTiming);
  const pausing = useLurafeStore((s) => s.pausing);
  const confirmAsked = useLurafeStore((s) => s.confirmTranslation);
  const scriptRuns = useScriptRuns((s) => s.runs);
  const [chosen, setChosen] = useState<Filter>("all");
  const [dialog, setDialog] = useState<Dialogs>(null);
  const creditsShownFor = useRef<string | null>(null);
  const scroll = useRef<HTMLDivElement>(null);
  const watch = useNearWatch(scroll, THUMBNAIL_MARGIN);

  const pages = useMemo(() => pagesData ?? [], [pagesData]);
  const run = useMemo(
    () => deriveRun({ pages, jobs, timing, pausing, models, projectModel: project?.model, account, scriptRuns }),
    [pages, jobs, timing, pausing, models, project?.model, account, scriptRuns],
  );
  const fresh = isFresh(pages, jobs);
  const running = run.running !== null;
  const newestKey = run.newest?.key ?? null;

  const tiles = useMemo(() => {
    const inHand = new Set(run.running?.job.pages ?? []);
    const failed = new Set(run.failedPages);
    return pages.map((page) => {
      const state = tileState(page, fresh, inHand, failed);
      return { page, state, tags: tagsOf(page, state) };
    });
  }, [pages, fresh, run.running, run.failedPages]);
  const counts = useMemo(() => filterCounts(tiles.map((x) => x.tags)), [tiles]);
  const tileTexts = useMemo<TileTexts>(
    () => ({
      open: (n) => t("lurafe.project.openPage", { page: n }),
      label: (state) => t(tileLabel(state)),
      checkOrder: t("lurafe.script.checkOrder"),
      toRetouch: t("lurafe.status.toRetouch"),
    }),
    [t],
  );
  const shown = shownFilter(chosen, counts);

  // Asked for by the import screen's "Create and translate": opened once pages are to run.
  useEffect(() => {
    if (confirmAsked && run.toRun.length > 0) {
      useLurafeStore.setState({ confirmTranslation: false });
      setDialog("confirm");
    }
  }, [confirmAsked, run.toRun.length]);
  useEffect(() => () => useLurafeStore.setState({ confirmTranslation: false }), []);

  // Out of credits: the dialog opens by itself once per newest job.
  useEffect(() => {
    if (!run.outOfCredits || newestKey === null || creditsShownFor.current === newestKey) return;
    creditsShownFor.current = newestKey;
    setDialog("credits");
  }, [run.outOfCredits, newestKey]);

  // Credits came back (bought in the browser, read again on focus): the run goes on.
  const stoppedAt = newestKey !== null ? (timing.get(newestKey)?.updatedAt ?? 0) : 0;
  useEffect(() => {
    if (!mayResumeAlone(run, autoResumed, autoResumedAt, accountReadAt > stoppedAt) || !run.newest) return;
    autoResumed.add(run.newest.key);
    autoResumedAt = run.usable;
    setDialog((d) => (d === "credits" ? null : d));
    void resumeRun(run.script);
  }, [run, accountReadAt, stoppedAt]);

  if (!project) return null;
  const webtoon = project.webtoon != null;
  const anySettled = pages.some(settled);
  const anyRead = pages.some((p) => p.detected);
  const retouch = pages.filter((p) => p.to_retouch > 0).length;
  const order = pages.filter((p) => p.check_order).length;
  const translatedWith = run.model !== null && run.again.length > 0 ? ` ${t("lurafe.project.translatedWith", { model: run.model })}` : "";
  const visible = shown === "all" ? tiles : tiles.filter((x) => x.tags.includes(shown));
  const positions = new Map(pages.map((p, i) => [p.id, i + 1]));
  const filters = FILTERS.filter((f) => f === "all" || counts[f] > 0);

  return (
    <section className="pp" data-testid="view-project">
      <div className="pp-scroll" ref={scroll}>
        <header className="pp-head">
          <Cover name={project.name} className="pp-cover" />
          <div className="pp-title">
            <p className="pp-crumbs">
              <button type="button" className="pp-link" onClick={() => useLurafeStore.getState().setView("home")}>
                {t("lurafe.nav.projects")}
              </button>{" "}
              / {project.name}
            </p>
            <Title japanese size={30}>
              {project.name}
            </Title>
          </div>
          <div className="pp-controls">
            <Button kind="secondary" icon="gear" height={40} onClick={() => openProjectSettings("story")}>
              {t("lurafe.projectSettings.title")}
            </Button>
            <Button
              kind={!fresh && !anySettled ? "primary" : "secondary"}
              icon="edit"
              height={40}
              disabled={pages.length === 0}
              onClick={() => useLurafeStore.getState().setView("editor")}
            >
              {t("lurafe.project.openEditor")}
            </Button>
            {pages.length > 0 && <ExportMenu formats={webtoon ? WEBTOON_FORMATS : VOLUME_FORMATS} label={t("lurafe.export.project")} kind={anySettled ? "primary" : "secondary"} />}
          </div>
        </header>
        <div className="pp-columns">
          <div className="pp-main">
            <p className="pp-meta" data-testid="project-meta">
              {t("lurafe.project.meta", { count: pages.length, source: t(sourceLabel(project.source_language)), target: t(targetLabel(project.target_language)) })}
              {translatedWith}
            </p>
            {pages.length > 0 && !anyRead ? <TargetLine project={project} running={running} /> : <EditionSwitch />}
            {fresh ? (
              <StartBox run={run} onTranslate={() => setDialog("confirm")} />
            ) : (
              <ProgressCard run={run} pageCount={pages.length} onTranslate={() => setDialog("confirm")} onAgain={() => setDialog("again")} />
            )}
            <ResultNotes run={run} retouch={retouch} order={order} onShow={setChosen} />
            {!fresh && (
              <Choice<Filter>
                name={t("lurafe.project.show")}
                className="pp-filters"
                value={shown}
                options={filters.map((f) => ({
                  value: f,
                  label: (
                    <>
                      {t(FILTER_LABELS[f])} <span className="pp-count">{counts[f]}</span>
                    </>
                  ),
                }))}
                onChange={setChosen}
              />
            )}
            <NearWatch.Provider value={watch}>
              <section className="pp-grid" aria-label={t("lurafe.project.pages")}>
                {visible.map(({ page, state }) => (
                  <Tile key={page.id} page={page} n={positions.get(page.id) ?? 0} state={state} webtoon={webtoon} text={tileTexts} onOpen={openInEditor} onRetry={retryRun} />
                ))}
              </section>
            </NearWatch.Provider>
          </div>
          {side && <aside className="pp-side">{side}</aside>}
        </div>
      </div>
      {dialog === "confirm" && <ConfirmDialog run={run} anyRead={anyRead} onClose={() => setDialog(null)} />}
      {dialog === "again" && <AgainDialog run={run} onClose={() => setDialog(null)} />}
      {dialog === "credits" && <CreditsDialog run={run} pageCount={pages.length} onClose={() => setDialog(null)} />}
    </section>
  );
}
