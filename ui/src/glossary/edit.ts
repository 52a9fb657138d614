// Changing glossaries: saving and deleting (then the list and the project's context are read again),
// edits of one glossary in turn, and the term operations the screens share.
import { call, commands } from "../bindings/commands";
import type { Glossary, Term } from "../bindings/types.gen";
import { glossariesKey, queryClient } from "../state/queries";
import { completeGlossary, matchesPair } from "./glossaries";

const contextsKey = ["project-context"] as const;

async function reloadAfterChange(): Promise<void> {
  await queryClient.invalidateQueries({ queryKey: glossariesKey });
  await queryClient.invalidateQueries({ queryKey: contextsKey });
}

/** Stores a glossary (a new one when its id is empty) and answers it as stored. */
export async function saveGlossary(glossary: Glossary): Promise<Glossary> {
  const saved = completeGlossary(await call(commands.saveGlossary, glossary));
  await reloadAfterChange();
  return saved;
}

export async function deleteGlossary(id: string): Promise<void> {
  await call(commands.deleteGlossary, id);
  await reloadAfterChange();
}

// Edits of one glossary run one after another, each made on what the save before it answered: an
// edit made while a save is under way is never built from the terms before that save.
const inTurn = new Map<string, Promise<Glossary | null>>();

function listed(id: string): Glossary | null {
  const list = queryClient.getQueryData<Glossary[]>(glossariesKey);
  return list?.find((g) => g.id === id) ?? null;
}

/**
 * Saves `change` applied to the glossary as it is once the edits before it are done. Rejects with the
 * failure of this save; a glossary no longer listed rejects without a call.
 */
export function editGlossary(id: string, change: (g: Glossary) => Glossary, base?: Glossary): Promise<Glossary> {
  const before = inTurn.get(id) ?? Promise.resolve(null);
  const mine = before.then(async (previous) => {
    const current = previous ?? listed(id) ?? base ?? null;
    if (!current) throw new Error(`The glossary ${id} no longer exists.`);
    return saveGlossary(change(current));
  });
  const tail = mine.then(
    (g) => g,
    () => null,
  );
  inTurn.set(id, tail);
  void tail.then(() => {
    if (inTurn.get(id) === tail) inTurn.delete(id);
  });
  return mine;
}

/** The position of a term shown at `index`, in terms that may have changed since it was shown. */
export function locate(terms: readonly Term[], index: number, shown: Term): number {
  const same = (t: Term | undefined) => !!t && t.source === shown.source && t.target === shown.target && t.kind === shown.kind && t.note === shown.note;
  if (same(terms[index])) return index;
  return terms.findIndex(same);
}

export const withTermFirst = (terms: readonly Term[], term: Term): Term[] => [term, ...terms];

export function withTermReplaced(terms: readonly Term[], index: number, shown: Term, term: Term): Term[] {
  const at = locate(terms, index, shown);
  if (at < 0) return [...terms];
  const next = [...terms];
  next[at] = term;
  return next;
}

export function withoutTerm(terms: readonly Term[], index: number, shown: Term): Term[] {
  const at = locate(terms, index, shown);
  return at < 0 ? [...terms] : terms.filter((_, i) => i !== at);
}

/** The add-term card's rule: the new term first, any term with exactly its source taken out. */
export const withCardTerm = (terms: readonly Term[], term: Term): Term[] => [term, ...terms.filter((t) => t.source !== term.source)];

/** The terms the search lets through, with their positions in the glossary. */
export function searchTerms(terms: readonly Term[], search: string): { term: Term; index: number }[] {
  const q = search.trim().toLowerCase();
  const all = terms.map((term, index) => ({ term, index }));
  if (!q) return all;
  return all.filter(({ term }) => term.source.toLowerCase().includes(q) || term.target.toLowerCase().includes(q) || term.note.toLowerCase().includes(q));
}

/** The terms of a glossary found in a text (exact, case-sensitive); none for a blank text. */
export function termsInText(glossary: Glossary | null, text: string): Term[] {
  if (!glossary || !text.trim()) return [];
  return glossary.terms.filter((t) => {
    const s = t.source.trim();
    return s !== "" && text.includes(s);
  });
}

/** A new glossary's terms from another: as they are for the same pair, else the sources alone. */
export function startingTerms(from: Glossary | null, source: string, target: string): Term[] {
  if (!from) return [];
  if (matchesPair(from, source, target)) return from.terms.map((t) => ({ ...t }));
  return from.terms.map((t) => ({ ...t, target: "" }));
}

export const cleanTerm = (t: Term): Term => ({ ...t, source: t.source.trim(), target: t.target.trim() });
