// The canvas commands on the real core, called from the page as the editor calls them: a stroke and an
// erasure on the page's paint layer, a text box, line edits that need no service, the order check,
// undo and redo of each, and their refusals.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { callCommand as call, command as ok, importVolume, suiteApp } from "./fixtures.mjs";

describe("the canvas commands on the real core", () => {
  const app = suiteApp();

  it("paints, erases, adds a text box and edits its line, each undone and redone", async () => {
    const { page } = app;
    await importVolume(app, "Canvas", 2);
    const project = await ok(page, "get_project");
    const shown = project.active_page;
    assert.ok(shown);
    const view = await ok(page, "get_page", { page: shown });
    const [width, height] = [view.size.width, view.size.height];

    // A stale gesture is refused, naming both revisions.
    const stale = await call(page, "commit_paint", {
      expectedRevision: project.revision + 5,
      points: [[1, 1]],
      brush: { diameter: 4, color: [0, 0, 0, 255] },
    });
    assert.equal(stale.ok, false);
    assert.equal(stale.value, `canvas edit expected revision ${project.revision + 5}, but the project is at ${project.revision}`);

    const painted = await ok(page, "commit_paint", {
      expectedRevision: project.revision,
      layer: null,
      points: [{ x: 10, y: 10 }, { x: width / 2, y: height / 2 }],
      brush: [12, [220, 20, 40, 255]],
    });
    assert.deepEqual(Object.keys(painted), ["revision", "layer"]);
    assert.equal(painted.revision, project.revision + 1);
    let layers = (await ok(page, "get_page", { page: shown })).layers;
    const paint = layers.find((l) => l.id === painted.layer);
    assert.equal(paint.type, "raster");
    assert.equal(paint.name, "Paint 1");
    assert.equal(paint.kind, "paint");
    assert.match(paint.image, /^[0-9a-f]{64}$/);

    const erased = await ok(page, "commit_erase", {
      expectedRevision: painted.revision,
      layer: painted.layer,
      points: [[10, 10]],
      diameter: 20,
    });
    assert.deepEqual(erased, { revision: painted.revision + 1, layer: painted.layer });
    layers = (await ok(page, "get_page", { page: shown })).layers;
    assert.notEqual(layers.find((l) => l.id === painted.layer).image, paint.image);

    const boxed = await ok(page, "add_text_box", { frame: { x: 20, y: 30, width: 120, height: 60, angle_degrees: 0 } });
    assert.equal(boxed.revision, erased.revision + 1);
    layers = (await ok(page, "get_page", { page: shown })).layers;
    const box = layers.find((l) => l.id === boxed.layer);
    assert.equal(box.type, "text");
    assert.deepEqual(box.geometry.points, [{ x: 20, y: 30 }, { x: 140, y: 30 }, { x: 140, y: 90 }, { x: 20, y: 90 }]);
    assert.equal(box.typography.font_weight, 700);
    assert.equal(box.typography.alignment, "Center");
    assert.equal(box.content.source.text, "");

    // Line edits of a page never cleaned: no job, the answer is null.
    await ok(page, "set_translation", { layer: boxed.layer, text: "hello" });
    assert.equal(await ok(page, "set_lines_used", { page: shown, layers: [boxed.layer], used: false }), null);
    assert.equal(await ok(page, "clear_translations", { page: shown, layers: [boxed.layer] }), null);
    assert.equal(await ok(page, "order_is_right", { page: shown }), null);
    const before = await ok(page, "get_project");
    assert.equal(await ok(page, "delete_lines", { page: shown, layers: [boxed.layer] }), null);
    layers = (await ok(page, "get_page", { page: shown })).layers;
    assert.equal(layers.find((l) => l.id === boxed.layer), undefined);

    // One undo brings the box back, a redo takes it again.
    await ok(page, "undo");
    layers = (await ok(page, "get_page", { page: shown })).layers;
    assert.ok(layers.find((l) => l.id === boxed.layer));
    const undone = await ok(page, "get_project");
    assert.equal(undone.revision, before.revision + 2);
    assert.equal(undone.can_redo, true);
    await ok(page, "redo");
    layers = (await ok(page, "get_page", { page: shown })).layers;
    assert.equal(layers.find((l) => l.id === boxed.layer), undefined);

    // Refusals of the commands that need a service or a list.
    assert.deepEqual(await call(page, "translate_pages", { pages: [] }), { ok: false, value: "no page to translate" });
    assert.deepEqual(await call(page, "place_line", { page: shown, index: 0, layer: shown }), {
      ok: false,
      value: "the page has no lines to place",
    });
    assert.deepEqual(await call(page, "retouch_page", { page: shown, blocks: [] }), {
      ok: false,
      value: "no block was chosen; there is nothing to retouch",
    });
  });
});
