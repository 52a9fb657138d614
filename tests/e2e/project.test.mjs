// The project page on the real core: an imported volume's tiles and languages, the run confirmation,
// exports shown in their folders, a run the service fails, a run paused and resumed, the navigation
// rail's credits panel, and a translator's script lettered by the core beside the stand-in.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { importVolume, suiteApp, waitFor } from "./fixtures.mjs";

const tiles = (page) => page.getByTestId("page-tile");

describe("the project page on the real core", () => {
  const app = suiteApp({});

  it("shows an imported volume's plain tiles with their pictures, and changes the target", async () => {
    const { page } = app;
    await importVolume(app, "Vol 7", 7);
    assert.equal(await tiles(page).count(), 7);
    await page.waitForFunction(() => {
      const images = [...document.querySelectorAll('[data-testid="page-tile"] img')];
      return images.length === 7 && images.every((i) => i.complete && i.naturalWidth > 0);
    });
    assert.equal(await page.locator('[data-testid="page-tile"] .lk-badge').count(), 0);
    assert.equal(await page.getByRole("radiogroup", { name: "Show" }).count(), 0);
    assert.equal(await page.getByTestId("start-box").count(), 1);
    assert.equal(await page.getByTestId("project-meta").textContent(), "7 pages · Japanese → English");
    await page.locator("#project-target").selectOption("de");
    await page.getByTestId("project-meta").filter({ hasText: "7 pages · Japanese → German" }).waitFor();
    assert.equal(await page.locator("#project-target").inputValue(), "de");
  });

  it("after Create and translate opens the confirmation once", async () => {
    const { page } = app;
    await importVolume(app, "Vol 8", 2, "Create and translate");
    const dialog = page.getByRole("dialog", { name: "Confirm the languages" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("confirm-cost").textContent(), "2 × 1 = 2 credits");
    assert.equal(await dialog.getByTestId("confirm-after").textContent(), "118 credits");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole("dialog").count(), 0);
  });

  it("shows the balance, the service's unreachable line, and opens the pricing page", async () => {
    const { page } = app;
    const rail = page.getByTestId("rail");
    assert.equal(await rail.getByTestId("credits-balance").textContent(), "120");
    assert.equal(await rail.getByRole("button", { name: "Projects" }).getAttribute("aria-current"), "page");
    await rail.getByRole("status").filter({ hasText: "cannot be reached · check your connection" }).waitFor({ timeout: 15000 });
    await rail.getByRole("button", { name: "Buy credits" }).click();
    await waitFor(() => app.opened().some((u) => u.endsWith("/pricing")));
    assert.match(app.opened().at(-1), /^https:\/\/[^/]+\/pricing$/);
  });

  it("exports every page as a CBZ through the save dialog, an archive unzip reads whole", async () => {
    const { page } = app;
    const folder = join(app.home, "exports");
    mkdirSync(folder, { recursive: true });
    const saved = join(folder, "Vol 8.cbz");
    app.dialogs.answer([saved]);
    const panel = page.getByTestId("export-panel");
    await page.getByRole("button", { name: "Export all" }).click();
    await page.getByRole("menuitem", { name: "CBZ" }).click();
    await panel.getByText("Exported").waitFor({ timeout: 30000 });
    assert.equal(await panel.getByText(saved).count(), 1);
    const asked = app.dialogs.asked().trim().split("\n").at(-1);
    assert.match(asked, /--save --confirm-overwrite --filename=Vol 8 · [^ ]+\.cbz --file-filter=Comic Book Archive \| \*\.\[cC\]\[bB\]\[zZ\]/);
    assert.match(execFileSync("unzip", ["-t", saved], { encoding: "utf8" }), /No errors detected/);
    assert.deepEqual(execFileSync("unzip", ["-Z1", saved], { encoding: "utf8" }).trim().split("\n"), ["0001_p01.png", "0002_p02.png"]);
    assert.deepEqual(readdirSync(folder), ["Vol 8.cbz"]);
    // Saved outside the library, the file is still shown in its folder.
    await panel.getByRole("button", { name: "Show in folder" }).click();
    await waitFor(() => app.opened().includes(realpathSync(folder)));
    // A cancelled dialog: nothing written, the panel goes.
    app.dialogs.answer(null);
    await panel.getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Export all" }).click();
    await page.getByRole("menuitem", { name: "PDF" }).click();
    await page.waitForTimeout(500);
    assert.equal(existsSync(join(folder, "Vol 8.pdf")), false);
    assert.deepEqual(readdirSync(folder), ["Vol 8.cbz"]);
  });

  it("shows a folder of exported images chosen outside the library, and nothing the export did not write", async () => {
    const { page } = app;
    const folder = join(app.home, "Pictures", "Vol 8 pages");
    mkdirSync(folder, { recursive: true });
    app.dialogs.answer([folder]);
    const panel = page.getByTestId("export-panel");
    await page.getByRole("button", { name: "Export all" }).click();
    await page.getByRole("menuitem", { name: "Images (PNG)" }).click();
    await panel.getByText("Exported").waitFor({ timeout: 30000 });
    assert.deepEqual(readdirSync(folder).sort(), ["0001_p01.png", "0002_p02.png"]);
    await panel.getByRole("button", { name: "Show in folder" }).click();
    await waitFor(() => app.opened().includes(realpathSync(folder)));
    await panel.getByRole("button", { name: "Close" }).click();
    // The opener still refuses what the reader was never given: the folder above it.
    const refused = await page.evaluate(async (path) => {
      const r = await fetch(`/ipc/${encodeURIComponent("plugin:opener|reveal_item_in_dir")}`, { method: "POST", body: JSON.stringify({ path }) });
      return r.status;
    }, join(app.home, "Pictures"));
    assert.notEqual(refused, 200);
    assert.ok(!app.opened().includes(realpathSync(join(app.home, "Pictures"))));
  });
});

describe("a run the service fails, on the real core", () => {
  const app = suiteApp({ standin: true });

  it("shows the failure box, its raw text on the clipboard, Try again", async () => {
    const { page, context, standin } = app;
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await importVolume(app, "Vol 10", 2);
    // The service refuses both pages it is shown, with an error that is not tried again.
    const refusal = { status: 400, body: JSON.stringify({ error: "bad_request", detail: "the stand-in refuses this page" }) };
    await standin.control("script", { route: "POST /api/v1/segment", replies: [refusal, refusal] });
    await page.getByRole("button", { name: "Read and translate 2 pages" }).click();
    await page.getByRole("dialog", { name: "Confirm the languages" }).getByRole("button", { name: "Start" }).click();
    const box = page.getByRole("alert").filter({ has: page.getByText("Failed", { exact: true }) });
    await box.waitFor({ timeout: 30000 });
    const raw = await box.getByTestId("failure-raw").textContent();
    assert.match(raw, /the stand-in refuses this page/);
    await box.getByRole("button", { name: "Copy error" }).click();
    await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === raw);
    assert.equal(await box.getByRole("button", { name: "Try again" }).count(), 1);
    assert.match(await page.getByTestId("run-status").textContent(), /^(\d+ pages? failed|Stopped) · /);
    // No toast for it: the page shows the failure itself.
    assert.equal(await page.locator("[data-sonner-toast]").count(), 0);
    // Tried again, the pages go to the service once more.
    const sent = [];
    page.on("request", (r) => new URL(r.url()).pathname === "/ipc/process" && sent.push(JSON.parse(r.postData())));
    await box.getByRole("button", { name: "Try again" }).click();
    await box.waitFor({ state: "detached", timeout: 15000 });
    assert.equal(sent.length, 1);
  });
});

describe("a run paused and resumed on the real core", () => {
  const app = suiteApp({ env: { LURAFE_TEST_STAGES: "wait:400" } });

  it("starts, pauses after the pages in hand and resumes without a dialog", async () => {
    const { page } = app;
    const sent = [];
    page.on("request", (r) => {
      const m = /\/ipc\/(process|stop_job)$/.exec(new URL(r.url()).pathname);
      if (m) sent.push(m[1]);
    });
    await importVolume(app, "Vol 9", 6);
    await page.getByRole("button", { name: "Read and translate 6 pages" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Start" }).click();
    const pause = page.getByRole("button", { name: "Pause" });
    await pause.waitFor({ timeout: 15000 });
    assert.deepEqual(sent, ["process"]);
    await page.locator('[data-testid="page-tile"][data-state="running"]').first().waitFor();
    await pause.click();
    await page.getByTestId("run-status").filter({ hasText: /^Paused$/ }).waitFor({ timeout: 20000 });
    assert.deepEqual(sent, ["process", "stop_job"]);
    await page.getByRole("button", { name: "Resume" }).click();
    await waitFor(() => sent.length === 3);
    assert.deepEqual(sent, ["process", "stop_job", "process"]);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByRole("button", { name: "Pause" }).waitFor({ timeout: 15000 });
  });
});

describe("a script lettered on the real core, beside the stand-in service", () => {
  const app = suiteApp({ standin: true });

  it("reads a script chosen in the file dialog, refuses one without page numbers, and starts a script run", async () => {
    const { page } = app;
    await importVolume(app, "Vol 7", 7);
    const sent = [];
    page.on("request", (r) => new URL(r.url()).pathname === "/ipc/import_script" && sent.push(JSON.parse(r.postData())));
    const good = join(app.home, "vol7-script.txt");
    writeFileSync(good, "001#\nHello there\n[SFX] Boom\n002#\nSecond page\n");
    const bad = join(app.home, "notes.txt");
    writeFileSync(bad, "just some lines\nwithout any page number\n");
    app.dialogs.answer([good]);
    await page.getByRole("button", { name: "Import a script" }).click();
    const dialog = page.getByRole("dialog", { name: "Import a script" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("script-file").textContent(), "vol7-script.txt");
    assert.match(await dialog.getByTestId("script-holds").textContent(), /^2 of 7 pages in the script · \d+ lines · 1 sound effects/);
    assert.equal(await dialog.getByTestId("script-missing").textContent(), "Pages 3, 4, 5, 6, 7 have no lines in the script: they stay as they are and cost nothing.");
    assert.equal(await dialog.getByTestId("script-cost").textContent(), "2 × 0.2 = 0.4 credits");
    assert.equal(await dialog.getByTestId("script-after").textContent(), "119.6 credits");
    // Another file, without page numbers: nothing can be lettered.
    app.dialogs.answer([bad]);
    await dialog.getByRole("button", { name: "Choose another file" }).click();
    await dialog.getByTestId("script-file").filter({ hasText: "notes.txt" }).waitFor();
    assert.equal(await dialog.getByRole("alert").textContent(), "No page numbers found in this file.A page starts with its number and # (035#), then one line a bubble. A LabelPlus file is read as it is.");
    assert.equal(await dialog.getByTestId("script-pages").textContent(), "—");
    assert.equal(await dialog.getByTestId("script-cost").textContent(), "—");
    assert.equal(await dialog.getByRole("button", { name: "Start" }).isDisabled(), true);
    // Back to the good file, and the run.
    app.dialogs.answer([good]);
    await dialog.getByRole("button", { name: "Choose another file" }).click();
    await dialog.getByTestId("script-file").filter({ hasText: "vol7-script.txt" }).waitFor();
    await dialog.getByRole("button", { name: "Start" }).click();
    await dialog.waitFor({ state: "detached" });
    await waitFor(() => sent.length === 1);
    assert.equal(sent[0].path, good);
    assert.match(sent[0].day, /^\d\d-\d\d$/);
    // The core's own run: pages 1 and 2 lettered from the script, the pages it lacks left as they were.
    await page.getByTestId("run-status").filter({ hasText: "pages lettered from the script · 5 not in the script" }).waitFor({ timeout: 60000 });
    const pages = await page.evaluate(async () => (await fetch("/ipc/get_pages", { method: "POST", body: "{}" })).json());
    const day = sent[0].day;
    assert.deepEqual(
      pages.map((p) => p.script),
      [{ file: "vol7-script.txt", day }, { file: "vol7-script.txt", day }, null, null, null, null, null],
    );
    assert.deepEqual(pages.slice(2).map((p) => p.translated), [false, false, false, false, false]);
  });
});
