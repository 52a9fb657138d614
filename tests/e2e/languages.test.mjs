// Every screen in every interface language, on the real core: with the language stored before the page
// loads, the shelf with its projects, a project's page and its settings, the import screen with a
// chosen folder, the glossary and settings screens, the start screen's slow panel and the sign-in
// screen show no English where the language's text differs, and the document's language is the tag.
// Then one document goes through all eleven languages without a reload; "system" follows the browser;
// the interface faces draw CJK in the page language's forms; a file dropped where no screen takes it
// changes nothing.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";
import { englishLeft, gatherInPage, TAGS, text } from "./english.mjs";
import { dropFiles, scriptCommands, scriptedDialogs, writePngs } from "./fixtures.mjs";

const SIGNED_OUT = { signed_in: false, email: null, credits: null, base_only_credits: null, device: null };
const PROJECTS = 9; // more than the shelf's grid holds: the paged list with its search, filters and order

describe("the interface in each language", () => {
  let core, browser, home, dialogs, origin, cookies, folder;

  before(async () => {
    const h = privateHome();
    home = h.home;
    dialogs = scriptedDialogs(home);
    core = new Core({ ...h.env, PATH: `${dialogs.bin}:${h.env.PATH}` });
    const entry = await core.entryUrl();
    origin = new URL(entry).origin;
    browser = await launchBrowser();
    // The projects, made through the import screen in English.
    const context = await browser.newContext();
    const page = await context.newPage();
    await scriptCommands(page);
    await page.goto(entry);
    cookies = await context.cookies();
    await page.getByTestId("view-home").waitFor({ timeout: 20000 });
    for (let i = 1; i <= PROJECTS; i++) {
      const [file] = writePngs(join(home, `vol${i}`), [[`Vol ${i}.png`, 300 + i, 420]]);
      await dropFiles(page, [[`Vol ${i}.png`, readFileSync(file)]]);
      await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Create only" && !b.disabled), null, {
        timeout: 20000,
      });
      await page.getByRole("button", { name: "Create only" }).click();
      await page.getByTestId("view-project").waitFor({ timeout: 20000 });
      await page.getByTestId("rail").getByRole("button", { name: "Projects" }).click();
      await page.getByTestId("view-home").waitFor();
    }
    await context.close();
    folder = join(home, "Vol 20");
    writePngs(folder, [["001.png", 600, 850], ["002.png", 600, 850]]);
  });

  after(async () => {
    await browser?.close();
    const { code } = await core.stop();
    assert.equal(code, 0);
    rmSync(home, { recursive: true, force: true });
  });

  /** A page of the session with `lurafe.language` stored before the scripts run. */
  async function open(tag, { locale, account, clock } = {}) {
    const context = await browser.newContext(locale ? { locale } : {});
    await context.addCookies(cookies);
    if (tag) await context.addInitScript((t) => localStorage.setItem("lurafe.language", t), tag);
    const page = await context.newPage();
    if (clock) await page.clock.install();
    await scriptCommands(page, account === undefined ? {} : { get_account: account });
    await page.goto(`${origin}/`);
    return { page, context };
  }

  /** No English on the page as it is now; the document's language is the tag. */
  async function noEnglish(page, tag, where) {
    // Texts that arrive with a query's answer: a moment for them.
    await page.waitForTimeout(150);
    const left = englishLeft(await page.evaluate(gatherInPage), tag);
    assert.deepEqual(left, [], `${tag}, ${where}: English left`);
    assert.equal(await page.evaluate(() => document.documentElement.lang), tag);
  }

  const rail = (page, n) => page.locator('[data-testid="rail"] button').nth(n);

  for (const tag of TAGS.filter((t) => t !== "en-US")) {
    it(`reads in ${tag} on every screen`, { timeout: 120000 }, async () => {
      const t = (key) => text(tag, key);
      {
        const { page, context } = await open(tag);
        await page.getByTestId("shelf-list").waitFor({ timeout: 20000 });
        await page.waitForFunction(() => document.querySelectorAll("[data-cover] img").length > 0);
        await noEnglish(page, tag, "the shelf");

        // A real imported project's page, and its settings.
        await page.locator('.shelf-card[data-project="Vol 3"] .shelf-card-open').click();
        await page.getByTestId("view-project").waitFor({ timeout: 20000 });
        await page.getByTestId("page-tile").first().waitFor();
        await noEnglish(page, tag, "the project page");
        await page.getByRole("button", { name: t("lurafe.projectSettings.title") }).click();
        const projectTabs = page.locator('[data-testid="view-projectSettings"] [role="tab"]');
        await projectTabs.first().waitFor({ timeout: 20000 });
        for (let i = 0; i < (await projectTabs.count()); i++) {
          await projectTabs.nth(i).click();
          await noEnglish(page, tag, `project settings tab ${i + 1}`);
        }

        // The glossary and settings screens, each settings tab.
        await rail(page, 1).click();
        await page.locator('[data-testid="view-glossary"]').waitFor();
        await noEnglish(page, tag, "the glossary screen");
        await rail(page, 2).click();
        await page.locator('[data-testid="view-settings"]').waitFor();
        const tabs = page.locator('[data-testid="view-settings"] [role="tab"]');
        const count = await tabs.count();
        assert.equal(count, 6);
        for (let i = 0; i < count; i++) {
          await tabs.nth(i).click();
          await noEnglish(page, tag, `settings tab ${i + 1}`);
        }

        // The import screen with a chosen folder.
        await rail(page, 0).click();
        await page.getByRole("button", { name: t("lurafe.home.newProject") }).first().click();
        await page.getByTestId("view-import").waitFor();
        await noEnglish(page, tag, "the import screen");
        dialogs.answer([folder]);
        await page.getByRole("button", { name: t("lurafe.import.chooseFolder") }).click();
        await page.getByTestId("import-summary").waitFor({ timeout: 20000 });
        await page.waitForFunction(() => document.querySelector("#import-name")?.value === "Vol 20");
        await noEnglish(page, tag, "the import screen with a folder");
        await context.close();
      }
      {
        // The account never answers: after 8 s the slow panel.
        const { page, context } = await open(tag, { account: new Error("could not reach api.lurafe.invalid"), clock: true });
        await page.locator('[data-testid="start-screen"][data-step="signingIn"]').waitFor({ timeout: 20000 });
        await noEnglish(page, tag, "the start screen");
        await page.clock.fastForward(8100);
        await page.getByRole("button", { name: t("startup.offline") }).waitFor();
        await noEnglish(page, tag, "the start screen's slow panel");
        await context.close();
      }
      {
        const { page, context } = await open(tag, { account: SIGNED_OUT });
        await page.getByTestId("sign-in").waitFor({ timeout: 20000 });
        await noEnglish(page, tag, "the sign-in screen");
        await context.close();
      }
    });
  }

  it("switches one document through all eleven languages, keeping its state", { timeout: 120000 }, async () => {
    const { page, context } = await open("en-US");
    await page.getByTestId("shelf-list").waitFor({ timeout: 20000 });
    await rail(page, 2).click();
    await page.locator('[data-testid="view-settings"]').waitFor();
    await page.evaluate(() => (window.lurafeMarker = 42));
    await page.locator("#st-tab-interface").click();
    const select = page.locator("#interface-language");
    for (const tag of [...TAGS.slice(1), "en-US"]) {
      await select.selectOption(tag);
      await page.waitForFunction((tag) => document.documentElement.lang === tag, tag);
      await noEnglish(page, tag, "the settings after a switch");
      assert.equal(await page.evaluate(() => window.lurafeMarker), 42, "the document was not reloaded");
      assert.equal(await page.evaluate(() => localStorage.getItem("lurafe.language")), tag);
    }
    // Back to the shelf: it is drawn in the last language chosen.
    await page.locator("#interface-language").selectOption("de-DE");
    await rail(page, 0).click();
    await page.getByTestId("shelf-list").waitFor();
    await noEnglish(page, "de-DE", "the shelf after switching");
    await context.close();
  });

  it('resolves "system" from the browser\'s languages: nl, fr-CA shows French', async () => {
    const context = await browser.newContext({ locale: "nl" });
    await context.addCookies(cookies);
    await context.addInitScript(() => Object.defineProperty(navigator, "languages", { get: () => ["nl", "fr-CA"] }));
    const page = await context.newPage();
    await scriptCommands(page);
    await page.goto(`${origin}/`);
    await page.getByTestId("shelf-list").waitFor({ timeout: 20000 });
    assert.equal(await page.evaluate(() => document.documentElement.lang), "fr-FR");
    await page.getByRole("button", { name: text("fr-FR", "lurafe.nav.settings") }).waitFor();
    await noEnglish(page, "fr-FR", "the shelf under system");
    await context.close();
  });

  it("draws CJK in the page language's regional forms and Latin in Archivo, on the palette's colours", async () => {
    const { page, context } = await open("ja-JP");
    await page.getByTestId("shelf-list").waitFor({ timeout: 20000 });
    // One character whose Japanese and simplified Chinese forms differ, drawn with the interface's
    // stack once the page's language face has loaded.
    const draw = (lang) =>
      page.evaluate(async (lang) => {
        document.documentElement.lang = lang;
        const family = getComputedStyle(document.body).fontFamily;
        // Each face of the stack that holds the character (a fallback on a computer without it fails).
        for (const f of family.split(",")) await document.fonts.load(`700 64px ${f.trim()}`, "骨").catch(() => {});
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 80;
        document.body.append(canvas);
        canvas.lang = lang;
        const g = canvas.getContext("2d");
        g.font = `700 64px ${getComputedStyle(canvas).fontFamily}`;
        g.fillText("骨", 8, 68);
        const pixels = [...g.getImageData(0, 0, 80, 80).data];
        canvas.remove();
        return pixels;
      }, lang);
    const ja = await draw("ja-JP");
    const zh = await draw("zh-CN");
    assert.ok(ja.some((v) => v > 0), "nothing was drawn");
    const differing = ja.filter((v, i) => v !== zh[i]).length;
    assert.ok(differing > 100, `the ja-JP and zh-CN forms differ in ${differing} values`);

    const widths = await page.evaluate(async () => {
      await document.fonts.load("500 32px archivo", "Translate the manga");
      const g = document.createElement("canvas").getContext("2d");
      const width = (family) => {
        g.font = `500 32px ${family}`;
        return g.measureText("Translate the manga you own.").width;
      };
      return { archivo: width("archivo"), fallback: width("sans-serif"), loaded: document.fonts.check("500 32px archivo", "T") };
    });
    assert.ok(widths.loaded, "Archivo did not load");
    assert.notEqual(Math.round(widths.archivo), Math.round(widths.fallback), JSON.stringify(widths));

    // The palette's properties that the screens derive from, light and dark.
    const palette = () =>
      page.evaluate(() => {
        const s = getComputedStyle(document.documentElement);
        return ["--on-signal", "--detect", "--tone-soft-dot", "--canvas-region-contrast", "--workspace-background-rgb", "--veil"].map((p) => s.getPropertyValue(p).trim());
      });
    assert.deepEqual(await palette(), ["#0a0a0a", "#2563eb", "#0a0a0a47", "#ffffffeb", "243 242 236", "#ffffffb8"]);
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    assert.deepEqual(await palette(), ["#0a0a0a", "#6ea0ff", "#f3f2ec3d", "#0f0f0ee6", "28 28 26", "#0f0f0ec7"]);
    await context.close();
  });

  it("lets a file dropped on the project page change nothing", async () => {
    const { page, context } = await open("en-US");
    await page.getByTestId("shelf-list").waitFor({ timeout: 20000 });
    await page.locator('.shelf-card[data-project="Vol 2"] .shelf-card-open').click();
    await page.getByTestId("view-project").waitFor({ timeout: 20000 });
    const before = page.url();
    const [file] = writePngs(join(home, "dropped"), [["dropped.png", 200, 300]]);
    // As the system drops it: the browser opens a file dropped on a page that does not take it.
    const cdp = await context.newCDPSession(page);
    const data = { items: [], files: [file], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", { type, x: 500, y: 400, data });
    await cdp.detach();
    await page.waitForTimeout(500);
    assert.equal(page.url(), before);
    await page.getByTestId("view-project").waitFor();
    assert.equal(await page.getByTestId("view-import").count(), 0);
    assert.equal(await page.getByTestId("drop-overlay").count(), 0);
    // The page still answers.
    assert.equal(await page.evaluate(() => fetch("/ipc/list_projects", { method: "POST", body: "{}" }).then((r) => r.json()).then((l) => l.length)), PROJECTS);
    // A synthetic drop there is cancelled too.
    const cancelled = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(["x"], "x.png"));
      const e = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(cancelled, true);
    await context.close();
  });
});
