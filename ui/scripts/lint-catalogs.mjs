// Checks the message catalogs against English: every catalog holds exactly English's keys, each with the
// plural forms its language needs; a form keeps the placeholders of English's form of the same category
// (else of "_other"), the same markup and the names that are never translated; a text equal to English is
// allowed only where src/i18n/same-as-english.json lists it. Also: every literal key used in src exists,
// and src/i18n/keys.txt lists the English keys. Usage: node scripts/lint-catalogs.mjs [interface folder]
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The interface folder: this script's parent, or the one given (the lint's own tests pass a copy).
const root = process.argv[2] ? resolve(process.argv[2]) : fileURLToPath(new URL("..", import.meta.url));
const dir = join(root, "src/i18n/locales");
const problems = [];

// The interface languages, in the order of the language list.
const TAGS = ["en-US", "zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-419", "pt-BR", "fr-FR", "it-IT", "de-DE", "id-ID"];
// Korean and Indonesian rules never choose "one", but their catalogs carry it beside "_other" (which is what
// a count of 1 shows). Japanese and Chinese may carry it too.
const ONE_CARRIED = new Set(["ko-KR", "id-ID"]);
const ONE_ALLOWED = new Set(["ja-JP", "zh-CN", "zh-TW"]);
// Names and tokens kept as they are in every language.
const PROTECTED = ["Lurafe", "LabelPlus", "WebGPU", "PNG", "PSD", "CBZ", "PDF", "ZIP", "(T)", "035#", "[SFX]"];

function flatten(obj, where, prefix = "", out = {}) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === "object") flatten(v, where, key, out);
    else if (typeof v === "string") out[key] = v;
    else problems.push(`${where}: ${key}: not a text`);
  }
  return out;
}

// Splits an entry into its key and plural category ("" for a plain text).
function split(entry) {
  const m = /^(.*)_(zero|one|two|few|many|other)$/.exec(entry);
  return m ? [m[1], m[2]] : [entry, ""];
}

const placeholders = (t) => [...t.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort().join(",");
const count = (t, s) => t.split(s).length - 1;
function markupProblem(text, ref) {
  for (const tag of ["0", "strong"]) {
    const open = count(text, `<${tag}>`);
    const close = count(text, `</${tag}>`);
    if (open !== close) return `unbalanced <${tag}>`;
    if (ref !== undefined && open !== count(ref, `<${tag}>`)) return `<${tag}> ${open} times, English ${count(ref, `<${tag}>`)}`;
  }
  return null;
}

const present = readdirSync(dir).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5));
for (const tag of present) if (!TAGS.includes(tag)) problems.push(`${tag}.json: not an interface language`);
const catalogs = {};
for (const tag of TAGS) {
  if (!present.includes(tag)) {
    problems.push(`${tag}.json missing`);
    continue;
  }
  catalogs[tag] = flatten(JSON.parse(readFileSync(join(dir, `${tag}.json`), "utf8")), tag);
}
const en = catalogs["en-US"];
if (!en) throw new Error("no en-US catalog");

const sameAsEnglish = JSON.parse(readFileSync(join(root, "src/i18n/same-as-english.json"), "utf8"));
for (const tag of Object.keys(sameAsEnglish)) if (!TAGS.includes(tag) || tag === "en-US") problems.push(`same-as-english.json: ${tag} is not a translated catalog`);

// English's keys: plain, plural, or both.
const enKeys = new Map();
for (const entry of Object.keys(en)) {
  const [key, cat] = split(entry);
  const k = enKeys.get(key) ?? { plain: false, plural: false };
  if (cat) k.plural = true;
  else k.plain = true;
  enKeys.set(key, k);
}
// English's text for a form: the same category, else "_other".
const englishFor = (key, form) => (form ? (en[`${key}_${form}`] ?? en[`${key}_other`]) : en[key]);

// The plural forms a catalog must hold, and those it may hold besides.
function formsOf(tag) {
  const required = new Set(new Intl.PluralRules(tag).resolvedOptions().pluralCategories);
  if (ONE_CARRIED.has(tag)) required.add("one");
  const allowed = new Set(required);
  if (ONE_ALLOWED.has(tag)) allowed.add("one");
  return { required, allowed };
}

const counts = [];
for (const [tag, cat] of Object.entries(catalogs)) {
  const entries = Object.keys(cat);
  const { required, allowed } = formsOf(tag);
  const listed = new Set(sameAsEnglish[tag] ?? []);
  const seen = new Map();
  let extra = 0;
  for (const [entry, text] of Object.entries(cat)) {
    const [key, form] = split(entry);
    const k = enKeys.get(key);
    if (!k) {
      problems.push(`${tag}: ${entry} is not an English key`);
      continue;
    }
    if (form) {
      if (!k.plural) problems.push(`${tag}: ${entry}: ${key} has no plural forms`);
      else if (!allowed.has(form)) problems.push(`${tag}: ${entry}: ${form} is not a plural form of ${tag}`);
      else if (!required.has(form)) extra++;
    } else if (!k.plain) problems.push(`${tag}: ${entry} is held in plural forms only`);
    (seen.get(key) ?? seen.set(key, new Set()).get(key)).add(form);
    const ref = englishFor(key, form);
    if (!text.trim()) problems.push(`${tag}: ${entry} is empty`);
    const mp = markupProblem(text, tag === "en-US" ? undefined : ref);
    if (mp) problems.push(`${tag}: ${entry}: ${mp}`);
    if (tag === "en-US" || ref === undefined) continue;
    if (placeholders(ref) !== placeholders(text))
      problems.push(`${tag}: ${entry}: placeholders {${placeholders(text)}} differ from English {${placeholders(ref)}}`);
    for (const token of PROTECTED)
      if (ref.includes(token) && !text.includes(token)) problems.push(`${tag}: ${entry}: "${token}" is kept as it is`);
    if (text === ref && !listed.has(entry)) problems.push(`${tag}: ${entry}: the same as English ("${text}"); translate it, or list it in same-as-english.json`);
    if (text !== ref && listed.has(entry)) problems.push(`same-as-english.json: ${tag}: ${entry} differs from English`);
  }
  for (const entry of listed) if (!(entry in cat)) problems.push(`same-as-english.json: ${tag}: ${entry} is not in the catalog`);
  let want = 0;
  for (const [key, k] of enKeys) {
    if (k.plain) want++;
    if (k.plural) want += required.size;
    const forms = seen.get(key);
    if (!forms) {
      problems.push(`${tag}: ${key} missing`);
      continue;
    }
    if (k.plain && !forms.has("")) problems.push(`${tag}: ${key} missing its plain text`);
    if (k.plural) for (const c of required) if (!forms.has(c)) problems.push(`${tag}: ${key}_${c} missing`);
  }
  const held = entries.length - extra;
  if (held !== want) problems.push(`${tag}: ${held} entries, ${want} wanted`);
  counts.push(`${tag} ${entries.length}`);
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
const STORAGE_KEYS = new Set(["lurafe.language", "lurafe.targetLanguage", "lurafe.defaultGlossary", "lurafe.autoUpdate", "lurafe.theme", "lurafe.shortcuts"]);
for (const file of walk(join(root, "src"))) {
  const text = readFileSync(file, "utf8");
  for (const m of text.matchAll(literal)) {
    const key = m[1];
    if (key.endsWith(".") || key.endsWith("_") || STORAGE_KEYS.has(key)) continue; // a prefix the code completes
    if (!enKeys.has(key)) problems.push(`${file.slice(root.length)}: ${key} is not in the English catalog`);
  }
}

const listedKeys = readFileSync(join(root, "src/i18n/keys.txt"), "utf8").split("\n").filter(Boolean);
const wantKeys = [...enKeys.keys()].sort();
if (listedKeys.join("\n") !== wantKeys.join("\n")) problems.push("src/i18n/keys.txt differs from the English keys (one a line, sorted)");

if (problems.length) {
  console.error(problems.join("\n"));
  console.error(`lint-catalogs: ${problems.length} problem(s)`);
  process.exit(1);
}
console.log(`lint-catalogs: ${enKeys.size} keys; entries: ${counts.join(", ")}`);
