// The translated catalogs as the interface uses them: the plural form each language's rules pick, markup
// kept through Trans, the language labels and credit amounts, and the English fallback of a missing key.
// A catalog still being written (empty) is skipped.
import { render } from "@testing-library/react";
import { Trans } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { formatCredits } from "../models/price";
import { pairLabel } from "./languages";
import messages, { CATALOGS } from "./messages";

type Catalog = Record<string, unknown>;

// The text of a dotted key, read from the catalog file itself.
function text(tag: string, key: string): string {
  let node: unknown = CATALOGS[tag];
  for (const part of key.split(".")) node = (node as Catalog | undefined)?.[part];
  if (typeof node !== "string") throw new Error(`${tag}: no text at ${key}`);
  return node;
}
const fill = (t: string, values: Record<string, string | number>) =>
  t.replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name: string) => String(values[name]));
const written = (tag: string) => Object.keys(CATALOGS[tag]).length > 0;

afterEach(async () => {
  await messages.changeLanguage("en-US");
});

// Each row: a language, a count and the plural form its rules choose for it.
const PLURALS: [tag: string, count: number, form: string][] = [
  ["ja-JP", 1, "other"],
  ["zh-CN", 1, "other"],
  ["zh-TW", 1, "other"],
  ["ko-KR", 1, "other"],
  ["id-ID", 1, "other"],
  ["ko-KR", 0, "other"],
  ["de-DE", 1, "one"],
  ["de-DE", 2, "other"],
  ["fr-FR", 0, "one"],
  ["fr-FR", 1, "one"],
  ["pt-BR", 0, "one"],
  ["pt-BR", 1, "one"],
  ["es-419", 0, "other"],
  ["es-419", 1, "one"],
  ["it-IT", 1, "one"],
  ["es-419", 1_000_000, "many"],
  ["fr-FR", 1_000_000, "many"],
  ["it-IT", 1_000_000, "many"],
  ["pt-BR", 1_000_000, "many"],
];

describe.each(PLURALS)("%s with a count of %d", (tag, n, form) => {
  it.skipIf(!written(tag))(`shows the ${form} form`, async () => {
    await messages.changeLanguage(tag);
    for (const key of ["lurafe.home.pages", "lurafe.pages.delete", "lurafe.import.removeThese", "lurafe.retouch.foot"]) {
      const values = { count: n, price: "2" };
      expect(messages.t(key, values), `${tag} ${key}`).toBe(fill(text(tag, `${key}_${form}`), values));
    }
  });
});

// Korean and Indonesian carry "_one" beside "_other", but their rules never choose it: a count of 1 shows
// "_other", which names the count.
describe.each(["ko-KR", "id-ID"])("%s at a count of 1", (tag) => {
  it("reads the count from _other", async () => {
    await messages.changeLanguage(tag);
    const shown = messages.t("lurafe.import.removeThese", { count: 1 });
    expect(shown).toContain("1");
    expect(shown).not.toBe(text(tag, "lurafe.import.removeThese_one"));
  });
});

// Words that count more than one, which "_other" must not use where it is shown for 1: "all N",
// "one by one", and Indonesian's doubled plural nouns ("baris-baris").
const MANY: Record<string, RegExp> = {
  "ko-KR": /모두|하나씩|각각|전부|여러/,
  "id-ID": /\b(semua|satu per satu|masing-masing|para)\b|\b(\w+)-\2(nya)?\b/i,
};

function otherTexts(node: unknown, path = ""): [string, string][] {
  if (typeof node === "string") return path.endsWith("_other") ? [[path, node]] : [];
  return Object.entries(node as Catalog).flatMap(([k, v]) => otherTexts(v, path ? `${path}.${k}` : k));
}

describe.each(Object.keys(MANY))("%s's _other texts", (tag) => {
  it("read right for a count of 1", async () => {
    await messages.changeLanguage(tag);
    const wrong = otherTexts(CATALOGS[tag]).filter(([, t]) => MANY[tag].test(t));
    expect(wrong).toEqual([]);
    // The hints a review found reading "all 1 line … one by one", as shown for one line.
    const one = messages.t("lurafe.editor.linesOffHint", { count: 1 });
    expect(one).toBe(fill(text(tag, "lurafe.editor.linesOffHint_other"), { count: 1 }));
  });
});

const TAGS = ["zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-419", "pt-BR", "fr-FR", "it-IT", "de-DE", "id-ID"];

describe.each(TAGS)("%s", (tag) => {
  it.skipIf(!written(tag))("keeps the <0> element of a text through Trans", async () => {
    await messages.changeLanguage(tag);
    const { container } = render(
      <Trans i18nKey="lurafe.home.range" count={57} values={{ from: 21, to: 40, count: 57 }} components={[<b className="num" />]} />,
    );
    const parts = [...container.querySelectorAll("b.num")].map((e) => e.textContent);
    expect(parts.sort()).toEqual(["21–40", "57"].sort());
    const plain = fill(text(tag, "lurafe.home.range_other"), { from: 21, to: 40, count: 57 }).replace(/<\/?0>/g, "");
    expect(container.textContent).toBe(plain);
  });

  it.skipIf(!written(tag))("labels a language pair, English for an unknown target", async () => {
    await messages.changeLanguage(tag);
    const t = (k: string) => messages.t(k);
    const ja = text(tag, "lurafe.language.japanese");
    const en = text(tag, "lurafe.language.english");
    expect(pairLabel(t, "ja", "en")).toBe(`${ja} → ${en}`);
    expect(pairLabel(t, "zh-Hant", "xx")).toBe(`${text(tag, "lurafe.language.traditionalChinese")} → ${en}`);
    expect(pairLabel(t, "ja", "en")).not.toBe("Japanese → English");
  });

  it.skipIf(!written(tag))("writes a credit amount with the language's numbers", async () => {
    await messages.changeLanguage(tag);
    for (const amount of [1, 2.5, 1200]) {
      const credits = formatCredits(amount);
      expect(credits).toBe(new Intl.NumberFormat(tag, { maximumFractionDigits: 1, useGrouping: false }).format(amount));
      const form = new Intl.PluralRules(tag).select(amount);
      const shown = messages.t("lurafe.credits.amount", { count: amount, credits });
      expect(shown).toBe(fill(text(tag, `lurafe.credits.amount_${form}`), { credits }));
      expect(shown).not.toBe(`${credits} credits`);
    }
  });

  it.skipIf(!written(tag))("shows English for a key its catalog lacks", async () => {
    const full = structuredClone(CATALOGS[tag]);
    const lacking = structuredClone(full) as { startup: Catalog };
    delete lacking.startup.title;
    messages.removeResourceBundle(tag, "translation");
    messages.addResourceBundle(tag, "translation", lacking);
    try {
      await messages.changeLanguage(tag);
      expect(messages.t("startup.title")).toBe("Starting Lurafe");
      expect(messages.t("startup.retry")).toBe(text(tag, "startup.retry"));
    } finally {
      messages.removeResourceBundle(tag, "translation");
      messages.addResourceBundle(tag, "translation", full);
    }
  });
});
