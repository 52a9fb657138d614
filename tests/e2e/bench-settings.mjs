// Timings of the glossary screen, the project settings and the Add fonts dialog in headless Chromium on
// the real core, with scripted glossaries, context and fonts. Each figure is set beside the browser's
// own building of the same markup from HTML text, laid out in the same place.
import { rmSync } from "node:fs";
import { openApp } from "./fixtures.mjs";

const TERMS = 5000;
const CONTEXT_TERMS = 2000;
const CHARACTERS = 60;
const FAMILIES = 2000;

const PROJECT = {
  name: "Bench",
  revision: 1,
  active_page: null,
  can_undo: false,
  can_redo: false,
  target_language: "en",
  editions: ["en"],
  source_language: "ja",
  model: null,
  notes: "",
  translate_in_order: true,
  webtoon: null,
};
const summary = { name: "Bench", pages: 0, done: 0, blocked: 0, bytes: 0, target_lang: "en", glossary: "big", editions: [], opened: 1, created: 1, webtoon: false };
const terms = (n) => Array.from({ length: n }, (_, i) => ({ source: `用語${i}`, target: `term ${i}`, kind: ["name", "place", "term"][i % 3], note: i % 7 ? "" : `note ${i}` }));
const characters = Array.from({ length: CHARACTERS }, (_, i) => ({
  name: `人物${i}`,
  reading: `じんぶつ${i}`,
  translation: `Person ${i}`,
  called: "",
  pronouns: ["he", "she", "they"][i % 3],
  role: `role ${i}`,
  speech: "plain",
}));
const story = { series: "Bench", genre: "drama", setting: "", background: "", tone: "", honorifics: "keep", characters, glossary: "small" };

// Helpers that run in the page: a task after the event lets React's updates and effects run.
const pageHelpers = () => {
  window.__task = () =>
    new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = r;
      c.port2.postMessage(0);
    });
  // React flushes the update of an input event in a microtask; a slower update is waited for task by task.
  window.__settle = async (ready) => {
    await Promise.resolve();
    for (let i = 0; i < 1000 && !ready(); i++) await window.__task();
    return document.body.offsetHeight;
  };
  // The same markup from text, laid out where the original is.
  window.__fromText = (el) => {
    const html = el.outerHTML;
    const holder = document.createElement("div");
    holder.style.display = "contents";
    const t0 = performance.now();
    holder.innerHTML = html;
    el.parentElement.insertBefore(holder, el);
    void document.body.offsetHeight;
    const ms = performance.now() - t0;
    holder.remove();
    return ms;
  };
  window.__type = (field, text) => {
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const f = (x) => x.toFixed(3);
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");

export async function benchSettings({ runs = 5 } = {}) {
  const app = await openApp({
    overrides: {
      list_glossaries: [
        { id: "big", name: "Big series", source_lang: "ja", target_lang: "en", terms: terms(TERMS) },
        { id: "small", name: "Context series", source_lang: "ja", target_lang: "en", terms: terms(CONTEXT_TERMS) },
      ],
      list_projects: [summary],
      get_project: PROJECT,
      get_pages: [],
      get_page: null,
      get_project_cover: null,
      get_project_context: { story, notes: "", size: { story: 0, characters: 0, glossary: 0, notes: 0, total: 0, limit: 4000 } },
      get_font_preferences: { added: [], defaults: {} },
      get_fonts: [],
      get_installed_fonts: Array.from({ length: FAMILIES }, (_, i) => ({ name: `Bench Family ${String(i).padStart(4, "0")}`, languages: i % 2 ? ["en"] : ["en", "de"] })),
    },
  });
  const { page } = app;
  // The screens of thousands of rows are slow to leave on a busy machine.
  page.setDefaultTimeout(120000);
  const out = {};
  try {
    await page.evaluate(pageHelpers);
    const rounds = Math.max(runs, 10);

    // The glossary screen: first render from the rail, then search keystrokes.
    out.glossary = await page.evaluate(
      async ([rounds, terms]) => {
        const rail = (name) => [...document.querySelectorAll('[data-testid="rail"] button')].find((b) => b.textContent.includes(name));
        const table = () => document.querySelectorAll('[data-testid="term-row"]').length === terms;
        const render = [];
        const renderRef = [];
        for (let i = 0; i < rounds; i++) {
          rail("Settings").click();
          await window.__settle(() => !document.querySelector('[data-testid="view-glossary"]'));
          const t0 = performance.now();
          rail("Glossary").click();
          await window.__settle(table);
          render.push(performance.now() - t0);
          renderRef.push(window.__fromText(document.querySelector('[data-testid="view-glossary"]')));
        }
        const field = document.querySelector('input[placeholder="Find a term"]');
        const words = ["用", "用語", "用語1", "用語12", "用語1", "term", "term 4", "term 49", "note", "note 7", "x", ""];
        const keys = [];
        const keysRef = [];
        for (let r = 0; r < 3; r++) {
          for (const w of words) {
            const t0 = performance.now();
            window.__type(field, w);
            await window.__settle(() => true);
            keys.push(performance.now() - t0);
            keysRef.push(window.__fromText(document.querySelector('[data-testid="term-table"]')));
          }
        }
        return { render, renderRef, keys, keysRef };
      },
      [rounds, TERMS],
    );

    // A Story keystroke in the project settings: the sizes are counted again with 60 characters and a
    // 2,000-term glossary.
    await page.getByTestId("rail").getByRole("button", { name: "Projects" }).click();
    await page.locator('.shelf-card[data-project="Bench"], [data-project="Bench"]').first().click();
    await page.getByRole("button", { name: "Project settings" }).first().click();
    await page.locator("#story-background").waitFor();
    out.story = await page.evaluate(async () => {
      const field = document.querySelector("#story-background");
      const size = () => document.querySelector('[data-testid="context-sizes"] [data-part="story"] dd').textContent;
      const keys = [];
      const keysRef = [];
      let text = "";
      for (let i = 0; i < 80; i++) {
        text += "abcdefghij"[i % 10];
        const before = size();
        const t0 = performance.now();
        window.__type(field, text);
        await window.__settle(() => size() !== before);
        keys.push(performance.now() - t0);
        keysRef.push(window.__fromText(document.querySelector('[data-testid="view-projectSettings"]')));
      }
      return { keys: keys.slice(10), keysRef: keysRef.slice(10) };
    });

    // The Add fonts dialog over 2,000 families, each row in its own face.
    await page.getByTestId("rail").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "Fonts" }).click();
    out.fonts = await page.evaluate(
      async ([rounds, families]) => {
        const open = () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Add fonts");
        const rows = () => document.querySelectorAll('[data-testid="installed-fonts"] li').length === families;
        const render = [];
        const renderRef = [];
        for (let i = 0; i < rounds; i++) {
          const t0 = performance.now();
          open().click();
          await window.__settle(rows);
          render.push(performance.now() - t0);
          renderRef.push(window.__fromText(document.querySelector('[data-testid="add-fonts"]')));
          window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
          await window.__settle(() => !document.querySelector('[data-testid="add-fonts"]'));
        }
        return { render, renderRef };
      },
      [rounds, FAMILIES],
    );
  } finally {
    await app.close();
    rmSync(app.home, { recursive: true, force: true });
  }

  const g = out.glossary;
  console.log(`glossary screen with ${TERMS} terms, first render: median ${f(median(g.render))} ms (max ${f(Math.max(...g.render))} ms); same markup from text ${f(median(g.renderRef))} ms; ratio ${ratio(median(g.render), median(g.renderRef))}`);
  console.log(`glossary search keystroke (${g.keys.length} keys): p50 ${f(pct(g.keys, 50))} ms, p95 ${f(pct(g.keys, 95))} ms; same table from text p50 ${f(pct(g.keysRef, 50))} ms; ratio ${ratio(pct(g.keys, 50), pct(g.keysRef, 50))}`);
  const s = out.story;
  console.log(`story keystroke with ${CHARACTERS} characters and a ${CONTEXT_TERMS}-term glossary (${s.keys.length} keys): p50 ${f(pct(s.keys, 50))} ms, p95 ${f(pct(s.keys, 95))} ms (16 ms allowed); same screen from text p50 ${f(pct(s.keysRef, 50))} ms; ratio ${ratio(pct(s.keys, 50), pct(s.keysRef, 50))}`);
  const a = out.fonts;
  console.log(`Add fonts with ${FAMILIES} families, each in its own face: median ${f(median(a.render))} ms (max ${f(Math.max(...a.render))} ms); same markup from text ${f(median(a.renderRef))} ms; ratio ${ratio(median(a.render), median(a.renderRef))}`);
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) await benchSettings({ runs: Number(process.env.RUNS ?? 5) });
