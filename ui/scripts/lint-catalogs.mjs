// Checks the message catalogs: every catalog holds only English's keys, with the plural forms of its
// language, the same placeholders and balanced markup; every literal key used in src exists; and
// src/i18n/keys.txt lists the English keys.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const dir = join(root, "src/i18n/locales");
const problems = [];

function flatten(obj, prefix = "", out = {}) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === "object") flatten(v, key, out);
    else if (typeof v === "string") out[key] = v;
    else problems.push(`${key}: not a text`);
  }
  return out;
}

// Splits an entry into its key and plural category ("" for a plain text).
function split(entry) {
  const m = /^(.*)_(zero|one|two|few|many|other)$/.exec(entry);
  return m ? [m[1], m[2]] : [entry, ""];
}

const placeholders = (t) => [...t.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort().join(",");
function markupBalanced(t) {
  for (const tag of ["0", "strong"]) {
    const open = t.split(`<${tag}>`).length - 1;
    const close = t.split(`</${tag}>`).length - 1;
    if (open !== close) return false;
  }
  return true;
}

const catalogs = Object.fromEntries(
  readdirSync(dir)
    .filter((f) => f.endsWith(".json"))
    .map((f) => [f.slice(0, -5), flatten(JSON.parse(readFileSync(join(dir, f), "utf8")))]),
);
const en = catalogs["en-US"];
if (!en) throw new Error("no en-US catalog");

// English's keys: plain, plural, or both.
const enKeys = new Map();
for (const entry of Object.keys(en)) {
  const [key, cat] = split(entry);
  const k = enKeys.get(key) ?? { plain: false, plural: false };
  if (cat) k.plural = true;
  else k.plain = true;
  enKeys.set(key, k);
}
const englishText = (key) => en[key] ?? en[`${key}_other`];

for (const [tag, cat] of Object.entries(catalogs)) {
  const categories = new Intl.PluralRules(tag).resolvedOptions().pluralCategories;
  const seen = new Map();
  for (const [entry, text] of Object.entries(cat)) {
    const [key, form] = split(entry);
    const k = enKeys.get(key);
    if (!k) {
      problems.push(`${tag}: ${entry} is not an English key`);
      continue;
    }
    if (form) {
      if (!k.plural) problems.push(`${tag}: ${entry}: ${key} has no plural forms`);
      // A "_one" the language's rules never choose is allowed.
      else if (!categories.includes(form) && form !== "one") problems.push(`${tag}: ${entry}: ${form} is not a plural form of ${tag}`);
    } else if (!k.plain) problems.push(`${tag}: ${entry} is held in plural forms only`);
    (seen.get(key) ?? seen.set(key, new Set()).get(key)).add(form);
    const ref = form ? en[`${key}_other`] : en[key];
    if (ref !== undefined && tag !== "en-US" && placeholders(ref) !== placeholders(text))
      problems.push(`${tag}: ${entry}: placeholders {${placeholders(text)}} differ from English {${placeholders(ref)}}`);
    if (!markupBalanced(text)) problems.push(`${tag}: ${entry}: unbalanced markup`);
    if (ref !== undefined && (ref.includes("<0>") !== text.includes("<0>") || ref.includes("<strong>") !== text.includes("<strong>")))
      problems.push(`${tag}: ${entry}: markup differs from English`);
  }
  // A catalog may be empty (English shows), but a key it holds has all of its forms.
  const full = tag === "en-US";
  for (const [key, k] of enKeys) {
    const forms = seen.get(key);
    if (!forms) {
      if (full) problems.push(`${tag}: ${key} missing`);
      continue;
    }
    if (k.plain && !forms.has("")) problems.push(`${tag}: ${key} missing its plain text`);
    if (k.plural) for (const c of categories) if (!forms.has(c)) problems.push(`${tag}: ${key}_${c} missing`);
  }
}

// Every literal key in the sources exists.
function walk(d, out = []) {
  for (const f of readdirSync(d)) {
    const p = join(d, f);
    if (statSync(p).isDirectory()) walk(p, out);
    else if (/\.(ts|tsx)$/.test(f) && !/\.test\.|\.gen\./.test(f)) out.push(p);
  }
  return out;
}
const literal = /["'`]((?:canvas|errors|startup|updater|window|lurafe)\.[A-Za-z0-9_.]+)["'`]/g;
// Local-storage keys share the prefix; they are not texts.
const STORAGE_KEYS = new Set(["lurafe.language", "lurafe.targetLanguage", "lurafe.defaultGlossary", "lurafe.autoUpdate", "lurafe.theme"]);
for (const file of walk(join(root, "src"))) {
  const text = readFileSync(file, "utf8");
  for (const m of text.matchAll(literal)) {
    const key = m[1];
    if (key.endsWith(".") || key.endsWith("_") || STORAGE_KEYS.has(key)) continue; // a prefix the code completes
    if (!enKeys.has(key)) problems.push(`${file.slice(root.length)}: ${key} is not in the English catalog`);
  }
}

const listed = readFileSync(join(root, "src/i18n/keys.txt"), "utf8").split("\n").filter(Boolean);
const want = [...enKeys.keys()].sort();
if (listed.join("\n") !== want.join("\n")) problems.push("src/i18n/keys.txt differs from the English keys (one a line, sorted)");

if (problems.length) {
  console.error(problems.join("\n"));
  console.error(`lint-catalogs: ${problems.length} problem(s)`);
  process.exit(1);
}
console.log(`lint-catalogs: ${Object.keys(catalogs).length} catalogs, ${enKeys.size} keys`);
