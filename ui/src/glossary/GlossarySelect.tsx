// The glossary select of the screens that pick one: "None" and the glossaries of the pair asked for.
import { useTranslation } from "react-i18next";
import type { Glossary } from "../bindings/types.gen";
import { pairLabel } from "../i18n/languages";
import { controlClass } from "../kit/kit";
import { matchesPair } from "./glossaries";

export function GlossarySelect({
  id,
  glossaries,
  source,
  target,
  value,
  onChange,
  className,
  disabled,
}: {
  id: string;
  /** Completed glossaries. */
  glossaries: readonly Glossary[];
  /** With both given, only the glossaries of that pair are offered. */
  source?: string;
  target?: string;
  value: string | null;
  onChange: (id: string | null) => void;
  className?: string;
  disabled?: boolean;
}) {
  const { t } = useTranslation();
  const options = source !== undefined && target !== undefined ? glossaries.filter((g) => matchesPair(g, source, target)) : glossaries;
  // A choice that is not offered shows as "None".
  const shown = value !== null && options.some((g) => g.id === value) ? value : "";
  return (
    <select
      id={id}
      className={className ?? controlClass}
      value={shown}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
    >
      <option value="">{t("lurafe.import.glossaryNone")}</option>
      {options.map((g) => (
        <option key={g.id} value={g.id}>
          {t("lurafe.glossary.option", { name: g.name, target: pairLabel(t, g.source_lang, g.target_lang), count: g.terms.length })}
        </option>
      ))}
    </select>
  );
}
