// The import screen's timing: a 300-image folder from the choice to its first six tiles drawn, beside
// the same commands sent straight from the page (the same core, browser, images and decoding, without
// the screen). Also counts the thumbnails the screen asks for: it should ask for the six it shows.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { openApp, writePngs } from "./fixtures.mjs";

const IMAGES = 300;
const TILES = 6;

async function dropFolder(page, folder) {
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: [folder], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", { type, x: 400, y: 300, data });
  await cdp.detach();
}

/** Runs the benchmark; resolves with its figures after printing them. */
export async function benchImport({ runs = 5 } = {}) {
  const app = await openApp();
  const { page } = app;
  try {
    const big = join(app.home, "Big volume");
    writePngs(big, Array.from({ length: IMAGES }, (_, i) => [`${String(i + 1).padStart(3, "0")}.png`, 900, 1280]));
    const small = join(app.home, "Small");
    writePngs(small, [["1.png", 90, 128]]);

    const screen = [];
    const direct = [];
    const counts = [];
    for (let i = 0; i < runs; i++) {
      // A fresh screen holding a one-page volume, so "Choose another" is there and nothing is cached.
      await page.locator('[data-testid="view-home"]').waitFor();
      await dropFolder(page, small);
      await page.locator('[data-testid="import-summary"]').filter({ hasText: /^1 page / }).waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="import-tile"] img')?.complete);

      app.dialogs.answer([big]);
      const { ms, asked } = await page.evaluate(
          ([images, tiles]) =>
            new Promise((resolve) => {
              const before = new Set([...document.querySelectorAll('[data-testid="import-tile"] img')].map((i) => i.src));
              const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Choose another");
              performance.clearResourceTimings();
              const t0 = performance.now();
              button.click();
              const look = () => {
                const summary = document.querySelector('[data-testid="import-summary"]')?.textContent ?? "";
                const shown = [...document.querySelectorAll('[data-testid="import-tile"] img')];
                const done =
                  summary.startsWith(`${images} pages`) &&
                  shown.length === tiles &&
                  shown.every((i) => i.complete && i.naturalWidth > 0 && !before.has(i.src));
                if (!done) return requestAnimationFrame(look);
                const ms = performance.now() - t0;
                // The thumbnail requests the screen made since the click, all answered by now.
                const asked = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/get_import_thumbnail")).length;
                resolve({ ms, asked });
              };
              requestAnimationFrame(look);
            }),
          [IMAGES, TILES],
      );
      screen.push(ms);
      counts.push(asked);

      // The same work without the screen: the choice, then six thumbnails decoded into images.
      app.dialogs.answer([big]);
      direct.push(
        await page.evaluate(async (tiles) => {
          const post = (name, args) => fetch(`/ipc/${name}`, { method: "POST", body: JSON.stringify(args) });
          const t0 = performance.now();
          const chosen = await post("choose_import", { source: "files", onProgress: "__CHANNEL__:999999" });
          await chosen.json();
          await Promise.all(
            Array.from({ length: tiles }, async (_, index) => {
              const blob = await (await post("get_import_thumbnail", { index })).blob();
              const image = new Image();
              image.src = URL.createObjectURL(blob);
              await image.decode();
            }),
          );
          await new Promise((r) => requestAnimationFrame(r));
          return performance.now() - t0;
        }, TILES),
      );
      await page.getByRole("button", { name: "Cancel" }).click();
    }

    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const f = (x) => x.toFixed(1);
    const figures = { screen: median(screen), direct: median(direct), counts };
    console.log(
      `import of a ${IMAGES}-image folder to ${TILES} tiles: screen median ${f(figures.screen)} ms; the commands alone ${f(figures.direct)} ms; ` +
        `ratio ${(figures.screen / figures.direct).toFixed(3)}; thumbnails asked per run ${counts.join(", ")}`,
    );
    return figures;
  } finally {
    await app.close();
    rmSync(app.home, { recursive: true, force: true });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { counts } = await benchImport({ runs: Number(process.env.RUNS ?? 5) });
  if (counts.some((n) => n !== TILES)) {
    console.error(`the screen asked for ${counts.join(", ")} thumbnails instead of ${TILES}`);
    process.exitCode = 1;
  }
}
