// A project's languages and editions: the language selects used until the first page is read, the
// edition switch and the dialog that adds an edition.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import type { TranslationModels } from "../../bindings/types.gen";
import { LanguageSelect } from "../../i18n/LanguageSelect";
import { SOURCE_LANGUAGES, targetLabel, targetsFor } from "../../i18n/languages";
import { Button, Choice, Dialog, Field } from "../../kit/kit";
import { ModelPicker, perPageText } from "../../models/ModelPicker";
import { formatCredits, modelInForce, modelRecord, sumInTenths } from "../../models/price";
import { firstRunning } from "../../state/jobs";
import { useLurafeStore } from "../../state/store";
import { pageKey, pagesKey, projectKey, refresh, useAccount, useModels, usePages, useProject } from "../../state/queries";
import "./editions.css";

const ignore = () => undefined;

/** Runs a language command; the project is read again either way, so the controls show what it says. */
function thenRefresh(run: Promise<unknown>, withPage: boolean): Promise<void> {
  const keys = withPage ? [projectKey, pagesKey, pageKey] : [projectKey, pagesKey];
  return run.then(ignore, ignore).then(() => refresh(...keys));
}

/** True while some job of the core runs. */
export function useJobRunning(): boolean {
  return useLurafeStore((s) => firstRunning(s.jobs) !== null);
}

/** The source and target selects; nothing once a page of the project has been read. */
export function LanguageSelects({ idPrefix }: { idPrefix: string }) {
  const { t } = useTranslation();
  const { data: project } = useProject();
  const { data: pages } = usePages();
  if (!project || !pages || pages.some((p) => p.detected)) return null;
  const source = project.source_language;
  const target = project.target_language;
  const sources = SOURCE_LANGUAGES.filter((l) => l.code !== target);
  const targets = targetsFor(source);
  return (
    <div className="ed-languages">
      <Field id={`${idPrefix}-source`} label={t("lurafe.import.source")}>
        <LanguageSelect
          id={`${idPrefix}-source`}
          value={source}
          languages={sources}
          onChange={(code) => void thenRefresh(call(commands.setSourceLanguage, code), false)}
        />
      </Field>
      <Field id={`${idPrefix}-target`} label={t("lurafe.import.target")}>
        <LanguageSelect
          id={`${idPrefix}-target`}
          value={target}
          languages={targets}
          onChange={(code) => void thenRefresh(call(commands.setTargetLanguage, code), false)}
        />
      </Field>
    </div>
  );
}

/** One button per edition, the shown one inverted; the full switch ends with the add button. */
export function EditionSwitch({ compact = false }: { compact?: boolean }) {
  const { t } = useTranslation();
  const { data: project } = useProject();
  const running = useJobRunning();
  const [adding, setAdding] = useState(false);
  if (!project) return null;
  const editions = project.editions;
  if (compact && editions.length < 2) return null;
  const title = t("lurafe.editions.title");
  return (
    <div className={compact ? "ed-switch ed-compact" : "ed-switch"}>
      <Choice
        name={title}
        className="ed-group"
        value={project.target_language}
        disabled={running}
        options={editions.map((code) => ({ value: code, label: t(targetLabel(code)) }))}
        onChange={(code) => void thenRefresh(call(commands.selectEdition, code), true)}
      />
      {!compact && (
        <Button kind="secondary" icon="plus" height={40} disabled={running} onClick={() => setAdding(true)}>
          {t("lurafe.editions.add")}
        </Button>
      )}
      {adding && <AddEditionDialog onClose={() => setAdding(false)} />}
    </div>
  );
}

/**
 * What a new edition costs: read pages at the model's page price, unread ones at its read price, each
 * group rounded to tenths; none without the model's record.
 */
export function editionCost(model: string | null, list: TranslationModels | null | undefined, read: number, unread: number): number | null {
  const record = modelRecord(model, list);
  if (!record) return null;
  return sumInTenths([
    [read, record.page_price],
    [unread, record.read_page_price],
  ]);
}

export function AddEditionDialog({ onClose }: { onClose(): void }) {
  const { t } = useTranslation();
  const { data: project } = useProject();
  const { data: pages } = usePages();
  const { data: models } = useModels();
  const { data: account } = useAccount();
  const [language, setLanguage] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);

  const source = project?.source_language || "ja";
  const editions = project?.editions ?? [];
  const choices = targetsFor(source).filter((l) => !editions.includes(l.code));
  // The first choice stands until the reader picks another that is still offered.
  const chosen = language !== null && choices.some((l) => l.code === language) ? language : (choices[0]?.code ?? null);
  const model = picked ?? modelInForce(project?.model, models);
  const all = pages?.length ?? 0;
  const read = pages?.filter((p) => p.detected).length ?? 0;
  const unread = all - read;
  const cost = editionCost(model, models, read, unread);
  const balance = account?.credits ?? null;
  const after = cost !== null && balance !== null ? Math.max(0, balance - cost) : null;
  const credits = (amount: number | null) => (amount === null ? "—" : t("lurafe.credits.decimal", { credits: formatCredits(amount) }));

  const translate = () => {
    if (chosen === null || cost === null) return;
    void thenRefresh(call(commands.addEdition, chosen, model), true);
    onClose();
  };

  return (
    <Dialog
      title={t("lurafe.editions.add")}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button icon="play" disabled={chosen === null || cost === null} onClick={translate}>
            {t("lurafe.editions.translate", { count: all })}
          </Button>
        </>
      }
    >
      <p className="ed-intro">{t("lurafe.editions.intro")}</p>
      <Field id="edition-language" label={t("lurafe.editions.language")}>
        <LanguageSelect id="edition-language" value={chosen ?? ""} languages={choices} disabled={chosen === null} onChange={setLanguage} />
      </Field>
      <ModelPicker
        id="edition-model"
        label={t("lurafe.models.title")}
        value={model}
        priceText={(m) => perPageText(t, m.page_price)}
        onChange={setPicked}
      />
      <dl className="ed-rows">
        <div>
          <dt>{t("lurafe.editions.pagesRead")}</dt>
          <dd data-testid="edition-read">{read}</dd>
        </div>
        {unread > 0 && (
          <div>
            <dt>{t("lurafe.editions.pagesToRead")}</dt>
            <dd data-testid="edition-unread">{unread}</dd>
          </div>
        )}
        <div>
          <dt>{t("lurafe.confirm.cost")}</dt>
          <dd data-testid="edition-cost">{credits(cost)}</dd>
        </div>
        <div className="ed-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="edition-after">{credits(after)}</dd>
        </div>
      </dl>
      <p className="lk-hint">{t("lurafe.editions.foot")}</p>
    </Dialog>
  );
}
