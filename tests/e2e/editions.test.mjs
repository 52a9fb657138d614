// A project with two editions: the volume is read by the real core, the project's answers are
// scripted (the core has no second edition to make yet); the switch and the add-edition dialog send
// their commands.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { dropFiles, pageSummary, suiteApp, writePngs } from "./fixtures.mjs";

const PROJECT = {
  name: "Vol 1",
  revision: 1,
  active_page: null,
  can_undo: false,
  can_redo: false,
  target_language: "en",
  editions: ["en", "de"],
  source_language: "ja",
  model: null,
  notes: "",
  translate_in_order: true,
  webtoon: null,
};

const page = (i, detected) => pageSummary(i, { detected });

describe("editions", () => {
  let open = false;
  const app = suiteApp({
      overrides: {
        create_project_from_import: () => {
          open = true;
          return null;
        },
        get_project: () => (open ? PROJECT : null),
        // Ten pages, six of them read.
        get_pages: () => (open ? Array.from({ length: 10 }, (_, i) => page(i, i < 6)) : []),
        get_page: null,
        select_edition: null,
        add_edition: "0190b7a0-0000-7000-8000-0000000000aa",
      },
  });
  before(async () => {
    const { page: p } = app;
    const [file] = writePngs(join(app.home, "vol"), [["Vol 1.png", 300, 400]]);
    await dropFiles(p, [["Vol 1.png", readFileSync(file)]]);
    const create = p.getByRole("button", { name: "Create only" });
    await p.waitForFunction(() => {
      const b = [...document.querySelectorAll("button")].find((e) => e.textContent === "Create only");
      return b && !b.disabled;
    }, null, { timeout: 20000 });
    await create.click();
    await p.locator('[data-testid="view-project"]').waitFor({ timeout: 10000 });
  });

  it("shows the project's name and its editions, and switches to the other", async () => {
    const { page } = app;
    assert.equal(await page.locator('[data-testid="view-project"] h1').textContent(), "Vol 1");
    // A page is read: the languages are fixed.
    assert.equal(await page.locator("#project-source").count(), 0);
    const group = page.getByRole("radiogroup", { name: "Edition" });
    assert.deepEqual(await group.getByRole("radio").allTextContents(), ["English", "German"]);
    assert.equal(await group.getByRole("radio", { name: "English" }).getAttribute("aria-checked"), "true");
    await group.getByRole("radio", { name: "German" }).click();
    await waitFor(() => app.calls.some((c) => c.name === "select_edition"));
    assert.deepEqual(app.calls.filter((c) => c.name === "select_edition").map((c) => c.args), [{ language: "de" }]);
  });

  it("prices the new edition and sends it", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "Translate into another language" }).click();
    const dialog = page.getByRole("dialog", { name: "Translate into another language" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("edition-cost").textContent(), "7 credits");
    assert.equal(await dialog.getByTestId("edition-after").textContent(), "113 credits");
    assert.equal(await dialog.locator("#edition-language").inputValue(), "zh-Hans");
    const go = dialog.getByRole("button", { name: "Translate 10 pages" });
    await go.click();
    await dialog.waitFor({ state: "detached" });
    await waitFor(() => app.calls.some((c) => c.name === "add_edition"));
    assert.deepEqual(app.calls.find((c) => c.name === "add_edition").args, { language: "zh-Hans", model: "standard" });
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 25));
  }
}
