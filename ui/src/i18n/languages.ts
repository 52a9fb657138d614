// The interface languages, the translation languages and the stored language preferences.

export const INTERFACE_LANGUAGES = [
  { tag: "en-US", name: "English" },
  { tag: "zh-CN", name: "简体中文" },
  { tag: "zh-TW", name: "繁體中文" },
  { tag: "ja-JP", name: "日本語" },
  { tag: "ko-KR", name: "한국어" },
  { tag: "es-419", name: "Español (Latinoamérica)" },
  { tag: "pt-BR", name: "Português (Brasil)" },
  { tag: "fr-FR", name: "Français" },
  { tag: "it-IT", name: "Italiano" },
  { tag: "de-DE", name: "Deutsch" },
  { tag: "id-ID", name: "Bahasa Indonesia" },
] as const;

export type InterfaceTag = (typeof INTERFACE_LANGUAGES)[number]["tag"];
export type LanguagePreference = InterfaceTag | "system";

export const SOURCE_LANGUAGES = [
  { code: "ja", label: "lurafe.language.japanese" },
  { code: "ko", label: "lurafe.language.korean" },
  { code: "zh-Hans", label: "lurafe.language.simplifiedChinese" },
  { code: "zh-Hant", label: "lurafe.language.traditionalChinese" },
  { code: "en", label: "lurafe.language.english" },
] as const;

export const TARGET_LANGUAGES = [
  { code: "en", label: "lurafe.language.english" },
  { code: "zh-Hans", label: "lurafe.language.simplifiedChinese" },
  { code: "zh-Hant", label: "lurafe.language.traditionalChinese" },
  { code: "ko", label: "lurafe.language.korean" },
  { code: "es-419", label: "lurafe.language.spanish" },
  { code: "pt-BR", label: "lurafe.language.portuguese" },
  { code: "fr", label: "lurafe.language.french" },
  { code: "it", label: "lurafe.language.italian" },
  { code: "de", label: "lurafe.language.german" },
  { code: "id", label: "lurafe.language.indonesian" },
  { code: "ja", label: "lurafe.language.japanese" },
] as const;

export const LANGUAGE_KEY = "lurafe.language";
export const TARGET_KEY = "lurafe.targetLanguage";

const TAGS: readonly string[] = INTERFACE_LANGUAGES.map((l) => l.tag);

// Storage access that never throws: a failing storage behaves as an empty one.
function storageGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
function storageSet(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // not kept: the next start reads the default
  }
}

/** The browser's preferred languages. */
export function navigatorLanguages(nav: Pick<Navigator, "languages" | "language"> | undefined = globalThis.navigator): string[] {
  if (!nav) return [];
  if (nav.languages && nav.languages.length) return [...nav.languages];
  return nav.language ? [nav.language] : [];
}

function fromBrowser(lang: string): InterfaceTag | null {
  const l = lang.toLowerCase();
  if (l.startsWith("ja")) return "ja-JP";
  if (l.startsWith("zh")) return /hant|-tw|-hk|-mo/.test(l) ? "zh-TW" : "zh-CN";
  if (l.startsWith("ko")) return "ko-KR";
  if (l.startsWith("es")) return "es-419";
  if (l.startsWith("pt")) return "pt-BR";
  if (l.startsWith("fr")) return "fr-FR";
  if (l.startsWith("it")) return "it-IT";
  if (l.startsWith("de")) return "de-DE";
  if (l.startsWith("id") || l.startsWith("in")) return "id-ID";
  return null;
}

/** The interface language for a preference, reading the browser's languages for "system". */
export function resolveLanguage(preference: LanguagePreference, languages: readonly string[]): InterfaceTag {
  if (preference !== "system") return preference;
  for (const lang of languages) {
    if (lang.toLowerCase().startsWith("en")) return "en-US";
    const tag = fromBrowser(lang);
    if (tag) return tag;
  }
  return "en-US";
}

export function readLanguagePreference(): LanguagePreference {
  const v = storageGet(LANGUAGE_KEY);
  return v !== null && TAGS.includes(v) ? (v as InterfaceTag) : "system";
}

export function writeLanguagePreference(preference: LanguagePreference): void {
  storageSet(LANGUAGE_KEY, preference === "system" ? null : preference);
}

type TargetCode = (typeof TARGET_LANGUAGES)[number]["code"];

export function readDefaultTarget(): TargetCode {
  const v = storageGet(TARGET_KEY);
  return (TARGET_LANGUAGES.find((l) => l.code === v)?.code ?? "en") as TargetCode;
}

export function writeDefaultTarget(code: TargetCode): void {
  storageSet(TARGET_KEY, code);
}

export function sourceLabel(code: string): string {
  return (SOURCE_LANGUAGES.find((l) => l.code === code) ?? SOURCE_LANGUAGES[0]).label;
}

export function targetLabel(code: string): string {
  return (TARGET_LANGUAGES.find((l) => l.code === code) ?? TARGET_LANGUAGES[0]).label;
}

export function pairLabel(t: (key: string) => string, source: string, target: string): string {
  return `${t(sourceLabel(source))} → ${t(targetLabel(target))}`;
}

export function targetsFor(source: string) {
  return TARGET_LANGUAGES.filter((l) => l.code !== source);
}

/** The default page order of a new volume in this source language. */
export function readsRightToLeft(source: string): boolean {
  return source === "ja" || source === "zh-Hant";
}
