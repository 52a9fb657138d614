// What the lettering's font choices share: each target language's built-in family, a family name
// drawn in its own face, the font preferences and how they are saved.
import type { FontFamily, FontPreferences, InstalledFont } from "../bindings/types.gen";
import { call, commands } from "../bindings/commands";
import { TARGET_LANGUAGES } from "../i18n/languages";
import { fontPreferencesKey, fontsKey, queryClient } from "../state/queries";

/** The family a target language's lines are lettered in when nothing else is chosen. */
export function builtInFamily(lang: string): string {
  switch (lang) {
    case "zh-Hans":
      return "Source Han Sans CN";
    case "zh-Hant":
      return "Source Han Sans TW";
    case "ja":
      return "Noto Sans JP";
    case "ko":
      return "Noto Sans KR";
    default:
      return "Playpen Sans";
  }
}

/**
 * The font-family list that draws a family's name in its own face. The name is quoted, with its
 * quotes and backslashes escaped, so any name stays one family and never breaks the list.
 */
export function faceStack(family: string): string {
  const quoted = family.replace(/\\/g, "\\\\").replace(/'/g, "\\'").replace(/[\n\r\f]/g, " ");
  return `'${quoted}', var(--font-brand), sans-serif`;
}

/** A family's target languages, in the list's order, by their translated names, joined with " · ". */
export function languageLabels(t: (key: string) => string, languages: readonly string[] | undefined): string {
  if (!languages?.length) return "";
  return TARGET_LANGUAGES.filter((l) => languages.includes(l.code))
    .map((l) => t(l.label))
    .join(" · ");
}

/** The installed family of that name, for its language labels. */
export function installedLanguages(installed: readonly InstalledFont[] | undefined, name: string): string[] {
  return installed?.find((f) => f.name === name)?.languages ?? [];
}

/**
 * The caption of a language's default-font row: the application's own fonts for the built-in default
 * and for families of the list that are not computer fonts; a computer font otherwise, also while the
 * list is not loaded.
 */
export function captionKey(lang: string, family: string, fonts: readonly FontFamily[] | undefined): string {
  if (family === builtInFamily(lang)) return "lurafe.editor.fonts_lurafe";
  const record = fonts?.find((f) => f.name === family);
  if (record && !record.sources.includes("computer")) return "lurafe.editor.fonts_lurafe";
  return "lurafe.editor.fonts_computer";
}

/** The preferences with a language's default changed: the built-in default removes its entry. */
export function withDefault(prefs: FontPreferences, lang: string, family: string): FontPreferences {
  const defaults = { ...prefs.defaults };
  if (family === builtInFamily(lang)) delete defaults[lang];
  else defaults[lang] = family;
  return { ...prefs, defaults };
}

export function withoutDefault(prefs: FontPreferences, lang: string): FontPreferences {
  const defaults = { ...prefs.defaults };
  delete defaults[lang];
  return { ...prefs, defaults };
}

export function withoutAdded(prefs: FontPreferences, family: string): FontPreferences {
  return { ...prefs, added: prefs.added.filter((f) => f !== family) };
}

/** The rows of the default-font section and the languages the "Add a language" menu offers. */
export function defaultRows(prefs: FontPreferences | undefined) {
  const rows = TARGET_LANGUAGES.filter((l) => prefs !== undefined && l.code in prefs.defaults);
  const candidates = TARGET_LANGUAGES.filter((l) => !(prefs !== undefined && l.code in prefs.defaults));
  return { rows, candidates };
}

// Saves run one after another: each change is made on the record shown when it is made (which holds
// every change before it), and a slower earlier save can never land after a later one. The queries
// are reloaded once the last save in the line has ended, so a reload never shows an older record over
// a change still waiting.
let line: Promise<unknown> = Promise.resolve();
let waiting = 0;

/** The record every view shows now. */
export function shownPreferences(): FontPreferences | undefined {
  return queryClient.getQueryData<FontPreferences>(fontPreferencesKey);
}

/**
 * Shows the new record at once, stores it after the saves before it, then reloads the preferences
 * and the font list. Rejects with the failure of this save.
 */
export function savePreferences(prefs: FontPreferences): Promise<void> {
  void queryClient.cancelQueries({ queryKey: fontPreferencesKey });
  queryClient.setQueryData(fontPreferencesKey, prefs);
  waiting += 1;
  const mine = line.then(() => call(commands.setFontPreferences, prefs));
  const done = mine
    .then(
      () => undefined,
      () => undefined,
    )
    .then(async () => {
      waiting -= 1;
      if (waiting > 0) return;
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: fontPreferencesKey }),
        queryClient.invalidateQueries({ queryKey: fontsKey }),
      ]).catch(() => undefined);
    });
  line = done;
  return done.then(() => mine).then(() => undefined);
}
