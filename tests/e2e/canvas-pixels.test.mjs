// The canvas on the real core, on each drawing path: a 2481x3508 page with typed lettering shown by the
// canvas host (the handle, the loader, the real commands) at zoom 1 equals the core's PNG export over
// the background, at zoom 1.5 a bilinear reference made from that export, a colour sample reads what the
// screenshot shows, and on WebGPU a destroyed device is recovered from.
//
// The canvas pieces are built for this test by ui/vite.canvas-page.config.ts (the interface's own build
// does not include them yet) and served under the core's origin, on the interface's own page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { buildCanvasPage, importFiles, ipc as call, recordDevices, serveCanvasPage } from "./canvas-page.mjs";
import { suiteApp, waitFor } from "./fixtures.mjs";

const PYTHON = "/usr/bin/python3";
const ROOT = new URL("../../", import.meta.url).pathname;
const WIDTH = 2481;
const HEIGHT = 3508;
const BACKGROUND = [30, 60, 90];

// A page with something to get wrong everywhere: two gradients, fine stripes, a checker, noise.
const PAGE_SCRIPT = `
import sys
import numpy as np
from PIL import Image
w, h = ${WIDTH}, ${HEIGHT}
y, x = np.mgrid[0:h, 0:w]
r = (x * 255 // (w - 1)).astype(np.uint8)
g = (y * 255 // (h - 1)).astype(np.uint8)
b = (((x // 7) + (y // 7)) % 2 * 200 + 30).astype(np.uint8)
im = np.stack([r, g, b], axis=2)
im[400:700, 300:2200] = np.where((x[400:700, 300:2200] % 2)[..., None] == 0, 0, 255)
rng = np.random.default_rng(7)
im[1200:1600, 1200:1600] = rng.integers(0, 256, (400, 400, 3), dtype=np.uint8)
im[2500:3300, 200:900] = [250, 250, 245]
Image.fromarray(im, "RGB").save(sys.argv[1])
`;

const BOXES = [
  [{ x: 220, y: 2520, width: 640, height: 300, angle_degrees: 0 }, "WHERE DID YOU PUT THE MAP?"],
  [{ x: 1500, y: 240, width: 700, height: 260, angle_degrees: 0 }, "Don't look back. Just run!"],
  [{ x: 1300, y: 1900, width: 820, height: 360, angle_degrees: 12 }, "That was not the plan, and you know it."],
  [{ x: 260, y: 3000, width: 560, height: 240, angle_degrees: 0 }, "…fine."],
];

function compare(args) {
  return JSON.parse(execFileSync(PYTHON, [join(ROOT, "tests/e2e/canvas_pixels.py"), JSON.stringify(args)], { encoding: "utf8" }));
}

async function exportPng(app, folder) {
  const { page } = app;
  mkdirSync(folder, { recursive: true });
  // One page is saved as one file.
  app.dialogs.answer([join(folder, "page.png")]);
  const panel = page.getByTestId("export-panel");
  await page.getByRole("button", { name: "Export all" }).click();
  await page.getByRole("menuitem", { name: "Images (PNG)" }).click();
  await panel
    .getByText("Exported")
    .waitFor({ timeout: 60000 })
    .catch(async (e) => {
      throw new Error(`${e.message}\nthe export panel shows: ${await panel.innerText().catch(() => "nothing")}`);
    });
  await panel.getByRole("button", { name: "Close" }).click();
  const files = readdirSync(folder);
  assert.equal(files.length, 1);
  return join(folder, files[0]);
}

/** The interface's page again, with the canvas host mounted on a page-sized canvas drawing on `path`. */
async function mountHost(app, origin, path, expected) {
  const { page } = app;
  await page.goto(`${origin}/`);
  await page.locator('[data-testid^="view-"]').first().waitFor({ timeout: 20000 });
  await page.evaluate(
    async ([path, width, height, rgb]) => {
      window.LURAFE_CANVAS = path;
      const { mountCanvas } = await import("/__canvas_page/canvas_page.js");
      mountCanvas(width, height, { zoom: 1, x: 0, y: 0, rgb });
    },
    [path, WIDTH, HEIGHT, BACKGROUND],
  );
  await shown(page, expected);
}

/** Resolves once the host shows the newest generation, of `revision`, and two frames were drawn. */
async function shown(page, revision) {
  await page.waitForFunction(
    (revision) => {
      const p = window.__canvasPage;
      if (p?.host?.status === "error") throw new Error(`canvas host: ${p.host.error}`);
      return p?.host?.status === "ready" && p.host.hasFrame && p.state && p.host.generation === p.state.generation && p.state.revision === revision;
    },
    revision,
    { timeout: 60000, polling: 50 },
  );
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function shot(page, file) {
  await page.screenshot({ path: file, clip: { x: 0, y: 0, width: WIDTH, height: HEIGHT } });
  return file;
}

describe("the canvas on the real core", () => {
  const app = suiteApp();
  const work = mkdtempSync(join(tmpdir(), "lurafe-canvas-pixels-"));
  const built = join(work, "built");
  let origin;
  let bare;
  let lettered;
  let revision;

  before(async () => {
    // The canvas pieces, built as the interface builds them.
    buildCanvasPage(built);
    const { page, context } = app;
    origin = new URL(page.url()).origin;
    await serveCanvasPage(context, origin, built);
    // Devices the page makes, for the loss below.
    await recordDevices(context);

    // One page, exported bare and then with its lettering typed in.
    const source = join(work, "p01.png");
    execFileSync(PYTHON, ["-c", PAGE_SCRIPT, source]);
    await importFiles(page, "Pixels", [source], { ms: 60000 });
    const project = await call(page, "get_project");
    await call(page, "select_page", { page: project.active_page });
    bare = await exportPng(app, join(work, "bare"));
    for (const [frame, text] of BOXES) {
      const box = await call(page, "add_text_box", { frame });
      await call(page, "set_translation", { layer: box.layer, text });
    }
    lettered = await exportPng(app, join(work, "lettered"));
    revision = (await call(page, "get_project")).revision;
    assert.notEqual(readFileSync(bare).compare(readFileSync(lettered)), 0, "the lettering changed nothing in the export");
  });
  after(() => {
    if (process.env.LURAFE_KEEP_PIXELS) console.log(`kept ${work}`);
    else rmSync(work, { recursive: true, force: true });
  });

  for (const path of ["webgpu", "2d"]) {
    it(`on the ${path === "2d" ? "Canvas 2D" : "WebGPU"} path: the export at zoom 1, bilinear at 1.5, samples, recovery`, async () => {
      const { page } = app;
      await page.setViewportSize({ width: WIDTH, height: HEIGHT });
      await mountHost(app, origin, path, revision);
      assert.equal(await page.evaluate(() => window.__canvasPage.host.canvas.path), path);

      // Zoom 1: the raster exactly; the lettering exactly off its edges, and on them no further off than
      // two antialiasing rasterisers of the same outlines come (Chromium's 2D paths are not exact-area:
      // a quadratic circle differs from an exact one by up to 52 levels on nearly every edge pixel).
      const one = await shot(page, join(work, `${path}-1.png`));
      const exact = compare({ screenshot: one, page: lettered, lettering: bare, background: BACKGROUND, zoom: 1, x: 0, y: 0 });
      console.log(path, "zoom 1", JSON.stringify(exact));
      assert.equal(exact.off_lettering_differ, 0, `raster pixels differ: ${JSON.stringify(exact)}`);
      assert.ok(exact.lettering_pixels > 10000, "no lettering was drawn");
      assert.equal(exact.lettering_inner_over2, 0, JSON.stringify(exact));
      assert.ok(exact.lettering_max <= 128 && exact.edge_mean <= 12, JSON.stringify(exact));

      // A colour sample reads the shown pixel.
      const grid = [];
      for (let gy = 0; gy < 5; gy++) for (let gx = 0; gx < 5; gx++) grid.push([17 + gx * 601, 23 + gy * 851]);
      grid.push([1400, 1400], [301, 500], [2480, 3507]);
      const sampled = await page.evaluate(async (grid) => {
        const out = [];
        for (const [x, y] of grid) out.push(await window.__canvasPage.host.canvas.sampleColor({ x, y }));
        return out;
      }, grid);
      const pixels = JSON.parse(
        execFileSync(PYTHON, ["-c", "import json,sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGBA')\nprint(json.dumps([list(im.getpixel(tuple(p))) for p in json.loads(sys.argv[2])]))", one, JSON.stringify(grid)], { encoding: "utf8" }),
      );
      assert.deepEqual(sampled, pixels);

      // Zoom 1.5, at offsets that are not whole: within two levels of the bilinear reference.
      const view = { zoom: 1.5, x: -700.25, y: -1130.5, rgb: BACKGROUND };
      await page.evaluate((v) => window.__canvasPage.setView(v), view);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const zoomed = compare({ screenshot: await shot(page, join(work, `${path}-15.png`)), page: lettered, lettering: bare, background: BACKGROUND, zoom: 1.5, x: view.x, y: view.y });
      console.log(path, "zoom 1.5", JSON.stringify(zoomed));
      assert.ok(zoomed.off_lettering_max <= 2, JSON.stringify(zoomed));

      if (path === "webgpu") {
        // The device destroyed under the canvas: the host recreates it and shows the frame again.
        await page.evaluate(() => window.__canvasPage.setView({ zoom: 1, x: 0, y: 0, rgb: window.__canvasPage.view.rgb }));
        await page.evaluate(() => {
          window.__canvasPage.statuses.length = 0;
          window.__devices.at(-1).destroy();
        });
        await waitFor(async () => (await page.evaluate(() => window.__canvasPage.statuses)).includes("recovering"), 20000);
        await shown(page, revision);
        const statuses = await page.evaluate(() => window.__canvasPage.statuses);
        assert.deepEqual([statuses[0], statuses.at(-1)], ["recovering", "ready"], statuses.join(" "));
        assert.equal(await page.evaluate(() => window.__devices.length), 2);
        const again = compare({ screenshot: await shot(page, join(work, "webgpu-again.png")), page: lettered, lettering: bare, background: BACKGROUND, zoom: 1, x: 0, y: 0 });
        assert.equal(again.off_lettering_differ, 0, JSON.stringify(again));
      }
    });
  }
});
