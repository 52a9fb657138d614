// The editor's frame on the real core: opened from the project page, pages opened from the strip and
// with ArrowRight, Undo and Redo through the header, pages renamed, moved and deleted through the
// strip's menu, and the Original view hiding the lettering on the canvas (pixels) while a typed text box
// stays.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { command as ipc, importVolume, suiteApp, waitFor } from "./fixtures.mjs";

const labels = async (page) => (await ipc(page, "get_pages")).map((p) => p.label);
const pageNumber = (page) => page.getByTestId("page-number").textContent();

/** Waits for the header to read "Page n / count". */
async function onPage(page, n, count) {
  await page.getByTestId("page-number").filter({ hasText: `Page ${n} / ${count}` }).waitFor({ timeout: 20000 });
}

/** Opens an item's menu in the strip and picks one of its entries. */
async function stripMenu(page, index, entry) {
  await page.getByTestId("strip-item").nth(index).click({ button: "right" });
  await page.getByRole("menuitem", { name: entry }).click();
}

/**
 * How many pixels of two PNG screenshots differ by more than 24 in some channel (PIL, as the other
 * pixel tests read images).
 */
function differingPixels(a, b) {
  const dir = mkdtempSync(join(tmpdir(), "lurafe-editor-pixels-"));
  try {
    writeFileSync(join(dir, "a.png"), a);
    writeFileSync(join(dir, "b.png"), b);
    const script = `
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2]).convert("RGB")
assert a.size == b.size, (a.size, b.size)
d = ImageChops.difference(a, b).point(lambda v: 255 if v > 24 else 0).convert("L")
print(sum(1 for v in d.getdata() if v))
`;
    return Number(execFileSync("/usr/bin/python3", ["-c", script, join(dir, "a.png"), join(dir, "b.png")], { encoding: "utf8" }).trim());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("the editor's frame on the real core", () => {
  const app = suiteApp();

  it("opens from the project page; the strip and ArrowRight open pages", async () => {
    const { page } = app;
    await importVolume(app, "Frame", 4);
    await page.getByRole("button", { name: "Open editor" }).click();
    await page.getByTestId("editor").waitFor({ timeout: 20000 });
    await waitFor(async () => (await page.getByTestId("strip-item").count()) === 4, 20000);
    const ids = (await ipc(page, "get_pages")).map((p) => p.id);

    // The prefetcher takes the next page once page 3 shows: its resources' fetches are watched.
    let prefetched = false;
    const fetched = (request) => {
      if (request.url().endsWith("/ipc/get_canvas_page_resource") && (request.postData() ?? "").includes(ids[3])) prefetched = true;
    };
    page.on("requestfinished", fetched);
    await page.getByTestId("page-strip").getByRole("button", { name: "Page 3", exact: true }).click();
    await onPage(page, 3, 4);
    assert.equal((await ipc(page, "get_project")).active_page, ids[2]);
    assert.equal(await page.getByTestId("strip-item").nth(2).getAttribute("data-active"), "");

    // The strip's button has the focus: not a text field, so the key turns the page. The next page was
    // prefetched once page 3 showed, so its frame needs no resource fetched.
    const frames = [];
    const record = (request) => {
      if (request.url().endsWith("/ipc/report_timing")) {
        const { label, detail } = JSON.parse(request.postData() ?? "{}");
        if (label?.startsWith("canvas frame")) frames.push(detail);
      }
    };
    await waitFor(() => prefetched, 20000);
    page.off("requestfinished", fetched);
    page.on("request", record);
    await page.keyboard.press("ArrowRight");
    await onPage(page, 4, 4);
    assert.equal((await ipc(page, "get_project")).active_page, ids[3]);
    await waitFor(() => frames.length > 0, 20000);
    page.off("request", record);
    assert.match(frames[0], /\bresources=0\b/);
    // No page after the last: the key and the arrow do nothing.
    assert.equal(await page.getByRole("button", { name: "Next page" }).count(), 0);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowLeft");
    await onPage(page, 3, 4);
    assert.equal(await pageNumber(page), "Page 3 / 4");
  });

  it("renames a page through the strip; Undo and Redo in the header take it back and again", async () => {
    const { page } = app;
    const before = await labels(page);
    await stripMenu(page, 0, "Rename");
    const dialog = page.getByRole("dialog", { name: "Rename page" });
    await dialog.getByLabel("Page name").fill("  Cover  ");
    await dialog.getByLabel("Page name").press("Enter");
    await waitFor(async () => (await labels(page))[0] === "Cover", 10000);

    const undo = page.getByRole("button", { name: "Undo", exact: true });
    const redo = page.getByRole("button", { name: "Redo", exact: true });
    assert.equal(await undo.getAttribute("title"), "Undo (Ctrl Z)");
    await waitFor(() => undo.isEnabled());
    await undo.click();
    await waitFor(async () => (await labels(page))[0] === before[0], 10000);
    await waitFor(() => redo.isEnabled());
    await redo.click();
    await waitFor(async () => (await labels(page))[0] === "Cover", 10000);
  });

  it("moves and deletes pages through the strip's menu", async () => {
    const { page } = app;
    const order = (await ipc(page, "get_pages")).map((p) => p.id);
    await stripMenu(page, 0, "Move to…");
    const dialog = page.getByRole("dialog", { name: "Move page" });
    assert.equal(await dialog.getByText("1 to 4").count(), 1);
    await dialog.getByLabel("New page number").fill("4");
    await dialog.getByRole("button", { name: "Move", exact: true }).click();
    const moved = [...order.slice(1), order[0]];
    await waitFor(async () => JSON.stringify((await ipc(page, "get_pages")).map((p) => p.id)) === JSON.stringify(moved), 10000);
    await waitFor(async () => (await page.getByTestId("strip-item").first().getAttribute("data-page")) === moved[0], 10000);

    await stripMenu(page, 1, "Delete page");
    await waitFor(async () => (await ipc(page, "get_pages")).length === 3, 10000);
    assert.deepEqual(
      (await ipc(page, "get_pages")).map((p) => p.id),
      [moved[0], moved[2], moved[3]],
    );
    await waitFor(async () => (await page.getByTestId("strip-item").count()) === 3, 10000);
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await waitFor(async () => (await ipc(page, "get_pages")).length === 4, 10000);
  });

  it("Original hides a lettered line on the canvas and keeps a typed text box", async (t) => {
    const { page } = app;
    const strip = page.getByTestId("page-strip");
    const open = async (n) => {
      await strip.getByRole("button", { name: `Page ${n}`, exact: true }).click();
      await onPage(page, n, 4);
    };
    // The commands below are sent beside the interface: opening the page again reads it afresh.
    const reopen = async () => {
      await open(2);
      await open(1);
    };
    await open(1);
    const canvas = page.getByTestId("canvas-area").locator("canvas").first();
    if ((await canvas.count()) === 0) {
      t.skip("the canvas view draws no canvas yet");
      return;
    }
    const translated = page.getByRole("radio", { name: "Translated" });
    const original = page.getByRole("radio", { name: "Original" });
    // The canvas once two screenshots in a row are alike.
    const settled = async () => {
      let last = await canvas.screenshot();
      for (let i = 0; i < 40; i++) {
        await page.waitForTimeout(150);
        const next = await canvas.screenshot();
        if (differingPixels(last, next) === 0) return next;
        last = next;
      }
      throw new Error("the canvas did not settle");
    };
    await translated.click();
    const blank = await settled();

    const { layer } = await ipc(page, "add_text_box", { frame: { x: 40, y: 60, width: 280, height: 140, angle_degrees: 0 } });
    await ipc(page, "set_translation", { layer, text: "HELLO" });
    await reopen();
    await translated.click();
    const lettered = await settled();
    assert.ok(differingPixels(blank, lettered) > 200, "the typed text box is lettered");

    // A typed text box is not hidden by the Original view.
    await original.click();
    const typedOriginal = await settled();
    assert.ok(differingPixels(lettered, typedOriginal) < 20, "the typed text box stays in the Original view");

    // With a source text it is a line of the page: Original hides its lettering, and the page shows as
    // it was before.
    await ipc(page, "set_source_text", { layer, text: "こんにちは" });
    await reopen();
    await translated.click();
    const line = await settled();
    assert.ok(differingPixels(blank, line) > 200, "the line is lettered");
    await original.click();
    const hidden = await settled();
    assert.ok(differingPixels(blank, hidden) < 20, "the lettering is hidden in the Original view");
    await translated.click();
    const back = await settled();
    assert.ok(differingPixels(line, back) < 20, "Translated shows it again");
  });
});
