// Translation: the defaults of new projects and the two settings the core keeps for every run.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import type { ConcurrencySetting } from "../../bindings/types.gen";
import { GlossarySelect } from "../../glossary/GlossarySelect";
import { completeGlossary, readDefaultGlossary, writeDefaultGlossary } from "../../glossary/glossaries";
import { LanguageSelect } from "../../i18n/LanguageSelect";
import { readDefaultTarget, TARGET_LANGUAGES, writeDefaultTarget } from "../../i18n/languages";
import { Checkbox, controlClass, Field } from "../../kit/kit";
import { ModelPicker, perPageText } from "../../models/ModelPicker";
import { defaultModel } from "../../models/price";
import { modelsKey, queryClient, useGlossaries, useModels } from "../../state/queries";
import { Section } from "./Section";

/** The numbers the requests select offers: 1 to `max`. */
export function requestOptions(max: number): number[] {
  return Array.from({ length: Math.max(0, Math.floor(max)) }, (_, i) => i + 1);
}

/** The service's limit is named only when it is below the number chosen. */
export function capped(c: ConcurrencySetting | null): boolean {
  return !!c && c.server_limit !== null && c.server_limit < c.requests;
}

/** Leave sound effects untouched: read once, disabled until answered; a refusal shows the opposite. */
function useKeepSoundEffects() {
  const [keep, setKeep] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    call(commands.getKeepSoundEffects).then(
      (v) => live && setKeep(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (value: boolean) => {
    setKeep(value);
    call(commands.setKeepSoundEffects, value).catch(() => setKeep(!value));
  };
  return { keep, change };
}

/** Requests at once: read once; a choice shows at once, the answer replaces it, a refusal restores it. */
function useConcurrency() {
  const [setting, setSetting] = useState<ConcurrencySetting | null>(null);
  const shown = useRef<ConcurrencySetting | null>(null);
  shown.current = setting;
  useEffect(() => {
    let live = true;
    call(commands.getConcurrency).then(
      (v) => live && setSetting(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (requests: number) => {
    const before = shown.current;
    if (!before) return;
    setSetting({ ...before, requests });
    call(commands.setConcurrency, requests).then(
      (after) => setSetting(after),
      () => setSetting(before),
    );
  };
  return { setting, change };
}

export function TranslationTab() {
  const { t } = useTranslation();
  const [target, setTarget] = useState<string>(readDefaultTarget);
  const [glossary, setGlossary] = useState<string | null>(readDefaultGlossary);
  const models = useModels();
  const glossaries = useGlossaries();
  const sfx = useKeepSoundEffects();
  const concurrency = useConcurrency();
  const c = concurrency.setting;
  return (
    <Section title={t("lurafe.settings.translation")}>
      <Field id="default-target" label={t("lurafe.settings.targetLanguage")}>
        <LanguageSelect
          id="default-target"
          value={target}
          languages={TARGET_LANGUAGES}
          onChange={(code) => {
            setTarget(code);
            writeDefaultTarget(code as (typeof TARGET_LANGUAGES)[number]["code"]);
          }}
        />
      </Field>
      <ModelPicker
        id="default-model"
        label={t("lurafe.settings.defaultModel")}
        value={defaultModel(models.data)}
        priceText={(m) => perPageText(t, m.read_page_price)}
        shortPrice={(m) => (m.base ? t("lurafe.models.base") : perPageText(t, m.read_page_price))}
        hint={t("lurafe.settings.defaultModelHint")}
        onChange={(model) => {
          call(commands.setDefaultModel, model).then(
            () => queryClient.invalidateQueries({ queryKey: modelsKey }),
            () => {},
          );
        }}
      />
      <Field id="default-glossary" label={t("lurafe.settings.glossary")} hint={t("lurafe.settings.glossaryHint")}>
        <GlossarySelect
          id="default-glossary"
          glossaries={(glossaries.data ?? []).map(completeGlossary)}
          value={glossary}
          onChange={(id) => {
            setGlossary(id);
            writeDefaultGlossary(id);
          }}
        />
      </Field>
      <div className="lk-field">
        <Checkbox id="keep-sfx" checked={sfx.keep ?? false} disabled={sfx.keep === null} label={t("lurafe.settings.sfx")} onChange={sfx.change} />
        <p className="lk-hint">{t("lurafe.settings.sfxHint")}</p>
      </div>
      <Field
        id="concurrency"
        label={t("lurafe.settings.concurrency")}
        hint={
          <>
            {t("lurafe.settings.concurrencyHint")}
            {capped(c) && (
              <span data-testid="concurrency-capped"> {t("lurafe.settings.concurrencyCapped", { count: c!.server_limit! })}</span>
            )}
          </>
        }
      >
        <select
          id="concurrency"
          className={controlClass}
          disabled={!c}
          value={c ? String(c.requests) : ""}
          onChange={(e) => concurrency.change(Number(e.target.value))}
        >
          {c ? requestOptions(c.max).map((n) => <option key={n} value={n}>{n}</option>) : <option value="" />}
        </select>
      </Field>
    </Section>
  );
}
