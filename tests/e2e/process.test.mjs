// A whole job on the real core beside the local stand-in service: a folder of three drawn pages chosen
// in the folder dialog becomes a Japanese-to-English project, `process` runs every stage on it (the
// stand-in's segmentation, reading, translation and the local cleaning), and after a restart the pages
// hold their regions, lines, translations and cleanup layers. Then a translator's script letters
// pages 1 and 3 from their script lines, page 2 staying as it was.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";
import { drawLetteredPages, scriptedDialogs } from "./fixtures.mjs";

const standinScript = new URL("../../tools/standin/standin.py", import.meta.url).pathname;
const segmentation = new URL("../../tools/standin/comic-segmentation.json", import.meta.url).pathname;
const TOKEN = "planted-device-token";

function startStandin(args) {
  const child = spawn("/usr/bin/python3", [standinScript, "--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/standin listening on (\S+)/);
      if (m) resolve({ child, url: m[1] });
    });
    child.on("exit", (code) => reject(new Error(`stand-in ended with ${code}`)));
  });
}

async function until(what, test, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("a full job on the stand-in", () => {
  let standin, home, env, browser, dialogs, volume;
  const cores = [];

  before(async () => {
    standin = await startStandin(["--segmentation", segmentation, "--token", TOKEN]);
    const h = privateHome();
    home = h.home;
    dialogs = scriptedDialogs(home);
    // A reader signed in before: the token is where the core keeps it.
    const config = join(home, "config", "net.lurafe.desktop");
    mkdirSync(config, { recursive: true, mode: 0o700 });
    chmodSync(config, 0o700);
    writeFileSync(join(config, "device-token"), TOKEN, { mode: 0o600 });
    env = { ...h.env, PATH: `${dialogs.bin}:${h.env.PATH}`, LURAFE_API_URL: standin.url };
    volume = join(home, "volume");
    drawLetteredPages(volume, 3);
    browser = await launchBrowser();
  });

  after(async () => {
    for (const core of cores) await core.stop();
    await browser?.close();
    standin?.child.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  });

  async function openCore() {
    const core = new Core(env);
    cores.push(core);
    const page = await browser.newPage();
    const entry = await core.entryUrl();
    await page.goto(entry);
    // The commands alone, from a plain document of the same origin that keeps the session.
    await page.goto(new URL("/locales/en-US/translation.json", entry).href);
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          window.pushed = {};
          const ws = new WebSocket(`ws://${location.host}/ws`);
          ws.onmessage = (m) => {
            const { ch, msg } = JSON.parse(m.data);
            (window.pushed[ch] ??= []).push(msg);
          };
          ws.onopen = resolve;
        }),
    );
    const call = async (name, args = {}) => {
      const [status, value] = await page.evaluate(
        async ([n, a]) => {
          const r = await fetch(`/ipc/${encodeURIComponent(n)}`, { method: "POST", body: JSON.stringify(a) });
          const text = await r.text();
          return [r.status, text ? JSON.parse(text) : null];
        },
        [name, args],
      );
      if (status !== 200) throw new Error(`${name}: ${JSON.stringify(value)}`);
      return value;
    };
    const pushed = (ch) => page.evaluate((c) => window.pushed[c] ?? [], ch);
    return { core, page, call, pushed };
  }

  // The finished record of the job, once `onJob` (channel 2) sends it.
  async function finished(pushed, job) {
    const records = await until(`job ${job}`, async () => {
      const all = (await pushed(2)).filter((r) => r.id === job);
      return all.some((r) => r.state !== "running" && r.state !== "queued") && all;
    });
    return records.at(-1);
  }

  async function pageView(call, id) {
    await call("select_page", { page: id });
    return call("get_page");
  }

  const texts = (view) => view.layers.filter((l) => l.type === "text");
  const translations = (view) => texts(view).map((l) => l.content.translation?.text ?? null);

  it("processes the whole project and keeps it across a restart", async () => {
    const { core, page, call, pushed } = await openCore();
    await call("subscribe", { onCanvas: "__CHANNEL__:1", onJob: "__CHANNEL__:2", onProject: "__CHANNEL__:3" });
    dialogs.answer([volume]);
    const preview = await call("choose_import", { source: "folder", onProgress: "__CHANNEL__:4" });
    assert.equal(preview.pages, 3);
    await call("create_project_from_import", {
      name: "Drawn",
      sourceLanguage: "ja",
      targetLanguage: "en",
      rightToLeft: true,
      inOrder: true,
      webtoon: false,
    });
    const job = await call("process", { scope: { scope: "project" }, operation: { operation: "full" } });
    const done = await finished(pushed, job);
    assert.equal(done.state, "finished", JSON.stringify(done));
    assert.deepEqual([done.completed, done.total], [12, 12]);
    await page.close();
    assert.equal((await core.stop()).code, 0);

    const again = await openCore();
    await again.call("open_project", { name: "Drawn" });
    const pages = await again.call("get_pages");
    assert.equal(pages.length, 3);
    for (const summary of pages) {
      const view = await pageView(again.call, summary.id);
      const lines = texts(view);
      assert.ok(lines.length >= 1, `page ${summary.label} has text layers`);
      const sources = lines.map((l) => l.content.source?.text);
      const k = sources.map((s) => Number(/^line (\d+)$/.exec(s ?? "")?.[1]));
      assert.ok(k.every((n) => n >= 1), JSON.stringify(sources));
      assert.deepEqual(translations(view), k.map((n) => `EN: LINE ${n}`));
      assert.ok(lines.every((l) => l.content.source_region !== null));
      assert.ok(view.regions.some((r) => r.kind === "dev.lurafe.region.text"));
      assert.ok(view.layers.some((l) => l.type === "raster" && l.name === "Cleanup" && l.kind === "cleanup"));
    }
    await again.page.close();
    assert.equal((await again.core.stop()).code, 0);
  });

  it("letters pages 1 and 3 from a markers script", async () => {
    const { core, page, call, pushed } = await openCore();
    await call("subscribe", { onCanvas: "__CHANNEL__:1", onJob: "__CHANNEL__:2", onProject: "__CHANNEL__:3" });
    await call("open_project", { name: "Drawn" });
    const pages = await call("get_pages");
    const before = await pageView(call, pages[1].id);
    const scriptFile = join(home, "lines.txt");
    writeFileSync(scriptFile, "1#\nfirst page line\nsecond line here\n\n3#\nthird page says hi\n");
    const job = await call("import_script", { path: scriptFile, day: "03-07" });
    const done = await finished(pushed, job);
    assert.equal(done.state, "finished", JSON.stringify(done));

    const after = await call("get_pages");
    assert.deepEqual(after[0].script, { file: "lines.txt", day: "03-07" });
    assert.deepEqual(after[2].script, { file: "lines.txt", day: "03-07" });
    assert.equal(after[1].script, null);
    const first = translations(await pageView(call, after[0].id)).filter((t) => t !== null);
    assert.ok(first.includes("FIRST PAGE LINE"), JSON.stringify(first));
    const third = translations(await pageView(call, after[2].id)).filter((t) => t !== null);
    assert.ok(third.includes("THIRD PAGE SAYS HI"), JSON.stringify(third));
    assert.deepEqual(await pageView(call, after[1].id), before);
    await page.close();
    assert.equal((await core.stop()).code, 0);
  });
});
