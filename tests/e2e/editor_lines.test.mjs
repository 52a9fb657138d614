// The editor's line list, line panel and lettering panel on the real core: typed text boxes give
// lettered lines without a service; a line is chosen in the list, its translation corrected and
// applied, its size and colour changed; the page the core answers shows each change, and Undo takes
// them back one by one.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { callCommand as call, command as ok, importVolume, suiteApp, waitFor } from "./fixtures.mjs";

/** Opens the editor on page `n` (from 1) from the project page's tiles. */
async function openEditor(page, n) {
  await page.getByTestId("page-tile").nth(n - 1).locator("button.pp-tile-open").click();
  await page.getByTestId("editor").waitFor({ timeout: 20000 });
}

const textOf = async (page, shown, layer) => {
  const view = await ok(page, "get_page", { page: shown });
  return view.layers.find((l) => l.id === layer);
};

describe("the editor's lines on the real core", () => {
  const app = suiteApp();

  it("corrects a line's translation, letters it and undoes each change", async () => {
    const { page } = app;
    await importVolume(app, "Lines", 2);
    const project = await ok(page, "get_project");
    const shown = project.active_page;
    assert.ok(shown);

    // Two typed boxes; the second is given a source, so it is corrected like a line read from the page.
    const first = await ok(page, "add_text_box", { frame: { x: 20, y: 30, width: 160, height: 60, angle_degrees: 0 } });
    const second = await ok(page, "add_text_box", { frame: { x: 40, y: 200, width: 200, height: 80, angle_degrees: 0 } });
    await ok(page, "set_translation", { layer: first.layer, text: "Hello" });
    await ok(page, "set_source_text", { layer: second.layer, text: "せかい" });
    await ok(page, "set_translation", { layer: second.layer, text: "World" });
    const before = await textOf(page, shown, second.layer);
    // The core letters translations in capitals.
    assert.equal(before.content.translation.text.toLowerCase(), "world");
    assert.ok(before.typography, "a text box is lettered from the start");

    // The interface read the pages before these edits: it starts afresh and continues the project.
    const tiles = await ok(page, "get_pages");
    await page.reload();
    await page.locator('[data-testid="view-home"]').waitFor({ timeout: 20000 });
    await page.getByTestId("shelf-continue").click();
    await page.locator('[data-testid="view-project"]').waitFor({ timeout: 20000 });
    await openEditor(page, tiles.findIndex((p) => p.id === shown) + 1);
    const list = page.getByTestId("all-lines");
    await list.getByTestId("line-row").nth(1).waitFor({ timeout: 20000 });
    assert.equal(await list.getByText("2 of 2 used").count(), 1);
    assert.equal(await list.getByText("Typed").count(), 1);

    // The second line in the list: its panel.
    await list.getByTestId("line-row").nth(1).locator("button.ln-row-main").click();
    const panel = page.getByTestId("line-panel");
    await panel.getByText("Line 2 of 2").waitFor();
    const translation = panel.locator("#ln-translation");
    assert.equal(await translation.inputValue(), before.content.translation.text);
    await translation.fill("Planet");
    await panel.getByRole("button", { name: "Apply", exact: true }).click();
    await waitFor(async () => (await textOf(page, shown, second.layer)).content.translation?.text?.toLowerCase() === "planet");
    const applied = await textOf(page, shown, second.layer);
    assert.equal(applied.content.source.text, "せかい");
    const planet = applied.content.translation.text;
    await waitFor(async () => (await panel.locator("#ln-translation").inputValue()) === planet);

    // Its size, typed and committed with Enter.
    const size = panel.locator("#lt-size");
    await size.fill("40");
    await size.press("Enter");
    await waitFor(async () => (await textOf(page, shown, second.layer)).typography?.size === 40);
    // Its colour, typed as hex.
    const colour = panel.getByRole("textbox", { name: "Colour", exact: true });
    await colour.fill("#1f5fd1");
    await colour.press("Enter");
    await waitFor(async () => JSON.stringify((await textOf(page, shown, second.layer)).typography?.color) === "[31,95,209,255]");
    const lettered = await textOf(page, shown, second.layer);
    // The fields not changed keep the box's own values.
    assert.equal(lettered.typography.font_weight, before.typography.font_weight);
    assert.equal(lettered.typography.alignment, before.typography.alignment);
    assert.equal(await size.inputValue(), "40");
    assert.equal(await colour.inputValue(), "#1F5FD1");

    // Undo, one change at a time: the colour, the size, the translation.
    const undo = page.getByRole("button", { name: "Undo", exact: true });
    const undoOnce = async (check) => {
      await waitFor(async () => !(await undo.isDisabled()));
      await undo.click();
      await waitFor(async () => check(await textOf(page, shown, second.layer)));
    };
    await undoOnce((l) => JSON.stringify(l.typography?.color) === JSON.stringify(before.typography.color));
    await undoOnce((l) => l.typography?.size === before.typography.size);
    await undoOnce((l) => l.content.translation?.text === before.content.translation.text);
    // The panel follows the page.
    await waitFor(async () => (await panel.locator("#ln-translation").inputValue()) === before.content.translation.text);
    await waitFor(async () => (await panel.locator("#lt-size").inputValue()) === (before.typography.size == null ? "" : String(Math.round(before.typography.size))));

    // Turning a line off in the list, then every line back on.
    await list.getByRole("checkbox", { name: "Use line 1" }).click();
    await waitFor(async () => (await textOf(page, shown, first.layer)).visibility.visible === false);
    await list.getByText("1 of 2 used").waitFor();
    await list.getByText("Off · original lettering shown").waitFor();
    await list.getByRole("button", { name: "All off" }).click();
    await list.getByText("0 of 2 used").waitFor();
    await list.getByRole("button", { name: "All on" }).click();
    await list.getByText("2 of 2 used").waitFor();
    assert.equal((await textOf(page, shown, first.layer)).visibility.visible, true);
    assert.equal((await textOf(page, shown, second.layer)).visibility.visible, true);
  });
});
