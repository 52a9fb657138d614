// @vitest-environment node
// The catalog lint run on a copy of the catalogs: the copy as it stands passes; with faults put in (each
// in its own key, so they do not hide each other), each is reported.
import { execFile } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

const ui = fileURLToPath(new URL("../..", import.meta.url));
const lint = join(ui, "scripts/lint-catalogs.mjs");
const work = mkdtempSync(join(tmpdir(), "lurafe-lint-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

type Json = Record<string, unknown>;
let n = 0;

// Copies the catalogs, keys.txt and the same-as-English list, changes the copy and lints it.
async function lintWith(change: (locale: (tag: string, edit: (c: Json) => void) => void, same: Json) => void) {
  const root = join(work, String(n++));
  cpSync(join(ui, "src/i18n/locales"), join(root, "src/i18n/locales"), { recursive: true });
  cpSync(join(ui, "src/i18n/keys.txt"), join(root, "src/i18n/keys.txt"));
  const same = JSON.parse(readFileSync(join(ui, "src/i18n/same-as-english.json"), "utf8")) as Json;
  change((tag, edit) => {
    const file = join(root, "src/i18n/locales", `${tag}.json`);
    const c = JSON.parse(readFileSync(file, "utf8")) as Json;
    edit(c);
    writeFileSync(file, JSON.stringify(c));
  }, same);
  writeFileSync(join(root, "src/i18n/same-as-english.json"), JSON.stringify(same));
  return new Promise<{ ok: boolean; out: string }>((done) =>
    execFile(process.execPath, [lint, root], (error, stdout, stderr) => done({ ok: !error, out: stdout + stderr })),
  );
}

// A nested object of the catalog.
const at = (c: Json, path: string) => path.split(".").reduce((o, p) => o[p] as Json, c);

describe("the catalog lint", { timeout: 60_000 }, () => {
  it("passes the catalogs as they are", async () => {
    const r = await lintWith(() => {});
    expect(r.out).toMatch(/lint-catalogs: \d+ keys/);
    expect(r.ok).toBe(true);
  });

  const FAULTS: [string, (locale: (tag: string, edit: (c: Json) => void) => void, same: Json) => void, RegExp][] = [
    [
      "a text left in English",
      (locale) => locale("ja-JP", (c) => (at(c, "startup").title = "Starting Lurafe")),
      /ja-JP: startup\.title: the same as English/,
    ],
    [
      "a listed text that is not English",
      (_, same) => (same["ko-KR"] = [...(same["ko-KR"] as string[]), "startup.title"]),
      /same-as-english\.json: ko-KR: startup\.title differs from English/,
    ],
    [
      "a placeholder dropped from a form",
      (locale) => locale("zh-CN", (c) => (at(c, "lurafe.home").pages_other = "页")),
      /zh-CN: lurafe\.home\.pages_other: placeholders \{\} differ from English \{count\}/,
    ],
    [
      "a form's placeholders held to the _other form, not English's one-form",
      (locale) => locale("ko-KR", (c) => (at(c, "lurafe.import").removeThese_one = "{{count}}개 제거")),
      /ko-KR: lurafe\.import\.removeThese_one: placeholders \{count\} differ from English \{\}/,
    ],
    [
      "a key missing, and the count with it",
      (locale) => locale("zh-TW", (c) => delete at(c, "lurafe.editor").undo),
      /zh-TW: lurafe\.editor\.undo missing[\s\S]*zh-TW: 998 entries, 999 wanted/,
    ],
    [
      "the one-form Korean carries",
      (locale) => locale("ko-KR", (c) => delete at(c, "lurafe.home").pages_one),
      /ko-KR: lurafe\.home\.pages_one missing/,
    ],
    [
      "a form the language does not have",
      (locale) => locale("ja-JP", (c) => (at(c, "lurafe.home").pages_many = "{{count}} ページ")),
      /ja-JP: lurafe\.home\.pages_many: many is not a plural form of ja-JP/,
    ],
    [
      "markup lost",
      (locale) => locale("id-ID", (c) => (at(c, "lurafe.pageCard").translatedWith = "Diterjemahkan dengan {{model}}.")),
      /id-ID: lurafe\.pageCard\.translatedWith: <0> 0 times, English 1/,
    ],
    [
      "a name that is never translated",
      (locale) => locale("ja-JP", (c) => (at(c, "errors").fatalTitle = "ルラフェを続行できませんでした")),
      /ja-JP: errors\.fatalTitle: "Lurafe" is kept as it is/,
    ],
    [
      "a catalog written only in part",
      (locale) =>
        locale("de-DE", (c) => {
          for (const k of Object.keys(c)) delete c[k];
          c.errors = { tryAgain: "Erneut versuchen" };
        }),
      /de-DE: canvas\.empty missing/,
    ],
  ];
  it("reports each fault", async () => {
    const r = await lintWith((locale, same) => FAULTS.forEach(([, change]) => change(locale, same)));
    expect(r.ok).toBe(false);
    for (const [what, , message] of FAULTS) expect(r.out, what).toMatch(message);
  });

  it("allows a one-form in Japanese that its rules never choose", async () => {
    const r = await lintWith((locale) => locale("ja-JP", (c) => (at(c, "lurafe.home").pages_one = "{{count}} ページ")));
    expect(r.out).toMatch(/ja-JP 1000/);
    expect(r.ok).toBe(true);
  });
});
