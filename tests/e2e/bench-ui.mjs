// Timings of the interface in headless Chromium on the real core (`make bench` runs it; by hand: node bench-ui.mjs).
// Each figure is set beside a reference from the same core and browser: the first paint of the start
// screen beside an empty page's load; the job handler beside the socket's handling of a message no
// channel takes.
import { rmSync } from "node:fs";
import { benchImport } from "./bench-import.mjs";
import { Core, launchBrowser, privateHome } from "./core.mjs";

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

await browser.close();
await core.stop();
rmSync(home, { recursive: true, force: true });

// The import screen, on its own core with a signed-in reader.
const imported = await benchImport({ runs: RUNS });
if (imported.counts.some((n) => n !== 6)) process.exitCode = 1;
