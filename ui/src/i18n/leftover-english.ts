// Finds English catalog texts left on a screen shown in another language. Used by the tests: the
// texts a screen shows (and its labels, placeholders, titles and alternative texts) are matched against
// every English text whose translation differs, placeholders standing for anything.
import { CATALOGS } from "./messages";

type Flat = Record<string, string>;

function flatten(obj: Record<string, unknown>, prefix = "", out: Flat = {}): Flat {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === "object") flatten(v as Record<string, unknown>, key, out);
    else if (typeof v === "string") out[key] = v;
  }
  return out;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const LETTER = /\p{L}/u;

/** A text as a pattern: markup dropped, placeholders as wildcards; null when nothing of it is words. */
export function textPattern(text: string): WordPattern | null {
  const plain = text.replace(/<\/?(0|strong)>/g, "");
  const parts = plain.split(/\{\{\s*\w+\s*\}\}/);
  if (!parts.some((p) => LETTER.test(p))) return null;
  return new WordPattern(new RegExp(parts.map(escape).join(".*?"), "g"));
}

/** Matches whole words only: "All" is not found in "Alle". */
export class WordPattern {
  constructor(private readonly re: RegExp) {}
  test(s: string): boolean {
    this.re.lastIndex = 0;
    for (let m = this.re.exec(s); m; m = this.re.exec(s)) {
      const before = s[m.index - 1];
      const after = s[m.index + m[0].length];
      if ((before === undefined || !LETTER.test(before)) && (after === undefined || !LETTER.test(after))) return true;
      this.re.lastIndex = m.index + 1;
    }
    return false;
  }
}

interface Pattern {
  key: string;
  text: string;
  re: WordPattern;
}

const cache = new Map<string, Pattern[]>();

/**
 * The English texts that may not show in `tag`: those whose translation differs and that no text of
 * the language itself contains (a format name inside a longer translated text is not left over).
 */
export function englishPatterns(tag: string): Pattern[] {
  const known = cache.get(tag);
  if (known) return known;
  const en = flatten(CATALOGS["en-US"]);
  const own = flatten(CATALOGS[tag]);
  const ownTexts = Object.values(own)
    .map((t) => t.replace(/\n/g, " "))
    .join("\n");
  const out: Pattern[] = [];
  for (const [key, text] of Object.entries(en)) {
    if (own[key] === text) continue;
    const re = textPattern(text);
    if (!re) continue;
    if (re.test(ownTexts)) continue;
    out.push({ key, text, re });
  }
  cache.set(tag, out);
  return out;
}

/** What a reader sees or hears of an element: its texts and the attributes that are read out or shown. */
export function gatherTexts(root: Element): string[] {
  const out: string[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n: Node | null = walker.currentNode; n; n = walker.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) {
      const t = n.textContent?.trim();
      if (t) out.push(t);
    } else {
      const e = n as Element;
      for (const a of ["aria-label", "placeholder", "title", "alt"]) {
        const v = e.getAttribute(a)?.trim();
        if (v) out.push(v);
      }
    }
  }
  // Texts split over elements (a count in its own span) are also read whole.
  const whole = (root as HTMLElement).innerText ?? root.textContent ?? "";
  out.push(...whole.split("\n").map((l) => l.trim()).filter(Boolean));
  return out;
}

/** The English texts found among `texts` for a screen in `tag`: "key: text" each. */
export function englishLeft(texts: readonly string[], tag: string): string[] {
  if (tag === "en-US") return [];
  // One text a line: a placeholder's wildcard never reaches into the next text.
  const all = texts.map((t) => t.replace(/\n/g, " ")).join("\n");
  return englishPatterns(tag)
    .filter((p) => p.re.test(all))
    .map((p) => `${p.key}: ${p.text}`);
}
