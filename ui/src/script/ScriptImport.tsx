// "Import a script": choosing a translation file, the summary of what it holds for the volume, and
// the start of the run that letters it.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../bindings/commands";
import type { ScriptSummary } from "../bindings/types.gen";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { targetsFor } from "../i18n/languages";
import messages from "../i18n/messages";
import { Button, Dialog, Field } from "../kit/kit";
import { formatCredits, tenthsOf } from "../models/price";
import { pagesKey, projectKey, refresh, useAccount, useProject } from "../state/queries";
import { startScript } from "./runs";
import "./script.css";

/** A script page costs this much as it is lettered. */
export const SCRIPT_PAGE_PRICE = 0.2;
/** The missing pages listed before the list is cut short. */
export const MISSING_SHOWN = 8;

export const scriptCost = (pages: number) => tenthsOf(pages * SCRIPT_PAGE_PRICE) / 10;

/** The first missing page numbers, with ", …" when there are more. */
export function missingList(missing: readonly number[], locale: string = messages.language): string {
  const f = new Intl.NumberFormat(locale);
  const shown = missing.slice(0, MISSING_SHOWN).map((n) => f.format(n)).join(", ");
  return missing.length > MISSING_SHOWN ? `${shown}, …` : shown;
}

interface Chosen {
  path: string;
  summary: ScriptSummary;
}

/** Runs the file choice and the read; none when cancelled or failed (the wrapper shows why). */
async function chooseAndRead(): Promise<Chosen | null> {
  const path = await call(commands.chooseScript);
  if (!path) return null;
  const summary = await call(commands.readScript, path);
  return { path, summary };
}

export function ScriptDialog({ chosen, busy, onAnother, onClose }: { chosen: Chosen; busy: boolean; onAnother(): void; onClose(): void }) {
  const { t } = useTranslation();
  const { data: project } = useProject();
  const { data: account } = useAccount();
  const s = chosen.summary;
  const f = new Intl.NumberFormat(messages.language);
  const cost = scriptCost(s.pages);
  const balance = account?.credits ?? null;
  const start = () => {
    onClose();
    void startScript(chosen.path, s.missing.length);
  };
  return (
    <Dialog
      title={t("lurafe.script.import")}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button icon="play" disabled={s.no_pages} onClick={start}>
            {t("lurafe.confirm.start")}
          </Button>
        </>
      }
    >
      <p>{t("lurafe.script.intro")}</p>
      <div className="lk-field">
        <span className="lk-label">{t("lurafe.script.file")}</span>
        <div className="sc-file">
          <strong data-testid="script-file">{s.file}</strong>
          <Button kind="secondary" height={36} disabled={busy} onClick={onAnother}>
            {t("lurafe.script.another")}
          </Button>
        </div>
        {!s.no_pages && <p className="lk-hint">{t("lurafe.script.format")}</p>}
      </div>
      {s.no_pages ? (
        <div role="alert" className="sc-box sc-alert">
          <strong>{t("lurafe.script.noPages")}</strong>
          <p>{t("lurafe.script.noPagesHint")}</p>
        </div>
      ) : (
        <div className="sc-box" data-testid="script-holds">
          <strong>{t("lurafe.script.holds", { pages: f.format(s.pages), total: f.format(s.total), lines: f.format(s.lines), sfx: f.format(s.sound_effects) })}</strong>
          {s.missing.length > 0 && <p data-testid="script-missing">{t("lurafe.script.missing", { list: missingList(s.missing) })}</p>}
        </div>
      )}
      {project && (
        <Field id="script-language" label={t("lurafe.script.language")} hint={t("lurafe.script.languageHint")}>
          <LanguageSelect
            id="script-language"
            value={project.target_language}
            languages={targetsFor(project.source_language)}
            onChange={(code) =>
              void call(commands.setTargetLanguage, code)
                .then(() => refresh(projectKey, pagesKey))
                .catch(() => undefined)
            }
          />
        </Field>
      )}
      <dl className="price-rows">
        <div>
          <dt>{t("lurafe.confirm.pages")}</dt>
          <dd data-testid="script-pages">{s.no_pages ? "—" : s.pages}</dd>
        </div>
        <div>
          <dt>{t("lurafe.confirm.cost")}</dt>
          <dd data-testid="script-cost">
            {s.no_pages ? "—" : t("lurafe.confirm.price", { count: s.pages, price: formatCredits(SCRIPT_PAGE_PRICE), credits: formatCredits(cost) })}
          </dd>
        </div>
        <div className="price-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="script-after">{balance === null ? "—" : t("lurafe.credits.decimal", { credits: formatCredits(Math.max(0, balance - cost)) })}</dd>
        </div>
      </dl>
    </Dialog>
  );
}

/** The button of the start box, and the dialog it opens. */
export function ScriptImport() {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const choose = async () => {
    setBusy(true);
    try {
      const next = await chooseAndRead();
      // A cancelled choice keeps what the dialog holds.
      if (next) setChosen(next);
    } catch {
      // shown by the wrapper; the dialog stays as it was
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button kind="secondary" icon="list" disabled={busy} onClick={() => void choose()}>
        {t("lurafe.script.import")}
      </Button>
      {chosen && <ScriptDialog chosen={chosen} busy={busy} onAnother={() => void choose()} onClose={() => setChosen(null)} />}
    </>
  );
}
