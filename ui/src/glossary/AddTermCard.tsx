// The add-term card of the line panel: a piece of the source text becomes a glossary term.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Choice, controlClass, Field } from "../kit/kit";
import { completeStory, projectGlossary, saveContext, useProjectContext } from "../screens/projectSettings/context";
import { useGlossaries, useProject } from "../state/queries";
import { editGlossary, withCardTerm } from "./edit";
import { GlossarySelect } from "./GlossarySelect";
import { KINDS } from "./TermTable";
import "../screens/glossary/glossary.css";

type Kind = (typeof KINDS)[number];

export function AddTermCard({ text, onClose }: { text: string; onClose(): void }) {
  const { t } = useTranslation();
  const project = useProject().data ?? null;
  const context = useProjectContext();
  const glossaries = useGlossaries().data ?? [];
  const had = projectGlossary(context.data?.story, glossaries, project);
  const [source, setSource] = useState(text);
  const [target, setTarget] = useState("");
  const [kind, setKind] = useState<Kind>("term");
  const [chosen, setChosen] = useState<string | null>(had?.id ?? null);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const targetRef = useRef<HTMLInputElement>(null);
  useEffect(() => targetRef.current?.focus(), []);
  // The project's glossary once the context arrives, unless the reader chose already.
  const picked = useRef(false);
  useEffect(() => {
    if (!picked.current && had) setChosen(had.id);
  }, [had?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const can = !adding && chosen !== null && source.trim() !== "" && target.trim() !== "";
  const add = async () => {
    if (!can || chosen === null) return;
    setAdding(true);
    setError(null);
    try {
      const term = { source: source.trim(), target: target.trim(), kind, note: "" };
      const base = glossaries.find((g) => g.id === chosen);
      await editGlossary(chosen, (g) => ({ ...g, terms: withCardTerm(g.terms, term) }), base);
      if (!had && context.data) await saveContext({ ...completeStory(context.data.story), glossary: chosen });
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setAdding(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void add();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };
  return (
    <section className="tm-card" data-testid="add-term" aria-label={t("lurafe.term.add")}>
      <h3 className="tm-title">{t("lurafe.term.add")}</h3>
      <Field id="term-source" label={t("lurafe.glossary.source")}>
        <input id="term-source" className={`${controlClass} font-jp gl-source`} value={source} onChange={(e) => setSource(e.target.value)} />
      </Field>
      <Field id="term-target" label={t("lurafe.glossary.translation")}>
        <input ref={targetRef} id="term-target" className={controlClass} value={target} onChange={(e) => setTarget(e.target.value)} onKeyDown={onKey} />
      </Field>
      <div className="lk-field">
        <span className="lk-label">{t("lurafe.glossary.kind")}</span>
        <Choice name={t("lurafe.glossary.kind")} value={kind} options={KINDS.map((k) => ({ value: k as Kind, label: t(`lurafe.glossary.kind_${k}`) }))} onChange={(k: Kind) => setKind(k)} />
      </div>
      <Field id="term-glossary" label={t("lurafe.import.glossary")}>
        <GlossarySelect
          id="term-glossary"
          glossaries={glossaries}
          source={project?.source_language}
          target={project?.target_language}
          value={chosen}
          onChange={(id) => {
            picked.current = true;
            setChosen(id);
          }}
        />
      </Field>
      <div className="tm-buttons">
        <Button kind="secondary" height={36} onClick={onClose}>
          {t("lurafe.import.cancel")}
        </Button>
        <Button height={36} disabled={!can} onClick={() => void add()}>
          {t("lurafe.glossary.add")}
        </Button>
      </div>
      <p className="gl-muted">{chosen ? t("lurafe.term.fromNow") : t("lurafe.term.noGlossary")}</p>
      {error && (
        <p role="alert" className="lk-error">
          {error}
        </p>
      )}
    </section>
  );
}
