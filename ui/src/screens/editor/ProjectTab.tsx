// The side panel's Project tab: the terms on this page, the characters, the story, and the way to the
// project settings.
import { useTranslation } from "react-i18next";
import type { Character, Term } from "../../bindings/types.gen";
import { Button } from "../../kit/kit";
import { useGlossaries } from "../../state/queries";
import { openProjectSettings } from "../../state/store";
import { completeStory, counts, projectGlossary, useProjectContext } from "../projectSettings/context";
import { StorySummary } from "../projectSettings/StorySummary";
import type { CardProps, TextLayer } from "./view";

export interface PageTerm {
  source: string;
  target: string;
  line: number;
}

/**
 * The terms on a page: for each line in order, the glossary's terms whose trimmed source occurs in the
 * line's source text, then the characters whose trimmed name does; the first occurrence of a source
 * keeps its line. A character's target is its translation, or "—".
 */
export function pageTerms(lines: readonly Pick<TextLayer, "content">[], terms: readonly Pick<Term, "source" | "target">[], characters: readonly Pick<Character, "name" | "translation">[]): PageTerm[] {
  const out: PageTerm[] = [];
  const seen = new Set<string>();
  const add = (source: string, target: string, line: number, text: string) => {
    if (!source || seen.has(source) || !text.includes(source)) return;
    seen.add(source);
    out.push({ source, target, line });
  };
  lines.forEach((l, i) => {
    const text = l.content.source?.text ?? "";
    if (!text) return;
    for (const term of terms) add(term.source.trim(), term.target, i + 1, text);
    for (const c of characters) add(c.name.trim(), c.translation.trim() || "—", i + 1, text);
  });
  return out;
}

function Link({ children, onClick }: { children: string; onClick(): void }) {
  return (
    <button type="button" className="ed-link" onClick={onClick}>
      {children}
    </button>
  );
}

export function ProjectTab({ view }: CardProps) {
  const { t } = useTranslation();
  const context = useProjectContext();
  const glossaries = useGlossaries();
  const story = completeStory(context.data?.story);
  const notes = context.data?.notes ?? "";
  const glossary = projectGlossary(story, glossaries.data, view.project);
  const characters = story.characters.filter(counts);
  const terms = pageTerms(view.lines, glossary?.terms ?? [], characters);
  return (
    <div className="ed-cards" data-testid="project-tab">
      <section className="ed-card" data-testid="page-terms">
        <div className="ed-card-head">
          <h3>
            {t("lurafe.context.termsOnPage")} <span className="ed-count">{terms.length}</span>
          </h3>
          <Link onClick={() => openProjectSettings("glossary")}>{t("lurafe.context.tab_glossary")}</Link>
        </div>
        {terms.length ? (
          <ul className="ed-terms">
            {terms.map((term) => (
              <li key={term.source}>
                <span className="font-jp">{term.source}</span> → {term.target} <span className="ed-muted">{t("lurafe.context.lineN", { line: term.line })}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="ed-muted">{t("lurafe.context.noTermsOnPage")}</p>
        )}
      </section>
      <section className="ed-card" data-testid="project-characters">
        <div className="ed-card-head">
          <h3>
            {t("lurafe.context.tab_characters")} <span className="ed-count">{characters.length}</span>
          </h3>
          <Link onClick={() => openProjectSettings("characters")}>{characters.length ? t("lurafe.context.edit") : t("lurafe.context.add")}</Link>
        </div>
        {characters.length ? (
          <ul className="ed-terms">
            {characters.map((c, i) => (
              <li key={i}>
                <span className="font-jp">{c.name.trim()}</span> → {c.translation.trim() || "—"}
              </li>
            ))}
          </ul>
        ) : (
          <p className="ed-muted">{t("lurafe.context.noCharacters")}</p>
        )}
      </section>
      <section className="ed-card" data-testid="project-story">
        <div className="ed-card-head">
          <h3>{t("lurafe.context.tab_story")}</h3>
          <Link onClick={() => openProjectSettings("story")}>{t("lurafe.context.edit")}</Link>
        </div>
        <StorySummary story={story} notes={notes} small />
      </section>
      <p className="ed-muted">{t("lurafe.context.editorFoot")}</p>
      <Button kind="secondary" height={36} onClick={() => openProjectSettings("story")}>
        {t("lurafe.projectSettings.title")}
      </Button>
    </div>
  );
}
