// A webtoon imported on the real core: page images dropped on the window, "Webtoon" chosen, the cut
// shown; a volume with an image of another width is stopped until that image is removed.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { dropFiles, suiteApp, writePngs } from "./fixtures.mjs";

/** The answer of the next `cut_import_webtoon` the page sends. */
const nextCut = (page) => page.waitForResponse((r) => r.url().endsWith("/ipc/cut_import_webtoon"), { timeout: 20000 }).then((r) => r.json());

/** Each cut tile's frame, as [inner width, inner height] in fractional pixels. */
const tileSizes = (page) =>
  page.locator('[data-testid="webtoon-cut"] .wt-frame').evaluateAll((frames) =>
    frames.map((f) => {
      const s = getComputedStyle(f);
      return [parseFloat(s.width), parseFloat(s.height)];
    }),
  );

async function expectTilesFollow(page, cut) {
  await page.getByRole("status").filter({ hasText: /webtoon|blank space/ }).waitFor();
  const sizes = await tileSizes(page);
  assert.equal(sizes.length, Math.min(8, cut.pages));
  assert.equal(cut.ratios.length, cut.pages);
  sizes.forEach(([w, h], i) => assert.ok(Math.abs(h - w * cut.ratios[i]) <= 1, `tile ${i + 1}: ${w}×${h} for ratio ${cut.ratios[i]}`));
  // The first page's thumbnail is decoded and shown from the strip's top.
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="webtoon-cut"] img');
    return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0;
  });
}

describe("webtoon import", () => {
  const app = suiteApp();

  it("cuts two images of one width into pages at their ratios", async () => {
    const { page } = app;
    const files = writePngs(join(app.home, "strip"), [
      ["01.png", 800, 1000],
      ["02.png", 800, 1000],
    ]);
    await dropFiles(page, files.map((f) => [f.split("/").pop(), readFileSync(f)]));
    await page.locator('[data-testid="view-import"]').waitFor();
    const kind = page.getByRole("radiogroup", { name: "Pages / Webtoon" });
    await kind.waitFor({ timeout: 20000 });
    const cut = nextCut(page);
    await kind.getByRole("radio", { name: "Webtoon" }).click();
    await expectTilesFollow(page, await cut);
  });

  it("stops at an image of another width, then cuts once it is removed", async () => {
    const { page } = app;
    const files = writePngs(join(app.home, "strip2"), [
      ["01.png", 800, 1000],
      ["02.png", 800, 4000],
      ["03.png", 720, 1000],
    ]);
    await dropFiles(page, files.map((f) => [f.split("/").pop(), readFileSync(f)]));
    const alert = page.getByRole("alert").filter({ hasText: "1 image is not the width of the others: remove it to make the webtoon" });
    await alert.waitFor({ timeout: 20000 });
    assert.equal(await page.locator('[data-testid="webtoon-cut"]').count(), 0);
    assert.deepEqual(await page.locator('[data-testid="import-tile"] figcaption').allTextContents(), ["3 · 03.png · 720 px"]);
    const cut = nextCut(page);
    await page.getByRole("button", { name: "Remove it" }).click();
    const answer = await cut;
    // A strip of 5000 rows is more than one and a half pages of 2400: the tiles differ from each other.
    assert.ok(answer.pages >= 2, JSON.stringify(answer));
    await expectTilesFollow(page, answer);
    assert.equal(await alert.count(), 0);
  });
});
