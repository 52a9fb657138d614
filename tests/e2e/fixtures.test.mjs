// The screen tests' fixtures themselves: a signed-in shelf, and a folder chosen through the scripted
// dialog reaching the core's import.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { suiteApp, writePngs } from "./fixtures.mjs";

describe("the screen fixtures", () => {
  const app = suiteApp();

  it("answers a folder dialog from the script and records the request", async () => {
    const folder = join(app.home, "vol");
    writePngs(folder, [["b.png", 60, 80], ["a.png", 40, 50]]);
    app.dialogs.answer([folder]);
    app.dialogs.answer(null);
    const choose = (source) =>
      app.page.evaluate(async (s) => {
        const r = await fetch("/ipc/choose_import", { method: "POST", body: JSON.stringify({ source: s, onProgress: "__CHANNEL__:999" }) });
        return [r.status, await r.json()];
      }, source);
    const [status, preview] = await choose("folder");
    assert.equal(status, 200, JSON.stringify(preview));
    assert.deepEqual(preview.images.map((i) => [i.name, i.width, i.height]), [["a.png", 40, 50], ["b.png", 60, 80]]);
    assert.deepEqual(await choose("files"), [200, null]);
    assert.match(app.dialogs.asked(), /--directory/);
    assert.ok(app.calls.some((c) => c.name === "get_account"));
  });
});
