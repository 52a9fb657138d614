// The shelf on the real core: projects made through the import commands, their covers, renaming and
// deleting from the card menu, and a long scripted library whose covers load as they come near.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { suiteApp, writePngs } from "./fixtures.mjs";

/** The project folders in the library's folder. */
const folders = (app) => readdirSync(app.library).filter((n) => !n.startsWith(".")).sort();
const card = (page, name) => page.locator(`[data-project="${name}"]`);

/** Chooses a folder through the scripted dialog and makes a project of it, as the import screen does. */
async function makeProject(app, name, pages) {
  const folder = join(app.home, "volumes", name);
  writePngs(folder, pages);
  app.dialogs.answer([folder]);
  const [status, body] = await app.page.evaluate(async (name) => {
    const post = (command, args) => fetch(`/ipc/${command}`, { method: "POST", body: JSON.stringify(args) });
    const chosen = await post("choose_import", { source: "folder", onProgress: "__CHANNEL__:999" });
    if (!chosen.ok) return [chosen.status, await chosen.text()];
    const made = await post("create_project_from_import", { name, sourceLanguage: "ja", targetLanguage: "en", rightToLeft: true, inOrder: false, webtoon: false });
    return [made.status, await made.text()];
  }, name);
  assert.equal(status, 200, body);
}

describe("the shelf", () => {
  const app = suiteApp();

  it("shows only the new-project tile for an empty library", async () => {
    await app.page.locator('[data-testid="shelf-new"]').waitFor();
    assert.equal(await app.page.locator('[data-testid="shelf-continue"]').count(), 0);
    assert.equal(await app.page.locator("[data-project]").count(), 0);
  });

  it("shows imported projects with their page counts and decoded covers", async () => {
    await makeProject(app, "Vol 1", [["01.png", 600, 900], ["02.png", 600, 900], ["03.png", 600, 900]]);
    await makeProject(app, "Vol 2", [["01.png", 500, 700], ["02.png", 500, 700]]);
    const { page } = app;
    await card(page, "Vol 2").waitFor();
    await card(page, "Vol 1").waitFor();
    assert.match(await card(page, "Vol 1").locator('[data-testid="shelf-card-line"]').textContent(), /^3 pages · \d+ KB$/);
    assert.match(await card(page, "Vol 2").locator('[data-testid="shelf-card-line"]').textContent(), /^2 pages · /);
    // The open project (the last one made) is the one to continue.
    assert.match(await page.locator('[data-testid="shelf-continue"]').textContent(), /Vol 2/);
    for (const name of ["Vol 1", "Vol 2"]) {
      await page.waitForFunction((n) => {
        const img = document.querySelector(`[data-project="${n}"] img`);
        return img && img.complete && img.naturalWidth > 0;
      }, name);
    }
    const [w, h] = await card(page, "Vol 1").locator("img").evaluate((img) => [img.naturalWidth, img.naturalHeight]);
    assert.ok(w > 0 && h > w, `cover ${w}×${h}`);
  });

  it("renames and deletes from the card menu, moving and removing the folder", async () => {
    const { page } = app;
    assert.deepEqual(folders(app), ["Vol 1.lurafe", "Vol 2.lurafe"]);
    const menu = async (name, item) => {
      await card(page, name).getByRole("button", { name: "More for this project" }).click();
      await page.getByRole("menuitem", { name: item }).click();
    };
    await menu("Vol 1", "Rename");
    const field = page.getByRole("textbox", { name: "Project name" });
    await field.fill("VOL 2");
    assert.equal(await page.getByRole("alert").textContent(), "A project with this name already exists");
    await field.fill("Side story");
    await field.press("Enter");
    await card(page, "Side story").waitFor();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.deepEqual(folders(app), ["Side story.lurafe", "Vol 2.lurafe"]);

    await menu("Side story", "Delete project");
    const dialog = page.getByRole("dialog", { name: "Delete Side story?" });
    assert.match(await dialog.locator('[data-testid="shelf-freed"]').textContent(), /^3 pages · \d+ KB freed$/);
    await dialog.getByRole("button", { name: "Delete project" }).click();
    await card(page, "Side story").waitFor({ state: "detached" });
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.deepEqual(folders(app), ["Vol 2.lurafe"]);
  });
});

describe("a long shelf", () => {
  const projects = Array.from({ length: 25 }, (_, i) => ({
    name: `Volume ${i + 1}`,
    pages: 20,
    done: i % 3 === 0 ? 20 : 0,
    blocked: 0,
    bytes: 40_000_000,
    target_lang: "en",
    glossary: null,
    editions: [],
    opened: 1000 - i,
    created: i,
    webtoon: i === 4,
  }));
  const covers = new Set();
  const app = suiteApp({
    overrides: {
      list_projects: projects,
      get_project_cover: ({ name }) => {
        covers.add(name);
        return null;
      },
    },
  });

  it("pages the list and asks only for covers near the view", async () => {
    const { page } = app;
    await page.locator('[data-testid="shelf-list"]').waitFor();
    assert.equal(await page.locator('[data-testid="shelf-range"]').textContent(), "1–24 of 25 projects");
    assert.equal(await page.locator("[data-project]").count(), 24);
    await page.waitForTimeout(500);
    const before = covers.size;
    assert.ok(before > 0 && before < 24, `${before} covers asked for before scrolling`);
    await page.locator('[data-testid="shelf-list"]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    for (let i = 0; i < 50 && covers.size <= before; i++) await page.waitForTimeout(50);
    assert.ok(covers.size > before, `${covers.size} covers after scrolling, ${before} before`);

    await page.getByRole("button", { name: "Page 2" }).click();
    assert.equal(await page.locator('[data-testid="shelf-range"]').textContent(), "25–25 of 25 projects");
    assert.equal(await page.locator('[data-testid="shelf-list"]').evaluate((el) => el.scrollTop), 0);
  });
});
