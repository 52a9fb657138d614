import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Character, Glossary, Story, Term } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { cardCharacters } from "./ContextCard";
import {
  charactersText,
  codePoints,
  completeStory,
  contextEmpty,
  contextSize,
  saveProjectSettings,
  storySummary,
  storyText,
  type DoneInput,
} from "./context";

const story = (over: Partial<Story> = {}): Story => ({ ...completeStory({}), ...over });
const character = (over: Partial<Character> = {}): Character => ({ name: "", reading: "", translation: "", called: "", pronouns: "", role: "", speech: "", ...over });
const term = (source: string, target: string): Term => ({ source, target, kind: "term", note: "" });
const glossary = (terms: Term[], over: Partial<Glossary> = {}): Glossary => ({ id: "g1", name: "Series", source_lang: "ja", target_lang: "en", terms, ...over });
const jaEn = { source_language: "ja", target_language: "en" };
const len = (s: string) => [...s].length;

describe("story sizes", () => {
  beforeEach(async () => {
    // The translator's labels are English whatever the interface shows.
    await messages.changeLanguage("ja-JP");
  });

  it.each([
    ["series", "Dungeon Meals", "Series: Dungeon Meals"],
    ["genre", " fantasy ", "Genre: fantasy"],
    ["setting", "a castle, winter", "Time and place: a castle, winter"],
    ["background", "They met at school.", "Background: They met at school."],
    ["tone", "dry", "Tone: dry"],
    ["honorifics", "keep", "Honorifics: keep Japanese honorifics (-san, -sensei)"],
    ["honorifics", "translate", "Honorifics: translate honorifics (Mr., Doctor)"],
    ["honorifics", "drop", "Honorifics: leave honorifics out"],
  ] as const)("%s %j reads %j", (field, value, line) => {
    const s = story({ [field]: value });
    expect(storyText(s)).toBe(line);
    expect(contextSize(s, "", null, jaEn).story).toBe(len(line));
  });

  it("joins the lines with line feeds, blank fields and no honorifics choice adding nothing", () => {
    const s = story({ series: "A", genre: "  ", tone: "B", honorifics: "" });
    expect(storyText(s)).toBe("Series: A\nTone: B");
    expect(contextSize(s, "", null, jaEn).story).toBe("Series: A\nTone: B".length);
  });

  it("counts a character with every part, and a reading-only one nowhere", () => {
    const full = character({ name: " 太郎 ", reading: "たろう", translation: "Taro", pronouns: "he", role: "the hero", called: "Taro-kun", speech: "rough" });
    const text = "Characters:\n- 太郎 (たろう) = Taro; pronouns: he; who: the hero; called: Taro-kun; speaks: rough";
    expect(charactersText([full, character({ reading: "はなこ" })])).toBe(text);
    const sizes = contextSize(story({ characters: [full, character({ reading: "はなこ" })] }), "", null, jaEn);
    expect(sizes.characters).toBe(len(text));
    // The name and its translation also go into the glossary map.
    expect(sizes.glossary).toBe(len("太郎") + len("Taro") + 2);
    expect(contextSize(story({ characters: [character({ reading: "はなこ" })] }), "", null, jaEn)).toMatchObject({ characters: 0, glossary: 0, total: 0 });
  });

  it.each([
    ["a later term replaces an earlier one", [term("魔王", "Demon King"), term(" 魔王 ", "Dark Lord")], [], len("魔王") + len("Dark Lord") + 2],
    ["a term without a translation is left out", [term("勇者", "  ")], [], 0],
    ["a character does not override a term", [term("太郎", "Taro")], [character({ name: "太郎", translation: "Tarou" })], len("太郎") + len("Taro") + 2],
    ["a character adds its own name", [term("城", "castle")], [character({ name: "花子", translation: "Hanako" })], len("城") + len("castle") + 2 + len("花子") + len("Hanako") + 2],
    ["an emoji counts as one", [term("🐉", "dragon")], [], 1 + 6 + 2],
  ] as const)("glossary: %s", (_, terms, characters, size) => {
    expect(contextSize(story({ characters: [...characters] }), "", glossary([...terms]), jaEn).glossary).toBe(size);
  });

  it("leaves out another pair's glossary", () => {
    expect(contextSize(story(), "", glossary([term("魔王", "Dämonenkönig")], { target_lang: "de" }), jaEn).glossary).toBe(0);
    expect(contextSize(story(), "", glossary([term("마왕", "Demon King")], { source_lang: "ko" }), jaEn).glossary).toBe(0);
  });

  it("counts code points", () => {
    expect(codePoints("a🐉b")).toBe(3);
    expect(codePoints("\ud83d")).toBe(1);
    expect(contextSize(story(), " 🐉 ", null, jaEn).notes).toBe(1 + 7);
  });
});

describe("too long", () => {
  const background = (n: number) => story({ background: "x".repeat(n) });
  it.each([
    ["a background of 801", background(801), "", true],
    ["a background of 800", background(800), "", false],
    ["an 801-character background of emoji is 801", story({ background: "🐉".repeat(801) }), "", true],
    ["trimmed notes of 601", story(), `  ${"n".repeat(601)}  `, true],
    ["trimmed notes of 600", story(), `  ${"n".repeat(600)}  `, false],
    ["600 spaces and a letter", story(), `${" ".repeat(600)}a`, false],
    ["story, characters and notes above 4,000", story({ series: "s".repeat(3000), characters: [character({ name: "n".repeat(600) })] }), "m".repeat(500), true],
  ] as const)("%s", (_, s, notes, tooLong) => {
    expect(contextSize(s, notes, null, jaEn).tooLong).toBe(tooLong);
  });

  it("never blocks on a long glossary, which still raises the total", () => {
    const terms = Array.from({ length: 500 }, (_, i) => term(`用語${i}`, `term number ${i}`));
    const sizes = contextSize(story(), "", glossary(terms), jaEn);
    expect(sizes.total).toBeGreaterThan(4000);
    expect(sizes.tooLong).toBe(false);
  });

  it("counts the spaces as typed for the notes' own size but not for the test", () => {
    expect(contextSize(story(), `${" ".repeat(600)}a`, null, jaEn).notes).toBe(8);
  });
});

function steps(fail?: string) {
  const order: string[] = [];
  const step =
    (name: string) =>
    async (...args: unknown[]) => {
      order.push(args.length ? `${name}(${args.map((a) => JSON.stringify(a)).join(", ")})` : name);
      if (fail === name) throw new Error(`${name} refused`);
    };
  return {
    order,
    steps: {
      setTranslatorNotes: step("notes"),
      saveContext: vi.fn(step("context")),
      renameProject: step("rename"),
      dropCover: (name: string) => void order.push(`cover(${JSON.stringify(name)})`),
      reload: step("reload"),
      showProject: () => void order.push("show"),
    },
  };
}
const input = (over: Partial<DoneInput> = {}): DoneInput => ({ project: "vol", storedNotes: "old", notes: "old", story: story({ series: "S" }), name: null, ...over });

describe("Done", () => {
  it.each([
    ["notes only: both calls", input({ notes: "new " }), ['notes("new ")', "context", "reload", "show"]],
    ["story only: no notes call", input({ story: story({ series: "T" }) }), ["context", "reload", "show"]],
    ["notes differing only in spaces: no notes call", input({ notes: " old  " }), ["context", "reload", "show"]],
    ["a case-only rename is sent", input({ name: "Vol " }), ["context", 'rename("vol", "Vol")', 'cover("vol")', "reload", "show"]],
    ["a blank name keeps the old", input({ name: "   " }), ["context", "reload", "show"]],
    ["the same name is not sent", input({ name: "vol" }), ["context", "reload", "show"]],
  ] as const)("%s", async (_, given, want) => {
    const { order, steps: s } = steps();
    await saveProjectSettings(given, s);
    expect(order.map((o) => (o.startsWith("context") ? "context" : o))).toEqual(want);
  });

  it("sends the story working copy, as typed", async () => {
    const { steps: s } = steps();
    const working = story({ series: " S ", characters: [character({ reading: "only" })] });
    await saveProjectSettings(input({ story: working }), s);
    expect(s.saveContext).toHaveBeenCalledWith(working);
  });

  it("stops at a failed context save: the notes stay saved, nothing after runs", async () => {
    const { order, steps: s } = steps("context");
    await expect(saveProjectSettings(input({ notes: "new", name: "Other" }), s)).rejects.toThrow("context refused");
    expect(order).toEqual(['notes("new")', expect.stringMatching(/^context/)]);
  });

  it("stops at a failed rename before the reloads", async () => {
    const { order, steps: s } = steps("rename");
    await expect(saveProjectSettings(input({ name: "Taken" }), s)).rejects.toThrow("rename refused");
    expect(order.at(-1)).toBe('rename("vol", "Taken")');
  });
});

describe("the card", () => {
  it.each([
    [5, 4, 1],
    [4, 4, 0],
    [0, 0, 0],
  ])("%i named characters show %i and %i more", (n, shown, more) => {
    const characters = Array.from({ length: n }, (_, i) => character({ name: `c${i}` }));
    // A reading-only character is listed nowhere.
    const c = cardCharacters(story({ characters: [character({ reading: "only" }), ...characters] }));
    expect([c.shown.length, c.more, c.count]).toEqual([shown, more, n]);
  });

  it("is empty until something is said about the volume", () => {
    expect(contextEmpty(story(), "  ")).toBe(true);
    expect(contextEmpty(story({ characters: [character({ reading: "only" })] }), "")).toBe(true);
    expect(contextEmpty(story({ glossary: "gone" }), "")).toBe(false);
    expect(contextEmpty(story({ tone: "dry" }), "")).toBe(false);
    expect(contextEmpty(story(), "note")).toBe(false);
  });
});

describe("story summary", () => {
  const t = messages.getFixedT("en-US");
  it.each([
    [{ genre: " comedy ", setting: "Tokyo", series: "S" }, "", ["comedy · Tokyo"]],
    [{ series: " S " }, "", ["S"]],
    [{ tone: "warm", honorifics: "keep" }, "", ["warm · Keep (-san, -sensei)"]],
    [{ honorifics: "drop" }, " see p. 3 ", ["Leave out", "Note: see p. 3"]],
    [{}, "", []],
  ] as const)("%j with notes %j", (over, notes, want) => {
    expect(storySummary(story(over), notes, t)).toEqual(want);
  });
});
