// Glossaries as the screens use them: completed records, the pair they serve, the reader's default.
import type { Glossary, Term } from "../bindings/types.gen";

export const DEFAULT_GLOSSARY_KEY = "lurafe.defaultGlossary";

type Loose<T> = { [K in keyof T]?: T[K] | null };

/** A glossary as the core sent it, with every missing field given its default. */
export function completeGlossary(g: Loose<Glossary>): Glossary {
  const terms = Array.isArray(g.terms) ? g.terms : [];
  return {
    id: g.id ?? "",
    name: g.name ?? "",
    source_lang: g.source_lang || "ja",
    target_lang: g.target_lang ?? "en",
    terms: terms.map((t: Loose<Term>) => ({
      ...t,
      source: t.source ?? "",
      target: t.target ?? "",
      note: t.note ?? "",
      kind: t.kind || "term",
    })) as Term[],
  };
}

/** True when the glossary serves this pair of languages. */
export function matchesPair(g: Pick<Glossary, "source_lang" | "target_lang">, source: string, target: string): boolean {
  return g.source_lang === source && g.target_lang === target;
}

/** The reader's default glossary for new projects; none when absent or when storage fails. */
export function readDefaultGlossary(): string | null {
  try {
    return window.localStorage.getItem(DEFAULT_GLOSSARY_KEY) || null;
  } catch {
    return null;
  }
}

/** Stores the default glossary for new projects; none removes the key. A failing storage keeps nothing. */
export function writeDefaultGlossary(id: string | null): void {
  try {
    if (id === null) window.localStorage.removeItem(DEFAULT_GLOSSARY_KEY);
    else window.localStorage.setItem(DEFAULT_GLOSSARY_KEY, id);
  } catch {
    // not kept
  }
}
