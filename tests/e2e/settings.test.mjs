// The settings, the project settings and the glossaries on the real core, beside the stand-in
// service: the reader signs in through its approval, then sets the account, the defaults, the fonts
// of this computer, the language and the theme, edits a volume's context and keeps glossaries. What
// the core stores is read back through its commands, from settings.json and after restarts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";
import { scriptedDialogs, startStandin, writePngs } from "./fixtures.mjs";

const jq = (filter, file) => execFileSync("jq", ["-c", filter, file], { encoding: "utf8" }).trim();

describe("settings, project settings and glossaries", () => {
  let standin, home, env, browser, core, page, dialogs, library;

  before(async () => {
    // The stand-in as `make run` starts it: its font catalogue serves the program's own set.
    standin = await startStandin([], { fonts: true });
    await standin.control("account", { interval: 1 });
    const h = privateHome();
    home = h.home;
    dialogs = scriptedDialogs(home);
    // The desktop's opener only notes what it was given.
    writeFileSync(join(dialogs.bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, "opened.txt")}'\n`);
    chmodSync(join(dialogs.bin, "xdg-open"), 0o755);
    env = { ...h.env, PATH: `${dialogs.bin}:${h.env.PATH}`, LURAFE_API_URL: standin.url };
    library = join(home, "Documents", "Lurafe");
    browser = await launchBrowser();
  });

  after(async () => {
    await page?.close();
    if (core) assert.equal((await core.stop()).code, 0);
    await browser?.close();
    standin?.child.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  });

  /** (Re)starts the core and opens its interface; resolves once the shelf or the sign-in shows. */
  async function start() {
    if (page) await page.close();
    if (core) assert.equal((await core.stop()).code, 0);
    core = new Core(env);
    page = await browser.newPage();
    await page.goto(await core.entryUrl());
    await page.locator('[data-testid="view-home"], [data-testid="sign-in"]').first().waitFor({ timeout: 30000 });
  }
  const command = (name, args = {}) =>
    page.evaluate(
      async ([n, a]) => {
        const r = await fetch(`/ipc/${n}`, { method: "POST", body: JSON.stringify(a) });
        const body = await r.json();
        if (!r.ok) throw new Error(body);
        return body;
      },
      [name, args],
    );
  const rail = (name) => page.getByTestId("rail").getByRole("button", { name }).click();
  const tab = async (name) => {
    await page.getByRole("tab", { name }).click();
    await page.locator('[role="tabpanel"]').waitFor();
  };

  it("signs in through the service's approval and shows the account", async () => {
    await start();
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await page.locator('[data-testid="view-home"]').waitFor({ timeout: 30000 });
    await rail("Settings");
    await page.locator('[data-testid="view-settings"]').waitFor();
    assert.equal(await page.getByTestId("account-email").textContent(), "reader@example.invalid");
    assert.equal(await page.getByTestId("account-balance").textContent(), "100 credits · from 1 credit a page");
  });

  it("keeps a default model, sound effects and requests; the service's limit shows", async () => {
    await tab("Translation");
    const models = await command("get_models", { refresh: false });
    const other = models.models.find((m) => m.id !== (models.reader_default ?? models.default)).id;
    await page.locator("#default-model").click();
    await page.getByRole("option", { name: new RegExp(`^${other}`) }).click();
    await page.waitForFunction((id) => document.querySelector("#default-model strong")?.textContent === id, other);
    assert.equal((await command("get_models", { refresh: false })).reader_default, other);

    const sfx = page.getByLabel("Leave sound effects untouched");
    await page.waitForFunction(() => !document.querySelector("#keep-sfx").disabled);
    await sfx.check();
    const requests = page.locator("#concurrency");
    await page.waitForFunction(() => document.querySelector("#concurrency").value === "5");
    assert.match(await page.getByTestId("concurrency-capped").textContent(), /currently allows 3 at once for this account\.$/);
    await requests.selectOption("2");
    await page.waitForFunction(() => document.querySelector("#concurrency").value === "2");
    assert.equal(await page.getByTestId("concurrency-capped").count(), 0);
    await until(async () => (await command("get_concurrency")).requests === 2);

    const settings = join(home, "config/net.lurafe.desktop/settings.json");
    await until(() => existsSync(settings) && jq(".keep_sound_effects", settings) === "true");
    assert.equal(jq(".concurrency", settings), "2");
    await start();
    assert.equal(await command("get_keep_sound_effects"), true);
    await rail("Settings");
    await tab("Translation");
    await page.waitForFunction(() => document.querySelector("#keep-sfx").checked && document.querySelector("#concurrency").value === "2");
  });

  it("switches the language in the same document and follows the system's theme", async () => {
    await tab("Interface");
    await page.evaluate(() => (window.__sameDocument = true));
    await page.locator("#interface-language").selectOption("de-DE");
    await page.waitForFunction(() => document.documentElement.lang === "de-DE");
    assert.equal(await page.getByRole("tab", { name: "Konto" }).count(), 1);
    await page.locator("#interface-language").selectOption("en-US");
    await page.waitForFunction(() => document.documentElement.lang === "en-US");
    assert.equal(await page.evaluate(() => window.__sameDocument), true);

    // The root's theme class (it also carries the font classes) and its colour scheme.
    const theme = () =>
      page.evaluate(() => {
        const root = document.documentElement;
        return [[...root.classList].filter((c) => c === "light" || c === "dark").join(" "), root.style.colorScheme];
      });
    const themeIs = (name) =>
      page.waitForFunction((n) => {
        const list = document.documentElement.classList;
        return list.contains(n) && !list.contains(n === "dark" ? "light" : "dark");
      }, name);
    await page.getByRole("radio", { name: "Dark" }).click();
    assert.deepEqual(await theme(), ["dark", "dark"]);
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByRole("radio", { name: "Match system" }).click();
    assert.deepEqual(await theme(), ["light", "light"]);
    await page.emulateMedia({ colorScheme: "dark" });
    await themeIs("dark");
    await page.emulateMedia({ colorScheme: "light" });
    await themeIs("light");
    assert.equal(await page.evaluate(() => localStorage.getItem("lurafe.theme")), "system");
  });

  it("adds two of this computer's families, keeps them over a restart, removes one", async () => {
    const installed = await command("get_installed_fonts");
    assert.ok(installed.length >= 2, JSON.stringify(installed));
    const [a, b] = installed.map((f) => f.name);
    await tab("Fonts");
    await page.getByRole("button", { name: "Add fonts" }).click();
    const dialog = page.getByTestId("add-fonts");
    await dialog.getByRole("heading", { name: `Add fonts · ${installed.length} on this computer` }).waitFor();
    await dialog.getByRole("checkbox", { name: a, exact: false }).first().check();
    await dialog.getByRole("checkbox", { name: b, exact: false }).first().check();
    assert.equal(await dialog.getByTestId("fonts-added").textContent(), "2 added");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual((await command("get_font_preferences")).added, [a, b]);

    await start();
    await rail("Settings");
    await tab("Fonts");
    await page.getByRole("button", { name: `Remove ${a}` }).waitFor();
    await page.getByRole("button", { name: `Remove ${a}` }).click();
    await until(async () => JSON.stringify((await command("get_font_preferences")).added) === JSON.stringify([b]));
    await page.getByRole("button", { name: `Remove ${a}` }).waitFor({ state: "detached" });
    assert.equal(await page.getByRole("button", { name: `Remove ${b}` }).count(), 1);
  });

  it("downloads a default font in the picker with its progress; the built-in default removes the row", async (t) => {
    const fonts = await command("get_fonts");
    const toGet = fonts.find((f) => f.sources.includes("available") && f.metadata.languages.includes("de"));
    if (!toGet) return t.skip("the catalogue has no family to download for German");
    await page.getByRole("button", { name: "Add a language" }).click();
    await page.getByRole("menuitem", { name: "German" }).click();
    const picker = page.getByTestId("font-picker");
    await picker.waitFor();
    const row = picker.locator(`[data-family="${toGet.name}"]`);
    // The progress shows while the faces arrive (on loopback only for a moment), then the family is picked.
    await page.evaluate(() => {
      window.__progress = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('[data-testid="font-picker"] .fp-where')) {
          if (/^Downloading… \d+%$/.test(el.textContent) && window.__progress.at(-1) !== el.textContent) window.__progress.push(el.textContent);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await row.click();
    await picker.waitFor({ state: "detached", timeout: 60000 });
    const progress = await page.evaluate(() => window.__progress);
    // The channel's reports moved it past the start.
    assert.ok(progress.some((p) => p !== "Downloading… 0%"), JSON.stringify(progress));
    const rows = page.getByTestId("default-fonts");
    await rows.locator('[data-lang="de"]').getByText(toGet.name).waitFor();
    assert.equal((await command("get_font_preferences")).defaults.de, toGet.name);
    assert.ok((await command("get_fonts")).find((f) => f.name === toGet.name).sources.includes("downloaded"));

    await rows.locator('[data-lang="de"] .st-default-font').click();
    await picker.locator('[data-family="Playpen Sans"]').click();
    await rows.waitFor({ state: "detached" });
    assert.deepEqual((await command("get_font_preferences")).defaults, {});
  });

  it("edits a volume's context: story, characters and notes saved with Done, shown on the card; a rename moves the folder", async () => {
    const folder = join(home, "Vol 1");
    writePngs(folder, [
      ["p1.png", 400, 560],
      ["p2.png", 400, 560],
    ]);
    await rail("Projects");
    await page.getByRole("button", { name: "New project" }).first().click();
    dialogs.answer([folder]);
    await page.getByRole("button", { name: "Choose a folder" }).click();
    await page.waitForFunction(() => document.querySelector("#import-name")?.value === "Vol 1");
    await page.getByRole("button", { name: "Create only" }).click();
    const card = page.getByTestId("context-card");
    await card.waitFor();
    await card.getByRole("button", { name: "Add" }).first().click();
    await page.locator('[data-testid="view-projectSettings"]').getByLabel("Series").waitFor();
    await page.getByLabel("Series").fill("Saga");
    await page.getByLabel("Genre").fill("comedy");
    await page.getByLabel("Notes for the translator").fill("Keep the puns.");
    await page.getByRole("tab", { name: "Characters" }).click();
    for (const [name, translation] of [
      ["太郎", "Taro"],
      ["花子", "Hanako"],
    ]) {
      if (!(await page.getByTestId("character-form").count())) await page.getByRole("button", { name: "Add character" }).click();
      await page.getByLabel("Name as written").fill(name);
      await page.getByLabel("In the translation").fill(translation);
      await page.getByTestId("character-form").getByRole("button", { name: "Save" }).click();
    }
    await page.getByRole("tab", { name: "General" }).click();
    await page.getByLabel("Project name").fill("Vol One");
    await page.getByRole("button", { name: "Done" }).click();
    await page.locator('[data-testid="view-project"]').waitFor();

    const context = await command("get_project_context");
    assert.equal(context.story.series, "Saga");
    assert.deepEqual(
      context.story.characters.map((c) => [c.name, c.translation]),
      [
        ["太郎", "Taro"],
        ["花子", "Hanako"],
      ],
    );
    assert.equal(context.notes, "Keep the puns.");
    assert.equal((await command("get_project")).notes, "Keep the puns.");
    assert.deepEqual(readdirSync(library).filter((n) => !n.startsWith(".")), ["Vol One.lurafe"]);
    await card.getByTestId("story-summary").getByText("comedy").waitFor();
    assert.deepEqual(await card.getByTestId("card-characters").getByRole("listitem").allTextContents(), ["太郎 → Taro", "花子 → Hanako"]);

    await card.getByRole("button", { name: "Edit" }).first().click();
    await page.getByLabel("Background").fill("x".repeat(801));
    assert.equal(await page.getByRole("button", { name: "Done" }).isDisabled(), true);
    await page.getByTestId("context-too-long").waitFor();
    await page.getByLabel("Background").fill("x".repeat(800));
    assert.equal(await page.getByRole("button", { name: "Done" }).isDisabled(), false);
  });

  it("keeps glossaries: terms added, edited, searched, deleted; renamed; one from another pair; used for the project", async () => {
    await rail("Glossary");
    await page.locator('[data-testid="view-glossary"]').waitFor();
    await page.getByRole("button", { name: "New glossary" }).first().click();
    let dialog = page.getByTestId("new-glossary");
    await dialog.getByLabel("Name").fill("Saga");
    assert.equal(await dialog.getByLabel(/Use it for Vol One/).isChecked(), true);
    await page.getByRole("button", { name: "Create glossary" }).click();
    await dialog.waitFor({ state: "detached" });
    const editor = page.getByTestId("glossary-editor");
    const saga = (await command("list_glossaries")).find((g) => g.name === "Saga");
    assert.equal((await command("get_project_context")).story.glossary, saga.id);

    for (const [source, target, note] of [
      ["魔王", "Demon King", "Final boss"],
      ["勇者", "Hero", ""],
    ]) {
      await editor.getByRole("button", { name: "Add term" }).click();
      await editor.getByRole("textbox", { name: "Source" }).fill(source);
      await editor.getByRole("textbox", { name: "Note" }).fill(note);
      await editor.getByRole("textbox", { name: "Translation" }).fill(target);
      await editor.getByRole("textbox", { name: "Translation" }).press("Enter");
      await editor.getByTestId("term-form").waitFor({ state: "detached" });
    }
    await editor.getByRole("button", { name: "Edit 魔王" }).click();
    await editor.getByRole("textbox", { name: "Translation" }).fill("Dark Lord");
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.getByTestId("term-form").waitFor({ state: "detached" });
    await editor.getByPlaceholder("Find a term").fill("boss");
    await until(async () => (await editor.getByTestId("term-row").count()) === 1);
    await editor.getByPlaceholder("Find a term").fill("");
    await editor.getByRole("button", { name: "Delete 勇者" }).click();
    await until(async () => (await command("list_glossaries")).find((g) => g.id === saga.id).terms.length === 1);
    assert.deepEqual((await command("list_glossaries")).find((g) => g.id === saga.id).terms, [{ source: "魔王", target: "Dark Lord", kind: "term", note: "Final boss" }]);

    await editor.getByRole("button", { name: "More for this glossary" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    await page.getByRole("dialog").getByLabel("Name").fill("Saga (en)");
    await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await editor.getByRole("heading", { name: "Saga (en)" }).waitFor();

    await page.getByRole("button", { name: "New glossary" }).first().click();
    dialog = page.getByTestId("new-glossary");
    await dialog.getByLabel("Name").fill("Saga (de)");
    await dialog.getByLabel("Translate to").selectOption("de");
    assert.equal(await dialog.getByLabel(/Use it for Vol One/).isDisabled(), true);
    await dialog.getByLabel("Start from").selectOption(saga.id);
    await page.getByRole("button", { name: "Create glossary" }).click();
    await dialog.waitFor({ state: "detached" });
    const german = (await command("list_glossaries")).find((g) => g.name === "Saga (de)");
    assert.deepEqual(german.terms, [{ source: "魔王", target: "", kind: "term", note: "Final boss" }]);
    assert.equal((await command("get_project_context")).story.glossary, saga.id);

    await page.getByTestId("view-glossary").getByRole("navigation").getByText("Saga (de)").waitFor();
    await editor.getByRole("button", { name: "More for this glossary" }).click();
    await page.getByRole("menuitem", { name: "Delete glossary" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete glossary" }).click();
    await until(async () => !(await command("list_glossaries")).some((g) => g.id === german.id));

    // The import screen offers the glossary used for the project.
    await rail("Projects");
    await page.getByRole("button", { name: "New project" }).first().click();
    await page.locator('[data-testid="view-import"]').waitFor();
    dialogs.answer([join(home, "Vol 1")]);
    await page.getByRole("button", { name: "Choose a folder" }).click();
    await page.locator("#import-glossary").waitFor();
    await page.waitForFunction(() => [...document.querySelector("#import-glossary").options].some((o) => o.textContent.startsWith("Saga (en) · ")));
  });

  it("signs out through the Account tab: the sign-in screen, and still signed out after a restart", async () => {
    await rail("Settings");
    await page.locator('[data-testid="view-settings"]').waitFor();
    await tab("Account");
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByTestId("sign-in").waitFor({ timeout: 15000 });
    assert.equal(await page.getByRole("button", { name: "Sign in with browser" }).count(), 1);
    assert.equal((await command("get_account")).signed_in, false);
    assert.ok(!existsSync(join(home, "config/net.lurafe.desktop/device-token")));
    await start();
    assert.equal(await page.getByTestId("sign-in").count(), 1);
  });
});

async function until(test, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 50));
  }
}
