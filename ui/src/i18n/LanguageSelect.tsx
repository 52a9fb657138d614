// A select of translation languages, each shown by its catalog label.
import { useTranslation } from "react-i18next";
import { controlClass } from "../kit/kit";

export function LanguageSelect({
  id,
  value,
  languages,
  onChange,
  disabled,
}: {
  id: string;
  value: string;
  languages: readonly { code: string; label: string }[];
  onChange(code: string): void;
  disabled?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <select id={id} className={controlClass} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {languages.map((l) => (
        <option key={l.code} value={l.code}>
          {t(l.label)}
        </option>
      ))}
    </select>
  );
}
