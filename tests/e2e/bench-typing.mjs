// Timings of typing on the editor's canvas in headless Chromium on the real core (`make bench` runs it; by hand:
// node bench-typing.mjs): a keystroke in a text box typed on the canvas until the canvas shows the
// frame of its preview, beside `preview_translation`'s round trip alone from the same page with the
// same text (the core prepares the same frame both ways; the difference is the interface's share).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { dropFiles, openApp } from "./fixtures.mjs";

const RUNS = Number(process.env.RUNS ?? 20);
const PYTHON = "/usr/bin/python3";
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const f = (ms) => ms.toFixed(1);

const app = await openApp();
const { page } = app;
try {
  // One 2481 × 3508 page.
  const dir = join(app.home, "pages");
  mkdirSync(dir, { recursive: true });
  execFileSync(PYTHON, ["-c", "import sys; from PIL import Image; Image.new('RGB', (2481, 3508), (235, 232, 225)).save(sys.argv[1])", join(dir, "p01.png")]);
  await page.getByTestId("rail").getByRole("button", { name: "Projects" }).click();
  await dropFiles(page, [["p01.png", readFileSync(join(dir, "p01.png"))]]);
  await page.locator('[data-testid="view-import"]').waitFor({ timeout: 30000 });
  await page.getByTestId("import-summary").filter({ hasText: /^1 page · / }).waitFor({ timeout: 30000 });
  await page.locator("#import-name").fill("Bench");
  await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Create only" && !b.disabled), null, { timeout: 30000 });
  await page.getByRole("button", { name: "Create only", exact: true }).click();
  await page.locator('[data-testid="view-project"]').waitFor({ timeout: 30000 });
  await page.getByTestId("page-tile").first().click();
  const ready = (not) =>
    page.waitForFunction(
      (not) => {
        const s = document.querySelector('[aria-label="Lurafe canvas"]');
        return s && s.dataset.status === "ready" && s.dataset.generation !== "" && s.dataset.generation !== not;
      },
      not,
      { timeout: 60000 },
    );
  await ready("");

  // A typed box opened on the canvas: the tools show once the page is translated, so the first box
  // is made and lettered through the commands, and the page opened again.
  const ipc = (name, args) => page.evaluate(async ([n, a]) => (await fetch(`/ipc/${n}`, { method: "POST", body: JSON.stringify(a) })).json(), [name, args]);
  const made = await ipc("add_text_box", { frame: { x: 600, y: 800, width: 900, height: 300, angle_degrees: 0 } });
  await ipc("set_translation", { layer: made.layer, text: "A" });
  await page.reload();
  await page.locator('[data-testid="shelf-continue"]').click({ timeout: 30000 });
  await page.getByTestId("page-tile").first().click();
  await ready("");
  await page.getByRole("radio", { name: /Text box/ }).click();
  const s = await page.getByRole("application", { name: "Lurafe canvas" }).boundingBox();
  const zoom = Math.min(s.width / 2481, s.height / 3508);
  await page.mouse.click(s.x + (s.width - 2481 * zoom) / 2 + 1000 * zoom, s.y + (s.height - 3508 * zoom) / 2 + 900 * zoom);
  // A press of the Text box tool on a typed box types into it.
  const layer = made.layer;
  const box = page.getByLabel("Text", { exact: true });
  await box.waitFor({ timeout: 30000 });
  await ready("");

  const generation = () => page.evaluate(() => document.querySelector('[aria-label="Lurafe canvas"]').dataset.generation);
  const keystroke = [];
  const roundTrip = [];
  const letters = "abcdefghijklmnopqrstuvwxyz";
  for (let i = 0; i < RUNS; i++) {
    const before = await generation();
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.type(letters[i % letters.length]);
    await ready(before);
    keystroke.push((await page.evaluate(() => performance.now())) - t0);
    // The same kind of preview sent alone: the text the box now holds, one letter more.
    const text = (await box.inputValue()) + "x";
    const shown = await generation();
    roundTrip.push(
      await page.evaluate(
        async ([layer, text]) => {
          const t = performance.now();
          await fetch("/ipc/preview_translation", { method: "POST", body: JSON.stringify({ layer, text }) });
          return performance.now() - t;
        },
        [layer, text],
      ),
    );
    // Its frame comes before the next keystroke is timed.
    await ready(shown);
  }
  console.log(
    `canvas keystroke to its preview frame (${RUNS}): p50 ${f(pct(keystroke, 50))} ms, p99 ${f(pct(keystroke, 99))} ms; ` +
      `preview_translation alone p50 ${f(pct(roundTrip, 50))} ms; ratio ${(pct(keystroke, 50) / pct(roundTrip, 50)).toFixed(2)}`,
  );
} finally {
  await app.close();
  rmSync(app.home, { recursive: true, force: true });
}
