// The Spanish, Portuguese, French, Italian and German catalogs: texts that name a button or a tool name
// it as the catalog labels it, numbers written in the text follow the language, the millions form reads
// as the language writes it, and each catalog keeps its own quotation and apostrophe style.
import { afterEach, describe, expect, it } from "vitest";
import messages, { CATALOGS } from "./messages";

type Catalog = Record<string, unknown>;

const TAGS = ["es-419", "pt-BR", "fr-FR", "it-IT", "de-DE"] as const;

// Every text of a catalog under its dotted key.
function flat(catalog: Catalog, prefix = "", out: Record<string, string> = {}): Record<string, string> {
  for (const [k, v] of Object.entries(catalog)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out[key] = v;
    else flat(v as Catalog, key, out);
  }
  return out;
}
const texts = Object.fromEntries(TAGS.map((tag) => [tag, flat(CATALOGS[tag])])) as Record<string, Record<string, string>>;
const english = flat(CATALOGS["en-US"]);

// A key's texts: the plain one, or every plural form the catalog holds.
function forms(tag: string, key: string): [string, string][] {
  const all = texts[tag];
  if (all[key] !== undefined) return [[key, all[key]]];
  const found = Object.entries(all).filter(([k]) => k.startsWith(`${key}_`));
  if (!found.length) throw new Error(`${tag}: no text at ${key}`);
  return found;
}

afterEach(async () => {
  await messages.changeLanguage("en-US");
});

// Each row: a label the interface shows (a button, a tool, a list mark, a tab) and the texts that tell
// the reader to use it by that name.
const NAMED: [label: string, naming: string[]][] = [
  [
    "lurafe.readAgain.button",
    [
      "lurafe.project.overHint",
      "lurafe.editor.masksHint",
      "lurafe.editor.busyHint",
      "lurafe.editor.linesDeletedHint",
      "lurafe.editor.unfinishedHint",
      "lurafe.failure.blockedUsedDo",
      "lurafe.reason.noneDo",
      "lurafe.notice.readAgain.name",
      "lurafe.pageCard.noLinesHint",
      "lurafe.readAgain.confirm",
    ],
  ],
  ["lurafe.readAgain.buttonFirst", ["lurafe.failure.blockedDo", "lurafe.notice.readFirst.name"]],
  [
    "lurafe.editor.retranslate",
    [
      "lurafe.editor.sourceHint",
      "lurafe.editor.paidFixConfirm",
      "lurafe.editor.busyHint",
      "lurafe.editor.lineWorkingTitle",
      "lurafe.editor.lineDoneTitle",
      "lurafe.editor.linePrice",
      "lurafe.glossary.fromNow",
      "lurafe.context.fromNow",
      "lurafe.context.editorFoot",
    ],
  ],
  [
    "lurafe.pageCard.translate",
    [
      "lurafe.glossary.fromNow",
      "lurafe.context.fromNow",
      "lurafe.context.editorFoot",
      "lurafe.notice.translateAgain.name",
      "lurafe.translation.modelHint",
    ],
  ],
  [
    "lurafe.retouch.button",
    [
      "lurafe.project.toRetouchHint",
      "lurafe.editor.busyHint",
      "lurafe.failure.retouchFailedDo",
      "lurafe.failure.retouchSlowDo",
      "lurafe.retouch.title",
      "lurafe.retouch.chooseTitle",
      "lurafe.notice.retouch.name",
    ],
  ],
  [
    "lurafe.editor.outlineTool",
    [
      "lurafe.editor.noTextHint",
      "lurafe.editor.linesOffHint",
      "lurafe.editor.outlineTextButton",
      "lurafe.editor.addTitle",
      "lurafe.failure.noTextDo",
      "lurafe.tools.outline",
      "lurafe.shortcuts.outline",
      "lurafe.reason.no_textDo",
    ],
  ],
  ["lurafe.editor.manual", ["lurafe.editor.addDoneHint"]],
  ["lurafe.script.checkOrder", ["lurafe.notice.orderRight.failed"]],
  ["lurafe.import.settings", ["lurafe.import.inOrderHint", "lurafe.projectSettings.title"]],
  ["lurafe.editor.lettering", ["lurafe.reason.no_areaDo"]],
  ["lurafe.tools.mask", ["lurafe.failure.blockedDo", "lurafe.failure.blockedUsedDo"]],
  ["lurafe.nav.settings", ["lurafe.failure.signedOutDo", "lurafe.editor.fontsNote", "lurafe.editor.fonts_addInSettings"]],
];

describe.each(TAGS)("%s", (tag) => {
  it.each(NAMED)("names %s as its label reads", (label, naming) => {
    const name = texts[tag][label];
    for (const key of naming) for (const [entry, text] of forms(tag, key)) expect(text, `${tag} ${entry}`).toContain(name);
    // The English texts name the same label: the row itself is right.
    for (const key of naming) expect(englishForms(key).every((t) => t.includes(english[label])), key).toBe(true);
  });

  it("names the text box tool with its key letter", () => {
    const tool = `${texts[tag]["lurafe.tools.box"]} (T)`;
    expect(texts[tag]["lurafe.script.dragHint"]).toContain(tool);
    expect(texts[tag]["lurafe.script.dragHintOne"]).toContain(tool);
  });

  it("writes the numbers inside its texts as the language does", () => {
    const fifth = new Intl.NumberFormat(tag).format(0.2);
    const other = fifth.includes(",") ? "0.2" : "0,2";
    const withFifth = Object.keys(english).filter((k) => english[k].includes("0.2"));
    expect(withFifth.length).toBeGreaterThan(5);
    for (const key of withFifth)
      for (const [entry, text] of forms(tag, key.replace(/_(one|other)$/, ""))) {
        expect(text, `${tag} ${entry}`).toContain(fifth);
        expect(text, `${tag} ${entry}`).not.toContain(other);
      }
  });

  it("uses typographic quotation marks only", () => {
    const straight = Object.entries(texts[tag]).filter(([, t]) => t.includes('"'));
    expect(straight).toEqual([]);
  });
});

function englishForms(key: string): string[] {
  if (english[key] !== undefined) return [english[key]];
  return Object.entries(english)
    .filter(([k]) => k.startsWith(`${key}_`))
    .map(([, t]) => t);
}

describe("the millions form", () => {
  it.each([
    ["es-419", "1000000 de páginas"],
    ["pt-BR", "1000000 de páginas"],
    ["fr-FR", "1000000 de pages"],
    ["it-IT", "1000000 di pagine"],
    ["de-DE", "1000000 Seiten"],
  ])("%s writes a million pages as “%s”", async (tag, shown) => {
    await messages.changeLanguage(tag);
    expect(messages.t("lurafe.home.pages", { count: 1_000_000 })).toBe(shown);
    // A round million picks the same form as the page count does, in the longer texts too.
    expect(messages.t("lurafe.confirm.translate", { count: 1_000_000 })).toContain(shown);
  });

  it.each(["es-419", "pt-BR", "fr-FR", "it-IT"])("%s gives every plural key its _many form", (tag) => {
    const plural = new Set(Object.keys(english).filter((k) => k.endsWith("_other")).map((k) => k.slice(0, -6)));
    for (const key of plural) expect(texts[tag][`${key}_many`], `${tag} ${key}_many`).toBeTruthy();
  });
});

describe("punctuation", () => {
  it("puts a no-break space before French double punctuation and inside guillemets", () => {
    const fr = Object.entries(texts["fr-FR"]);
    expect(fr.filter(([, t]) => / [:;?!»%]|« /.test(t)).map(([k]) => k)).toEqual([]);
    expect(fr.some(([, t]) => t.includes("\u00a0:"))).toBe(true);
    expect(texts["fr-FR"]["lurafe.home.noMatch"]).toBe("Aucun projet ne correspond à «\u00a0{{query}}\u00a0»");
  });

  it.each([
    ["fr-FR", "’", "'"],
    ["it-IT", "'", "’"],
  ])("%s keeps one apostrophe", (tag, used, other) => {
    const all = Object.values(texts[tag]);
    expect(all.some((t) => t.includes(used))).toBe(true);
    expect(all.filter((t) => t.includes(other))).toEqual([]);
  });
});
