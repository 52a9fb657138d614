// The New glossary dialog: a name, a pair of languages, terms to start from, and whether the open
// project uses it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { pairLabel, SOURCE_LANGUAGES, targetsFor } from "../i18n/languages";
import { Button, Checkbox, controlClass, Dialog, Field } from "../kit/kit";
import { completeStory, saveContext, useProjectContext } from "../screens/projectSettings/context";
import { useGlossaries, useProject } from "../state/queries";
import { useLurafeStore } from "../state/store";
import { saveGlossary, startingTerms } from "./edit";

/** The target kept when the source changes, unless it became impossible: then the first allowed. */
export function keptTarget(source: string, target: string): string {
  const allowed = targetsFor(source);
  return allowed.some((l) => l.code === target) ? target : allowed[0].code;
}

export function NewGlossaryDialog({ target: openedWith, onClose }: { target?: string; onClose(): void }) {
  const { t } = useTranslation();
  const project = useProject().data ?? null;
  const context = useProjectContext();
  const glossaries = useGlossaries().data ?? [];
  const [name, setName] = useState("");
  const [source, setSource] = useState<string>(() => project?.source_language ?? "ja");
  const [target, setTarget] = useState<string>(() => keptTarget(project?.source_language ?? "ja", openedWith ?? project?.target_language ?? "en"));
  const [from, setFrom] = useState("");
  const [useIt, setUseIt] = useState(true);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.focus(), []);

  const projectPair = !!project && project.source_language === source && project.target_language === target;
  const start = glossaries.find((g) => g.id === from) ?? null;

  const create = async () => {
    if (creating || !name.trim()) return;
    setCreating(true);
    setError(null);
    try {
      const saved = await saveGlossary({ id: "", name, source_lang: source, target_lang: target, terms: startingTerms(start, source, target) });
      if (useIt && projectPair && context.data) {
        await saveContext({ ...completeStory(context.data.story), glossary: saved.id });
      }
      useLurafeStore.setState({ openGlossary: saved.id });
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <Dialog
      title={t("lurafe.glossary.new")}
      width={560}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.import.cancel")}
          </Button>
          <Button disabled={!name.trim() || creating} onClick={() => void create()}>
            {t("lurafe.glossary.create")}
          </Button>
        </>
      }
    >
      <div data-testid="new-glossary" className="gl-new">
        <Field id="new-glossary-name" label={t("lurafe.glossary.name")} hint={t("lurafe.glossary.nameHint")}>
          <input ref={nameRef} id="new-glossary-name" className={`${controlClass} font-jp`} value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <div className="gl-pair">
          <Field id="new-glossary-source" label={t("lurafe.import.source")}>
            <LanguageSelect
              id="new-glossary-source"
              value={source}
              languages={SOURCE_LANGUAGES}
              onChange={(code) => {
                setSource(code);
                setTarget((before) => keptTarget(code, before));
              }}
            />
          </Field>
          <Field id="new-glossary-target" label={t("lurafe.import.target")} hint={t("lurafe.glossary.languageHint")}>
            <LanguageSelect id="new-glossary-target" value={target} languages={targetsFor(source)} onChange={setTarget} />
          </Field>
        </div>
        <Field id="new-glossary-from" label={t("lurafe.glossary.startFrom")} hint={t("lurafe.glossary.startFromHint")}>
          <select id="new-glossary-from" className={controlClass} value={from} onChange={(e) => setFrom(e.target.value)}>
            <option value="">{t("lurafe.glossary.startEmpty")}</option>
            {glossaries.map((g) => (
              <option key={g.id} value={g.id}>
                {t("lurafe.glossary.option", { name: g.name, target: pairLabel(t, g.source_lang, g.target_lang), count: g.terms.length })}
              </option>
            ))}
          </select>
        </Field>
        {project && (
          <Checkbox
            id="new-glossary-use"
            checked={useIt && projectPair}
            disabled={!projectPair}
            onChange={setUseIt}
            label={t("lurafe.glossary.useFor", { name: project.name, target: pairLabel(t, project.source_language, project.target_language) })}
          />
        )}
        {error && (
          <p role="alert" className="lk-error">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
