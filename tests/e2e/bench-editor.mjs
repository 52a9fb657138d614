// Timings of turning pages in the editor, in headless Chromium on the real core (by hand: node
// bench-editor.mjs; RUNS sets the number of turns, 8 by default). A page turn is timed from the key-down
// (or the strip's click) to the canvas's timing report of the new frame (the host reports once the
// frame is shown: "ready"). Three figures, from the same run:
//   - ArrowRight to a prefetched page (the report says resources=0);
//   - a page that is not prefetched (nor beside one shown before), opened from the strip;
//   - beside them, the module's own share of each (the report's manifest + load + activate) and the
//     module's own first frame when the editor opens.
import { rmSync } from "node:fs";
import { importVolume, openApp, waitFor } from "./fixtures.mjs";

const RUNS = Number(process.env.RUNS ?? 8);
const PAGES = RUNS * 4 + 8;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (ms) => ms.toFixed(1);

// Keeps, in the page, the time of every key-down and click (capture phase) and of every timing report.
const timeReports = () => {
  window.__reports = [];
  window.__input = 0;
  const mark = () => (window.__input = performance.now());
  window.addEventListener("keydown", mark, true);
  window.addEventListener("click", mark, true);
  const native = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input instanceof Request ? input.url : String(input);
    if (url.endsWith("/ipc/report_timing")) {
      const { label, detail } = JSON.parse(init?.body ?? "{}");
      window.__reports.push({ at: performance.now(), label, detail });
    }
    return native(input, init);
  };
};

const app = await openApp();
const { page } = app;
await page.addInitScript(timeReports);
await page.reload();
await page.locator('[data-testid="view-home"]').waitFor({ timeout: 20000 });
await importVolume(app, "Bench", PAGES);
await page.getByRole("button", { name: "Open editor" }).click();
await page.getByTestId("editor").waitFor({ timeout: 20000 });

const parse = (detail) => Object.fromEntries([...detail.matchAll(/(\w+)=(\d+(?:\.\d+)?)/g)].map(([, k, v]) => [k, Number(v)]));

/** Does `act`, then waits for the next timing report; the time from the input to it, and the report. */
async function turn(act) {
  const seen = await page.evaluate(() => window.__reports.length);
  await act();
  await waitFor(() => page.evaluate((n) => window.__reports.length > n, seen), 60000);
  const { at, detail, input } = await page.evaluate((n) => ({ ...window.__reports[n], input: window.__input }), seen);
  // The neighbours are prefetched once the frame is shown: give them time before the next turn.
  await page.waitForTimeout(1500);
  return { ms: at - input, ...parse(detail) };
}

const strip = page.getByTestId("page-strip");
// The first frame, with the canvas module loaded: the module's own first frame is the reference.
await waitFor(() => page.evaluate(() => window.__reports.length > 0), 120000);
const first = parse(await page.evaluate(() => window.__reports[0].detail));
await turn(() => strip.getByRole("button", { name: "Page 2", exact: true }).click());

const prefetched = [];
const cold = [];
let at = 2;
for (let i = 0; i < RUNS; i++) {
  const r = await turn(() => page.keyboard.press("ArrowRight"));
  at += 1;
  prefetched.push(r);
  // From the end backwards, three apart: never a page shown before nor one prefetched beside one.
  const far = PAGES - 3 * i;
  const c = await turn(() => strip.getByRole("button", { name: `Page ${far}`, exact: true }).click());
  cold.push(c);
  await turn(() => strip.getByRole("button", { name: `Page ${at}`, exact: true }).click());
}

const ms = (xs) => xs.map((x) => x.ms);
const own = (r) => r.manifest + r.load + r.activate;
const line = (name, xs) =>
  `${name}: median ${f(median(ms(xs)))} ms (module ${f(median(xs.map(own)))} ms; resources fetched ${xs.map((r) => r.resources).join(", ")})`;
console.log(
  `${line("ArrowRight to ready, prefetched", prefetched)}; ${line("not prefetched (from the strip)", cold)}; ` +
    `the module's own first frame (manifest + load + activate): ${f(own(first))} ms (${first.resources} resources)`,
);
await app.close();
rmSync(app.home, { recursive: true, force: true });
