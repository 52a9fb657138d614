// What the language tests look for: English catalog texts left on a screen shown in another language.
// The page's visible texts and its labels, placeholders, titles and alternative texts are gathered;
// every English text whose translation differs is a pattern (placeholders match anything, whole words
// only), unless the language's own texts contain it (a format name inside a translated sentence).
import { readFileSync } from "node:fs";

const LOCALES = new URL("../../ui/src/i18n/locales/", import.meta.url);
export const TAGS = ["en-US", "zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-419", "pt-BR", "fr-FR", "it-IT", "de-DE", "id-ID"];

const catalog = (tag) => JSON.parse(readFileSync(new URL(`${tag}.json`, LOCALES), "utf8"));

function flatten(obj, prefix = "", out = {}) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === "object") flatten(v, key, out);
    else out[key] = v;
  }
  return out;
}

/** A catalog's text by key. */
export function text(tag, key) {
  return flatten(catalog(tag))[key];
}

const LETTER = /\p{L}/u;
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function wordPattern(source) {
  const parts = source.replace(/<\/?(0|strong)>/g, "").split(/\{\{\s*\w+\s*\}\}/);
  if (!parts.some((p) => LETTER.test(p))) return null;
  const re = new RegExp(parts.map(escape).join(".*?"), "g");
  return (s) => {
    re.lastIndex = 0;
    for (let m = re.exec(s); m; m = re.exec(s)) {
      const before = s[m.index - 1];
      const after = s[m.index + m[0].length];
      if ((before === undefined || !LETTER.test(before)) && (after === undefined || !LETTER.test(after))) return true;
      re.lastIndex = m.index + 1;
    }
    return false;
  };
}

const patterns = new Map();
function englishPatterns(tag) {
  if (patterns.has(tag)) return patterns.get(tag);
  const en = flatten(catalog("en-US"));
  const own = flatten(catalog(tag));
  const ownTexts = Object.values(own).map((t) => t.replace(/\n/g, " ")).join("\n");
  const out = [];
  for (const [key, source] of Object.entries(en)) {
    if (own[key] === source) continue;
    const test = wordPattern(source);
    if (!test || test(ownTexts)) continue;
    out.push({ key, source, test });
  }
  patterns.set(tag, out);
  return out;
}

/** The English texts among `texts` for a screen in `tag`, as "key: text". */
export function englishLeft(texts, tag) {
  if (tag === "en-US") return [];
  const all = texts.map((t) => t.replace(/\n/g, " ")).join("\n");
  return englishPatterns(tag)
    .filter((p) => p.test(all))
    .map((p) => `${p.key}: ${p.source}`);
}

/**
 * Gathers, in the page, what the reader sees of it (run with page.evaluate). A text marked as being in
 * another language (an element whose `lang` differs from the document's: the interface languages'
 * own names) is that language's on purpose: it is left out, and where another text names it (the
 * "system" choice names the language it resolves to) the name is left out of that text.
 */
export function gatherInPage() {
  const out = [];
  const docLang = document.documentElement.lang;
  const shown = (e) => (e.checkVisibility ? e.checkVisibility({ visibilityProperty: true }) : true);
  const foreign = (e) => {
    const marked = e.closest("[lang]");
    return marked !== null && marked !== document.documentElement && marked.lang !== docLang;
  };
  const names = [
    ...new Set(
      [...document.body.querySelectorAll("[lang]")]
        .filter((e) => e.lang !== docLang)
        .map((e) => e.textContent.trim())
        .filter(Boolean),
    ),
  ].sort((a, b) => b.length - a.length);
  const withoutNames = (t) => names.reduce((s, n) => s.split(n).join(" "), t).trim();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n = walker.currentNode; n; n = walker.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) {
      const parent = n.parentElement;
      if (!parent || ["SCRIPT", "STYLE"].includes(parent.tagName) || foreign(parent)) continue;
      // A select's options are read whether or not the list is open.
      if (!shown(parent) && !parent.closest("select")) continue;
      const t = withoutNames(n.textContent.trim());
      if (t) out.push(t);
    } else if ((shown(n) || n.closest("select")) && !foreign(n)) {
      for (const a of ["aria-label", "placeholder", "title", "alt"]) {
        const v = n.getAttribute(a)?.trim();
        if (v) out.push(v);
      }
    }
  }
  // Texts split over elements are read whole too.
  out.push(
    ...document.body.innerText
      .split("\n")
      .map((l) => withoutNames(l.trim()))
      .filter(Boolean),
  );
  return out;
}
