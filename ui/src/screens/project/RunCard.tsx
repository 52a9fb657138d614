// A project's runs on its page: the start box, the progress card with its status and button, the
// dialogs before a run, and the notes the last run left.
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import { Badge, Button, Dialog, Meter } from "../../kit/kit";
import { FailureBox } from "../../models/FailureBox";
import { ModelPicker, perPageText } from "../../models/ModelPicker";
import { formatCredits } from "../../models/price";
import { ScriptImport } from "../../script/ScriptImport";
import { openPricing, projectKey, refresh } from "../../state/queries";
import { pauseJob, resumeRun, startRun } from "../../state/runs";
import { SERVICE_DOMAIN } from "../../service";
import { LanguageSelects } from "./editions";
import { actionOf, statusLine, type Filter, type Run } from "./runs";

type T = (key: string, options?: Record<string, unknown>) => string;

const dash = "—";

/** Chooses the project's model; the project is read again either way. */
function setModel(model: string): void {
  call(commands.setProjectModel, model)
    .catch(() => undefined)
    .then(() => refresh(projectKey))
    .catch(() => undefined);
}

/** "N credits to go", with what is left after the volume once the balance is known. */
export function creditsNote(t: T, run: Run): string {
  if (run.balance === null) return t("lurafe.project.creditsToGo", { count: run.creditsToGo });
  return t("lurafe.project.creditsNote", { count: run.creditsToGo, after: formatCredits(Math.max(0, run.balance - run.creditsToGo)) });
}

export function statusText(t: T, run: Run, pageCount: number): string {
  const s = statusLine(run, pageCount);
  const text = t(s.key, { count: s.count, reason: s.reason ? t(s.reason) : undefined });
  return s.notInScript ? `${text} · ${t("lurafe.script.notInScript", { count: s.notInScript })}` : text;
}

/**
 * The cost of the pages to run. Written as count × price only when every page costs the same: with
 * read pages at the page price beside unread ones the product would not be the sum.
 */
export function costText(t: T, run: Run): string {
  const credits = formatCredits(run.creditsToGo);
  const count = run.toRun.length;
  if (!run.onePrice) return t("lurafe.credits.decimal", { credits });
  const price = count > 0 ? run.creditsToGo / count : run.readPrice;
  return t("lurafe.confirm.price", { count, price: formatCredits(price), credits });
}

export function StartBox({ run, onTranslate }: { run: Run; onTranslate(): void }) {
  const { t } = useTranslation();
  const count = run.toRun.length;
  const title = t("lurafe.project.notStarted");
  return (
    <>
      <section className="pp-start" aria-label={title} data-testid="start-box">
        <div>
          <h2>{title}</h2>
          <p>
            {t("lurafe.home.pages", { count })} · {creditsNote(t, run)}
          </p>
        </div>
        <div className="pp-start-actions">
          <ScriptImport />
          <Button icon="play" onClick={onTranslate}>
            {t("lurafe.confirm.translate", { count })}
          </Button>
        </div>
      </section>
      <p className="lk-hint">{t("lurafe.script.hint")}</p>
    </>
  );
}

export function ProgressCard({ run, pageCount, onTranslate, onAgain }: { run: Run; pageCount: number; onTranslate(): void; onAgain(): void }) {
  const { t } = useTranslation();
  const action = actionOf(run);
  const busy = run.running !== null;
  const label = t("lurafe.project.progress");
  const price = run.pagePrice === null ? dash : formatCredits(run.pagePrice);
  return (
    <section className="pp-progress" aria-label={label} data-testid="progress-card">
      <div className="pp-progress-row">
        <span className="pp-figures" data-testid="progress-figures">
          {run.settledCount} / {pageCount}
        </span>
        <span className="pp-status" data-testid="run-status">
          {statusText(t, run, pageCount)}
        </span>
        {run.blockedCount > 0 && <Badge kind="blocked">{t("lurafe.project.skipped", { count: run.blockedCount })}</Badge>}
        <span className="pp-action">
          {action?.kind === "pause" && (
            <Button kind="secondary" icon="pause" height={38} disabled={action.pausing} onClick={() => run.running && void pauseJob(run.running.id)}>
              {action.pausing ? t("lurafe.project.pausing") : t("lurafe.project.pause")}
            </Button>
          )}
          {action?.kind === "resume" && (
            <Button icon="play" height={38} onClick={() => void resumeRun(run.script)}>
              {t("lurafe.project.resume")}
            </Button>
          )}
          {action?.kind === "translate" && (
            <Button icon="play" height={38} onClick={onTranslate}>
              {t("lurafe.project.translate")}
            </Button>
          )}
        </span>
      </div>
      <Meter value={pageCount ? (run.settledCount / pageCount) * 100 : 0} height={14} active={busy} label={label} />
      <p className="pp-note" data-testid="credits-note">
        {run.script ? t("lurafe.script.priceNote") : creditsNote(t, run)}
      </p>
      {run.again.length > 0 && (
        <>
          <div className="pp-again">
            <ModelPicker
              id="project-model"
              label={t("lurafe.translation.model")}
              value={run.model}
              priced={false}
              priceText={(m) => perPageText(t, m.page_price)}
              hint={t("lurafe.translation.modelHint", { price })}
              disabled={busy}
              onChange={setModel}
            />
            <div className="pp-again-side">
              <span className="lk-label">{t("lurafe.translation.again")}</span>
              <Button kind="secondary" icon="refresh" height={44} disabled={busy || !run.hasRecord} onClick={onAgain}>
                {t("lurafe.translation.againButton", { model: run.model ?? dash })}
              </Button>
              <p className="lk-hint">{t("lurafe.translation.againHint", { count: run.again.length, price })}</p>
            </div>
          </div>
          <hr className="pp-rule" />
          <p className="lk-hint">{t("lurafe.translation.undo")}</p>
        </>
      )}
    </section>
  );
}

export function ConfirmDialog({ run, anyRead, onClose }: { run: Run; anyRead: boolean; onClose(): void }) {
  const { t } = useTranslation();
  const count = run.toRun.length;
  const start = () => {
    onClose();
    void startRun();
  };
  const after = run.balance === null ? dash : t("lurafe.credits.decimal", { credits: formatCredits(Math.max(0, run.balance - run.creditsToGo)) });
  return (
    <Dialog
      title={anyRead ? t("lurafe.confirm.translate", { count }) : t("lurafe.confirm.languages")}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button icon="play" onClick={start}>
            {anyRead ? t("lurafe.confirm.translateCost") : t("lurafe.confirm.start")}
          </Button>
        </>
      }
    >
      <p>{t("lurafe.confirm.intro")}</p>
      <LanguageSelects idPrefix="confirm" />
      <ModelPicker
        id="confirm-model"
        label={t("lurafe.translation.model")}
        value={run.model}
        priceText={(m) => perPageText(t, m.read_page_price)}
        hint={t("lurafe.confirm.modelHint", { price: run.pagePrice === null ? dash : formatCredits(run.pagePrice) })}
        onChange={setModel}
      />
      <dl className="price-rows">
        <div>
          <dt>{t("lurafe.confirm.pages")}</dt>
          <dd data-testid="confirm-pages">{count}</dd>
        </div>
        <div>
          <dt>{t("lurafe.confirm.cost")}</dt>
          <dd data-testid="confirm-cost">{costText(t, run)}</dd>
        </div>
        <div className="price-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="confirm-after">{after}</dd>
        </div>
      </dl>
    </Dialog>
  );
}

export function AgainDialog({ run, onClose }: { run: Run; onClose(): void }) {
  const { t } = useTranslation();
  if (run.againCost === null || run.pagePrice === null) return null;
  const count = run.again.length;
  const cost = run.againCost;
  const go = () => {
    onClose();
    call(
      commands.translatePages,
      run.again.map((p) => p.id),
      run.model,
      null,
    ).catch(() => undefined);
  };
  return (
    <Dialog
      title={t("lurafe.translation.againTitle")}
      width={560}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button icon="refresh" onClick={go}>
            {t("lurafe.translation.againConfirm", { count })}
          </Button>
        </>
      }
    >
      <dl className="price-rows">
        <div>
          <dt>{t("lurafe.translation.rowPages")}</dt>
          <dd data-testid="again-pages">{run.blockedCount > 0 ? t("lurafe.translation.rowPagesSkipped", { count, skipped: run.blockedCount }) : count}</dd>
        </div>
        <div>
          <dt>{t("lurafe.translation.model")}</dt>
          <dd>
            <strong>{run.model}</strong>
          </dd>
        </div>
        <div>
          <dt>{t("lurafe.confirm.cost")}</dt>
          <dd data-testid="again-cost">{t("lurafe.translation.rowPrice", { count, price: formatCredits(run.pagePrice), credits: formatCredits(cost) })}</dd>
        </div>
        <div className="price-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="again-after">{run.balance === null ? dash : t("lurafe.credits.decimal", { credits: formatCredits(Math.max(0, run.balance - cost)) })}</dd>
        </div>
        <div>
          <dt>{t("lurafe.translation.rowReplaced")}</dt>
          <dd>{t("lurafe.translation.replaced")}</dd>
        </div>
      </dl>
      <p className="lk-hint">{t("lurafe.translation.againNote")}</p>
    </Dialog>
  );
}

/** The packs on sale; their numbers and prices are the shop's, not the interface language's. */
const PACKS = [
  { pages: "100", price: "$5.99", popular: false },
  { pages: "500", price: "$24.99", popular: true },
  { pages: "1,500", price: "$59.99", popular: false },
] as const;

export function CreditsDialog({ run, pageCount, onClose }: { run: Run; pageCount: number; onClose(): void }) {
  const { t } = useTranslation();
  return (
    <Dialog
      title={run.paidNeeded ? t("lurafe.outOfCredits.paidTitle") : t("lurafe.outOfCredits.title")}
      width={560}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.outOfCredits.notNow")}
          </Button>
          <Button icon="external" onClick={() => void openPricing()}>
            {t("lurafe.outOfCredits.buy", { domain: SERVICE_DOMAIN })}
          </Button>
        </>
      }
    >
      <p data-testid="credits-left">
        {t("lurafe.outOfCredits.paused", { page: run.settledCount, total: pageCount })} <strong>{t("lurafe.home.pages", { count: run.toRun.length })}</strong>{" "}
        {t("lurafe.outOfCredits.left")}
      </p>
      {run.paidNeeded && <p>{t("lurafe.outOfCredits.paidOnly")}</p>}
      <div className="pp-packs">
        {PACKS.map((p) => (
          <div key={p.pages} className={p.popular ? "pp-pack pp-pack-popular" : "pp-pack"}>
            {p.popular && <span className="lk-tag pp-pack-tag">{t("lurafe.outOfCredits.popular")}</span>}
            <span className="pp-pack-number">{p.pages}</span>
            <span>{t("lurafe.outOfCredits.pages")}</span>
            <strong>{p.price}</strong>
          </div>
        ))}
      </div>
      <p className="lk-hint">{t("lurafe.outOfCredits.note", { domain: SERVICE_DOMAIN })}</p>
    </Dialog>
  );
}

/** What the last run left, while no job runs: pages over the allowance, to retouch, to check, refused; the failure. */
export function ResultNotes({ run, retouch, order, onShow }: { run: Run; retouch: number; order: number; onShow(filter: Filter): void }) {
  const { t } = useTranslation();
  if (run.running) return null;
  const newest = run.newest;
  const over = newest?.over.length ?? 0;
  const blocked = newest?.blocked.length ?? 0;
  const kind = run.failure?.kind;
  return (
    <div className="pp-notes" data-testid="result-notes">
      {over > 0 && (
        <div role="status" className="pp-result" data-note="over">
          <div className="pp-result-head">
            <strong>{t("lurafe.project.over", { count: over })}</strong>
            <Badge kind="over">{t("lurafe.status.over")}</Badge>
          </div>
          <p>{t("lurafe.project.overHint")}</p>
        </div>
      )}
      {retouch > 0 && (
        <div role="status" className="pp-result" data-note="retouch">
          <div className="pp-result-head">
            <strong>{t("lurafe.project.toRetouch", { count: retouch })}</strong>
            <Badge kind="retouch">{t("lurafe.status.toRetouch")}</Badge>
          </div>
          <p>{t("lurafe.project.toRetouchHint")}</p>
        </div>
      )}
      {order > 0 && (
        <div role="status" className="pp-result pp-result-paper" data-note="order">
          <div className="pp-result-head">
            <strong>{t("lurafe.script.toCheck", { count: order })}</strong>
            <Button kind="secondary" height={34} onClick={() => onShow("order")}>
              {t("lurafe.project.show")}
            </Button>
          </div>
          <p>{t("lurafe.script.toCheckHint")}</p>
        </div>
      )}
      {blocked > 0 && (
        <div role="status" className="pp-result" data-note="blocked">
          <div className="pp-result-head">
            <strong>{t("lurafe.project.skipped", { count: blocked })}</strong>
            <Badge kind="blocked">{t("lurafe.status.blocked")}</Badge>
          </div>
          <p>{t("lurafe.project.skippedHint")}</p>
        </div>
      )}
      {run.failure && newest && (
        <FailureBox error={newest.error}>
          {kind !== "signedOut" && kind !== "blocked" && run.toRun.length > 0 && (
            <div>
              <Button icon="play" height={38} onClick={() => void resumeRun(run.script)}>
                {t("lurafe.failure.retry")}
              </Button>
            </div>
          )}
        </FailureBox>
      )}
    </div>
  );
}
