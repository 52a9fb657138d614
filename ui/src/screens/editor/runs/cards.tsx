// The page-level runs in the editor: the run notice, the page and retouch cards, the working and busy
// cards, and the header's read-again button.
import { useEffect, useRef } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands } from "../../../bindings/commands";
import { Badge, Button, Checkbox, Meter } from "../../../kit/kit";
import { ModelPicker, perPageText } from "../../../models/ModelPicker";
import { formatCredits, modelInForce, modelRecord } from "../../../models/price";
import { ScriptCard, showsScriptCard } from "../../../script/ScriptCard";
import { dismiss, failed, retryOf, useNotices } from "../../../state/notices";
import { noTextFound, readPending } from "../../../state/pages";
import { projectKey, refresh, useAccount, useModels } from "../../../state/queries";
import { pauseJob } from "../../../state/runs";
import { useLurafeStore } from "../../../state/store";
import type { CardProps, EditorView } from "../view";
import { RunDialogs, RetouchWatch } from "./dialogs";
import {
  addingOn,
  BLOCK_PRICE,
  blockNumbers,
  hasMask,
  jobIncludes,
  listText,
  openChooser,
  pageCardCase,
  RETOUCH_HIDDEN_TOOLS,
  retouchPage,
  retouchState,
  translationModels,
  workingStep,
} from "./logic";
import { noticeForm } from "./notice";
import { chosenFor, usePageBlocks, useRunChoices } from "./state";
import "./runs.css";

const dash = "—";

/** Chooses the project's model; the project is read again either way; a refusal is the page's notice. */
function setProjectModel(model: string, page: string | null): void {
  commands
    .setProjectModel(model)
    .catch((e) => failed({ action: "run", page })(e))
    .then(() => refresh(projectKey))
    .catch(() => undefined);
}

/** The read-again button's label: the first read, or again. */
export function readAgainLabel(t: (key: string) => string, view: EditorView): string {
  return view.summary && readPending(view.summary) ? t("lurafe.readAgain.buttonFirst") : t("lurafe.readAgain.button");
}

/** The retouch of this page is in hand (from its confirmation until its job ends). */
function useRetouchRuns(page: string | undefined): boolean {
  const retouching = useLurafeStore((s) => s.retouching);
  const job = useLurafeStore((s) => (s.retouching?.job ? s.jobs.get(s.retouching.job) : undefined));
  return !!page && retouching?.page === page && retouchState(job, page) === "working";
}

// ---- run notice ---------------------------------------------------------------------------------------

export function RunNoticeCard({ view }: CardProps) {
  const { t, i18n } = useTranslation();
  const page = view.page?.id ?? view.summary?.id;
  const notice = useNotices((s) => (page ? s.notices.get(page) : undefined));
  const { data: blocks } = usePageBlocks(notice ? page : null, view.project.revision);
  const { data: account } = useAccount();
  const ref = useRef<HTMLElement>(null);
  const id = notice?.id;
  const hidden = !notice || jobIncludes(view.running, page);
  useEffect(() => {
    if (id !== undefined && !hidden) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [id, hidden]);
  if (!notice || hidden) return null;
  const form = noticeForm(t, notice, {
    page: view.pageNumber,
    lines: view.lines.map((l) => l.id),
    blocks: blockNumbers(blocks ?? []),
    balance: account?.credits ?? null,
    language: i18n.language,
  });
  const retry = retryOf(notice);
  const busy = view.running !== null;
  return (
    <section ref={ref} className="rn-card" role="status" aria-label={form.title} data-testid="run-notice" data-outcome={notice.outcome}>
      <div className="rn-head">
        <strong>{form.title}</strong>
        <Badge kind={form.badge.kind}>{form.badge.text}</Badge>
      </div>
      <dl className="rn-rows">
        {form.rows.map((row) => (
          <div key={row.label}>
            <dt>{row.label}</dt>
            <dd>
              {row.pieces.map((p, i) =>
                p.raw ? (
                  <pre key={i} className="rn-raw">
                    {p.text}
                  </pre>
                ) : (
                  <p key={i}>{p.text}</p>
                ),
              )}
            </dd>
          </div>
        ))}
      </dl>
      <div className="rn-actions">
        {form.again ? (
          <Button
            height={36}
            disabled={busy || form.again.blocks.length === 0}
            onClick={() => {
              const again = form.again!.blocks;
              dismiss(notice.page);
              openChooser(notice.page, again);
            }}
          >
            {form.again.label}
          </Button>
        ) : (
          retry && (
            <Button
              height={36}
              icon="play"
              disabled={busy}
              onClick={() => {
                dismiss(notice.page);
                retry();
              }}
            >
              {t("lurafe.failure.retry")}
            </Button>
          )
        )}
        {form.copy && (
          <Button kind="secondary" height={36} onClick={() => void navigator.clipboard?.writeText(form.copy!).catch(() => undefined)}>
            {t("lurafe.notice.copyError")}
          </Button>
        )}
        <Button kind="secondary" height={36} onClick={() => dismiss(notice.page)}>
          {t("lurafe.editor.close")}
        </Button>
      </div>
    </section>
  );
}

// ---- page card ----------------------------------------------------------------------------------------

function ProjectModelPicker({ view }: CardProps) {
  const { t } = useTranslation();
  const { data: models } = useModels();
  return (
    <ModelPicker
      id="page-model"
      label={t("lurafe.translation.model")}
      value={modelInForce(view.project.model, models)}
      priceText={(m) => perPageText(t, m.read_page_price)}
      disabled={view.running !== null}
      onChange={(m) => setProjectModel(m, view.page?.id ?? null)}
    />
  );
}

export function PageCard({ view }: CardProps) {
  const { t, i18n } = useTranslation();
  const { data: models } = useModels();
  const again = useRunChoices((s) => s.again);
  const s = view.summary;
  if (!s || s.blocked) return null;
  const kind = pageCardCase(s);
  const title = t("lurafe.pageCard.title");
  const busy = view.running !== null;
  const action = readAgainLabel(t, view);
  if (kind === "script" && showsScriptCard(s)) return <ScriptCard page={s} running={busy} />;

  if (kind === "over")
    return (
      <section className="rn-card" aria-label={title} data-testid="page-card" data-case="over">
        <div className="rn-head">
          <span className="lk-label">{title}</span>
          <Badge kind="over">{t("lurafe.pageCard.over")}</Badge>
        </div>
        <p>{t("lurafe.pageCard.overHint", { action })}</p>
        <ProjectModelPicker view={view} />
      </section>
    );

  if (kind === "translated") {
    const used = translationModels(view.lines);
    const model = chosenFor(again, s.id, modelInForce(view.project.model, models));
    const listed = modelRecord(model, models) !== null;
    return (
      <section className="rn-card" aria-label={title} data-testid="page-card" data-case="translated">
        <div className="rn-head">
          <span className="lk-label">{title}</span>
          <Badge kind="done">{t("lurafe.status.translated")}</Badge>
        </div>
        <p data-testid="page-models">
          {used.length ? (
            <Trans i18nKey="lurafe.pageCard.translatedWith" values={{ model: listText(used, i18n.language) }} components={[<strong key="m" />]} />
          ) : (
            t("lurafe.pageCard.translated")
          )}
        </p>
        {s.over_what === "translation" && s.over_price != null && (
          <div>
            <Badge kind="over">{t("lurafe.price.pageNeeds", { credits: formatCredits(s.over_price) })}</Badge>
          </div>
        )}
        <ModelPicker
          id="page-again-model"
          label={t("lurafe.translation.model")}
          value={model}
          priceText={(m) => t("lurafe.models.credit", { price: formatCredits(m.page_price) })}
          disabled={busy}
          onChange={(m) => useRunChoices.setState({ again: { page: s.id, model: m } })}
        />
        <Button icon="refresh" disabled={busy || !listed} onClick={() => useLurafeStore.setState({ translateAgainAsking: s.id })}>
          {t("lurafe.pageCard.translate")}
        </Button>
        <p className="lk-hint">{t("lurafe.pageCard.foot")}</p>
      </section>
    );
  }

  const empty = noTextFound(s) || s.lines_deleted;
  return (
    <section className="rn-card" aria-label={title} data-testid="page-card" data-case="untranslated">
      <div className="rn-head">
        <span className="lk-label">{title}</span>
        {!empty && <Badge kind="queued">{t("lurafe.pageCard.notTranslated")}</Badge>}
      </div>
      <p>{empty ? t("lurafe.pageCard.noLinesHint") : t("lurafe.pageCard.notTranslatedHint", { action })}</p>
      <ProjectModelPicker view={view} />
    </section>
  );
}

// ---- retouch --------------------------------------------------------------------------------------------

export function RetouchCard({ view }: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const asking = useLurafeStore((s) => s.retouchAsking);
  const chosen = useLurafeStore((s) => s.retouchChosen);
  const page = view.summary?.id;
  const runs = useRetouchRuns(page);
  const { data: blocks } = usePageBlocks(page, view.project.revision);
  const { data: account } = useAccount();
  const s = view.summary;
  if (!s || s.blocked || RETOUCH_HIDDEN_TOOLS.includes(tool)) return null;
  const busy = view.running !== null;
  const list = blocks ?? [];

  if (asking === s.id) {
    const count = chosen.filter((r) => list.some((b) => b.region === r)).length;
    const cost = BLOCK_PRICE * count;
    const balance = account?.credits ?? null;
    const title = t("lurafe.retouch.chooseTitle");
    const toggle = (region: string, on: boolean) =>
      useLurafeStore.setState({ retouchChosen: on ? [...chosen.filter((r) => r !== region), region] : chosen.filter((r) => r !== region) });
    return (
      <section className="rn-card" aria-label={title} data-testid="retouch-chooser">
        <strong>{title}</strong>
        <p>{t("lurafe.retouch.chooseWhat")}</p>
        <ul className="rn-blocks">
          {list.map((b, i) => (
            <li key={b.region}>
              <Checkbox
                id={`retouch-block-${i + 1}`}
                checked={chosen.includes(b.region)}
                onChange={(on) => toggle(b.region, on)}
                label={t("lurafe.retouch.blockN", { block: i + 1 })}
              />
              <span className="rn-number">{b.retouched ? "✓" : i + 1}</span>
              <span className="rn-source">{b.source.trim() || t("lurafe.retouch.noSource")}</span>
              <span className="rn-price">{t("lurafe.retouch.blockPrice", { count: BLOCK_PRICE })}</span>
            </li>
          ))}
        </ul>
        <dl className="price-rows">
          <div>
            <dt>{t("lurafe.retouch.rowBlocks")}</dt>
            <dd data-testid="retouch-chosen">{t("lurafe.retouch.blocksOf", { chosen: count, total: list.length })}</dd>
          </div>
          <div>
            <dt>{t("lurafe.retouch.rowCost")}</dt>
            <dd data-testid="retouch-cost">{t("lurafe.retouch.cost", { count: cost })}</dd>
          </div>
          <div className="price-after">
            <dt>{t("lurafe.confirm.after")}</dt>
            <dd>{balance === null ? dash : t("lurafe.credits.decimal", { credits: formatCredits(Math.max(0, balance - cost)) })}</dd>
          </div>
        </dl>
        <div className="rn-actions">
          <Button
            disabled={count === 0 || busy}
            onClick={() =>
              void retouchPage(
                s.id,
                list.filter((b) => chosen.includes(b.region)).map((b) => b.region),
              )
            }
          >
            {count === 0 ? t("lurafe.retouch.chooseOne") : t("lurafe.retouch.confirm", { count })}
          </Button>
          <Button kind="secondary" onClick={() => useLurafeStore.setState({ retouchAsking: null })}>
            {t("lurafe.confirm.cancel")}
          </Button>
        </div>
        <p className="lk-hint">{t("lurafe.retouch.chooseNote", { price: BLOCK_PRICE })}</p>
      </section>
    );
  }

  const title = t("lurafe.retouch.title");
  const retouched = s.retouched && !runs;
  // While the blocks are first read, the foot waits for them.
  const foot = runs
    ? t("lurafe.retouch.workingHint")
    : !blocks
      ? null
      : list.length === 0
        ? t("lurafe.retouch.noBlocks")
        : retouched
          ? t("lurafe.retouch.doneFoot")
          : t("lurafe.retouch.foot", { count: list.length, price: BLOCK_PRICE });
  return (
    <section className="rn-card" aria-label={title} data-testid="retouch-card">
      <div className="rn-head">
        <span className="lk-label">{title}</span>
        {retouched && <Badge kind="done">{t("lurafe.retouch.retouched")}</Badge>}
      </div>
      <p>{t("lurafe.retouch.what")}</p>
      {runs ? (
        <Button icon="retouch" disabled>
          {t("lurafe.retouch.workingButton")}
        </Button>
      ) : (
        <Button
          icon="retouch"
          kind={retouched ? "secondary" : "primary"}
          height={retouched ? 36 : 44}
          disabled={busy || list.length === 0}
          onClick={() =>
            openChooser(
              s.id,
              list.map((b) => b.region),
            )
          }
        >
          {t("lurafe.retouch.button")}
        </Button>
      )}
      {foot && <p className="lk-hint">{foot}</p>}
    </section>
  );
}

// ---- working and busy ---------------------------------------------------------------------------------------

/** The working card, or the busy card when another page's job holds the editor. */
export function WorkingCard({ view }: CardProps) {
  const { t } = useTranslation();
  const adding = useLurafeStore((s) => s.adding);
  const pausing = useLurafeStore((s) => s.pausing);
  const retouchJob = useLurafeStore((s) => s.retouching?.job);
  const retouchPageId = useLurafeStore((s) => s.retouching?.page);
  const job = view.running;
  if (!job) return null;
  const page = view.summary?.id ?? view.page?.id;
  const id = String(job.id);
  if (page && jobIncludes(job, page)) {
    if (addingOn(adding, page) || (retouchPageId === page && retouchJob === id)) return null;
    const step = workingStep(job.stage);
    const title = t("lurafe.editor.working");
    return (
      <section className="rn-card" aria-label={title} data-testid="working-card">
        <strong>{title}</strong>
        <p>{t("lurafe.editor.step", { step: step.step, count: 4, stage: t(`lurafe.editor.stage_${step.stage}`) })}</p>
        <Meter value={step.percent} active label={title} />
        <p className="lk-hint">{t("lurafe.editor.runningHint")}</p>
      </section>
    );
  }
  const isPausing = pausing === id;
  const title = t("lurafe.editor.busyTitle");
  return (
    <section className="rn-card" aria-label={title} data-testid="busy-card">
      <strong>{title}</strong>
      <p>{isPausing ? t("lurafe.project.pausingHint") : t("lurafe.editor.busyHint")}</p>
      <div>
        <Button kind="secondary" icon="pause" height={38} disabled={isPausing} onClick={() => void pauseJob(id)}>
          {isPausing ? t("lurafe.project.pausing") : t("lurafe.project.pause")}
        </Button>
      </div>
    </section>
  );
}

// ---- the header's button ---------------------------------------------------------------------------------

export function ReadAgainButton({ view, compact }: CardProps & { compact: boolean }) {
  const { t } = useTranslation();
  const s = view.summary;
  const label = readAgainLabel(t, view);
  const refused = !!s?.blocked && !hasMask(view.page);
  const disabled = !s || view.running !== null || refused;
  return (
    <>
      <Button
        kind="secondary"
        icon="refresh"
        height={40}
        className={compact ? "rn-read rn-compact" : "rn-read"}
        aria-label={compact ? label : undefined}
        title={refused ? t("lurafe.readAgain.refused") : compact ? label : undefined}
        disabled={disabled}
        onClick={() => s && useLurafeStore.setState({ readAgainAsking: s.id })}
      >
        {!compact && label}
      </Button>
      <RunDialogs view={view} />
      <RetouchWatch />
    </>
  );
}
