import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";

describe("the core with its page", () => {
  let core, browser, page, origin, home;

  before(async () => {
    const h = privateHome();
    home = h.home;
    core = new Core(h.env);
    const entry = await core.entryUrl();
    origin = new URL(entry).origin;
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(entry);
  });

  after(async () => {
    await browser?.close();
    const { code } = await core.stop();
    assert.equal(code, 0);
    rmSync(home, { recursive: true, force: true });
  });

  it("loads the page document and starts up through the live feed", async () => {
    assert.equal(new URL(page.url()).origin, origin);
    assert.equal(await page.title(), "Lurafe");
    // The core answers subscribe and the account; with no saved sign-in, start-up ends at the sign-in page.
    await page.locator('[data-testid="sign-in"]').waitFor({ timeout: 15000 });
    // The theme's class beside the three classes that define the interface's font stacks.
    assert.deepEqual(
      await page.evaluate(() => [...document.documentElement.classList].sort()),
      ["font-archivo", "font-lettering", "font-noto-sans-cjk", "light"],
    );
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en-US");
  });

  it("logs the page's timing report under the target ui", async () => {
    const answer = await page.evaluate(async () => {
      const r = await fetch("/ipc/report_timing", {
        method: "POST",
        body: JSON.stringify({ label: "canvas frame", detail: "generation=1 manifest=2ms" }),
      });
      return [r.status, await r.json()];
    });
    assert.deepEqual(answer, [200, null]);
    await core.waitFor(/timing.*label=canvas frame.*detail=generation=1 manifest=2ms/, { stream: "stderr" });
    const control = await page.evaluate(async () => {
      const r = await fetch("/ipc/report_timing", {
        method: "POST",
        body: JSON.stringify({ label: "line\nbreak", detail: "x" }),
      });
      return [r.status, await r.json()];
    });
    assert.deepEqual(control, [200, null]);
    // A control character from the page never starts a line of its own.
    await core.waitFor(/label=line\\n\s*break/, { stream: "stderr" });
    assert.doesNotMatch(core.stderr, /\nbreak/);
    const trace = readFileSync(join(home, "data/net.lurafe.desktop/logs/lurafe-trace.log"), "utf8");
    assert.match(trace, /INFO ui: timing label=canvas frame detail=generation=1 manifest=2ms\n/);
    assert.match(trace, /INFO ui: timing label=line\\nbreak detail=x\n/);
  });

  const call = (name, args = {}) =>
    page.evaluate(
      async ([n, a]) => {
        const r = await fetch(`/ipc/${encodeURIComponent(n)}`, { method: "POST", body: JSON.stringify(a) });
        return [r.status, await r.json()];
      },
      [name, args],
    );

  it("answers an unknown command with its message", async () => {
    assert.deepEqual(await call("Undo"), [400, "Command Undo not found"]);
    assert.deepEqual(await call("list_projectz"), [400, "Command list_projectz not found"]);
  });

  it("creates, lists, closes and reopens a project in the library", async () => {
    assert.deepEqual(await call("create_project", { name: "Tales" }), [200, null]);
    const [status, info] = await call("get_project");
    assert.equal(status, 200);
    assert.deepEqual([info.name, info.revision, info.active_page, info.can_undo, info.target_language], ["Tales", 0, null, false, "en"]);
    const folder = join(home, "Documents/Lurafe/Tales.lurafe");
    assert.equal(readFileSync(join(folder, "state-a.luf")).subarray(0, 8).toString(), "LUFSTATE");
    assert.deepEqual(await call("create_project", { name: "Tales" }), [
      400,
      `failed to create ${folder}: invalid storage data: project already contains a state`,
    ]);
    const [, shelf] = await call("list_projects");
    assert.deepEqual(shelf.map((p) => p.name), ["Tales"]);
    assert.deepEqual(await call("close_project"), [200, null]);
    assert.deepEqual(await call("get_project"), [200, null]);
    assert.deepEqual(await call("get_pages"), [400, "no project is open"]);
    assert.deepEqual(await call("open_project", { name: " Tales " }), [200, null]);
    assert.deepEqual(await call("get_pages"), [200, []]);
    assert.deepEqual(await call("project_folder", { name: "Tales" }), [200, folder]);
  });

  it("refuses a module operation that is not granted", async () => {
    assert.deepEqual(await call("plugin:window|set_size", { value: { width: 1, height: 1 } }), [
      400,
      "Command plugin:window|set_size not allowed by ACL",
    ]);
    assert.deepEqual(await call("plugin:webview|print"), [400, "Command plugin:webview|print not allowed by ACL"]);
    const [status, version] = await call("plugin:app|version");
    assert.equal(status, 200);
    assert.equal(version, "1.0.21");
  });

  it("refuses calls from another page without the session", async () => {
    const other = await browser.newPage();
    const r = await other.request.post(`${origin}/ipc/report_timing`, { data: { label: "a", detail: "b" } });
    assert.notEqual(r.status(), 200);
    await other.close();
  });
});

describe("the window state", () => {
  it("is written on exit and put back at the next start", async () => {
    const { home, env } = privateHome();
    const file = join(home, "config/net.lurafe.desktop/.window-state.json");
    const jq = (filter, input) => execFileSync("jq", ["-c", filter, input]).toString().trim();
    let core = new Core(env);
    await core.entryUrl();
    assert.equal((await core.stop()).code, 0);
    assert.equal(
      jq('.main | [has("width","height","x","y","prev_x","prev_y","maximized","visible","decorated","fullscreen")] | all', file),
      "true",
    );
    assert.match(readFileSync(file, "utf8"), /^\{\n  "main": \{\n    "/);
    writeFileSync(file, execFileSync("jq", [".main.width = 1111 | .main.height = 777 | .main.x = 40", file]));
    core = new Core(env);
    await core.entryUrl();
    assert.equal((await core.stop()).code, 0);
    assert.equal(jq(".main | [.width, .height, .x]", file), "[1111,777,40]");
    rmSync(home, { recursive: true, force: true });
  });
});

describe("a second launch", () => {
  it("hands over to the running instance and ends with code 0", async () => {
    const { home, env } = privateHome();
    const first = new Core(env);
    await first.entryUrl();
    const second = new Core(env);
    const { code } = await second.exited;
    assert.equal(code, 0);
    assert.doesNotMatch(second.stdout, /Lurafe is ready/);
    await first.waitFor(/launched again: bringing the window forward/);
    const done = await first.stop();
    assert.equal(done.code, 0);
    rmSync(home, { recursive: true, force: true });
  });
});
