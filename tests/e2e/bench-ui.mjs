// Timings of the interface in headless Chromium on the real core (`make bench` runs it; by hand: node bench-ui.mjs).
// Each figure is set beside a reference from the same core and browser: the first paint of the start
// screen beside an empty page's load; the job handler beside the socket's handling of a message no
// channel takes; the shelf of 500 projects (first render, a search keystroke) and the project page of
// 500 pages (first render, a filter change) beside the browser's own building of the same markup, and a
// switch of the interface language there beside the shelf's first render; the script's size with the
// eleven catalogs and without the ten beside English. The settings screens' figures come from
// bench-settings.mjs.
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { brotliCompressSync, constants as zlib } from "node:zlib";
import { benchImport } from "./bench-import.mjs";
import { Core, launchBrowser, privateHome } from "./core.mjs";
import { pageSummary, scriptCommands } from "./fixtures.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const MESSAGES = 1000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// Wraps every socket message handler with a timer; the durations land in window.__handler.
const timeHandlers = () => {
  // The first frame in which the start screen is drawn.
  const look = () => {
    if (document.querySelector('[data-testid="start-screen"]')) window.__startPaint = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  // Keeps the page's sockets, to hand their message handler messages directly.
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
    }
  };
};

const { home, env } = privateHome();
const core = new Core(env);
const entry = await core.entryUrl();
const origin = new URL(entry).origin;
const browser = await launchBrowser();
const context = await browser.newContext();
let page = await context.newPage();
await page.goto(entry);
await page.waitForSelector('[data-testid="start-screen"]');

const paint = [];
const empty = [];
const catalogs = [];
for (let i = 0; i < RUNS; i++) {
  page = await context.newPage();
  // Reference: a near-empty document of the same core (an empty catalog).
  await page.goto(`${origin}/locales/zh-CN/translation.json?${i}`);
  empty.push(await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd));
  await page.addInitScript(timeHandlers);
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.__startPaint !== undefined);
  paint.push(await page.evaluate(() => window.__startPaint));
  catalogs.push(await page.evaluate(() => performance.getEntriesByName("lurafe:catalogs")[0].duration));
  if (i < RUNS - 1) await page.close();
}

// 1,000 job messages handed to the socket's handler on the job channel, and as many on a channel
// nobody holds (the socket's own parsing and lookup).
let jobChannel = 0;
page = await context.newPage();
await page.addInitScript(timeHandlers);
await page.route(/\/ipc\/subscribe$/, async (route) => {
  jobChannel = Number(/__CHANNEL__:(\d+)/.exec(JSON.parse(route.request().postData()).onJob)[1]);
  await route.continue();
});
await page.goto(`${origin}/`);
await page.waitForSelector('[data-testid="start-screen"]');
while (!jobChannel) await new Promise((r) => setTimeout(r, 10));
const push = (ch, rising = true, id = 77) =>
  page.evaluate(
    ([ch, n, rising, id]) => {
      const socket = window.__sockets.at(-1);
      const times = [];
      for (let i = 1; i <= n; i++) {
        const msg = {
          id, state: "running", completed: rising ? i : 0, total: n, page: null, stage: "translation", model: null, pages: [],
          error: null, blocked: [], over: [], failed: [], changes: 0, notes: [], blocks: null, follows: null,
        };
        const ev = new MessageEvent("message", { data: JSON.stringify({ ch, msg }) });
        const t0 = performance.now();
        socket.onmessage(ev);
        times.push(performance.now() - t0);
      }
      return times;
    },
    [ch, MESSAGES, rising, id],
  );
await page.waitForFunction(() => window.__sockets.length > 0 && window.__sockets.at(-1).readyState === 1);
// A first round of another job, not counted: the page's code is compiled before the timed rounds.
await push(jobChannel, true, 76);
const jobTimes = await push(jobChannel);
// The same job without progress: nothing to refetch, the handler's own work alone.
const flatTimes = await push(jobChannel, false);
const refTimes = await push(999999);

const f = (x) => x.toFixed(3);
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
console.log(`first paint of the start screen: median ${f(median(paint))} ms; empty page load ${f(median(empty))} ms; ratio ${f(median(paint) / median(empty))}`);
console.log(`catalog set-up: median ${f(median(catalogs))} ms (max ${f(Math.max(...catalogs))} ms)`);
console.log(`job handler (${MESSAGES} messages): p50 ${f(pct(jobTimes, 50))} ms, p99 ${f(pct(jobTimes, 99))} ms, mean ${f(mean(jobTimes))} ms; without refetches p50 ${f(pct(flatTimes, 50))} ms, p99 ${f(pct(flatTimes, 99))} ms, mean ${f(mean(flatTimes))} ms; unheld channel p50 ${f(pct(refTimes, 50))} ms, p99 ${f(pct(refTimes, 99))} ms, mean ${f(mean(refTimes))} ms (timer steps of 0.1 ms)`);

// A shelf of 500 scripted projects. First render: a click on the rail's projects button until the
// list is laid out; a keystroke: one input event in the search field until the results are laid
// out. The reference builds the same markup from HTML text and lays it out, without the screen's code.
const SHELF = 500;
const shelfProjects = Array.from({ length: SHELF }, (_, i) => ({
  name: `${["Vol", "Volume", "Chapter", "Side story"][i % 4]} ${i + 1}`,
  pages: 20 + (i % 13),
  done: i % 5 === 0 ? 20 + (i % 13) : i % 3,
  blocked: i % 7 === 0 ? 1 : 0,
  bytes: 1_000_000 * (1 + (i % 400)),
  target_lang: "en",
  glossary: null,
  editions: [],
  opened: 10_000 - i,
  created: i,
  webtoon: i % 9 === 0,
}));
page = await context.newPage();
// React reports its committed roots to a developer-tools hook; through it the bench reaches the message
// instance the providers hold, to switch the language while the shelf is shown.
await page.addInitScript(() => {
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject() {
      return 1;
    },
    onCommitFiberRoot(_id, root) {
      window.__reactRoot = root;
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
});
await scriptCommands(page, { list_projects: shelfProjects, get_project_cover: null });
await page.goto(`${origin}/`);
await page.waitForSelector('[data-testid="shelf-list"]');
const shelfTimes = await page.evaluate(async (runs) => {
  // React flushes an input's update in a microtask and its scheduler posts tasks on a message
  // channel: a task posted after the event runs once both are done.
  const task = () =>
    new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = r;
      c.port2.postMessage(0);
    });
  const settle = async (ready) => {
    await task();
    for (let i = 0; i < 1000 && !ready(); i++) await task();
    return document.body.offsetHeight;
  };
  const rail = () => [...document.querySelectorAll('[data-testid="rail"] button')];
  const listShown = () => !!document.querySelector('[data-testid="shelf-list"] .shelf-results');
  const render = [];
  const renderRef = [];
  for (let i = 0; i < runs; i++) {
    rail()[2].click();
    await settle(() => !listShown());
    const t0 = performance.now();
    rail()[0].click();
    await settle(listShown);
    render.push(performance.now() - t0);
    // The same markup from text, laid out in the same place.
    const shelf = document.querySelector('[data-testid="view-home"]');
    const html = shelf.outerHTML;
    const holder = document.createElement("div");
    holder.style.display = "contents";
    const r0 = performance.now();
    holder.innerHTML = html;
    shelf.parentElement.appendChild(holder);
    void document.body.offsetHeight;
    renderRef.push(performance.now() - r0);
    holder.remove();
  }
  const field = document.querySelector('input[aria-label="Find a project"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const keys = [];
  const keysRef = [];
  const words = ["v", "vo", "vol", "vol ", "vol 1", "vol 12", "vol 1", "vol ", "vol", "side", "side s", "side st", "s", "", "chapter 3", "c", ""];
  for (let round = 0; round < 3; round++) {
    for (const text of words) {
      const t0 = performance.now();
      setValue.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await settle(() => document.querySelector(".shelf-results, [data-testid=shelf-empty]") !== null);
      keys.push(performance.now() - t0);
      const results = document.querySelector(".shelf-results, [data-testid=shelf-empty]");
      const html = results.outerHTML;
      const holder = document.createElement("div");
      holder.style.display = "contents";
      const r0 = performance.now();
      holder.innerHTML = html;
      results.parentElement.insertBefore(holder, results);
      void document.body.offsetHeight;
      keysRef.push(performance.now() - r0);
      holder.remove();
    }
  }
  return { render, renderRef, keys, keysRef };
}, Math.max(RUNS, 10));

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");
console.log(`shelf of ${SHELF} projects, first render: median ${f(median(shelfTimes.render))} ms (first ${f(shelfTimes.render[0])} ms, max ${f(Math.max(...shelfTimes.render))} ms); same markup from text ${f(median(shelfTimes.renderRef))} ms; ratio ${ratio(median(shelfTimes.render), median(shelfTimes.renderRef))}`);
// Switching the interface language with the shelf shown, until every text is redrawn and laid out.
const switchTimes = await page.evaluate(async () => {
  const task = () =>
    new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = r;
      c.port2.postMessage(0);
    });
  const findMessages = () => {
    const stack = [window.__reactRoot.current];
    while (stack.length) {
      const f = stack.pop();
      const i18n = f.memoizedProps?.i18n;
      if (i18n && typeof i18n.changeLanguage === "function") return i18n;
      if (f.sibling) stack.push(f.sibling);
      if (f.child) stack.push(f.child);
    }
    throw new Error("no message instance in the tree");
  };
  const messages = findMessages();
  const rail = () => document.querySelector('[data-testid="rail"]').textContent;
  const times = [];
  for (const tag of ["de-DE", "en-US", "ja-JP", "en-US", "fr-FR", "en-US", "zh-CN", "en-US", "ko-KR", "en-US", "pt-BR", "en-US"]) {
    const before = rail();
    const t0 = performance.now();
    await messages.changeLanguage(tag);
    for (let i = 0; i < 1000 && rail() === before; i++) await task();
    await task();
    void document.body.offsetHeight;
    times.push(performance.now() - t0);
  }
  return times;
});
console.log(`language switch on the shelf of ${SHELF} projects: median ${f(median(switchTimes))} ms (max ${f(Math.max(...switchTimes))} ms); first render ${f(median(shelfTimes.render))} ms; ratio ${ratio(median(switchTimes), median(shelfTimes.render))}`);

// The script files as built, plain and stored (Brotli, window 22, as the executable holds them); the
// ten catalogs beside English are what they add as compact JSON.
const dist = new URL("../../ui/dist/", import.meta.url);
const scripts = readdirSync(new URL("static/", dist)).filter((n) => n.endsWith(".js"));
const scriptBytes = Buffer.concat(scripts.map((n) => readFileSync(new URL(`static/${n}`, dist))));
const stored = (b) => brotliCompressSync(b, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_LGWIN]: 22 } }).length;
const others = readdirSync(new URL("locales/", dist)).filter((t) => t !== "en-US");
const catalogText = Buffer.from(others.map((t) => JSON.stringify(JSON.parse(readFileSync(new URL(`locales/${t}/translation.json`, dist), "utf8")))).join(""));
console.log(
  `script files: ${scriptBytes.length} bytes plain, ${stored(scriptBytes)} stored; the ten catalogs beside English ${catalogText.length} bytes plain, ${stored(catalogText)} stored; without them ${scriptBytes.length - catalogText.length} plain`,
);

console.log(`shelf search keystroke (${shelfTimes.keys.length} keys): p50 ${f(pct(shelfTimes.keys, 50))} ms, p95 ${f(pct(shelfTimes.keys, 95))} ms, max ${f(Math.max(...shelfTimes.keys))} ms; same results from text p50 ${f(pct(shelfTimes.keysRef, 50))} ms; ratio ${ratio(pct(shelfTimes.keys, 50), pct(shelfTimes.keysRef, 50))}`);

// A project of 500 scripted pages in mixed states. First render: a click on the project's card until
// every tile is laid out; a filter change: a click on a filter until its tiles are laid out, and back.
// The reference builds the same markup from HTML text. Thumbnails asked for before any scrolling are
// counted against the tiles within 400 px of the visible area.
const PAGES = 500;
const mixed = (i) => {
  if (i % 5 === 0) return { translated: true, detected: true, texts: 4, to_retouch: i % 10 === 0 ? 1 : 0 };
  if (i % 7 === 0) return { detected: true, texts: 0 };
  if (i % 11 === 0) return { blocked: true };
  if (i % 13 === 0) return { detected: true, texts: 3, over_price: 2.4, over_what: "page" };
  if (i % 17 === 0) return { translated: true, detected: true, texts: 2, check_order: { lines: 3, boxes: 2 }, script: { file: "s.txt", day: "01-02" } };
  return {};
};
const benchPages = Array.from({ length: PAGES }, (_, i) => pageSummary(i, { source_asset: `asset-${i}`, ...mixed(i) }));
const benchProject = {
  name: "Bench", revision: 1, active_page: null, can_undo: false, can_redo: false, target_language: "en", editions: ["en"],
  source_language: "ja", model: null, notes: "", translate_in_order: true, webtoon: null,
};
page = await context.newPage();
const projectScript = await scriptCommands(page, {
  list_projects: [{ ...shelfProjects[1], name: "Bench", pages: PAGES }],
  get_project_cover: null,
  get_project: benchProject,
  get_pages: benchPages,
  get_page: null,
  get_thumbnail: null,
});
await page.goto(`${origin}/`);
await page.waitForSelector('.shelf-card[data-project="Bench"]');
await page.click('.shelf-card[data-project="Bench"] .shelf-card-open');
await page.waitForFunction((n) => document.querySelectorAll('[data-testid="page-tile"]').length === n, PAGES);
await page.waitForTimeout(1000);
const thumbnailCalls = projectScript.calls.filter((c) => c.name === "get_thumbnail").length;
const nearTiles = await page.evaluate(() => {
  const area = document.querySelector(".pp-scroll").getBoundingClientRect();
  return [...document.querySelectorAll('[data-testid="page-tile"] .pp-picture')].filter((el) => {
    const r = el.getBoundingClientRect();
    return r.bottom >= area.top - 400 && r.top <= area.bottom + 400;
  }).length;
});
const projectTimes = await page.evaluate(async ({ runs, pages }) => {
  const task = () =>
    new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = r;
      c.port2.postMessage(0);
    });
  const settle = async (ready) => {
    await task();
    for (let i = 0; i < 1000 && !ready(); i++) await task();
    return document.body.offsetHeight;
  };
  const tiles = () => document.querySelectorAll('[data-testid="page-tile"]').length;
  const rail = () => [...document.querySelectorAll('[data-testid="rail"] nav button, [data-testid="rail"] .nav-buttons button')];
  const fromText = (el, insert) => {
    const html = el.outerHTML;
    const holder = document.createElement("div");
    holder.style.display = "contents";
    const r0 = performance.now();
    holder.innerHTML = html;
    insert(holder);
    void document.body.offsetHeight;
    const ms = performance.now() - r0;
    holder.remove();
    return ms;
  };
  const render = [];
  const renderRef = [];
  for (let i = 0; i < runs; i++) {
    rail()[0].click();
    await settle(() => !!document.querySelector('.shelf-card[data-project="Bench"]'));
    const t0 = performance.now();
    document.querySelector('.shelf-card[data-project="Bench"] .shelf-card-open').click();
    await settle(() => tiles() === pages);
    render.push(performance.now() - t0);
    const view = document.querySelector('[data-testid="view-project"]');
    renderRef.push(fromText(view, (h) => view.parentElement.appendChild(h)));
  }
  const radio = (label) => [...document.querySelectorAll('[role="radiogroup"][aria-label="Show"] [role="radio"]')].find((b) => b.textContent.startsWith(label));
  const done = Number(radio("Done").textContent.replace(/\D+/g, ""));
  const filter = [];
  const filterRef = [];
  for (let i = 0; i < runs; i++) {
    for (const [label, count] of [["Done", done], ["All", pages]]) {
      const t0 = performance.now();
      radio(label).click();
      await settle(() => tiles() === count);
      filter.push(performance.now() - t0);
      const grid = document.querySelector(".pp-grid");
      filterRef.push(fromText(grid, (h) => grid.parentElement.insertBefore(h, grid)));
    }
  }
  return { render, renderRef, filter, filterRef };
}, { runs: Math.max(RUNS, 10), pages: PAGES });
console.log(`project page of ${PAGES} pages, first render: median ${f(median(projectTimes.render))} ms (max ${f(Math.max(...projectTimes.render))} ms); same markup from text ${f(median(projectTimes.renderRef))} ms; ratio ${ratio(median(projectTimes.render), median(projectTimes.renderRef))}`);
console.log(`project page filter change (${projectTimes.filter.length} changes): p50 ${f(pct(projectTimes.filter, 50))} ms, max ${f(Math.max(...projectTimes.filter))} ms; same tiles from text p50 ${f(pct(projectTimes.filterRef, 50))} ms; ratio ${ratio(pct(projectTimes.filter, 50), pct(projectTimes.filterRef, 50))}`);
console.log(`project page thumbnails asked before scrolling: ${thumbnailCalls}; tiles within 400 px: ${nearTiles}`);
if (thumbnailCalls > nearTiles) process.exitCode = 1;

await browser.close();
await core.stop();
rmSync(home, { recursive: true, force: true });

// The import screen, on its own core with a signed-in reader.
const imported = await benchImport({ runs: RUNS });
if (imported.counts.some((n) => n !== 6)) process.exitCode = 1;

// The glossary screen, a Story keystroke in the project settings and the Add fonts dialog.
const { benchSettings } = await import("./bench-settings.mjs");
const settings = await benchSettings({ runs: RUNS });
if (settings.story.keys.length && [...settings.story.keys].sort((a, b) => a - b)[Math.floor(settings.story.keys.length * 0.95)] > 16) process.exitCode = 1;
