// A project's translation context as the screens use it: the completed story, the sizes the translator
// gets (counted as the core counts them), the limits checked while typing, and saving.
import { useQuery } from "@tanstack/react-query";
import { call, commands } from "../../bindings/commands";
import type { Character, Glossary, ProjectContextView, Story } from "../../bindings/types.gen";
import { matchesPair } from "../../glossary/glossaries";
import { perLanguage } from "../../i18n/messages";
import { queryClient, useProject } from "../../state/queries";

export const CONTEXT_LIMIT = 4000;
export const NOTES_LIMIT = 600;
export const BACKGROUND_LIMIT = 800;

const sizeFormat = perLanguage((language) => new Intl.NumberFormat(language));
/** A size as the interface language writes numbers ("12,000", "12.000", "12 000"). */
export const formatSize = (n: number) => sizeFormat().format(n);

export const contextKey = (project: string) => ["project-context", project] as const;
/** Every project's context, for invalidation. */
export const contextsKey = ["project-context"] as const;

/** The open project's context view; loaded only while a project is open. */
export function useProjectContext() {
  const project = useProject();
  const name = project.data?.name ?? null;
  return useQuery({
    queryKey: contextKey(name ?? ""),
    queryFn: () => call(commands.getProjectContext),
    enabled: name !== null,
  });
}

type Loose<T> = { [K in keyof T]?: T[K] | null };

export const emptyCharacter = (): Character => ({ name: "", reading: "", translation: "", called: "", pronouns: "", role: "", speech: "" });

export function completeCharacter(c: Loose<Character>): Character {
  return {
    name: c.name ?? "",
    reading: c.reading ?? "",
    translation: c.translation ?? "",
    called: c.called ?? "",
    pronouns: c.pronouns ?? "",
    role: c.role ?? "",
    speech: c.speech ?? "",
  };
}

/** A story as received, with every missing field given its default. */
export function completeStory(s: Loose<Story> | null | undefined): Story {
  const story = s ?? {};
  return {
    series: story.series ?? "",
    genre: story.genre ?? "",
    setting: story.setting ?? "",
    background: story.background ?? "",
    tone: story.tone ?? "",
    honorifics: story.honorifics ?? "",
    characters: Array.isArray(story.characters) ? story.characters.map(completeCharacter) : [],
    glossary: story.glossary ?? null,
  };
}

/** Characters, one per Unicode code point. */
export function codePoints(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    // A high surrogate followed by a low one is one character.
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}

export const counts = (c: Pick<Character, "name">) => c.name.trim() !== "";

// The translator's own words: English whatever the interface language.
const STORY_LINES: readonly [keyof Story, string][] = [
  ["series", "Series"],
  ["genre", "Genre"],
  ["setting", "Time and place"],
  ["background", "Background"],
  ["tone", "Tone"],
  ["honorifics", "Honorifics"],
];
export const HONORIFIC_SENTENCES: Record<string, string> = {
  keep: "keep Japanese honorifics (-san, -sensei)",
  translate: "translate honorifics (Mr., Doctor)",
  drop: "leave honorifics out",
};
const CHARACTER_PARTS: readonly [keyof Character, string][] = [
  ["pronouns", "pronouns"],
  ["role", "who"],
  ["called", "called"],
  ["speech", "speaks"],
];

/** The story as the translator reads it. */
export function storyText(story: Story): string {
  const lines: string[] = [];
  for (const [field, label] of STORY_LINES) {
    const raw = String(story[field] ?? "").trim();
    if (!raw) continue;
    const value = field === "honorifics" ? HONORIFIC_SENTENCES[raw] : raw;
    if (value) lines.push(`${label}: ${value}`);
  }
  return lines.join("\n");
}

/** The characters as the translator reads them; empty without a counted character. */
export function charactersText(characters: readonly Character[]): string {
  const lines: string[] = [];
  for (const c of characters) {
    if (!counts(c)) continue;
    let line = `- ${c.name.trim()}`;
    const reading = c.reading.trim();
    if (reading) line += ` (${reading})`;
    const translation = c.translation.trim();
    if (translation) line += ` = ${translation}`;
    for (const [field, label] of CHARACTER_PARTS) {
      const v = c[field].trim();
      if (v) line += `; ${label}: ${v}`;
    }
    lines.push(line);
  }
  return lines.length ? `Characters:\n${lines.join("\n")}` : "";
}

/** Source → translation the translator gets: the glossary's terms, then the characters' names. */
export function glossaryMap(story: Story, glossary: Glossary | null, source: string, target: string): Map<string, string> {
  const map = new Map<string, string>();
  if (glossary && matchesPair(glossary, source, target)) {
    for (const term of glossary.terms) {
      const s = term.source.trim();
      const t = term.target.trim();
      if (s && t) map.set(s, t);
    }
  }
  for (const c of story.characters) {
    if (!counts(c)) continue;
    const t = c.translation.trim();
    const name = c.name.trim();
    if (t && !map.has(name)) map.set(name, t);
  }
  return map;
}

export interface Sizes {
  story: number;
  characters: number;
  glossary: number;
  notes: number;
  total: number;
  tooLong: boolean;
}

/**
 * What each part of the context takes, and whether the context is too long to save. The glossary
 * raises the total but never blocks: the core sends what fits of it.
 */
/** What the glossary part takes: its terms and the characters' names, as the translator gets them. */
export function glossarySize(
  story: Pick<Story, "characters">,
  glossary: Glossary | null,
  project: { source_language: string; target_language: string },
): number {
  let size = 0;
  for (const [s, t] of glossaryMap(story as Story, glossary, project.source_language, project.target_language)) size += codePoints(s) + codePoints(t) + 2;
  return size;
}

export function contextSize(
  story: Story,
  notes: string,
  glossary: Glossary | null,
  project: { source_language: string; target_language: string },
  /** The glossary part when already known (it changes only with the characters and the glossary). */
  glossaryPart?: number,
): Sizes {
  const storySize = codePoints(storyText(story));
  const charactersSize = codePoints(charactersText(story.characters));
  const glossaryTotal = glossaryPart ?? glossarySize(story, glossary, project);
  const trimmed = codePoints(notes.trim());
  const notesSize = trimmed ? trimmed + 7 : 0;
  const tooLong = storySize + charactersSize + trimmed > CONTEXT_LIMIT || trimmed > NOTES_LIMIT || codePoints(story.background) > BACKGROUND_LIMIT;
  return {
    story: storySize,
    characters: charactersSize,
    glossary: glossaryTotal,
    notes: notesSize,
    total: storySize + charactersSize + glossaryTotal + notesSize,
    tooLong,
  };
}

/** The project's glossary: the listed one the story names, when it serves the project's pair. */
export function projectGlossary(
  story: Pick<Story, "glossary"> | null | undefined,
  glossaries: readonly Glossary[] | undefined,
  project: { source_language: string; target_language: string } | null | undefined,
): Glossary | null {
  if (!story?.glossary || !project) return null;
  const g = glossaries?.find((x) => x.id === story.glossary);
  return g && matchesPair(g, project.source_language, project.target_language) ? g : null;
}

/** Stores the story and has the context read again. */
export async function saveContext(story: Story): Promise<ProjectContextView> {
  const view = await call(commands.setProjectContext, story);
  await queryClient.invalidateQueries({ queryKey: contextsKey });
  return view;
}

/**
 * The story summary's paragraphs: genre and time and place (or the series), the tone with the
 * honorifics choice, the notes. Empty ones are left out.
 */
export function storySummary(story: Story, notes: string, t: (key: string, values?: Record<string, unknown>) => string): string[] {
  const first = [story.genre.trim(), story.setting.trim()].filter(Boolean).join(" · ") || story.series.trim();
  const honorifics = story.honorifics in HONORIFIC_SENTENCES ? t(`lurafe.context.honorifics_${story.honorifics}`) : "";
  const second = [story.tone.trim(), honorifics].filter(Boolean).join(" · ");
  const note = notes.trim();
  const third = note ? t("lurafe.context.note", { text: note }) : "";
  return [first, second, third].filter(Boolean);
}

/** Nothing said about the volume yet: the card shows its empty state. */
export function contextEmpty(story: Story, notes: string): boolean {
  return (
    !story.characters.some(counts) &&
    !story.glossary &&
    !notes.trim() &&
    [story.series, story.genre, story.setting, story.background, story.tone, story.honorifics].every((v) => !v.trim())
  );
}

export interface DoneInput {
  project: string;
  /** The notes as stored, and the working copies. */
  storedNotes: string;
  notes: string;
  story: Story;
  /** The name working copy; null while not edited. */
  name: string | null;
}

export interface DoneSteps {
  setTranslatorNotes(notes: string): Promise<unknown>;
  saveContext(story: Story): Promise<unknown>;
  renameProject(name: string, newName: string): Promise<unknown>;
  dropCover(name: string): void;
  reload(): Promise<unknown>;
  showProject(): void;
}

/**
 * Done, in order, stopping at the first failure: the notes when they changed, the story always, the
 * name when it changed, then the reloads and the project page. What was saved before a failure stays
 * saved; the failure is passed on.
 */
export async function saveProjectSettings(input: DoneInput, steps: DoneSteps): Promise<void> {
  if (input.notes.trim() !== input.storedNotes.trim()) await steps.setTranslatorNotes(input.notes);
  await steps.saveContext(input.story);
  const newName = (input.name ?? input.project).trim();
  if (newName && newName !== input.project) {
    await steps.renameProject(input.project, newName);
    steps.dropCover(input.project);
  }
  await steps.reload();
  steps.showProject();
}
