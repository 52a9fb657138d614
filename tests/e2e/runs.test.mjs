// The project page's run states and the export on scripted pages and jobs: the core reads the
// dropped page, the project's answers and its jobs come from the test (the service is not here), and
// the revealing of an exported file goes through the real opener.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { dropFiles, pageSummary, suiteApp, waitFor, writePngs } from "./fixtures.mjs";

const PROJECT = {
  name: "Scripted",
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
const id = (i) => pageSummary(i).id;
const JOB = (n) => `0190b7a0-0000-7000-8000-0000000000b${n}`;

describe("run states and the export on scripted pages", () => {
  let open = false;
  let credits = 120;
  let exportAnswer = null;
  const pages = [
    pageSummary(0, { translated: true, detected: true, texts: 3, to_retouch: 1 }),
    pageSummary(1, { translated: true, detected: true, texts: 2, check_order: { lines: 4, boxes: 3 }, script: { file: "s.txt", day: "03-07" } }),
    pageSummary(2, { detected: true, texts: 5, over_price: 3.4, over_what: "page" }),
    pageSummary(3, { blocked: true }),
    pageSummary(4),
    pageSummary(5),
  ];
  const app = suiteApp({
    overrides: {
      create_project_from_import: () => {
        open = true;
        return null;
      },
      get_project: () => (open ? PROJECT : null),
      get_pages: () => (open ? pages : []),
      get_page: null,
      get_account: () => ({ signed_in: true, email: "reader@example.org", credits, base_only_credits: 0, device: "test" }),
      process: JOB(9),
      export: (args) => exportAnswer(args),
    },
  });

  before(async () => {
    const { page: p } = app;
    const [file] = writePngs(join(app.home, "vol"), [["Scripted.png", 300, 400]]);
    await dropFiles(p, [["Scripted.png", readFileSync(file)]]);
    await p.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Create only" && !b.disabled), null, { timeout: 20000 });
    await p.getByRole("button", { name: "Create only" }).click();
    await p.locator('[data-testid="view-project"]').waitFor({ timeout: 10000 });
  });

  it("shows the last run's notes in order, its failed tiles and the filters", async () => {
    const { page, feed } = app;
    feed.job({ id: JOB(1), state: "running", total: 6, pages: [id(4)] });
    await page.locator('[data-testid="page-tile"][data-state="running"]').waitFor();
    feed.job({ id: JOB(1), state: "failed", completed: 4, total: 6, error: "could not reach api.lurafe.invalid", failed: [id(4)], over: [id(2)], blocked: [id(3)] });
    const notes = page.getByTestId("result-notes");
    await notes.getByRole("alert").waitFor();
    assert.deepEqual(await notes.locator("[data-note]").evaluateAll((els) => els.map((e) => e.dataset.note)), ["over", "retouch", "order", "blocked"]);
    assert.equal(await page.getByTestId("run-status").textContent(), "1 page failed · lurafe.invalid could not be reached");
    const group = page.getByRole("radiogroup", { name: "Show" });
    assert.deepEqual(await group.getByRole("radio").allTextContents(), ["All 6", "Done 2", "To retouch 1", "Queued 1", "Failed 1", "Skipped 1", "Over the allowance 1", "Check the order 1"]);
    await group.getByRole("radio", { name: /^Failed/ }).click();
    assert.equal(await page.getByTestId("page-tile").count(), 1);
    const failed = page.getByTestId("page-tile");
    assert.equal(await failed.getByRole("button", { name: "Open page 5 in the editor" }).count(), 1);
    assert.equal(await failed.getByRole("button", { name: "Failed · retry" }).count(), 1);
    await group.getByRole("radio", { name: /^All/ }).click();
    assert.equal(await page.locator('[data-testid="page-tile"][data-state="over"]').getByText("Over the allowance, handle by hand").count(), 1);
  });

  it("out of credits: the dialog opens, and a balance from 0 to 5 on focus closes it and resumes once", async () => {
    const { page, feed, calls } = app;
    credits = 0;
    feed.job({ id: JOB(2), state: "running", total: 6 });
    feed.job({ id: JOB(2), state: "failed", total: 6, error: "not enough credits" });
    const dialog = page.getByRole("dialog", { name: "Out of credits" });
    await dialog.waitFor();
    assert.equal(await page.getByTestId("run-status").textContent(), "Paused · out of credits");
    assert.equal(await dialog.getByTestId("credits-left").textContent(), "Paused at page 2 of 6. 2 pages left in this volume.");
    const before = calls.filter((c) => c.name === "process").length;
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(300);
    assert.equal(await dialog.count(), 1);
    credits = 5;
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await dialog.waitFor({ state: "detached" });
    await waitFor(() => calls.filter((c) => c.name === "process").length === before + 1);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(300);
    assert.equal(calls.filter((c) => c.name === "process").length, before + 1);
    assert.deepEqual(calls.findLast((c) => c.name === "process").args, { scope: { scope: "pages", value: [id(4), id(5)] }, operation: { operation: "full" } });
    feed.job({ id: JOB(9), state: "running", total: 2 });
    feed.job({ id: JOB(9), state: "finished", total: 2, completed: 2 });
  });

  it("exports: running, writing, done, and Show in folder opens the file's folder", async () => {
    const { page, feed } = app;
    const folder = join(app.library, "exports");
    mkdirSync(folder, { recursive: true });
    const saved = join(folder, "Scripted.cbz");
    writeFileSync(saved, "PK");
    const panel = page.getByTestId("export-panel");
    exportAnswer = async (args) => {
      const ch = feed.channelOf(args.onProgress);
      assert.equal(args.pages, null);
      feed.push(ch, { label: "p01.png", done: 1, total: 3, writing: false });
      await panel.getByText("1 of 3 pages").waitFor();
      assert.equal(await page.getByRole("button", { name: "Exporting…" }).isDisabled(), true);
      feed.push(ch, { label: "Scripted.cbz", done: 3, total: 3, writing: true });
      await panel.getByText("Writing the file…").waitFor();
      return saved;
    };
    await page.getByRole("button", { name: "Export all" }).click();
    await page.getByRole("menuitem", { name: "CBZ" }).click();
    await panel.getByText("Exported").waitFor();
    assert.equal(await panel.getByText(saved).count(), 1);
    await panel.getByRole("button", { name: "Show in folder" }).click();
    await waitFor(() => app.opened().includes(realpathSync(folder)));
    await panel.getByRole("button", { name: "Close" }).click();
    await panel.waitFor({ state: "detached" });
  });
});
