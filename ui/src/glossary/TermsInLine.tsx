// "In the glossary": the project's glossary terms found in a line's source text.
import { useTranslation } from "react-i18next";
import { projectGlossary, useProjectContext } from "../screens/projectSettings/context";
import { useGlossaries, useProject } from "../state/queries";
import { termsInText } from "./edit";
import "../screens/glossary/glossary.css";

export function TermsInLine({ source }: { source: string }) {
  const { t } = useTranslation();
  const project = useProject().data ?? null;
  const context = useProjectContext();
  const glossaries = useGlossaries();
  const glossary = projectGlossary(context.data?.story, glossaries.data, project);
  // One chip per distinct source: the first term with it.
  const seen = new Set<string>();
  const found = termsInText(glossary, source).filter((term) => {
    const s = term.source.trim();
    if (seen.has(s)) return false;
    seen.add(s);
    return true;
  });
  return (
    <div className="tm-line" data-testid="terms-in-line">
      <h3 className="tm-title">{t("lurafe.term.inGlossary")}</h3>
      {found.length ? (
        <ul className="tm-chips">
          {found.map((term) => (
            <li key={term.source.trim()}>
              <strong className="font-jp">{term.source.trim()}</strong> → {term.target}
            </li>
          ))}
        </ul>
      ) : (
        <p className="gl-muted">{t("lurafe.term.none")}</p>
      )}
    </div>
  );
}
