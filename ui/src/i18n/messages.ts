// The message catalogs: one instance, set up once when the script loads, before anything is drawn.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { invoke } from "../bindings/transport";
import { domainOf, SERVICE_DOMAIN } from "../service";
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

/** The domain the interface names: the built-in service's until the shell tells the configured one. */
export function serviceDomain(): string {
  return String(messages.options.interpolation?.defaultVariables?.domain ?? SERVICE_DOMAIN);
}

/**
 * Names the service this run talks to (the address it was started with, a local stand-in say) wherever
 * the texts name the service; the shown texts are drawn again. Without an answer the built-in name stays.
 */
export async function nameConfiguredService(ask = () => invoke<string>("plugin:app|service_host")): Promise<void> {
  let host: string;
  try {
    host = await ask();
  } catch {
    return;
  }
  const domain = typeof host === "string" && host ? domainOf(host) : SERVICE_DOMAIN;
  if (domain === serviceDomain()) return;
  const interpolation = messages.options.interpolation ?? {};
  interpolation.defaultVariables = { ...interpolation.defaultVariables, domain };
  messages.options.interpolation = interpolation;
  messages.emit("languageChanged", messages.language);
}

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
