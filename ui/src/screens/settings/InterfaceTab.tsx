// Interface: the interface language and the colour theme, both applied at once.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { chooseLanguage } from "../../i18n/messages";
import { INTERFACE_LANGUAGES, navigatorLanguages, readLanguagePreference, resolveLanguage, type LanguagePreference } from "../../i18n/languages";
import { Choice, controlClass, Field } from "../../kit/kit";
import { readTheme, setTheme, THEMES, type Theme } from "../../theme";
import { Section } from "./Section";

/** The native name of the language "system" gives now. */
export function systemLanguageName(languages: readonly string[] = navigatorLanguages()): string {
  const tag = resolveLanguage("system", languages);
  return INTERFACE_LANGUAGES.find((l) => l.tag === tag)?.name ?? "English";
}

export function InterfaceTab() {
  const { t } = useTranslation();
  const [language, setLanguage] = useState<LanguagePreference>(readLanguagePreference);
  const [theme, setShownTheme] = useState<Theme>(readTheme);
  return (
    <>
      <Section title={t("lurafe.settings.interface")}>
        <Field id="interface-language" label={t("lurafe.settings.interfaceLanguage")}>
          <select
            id="interface-language"
            className={controlClass}
            value={language}
            onChange={(e) => {
              const next = e.target.value as LanguagePreference;
              setLanguage(next);
              void chooseLanguage(next);
            }}
          >
            <option value="system">{t("lurafe.settings.systemLanguage", { language: systemLanguageName() })}</option>
            {INTERFACE_LANGUAGES.map((l) => (
              <option key={l.tag} value={l.tag} lang={l.tag}>
                {l.name}
              </option>
            ))}
          </select>
        </Field>
      </Section>
      <Section title={t("lurafe.settings.appearance")}>
        <div className="lk-field">
          <span className="lk-label">{t("lurafe.settings.theme")}</span>
          <Choice
            name={t("lurafe.settings.theme")}
            value={theme}
            options={THEMES.map((v) => ({ value: v, label: t(`lurafe.settings.theme_${v}`) }))}
            onChange={(v) => {
              setShownTheme(v);
              setTheme(v);
            }}
          />
          <p className="lk-hint">{t("lurafe.settings.themeHint")}</p>
        </div>
      </Section>
    </>
  );
}
