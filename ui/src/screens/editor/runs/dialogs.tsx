// The dialogs before a page run (re-translate the page, read and translate it again, agree to the
// price of a page over the allowance), and the watch that ends a retouch's progress.
import { useEffect } from "react";
import { Trans, useTranslation } from "react-i18next";
import type { PageSummary } from "../../../bindings/types.gen";
import { Button, Dialog } from "../../../kit/kit";
import { ModelPicker, perPageText } from "../../../models/ModelPicker";
import { PriceDialog } from "../../../models/PriceDialog";
import { formatCredits, modelInForce, pagePrice, readPrice } from "../../../models/price";
import { readPending } from "../../../state/pages";
import { accountKey, pageKey, pagesKey, projectKey, refresh, useAccount, useModels } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import { LanguageSelects } from "../../project/editions";
import type { CardProps, EditorView } from "../view";
import { agreePage, readAgain, retouchState, translateAgain, type ReadAction } from "./logic";
import { chosenFor, refreshBlocks, useRunChoices } from "./state";

const dash = "—";

/** The dialogs of the shown page's runs; each shows only for the page it names. */
export function RunDialogs({ view }: CardProps) {
  const readAsking = useLurafeStore((s) => s.readAgainAsking);
  const againAsking = useLurafeStore((s) => s.translateAgainAsking);
  const s = view.summary;
  if (!s) return null;
  return (
    <>
      {readAsking === s.id && <ReadAgainDialog view={view} page={s} />}
      {againAsking === s.id && <TranslateAgainDialog view={view} page={s} />}
    </>
  );
}

function balanceAfter(t: (key: string, o?: Record<string, unknown>) => string, balance: number | null, price: number): string {
  return balance === null ? dash : t("lurafe.credits.decimal", { credits: formatCredits(Math.max(0, balance - price)) });
}

function TranslateAgainDialog({ view, page }: { view: EditorView; page: PageSummary }) {
  const { t } = useTranslation();
  const { data: models } = useModels();
  const { data: account } = useAccount();
  const again = useRunChoices((st) => st.again);
  const model = chosenFor(again, page.id, modelInForce(view.project.model, models));
  const price = pagePrice(model, models);
  const close = () => useLurafeStore.setState({ translateAgainAsking: null });
  const go = (agree: number | null) => {
    close();
    void translateAgain(page.id, model, agree);
  };
  const confirm = t("lurafe.pageCard.translate");
  if (page.over_what === "translation" && page.over_price != null) {
    const asked = page.over_price;
    return (
      <PriceDialog
        title={t("lurafe.price.pageNeeds", { credits: formatCredits(asked) })}
        intro={t("lurafe.price.pageTranslationOver", { page: view.pageNumber, price: price === null ? dash : formatCredits(price), model: model ?? dash })}
        model={model}
        costLabel={t("lurafe.price.rowThisPage")}
        price={asked}
        confirm={confirm}
        width={560}
        onCancel={close}
        onConfirm={() => go(asked)}
      />
    );
  }
  const balance = account?.credits ?? null;
  return (
    <Dialog
      title={t("lurafe.pageCard.dialogTitle", { page: view.pageNumber })}
      width={560}
      onClose={close}
      actions={
        <>
          <Button kind="secondary" onClick={close}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button icon="refresh" disabled={price === null} onClick={() => go(null)}>
            {confirm}
          </Button>
        </>
      }
    >
      <p>
        <Trans i18nKey="lurafe.pageCard.intro" values={{ page: view.pageNumber, model: model ?? dash }} components={[<strong key="m" />]} />
      </p>
      <dl className="price-rows">
        <div>
          <dt>{t("lurafe.readAgain.rowCost")}</dt>
          <dd data-testid="again-cost">{price === null ? dash : t("lurafe.models.credit", { price: formatCredits(price) })}</dd>
        </div>
        <div className="price-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="again-after">{price === null ? dash : balanceAfter(t, balance, price)}</dd>
        </div>
      </dl>
      <p className="lk-hint">{t("lurafe.pageCard.dialogNote")}</p>
    </Dialog>
  );
}

function ReadAgainDialog({ view, page }: { view: EditorView; page: PageSummary }) {
  const { t } = useTranslation();
  const { data: models } = useModels();
  const { data: account } = useAccount();
  const read = useRunChoices((st) => st.read);
  const model = chosenFor(read, page.id, modelInForce(view.project.model, models));
  const first = readPending(page);
  const action: ReadAction = first ? "readFirst" : "readAgain";
  const volumeFirst = first && !view.pages.some((p) => p.detected);
  const confirm = first ? t("lurafe.readAgain.buttonFirst") : t("lurafe.readAgain.confirm");
  const close = () => useLurafeStore.setState({ readAgainAsking: null });
  const done = () => {
    close();
    useRunChoices.setState({ read: null });
  };
  if (page.over_what === "page" && page.over_price != null) {
    const asked = page.over_price;
    return (
      <PriceDialog
        title={t("lurafe.price.pageNeeds", { credits: formatCredits(asked) })}
        intro={t("lurafe.price.pageOver", { page: view.pageNumber, model: model ?? dash, credits: formatCredits(asked) })}
        model={model}
        costLabel={t("lurafe.price.rowThisPage")}
        price={asked}
        confirm={confirm}
        width={560}
        onCancel={close}
        onConfirm={() => {
          done();
          void agreePage(page.id, asked, action);
        }}
      />
    );
  }
  const price = readPrice(model, models);
  const title = volumeFirst
    ? t("lurafe.confirm.languages")
    : first
      ? t("lurafe.readAgain.dialogTitleFirst", { page: view.pageNumber })
      : t("lurafe.readAgain.dialogTitle", { page: view.pageNumber });
  return (
    <Dialog
      title={title}
      width={560}
      onClose={close}
      actions={
        <>
          <Button kind="secondary" onClick={close}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button
            icon="play"
            onClick={() => {
              done();
              void readAgain(page.id, model, action);
            }}
          >
            {volumeFirst ? t("lurafe.confirm.start") : confirm}
          </Button>
        </>
      }
    >
      <p>
        <Trans
          i18nKey={first ? "lurafe.readAgain.introFirst" : "lurafe.readAgain.intro"}
          values={{ page: view.pageNumber, model: model ?? dash }}
          components={[<strong key="m" />]}
        />
      </p>
      <ModelPicker
        id="read-again-model"
        label={t("lurafe.translation.model")}
        value={model}
        priceText={(m) => perPageText(t, m.read_page_price)}
        hint={t("lurafe.readAgain.modelHint")}
        onChange={(m) => useRunChoices.setState({ read: { page: page.id, model: m } })}
      />
      {volumeFirst && <LanguageSelects idPrefix="read-again" />}
      <dl className="price-rows">
        <div>
          <dt>{t("lurafe.readAgain.rowCost")}</dt>
          <dd data-testid="read-cost">{t("lurafe.credits.amount", { count: price, credits: formatCredits(price) })}</dd>
        </div>
        <div className="price-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="read-after">{balanceAfter(t, account?.credits ?? null, price)}</dd>
        </div>
      </dl>
      <p className="lk-hint">{t("lurafe.readAgain.note")}</p>
    </Dialog>
  );
}

/**
 * Follows the retouch in hand to its end: then the project, the pages, the page, the account and
 * every page's blocks are read again; a retouch that did not end well leaves its progress to the
 * notice.
 */
export function RetouchWatch() {
  const retouching = useLurafeStore((s) => s.retouching);
  const job = useLurafeStore((s) => (s.retouching?.job ? s.jobs.get(s.retouching.job) : undefined));
  const state = retouching ? retouchState(job, retouching.page) : null;
  const key = retouching?.job;
  useEffect(() => {
    if (state !== "done" && state !== "over") return;
    void refresh(projectKey, pageKey, pagesKey, accountKey).catch(() => undefined);
    void refreshBlocks();
    if (state === "over") {
      const now = useLurafeStore.getState().retouching;
      if (now?.job === key) useLurafeStore.setState({ retouching: null });
    }
  }, [state, key]);
  return null;
}
