import { beforeEach, describe, expect, it } from "vitest";
import type { Glossary, Term } from "../bindings/types.gen";
import { glossariesKey, queryClient } from "../state/queries";
import { deferred, fakeCore, resetApp } from "../testing/fakeCore";
import { editGlossary, searchTerms, startingTerms, termsInText, withCardTerm, withoutTerm, withTermFirst, withTermReplaced } from "./edit";

const term = (source: string, target = "", over: Partial<Term> = {}): Term => ({ source, target, kind: "term", note: "", ...over });
const glossary = (terms: Term[], over: Partial<Glossary> = {}): Glossary => ({ id: "g1", name: "Series", source_lang: "ja", target_lang: "en", terms, ...over });

describe("term search", () => {
  const terms = [term("魔王", "Demon King", { note: "Final boss" }), term("勇者", "Hero"), term("城", "castle", { note: "the capital" })];
  it.each([
    ["boss", [0]],
    ["  KING ", [0]],
    ["勇", [1]],
    ["capital", [2]],
    ["", [0, 1, 2]],
    ["nothing", []],
  ])("%j finds %j", (search, want) => {
    expect(searchTerms(terms, search).map((r) => r.index)).toEqual(want);
  });
});

describe("a new glossary's terms", () => {
  const jaEn = glossary([term("魔王", "Demon King", { kind: "name", note: "boss" })]);
  it("from another target language copies the sources only", () => {
    expect(startingTerms(jaEn, "ja", "de")).toEqual([term("魔王", "", { kind: "name", note: "boss" })]);
  });
  it("from the same pair copies the translations too", () => {
    const jaDe = glossary([term("魔王", "Dämonenkönig")], { target_lang: "de" });
    expect(startingTerms(jaDe, "ja", "de")).toEqual([term("魔王", "Dämonenkönig")]);
  });
  it("from nothing is empty", () => {
    expect(startingTerms(null, "ja", "de")).toEqual([]);
  });
});

describe("term changes", () => {
  const terms = [term("A", "a"), term("B", "b")];
  it("the card replaces a term of the same source and puts the new one first; the screen keeps both", () => {
    expect(withCardTerm(terms, term("B", "bee"))).toEqual([term("B", "bee"), term("A", "a")]);
    expect(withTermFirst(terms, term("B", "bee"))).toEqual([term("B", "bee"), ...terms]);
  });
  it("finds the shown term again after an earlier change moved it", () => {
    const moved = [term("C", "c"), ...terms];
    expect(withTermReplaced(moved, 0, terms[0], term("A", "ay"))).toEqual([term("C", "c"), term("A", "ay"), term("B", "b")]);
    expect(withoutTerm(moved, 1, terms[1])).toEqual([term("C", "c"), term("A", "a")]);
    // A term deleted meanwhile is not brought back, nor is another one touched.
    expect(withoutTerm([term("A", "a")], 1, terms[1])).toEqual([term("A", "a")]);
  });
});

describe("terms in a line", () => {
  const g = glossary([term("  ", "blank"), term("魔王", "Demon King"), term(" 城 ", "castle"), term("abc", "x")]);
  it.each([
    ["魔王の城", ["魔王", " 城 "]],
    ["   ", []],
    ["ABC", []],
    ["", []],
  ])("%j finds %j, never a blank source", (text, want) => {
    expect(termsInText(g, text).map((t) => t.source)).toEqual(want);
  });
  it("without a glossary finds nothing", () => {
    expect(termsInText(null, "魔王")).toEqual([]);
  });
});

describe("edits of one glossary", () => {
  beforeEach(resetApp);

  it("run in turn, each on what the save before answered: two quick edits are both kept", async () => {
    const first = deferred<void>();
    const saves: Glossary[] = [];
    let stored = glossary([term("A", "a")]);
    const core = fakeCore({
      save_glossary: async ({ glossary: g }: Record<string, unknown>) => {
        saves.push(g as Glossary);
        if (saves.length === 1) await first.promise;
        stored = g as Glossary;
        return stored;
      },
      list_glossaries: () => [stored],
    });
    queryClient.setQueryData(glossariesKey, [stored]);
    const added = editGlossary("g1", (g) => ({ ...g, terms: withTermFirst(g.terms, term("B", "b")) }));
    // Made while the first save is under way, on the terms shown then.
    const removed = editGlossary("g1", (g) => ({ ...g, terms: withoutTerm(g.terms, 0, term("A", "a")) }));
    await Promise.resolve();
    expect(core.named("save_glossary")).toHaveLength(1);
    first.resolve();
    await Promise.all([added, removed]);
    expect(saves.map((g) => g.terms.map((t) => t.source))).toEqual([["B", "A"], ["B"]]);
    expect(stored.terms).toEqual([term("B", "b")]);
  });

  it("go on after a refused one, from the glossary as listed", async () => {
    let n = 0;
    fakeCore({
      save_glossary: ({ glossary: g }: Record<string, unknown>) => (++n === 1 ? new Error("disk full") : g),
      list_glossaries: [glossary([term("A", "a")])],
    });
    queryClient.setQueryData(glossariesKey, [glossary([term("A", "a")])]);
    const a = editGlossary("g1", (g) => ({ ...g, terms: withTermFirst(g.terms, term("X")) }));
    const b = editGlossary("g1", (g) => ({ ...g, terms: withTermFirst(g.terms, term("Y")) }));
    await expect(a).rejects.toThrow("disk full");
    expect((await b).terms.map((t) => t.source)).toEqual(["Y", "A"]);
  });
});
