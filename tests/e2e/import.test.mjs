// The import screen on the real core: a folder chosen in the folder dialog becomes a project, and a
// CBZ dropped on the shelf arrives on the import screen with a free name.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { dropFiles, suiteApp, writeCbz, writePngs } from "./fixtures.mjs";

/** The import screen from the shelf's "New project". */
async function openImport(page) {
  await page.getByRole("button", { name: "New project" }).first().click();
  await page.locator('[data-testid="view-import"]').waitFor();
}

/** Calls a command from the page, as the interface does; byte results come back as their length and a decoded size. */
function command(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const r = await fetch(`/ipc/${name}`, { method: "POST", body: JSON.stringify(args) });
      if (!r.ok) throw new Error(await r.text());
      if ((r.headers.get("Content-Type") ?? "").startsWith("application/octet-stream")) {
        const blob = await r.blob();
        if (!blob.size) return { bytes: 0 };
        const bitmap = await createImageBitmap(blob);
        return { bytes: blob.size, width: bitmap.width, height: bitmap.height };
      }
      return r.json();
    },
    [name, args],
  );
}

/** Drops paths of this computer on the window as the system would (real file and folder entries). */
async function dropPaths(page, paths) {
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", { type, x: 400, y: 300, data });
  await cdp.detach();
}

const sevenPages = (dir) => writePngs(dir, Array.from({ length: 7 }, (_, i) => [`p${String(i + 1).padStart(2, "0")}.png`, 600, 850]));

/** The screen shows the seven-page volume read from `name`'s folder. */
async function expectSevenPages(page, name) {
  const summary = page.getByTestId("import-summary");
  await summary.waitFor();
  assert.match(await summary.textContent(), /^7 pages · \d+ KB · pages sorted by file name$/);
  await page.waitForFunction((name) => document.querySelector("#import-name")?.value === name, name);
  assert.equal(await page.getByTestId("import-tile").count(), 6);
  assert.equal(await page.getByTestId("import-more").textContent(), "+1 more page · drag to reorder in the editor later");
  // Every tile shows a decoded thumbnail.
  await page.waitForFunction(() => {
    const images = [...document.querySelectorAll('[data-testid="import-tile"] img')];
    return images.length === 6 && images.every((i) => i.complete && i.naturalWidth > 0);
  });
}

/** "Create only" opens the new project; back on the shelf the library holds it with its cover. */
async function createOnly(app, name) {
  const { page } = app;
  await page.getByRole("button", { name: "Create only" }).click();
  await page.locator('[data-testid="view-project"]').waitFor();
  await page.getByTestId("rail").getByRole("button", { name: "Projects" }).click();
  await page.locator('[data-testid="view-home"]').waitFor();
  // The shelf's card shows the pages and a decoded cover; the library answers the same.
  const card = page.locator(`.shelf-card[data-project="${name}"]`);
  assert.match(await card.getByTestId("shelf-card-line").textContent(), /^7 pages\b/);
  await page.waitForFunction((name) => {
    const image = document.querySelector(`.shelf-card[data-project="${name}"] [data-cover] img`);
    return image?.complete && image.naturalWidth > 0;
  }, name);
  const projects = await command(page, "list_projects");
  assert.equal(projects.find((p) => p.name === name)?.pages, 7, JSON.stringify(projects));
  const cover = await command(page, "get_project_cover", { name });
  assert.ok(cover.bytes > 0 && cover.width > 0 && cover.height > 0, JSON.stringify(cover));
}

describe("the import screen", () => {
  const app = suiteApp();

  it("makes a project of a folder chosen in the folder dialog", async () => {
    const { page } = app;
    const folder = join(app.home, "Vol 7");
    sevenPages(folder);
    await openImport(page);
    app.dialogs.answer([folder]);
    await page.getByRole("button", { name: "Choose a folder" }).click();
    await expectSevenPages(page, "Vol 7");
    assert.match(app.dialogs.asked(), /--directory/);
    await createOnly(app, "Vol 7");
  });

  it("makes a project of a folder dropped on the shelf", async () => {
    const folder = join(app.home, "Vol 8");
    sevenPages(folder);
    await dropPaths(app.page, [folder]);
    await app.page.locator('[data-testid="view-import"]').waitFor();
    await expectSevenPages(app.page, "Vol 8");
    await createOnly(app, "Vol 8");
  });

  it("takes a CBZ dropped on the shelf, with a free name when its own is taken in another case", async () => {
    const { page } = app;
    const cbz = writeCbz(join(app.home, "VOL 8.cbz"), [["1.png", 300, 420], ["2.png", 300, 420]]);
    await dropFiles(page, [["VOL 8.cbz", readFileSync(cbz)]]);
    await page.locator('[data-testid="view-import"]').waitFor();
    const summary = page.getByTestId("import-summary");
    await summary.waitFor();
    assert.match(await summary.textContent(), /^2 pages · /);
    await page.waitForFunction(() => document.querySelector("#import-name")?.value === "VOL 8 2");
    await page.getByLabel("Project name").fill("vol 8");
    assert.equal(await page.getByRole("alert").textContent(), "A project with this name already exists");
    assert.equal(await page.getByRole("button", { name: "Create only" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Create and translate" }).isDisabled(), true);
  });
});
