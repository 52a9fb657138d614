// The message catalogs: one instance, set up once when the script loads, before anything is drawn.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { SERVICE_DOMAIN } from "../service";
import {
  INTERFACE_LANGUAGES,
  navigatorLanguages,
  readLanguagePreference,
  resolveLanguage,
  writeLanguagePreference,
  type InterfaceTag,
  type LanguagePreference,
} from "./languages";
import enUS from "./locales/en-US.json";
import zhCN from "./locales/zh-CN.json";
import zhTW from "./locales/zh-TW.json";
import jaJP from "./locales/ja-JP.json";
import koKR from "./locales/ko-KR.json";
import es419 from "./locales/es-419.json";
import ptBR from "./locales/pt-BR.json";
import frFR from "./locales/fr-FR.json";
import itIT from "./locales/it-IT.json";
import deDE from "./locales/de-DE.json";
import idID from "./locales/id-ID.json";

export const CATALOGS: Record<string, Record<string, unknown>> = {
  "en-US": enUS,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  "ja-JP": jaJP,
  "ko-KR": koKR,
  "es-419": es419,
  "pt-BR": ptBR,
  "fr-FR": frFR,
  "it-IT": itIT,
  "de-DE": deDE,
  "id-ID": idID,
};

const messages = i18next.createInstance();

// Marked so the set-up time can be measured in the page.
performance.mark("lurafe:catalogs-start");

messages.use(initReactI18next).init({
  resources: Object.fromEntries(Object.entries(CATALOGS).map(([tag, c]) => [tag, { translation: c }])),
  supportedLngs: INTERFACE_LANGUAGES.map((l) => l.tag),
  lng: resolveLanguage(readLanguagePreference(), navigatorLanguages()),
  fallbackLng: "en-US",
  // The tags are used whole: en-US is not looked up as en, then en-US.
  load: "currentOnly",
  nonExplicitSupportedLngs: false,
  interpolation: { escapeValue: false, defaultVariables: { domain: SERVICE_DOMAIN } },
  initAsync: false,
  returnNull: false,
  react: { useSuspense: false, transKeepBasicHtmlNodesFor: ["strong"] },
});
performance.measure("lurafe:catalogs", "lurafe:catalogs-start");

export default messages;

/**
 * The reader's choice of interface language: kept as the preference, then every screen switches to the
 * language it resolves to ("system" reads the browser's languages now). Gives that language.
 */
export async function chooseLanguage(preference: LanguagePreference, browser: readonly string[] = navigatorLanguages()): Promise<InterfaceTag> {
  writeLanguagePreference(preference);
  const tag = resolveLanguage(preference, browser);
  await messages.changeLanguage(tag);
  return tag;
}

/**
 * A value made for the interface language and made again once it changes: for objects built outside a
 * render and kept (Intl collators and formatters), which would otherwise keep the language they were
 * made in.
 */
export function perLanguage<T>(make: (language: string) => T): () => T {
  let made: { language: string; value: T } | null = null;
  return () => {
    const language = messages.language;
    if (made?.language !== language) made = { language, value: make(language) };
    return made.value;
  };
}
