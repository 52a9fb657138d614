// What the screen tests share: volumes written by Debian's Python (PIL pages, zipfile archives), a
// file dialog that answers from a script, and a signed-in reader whose account, models and glossaries
// are answered by the page's router instead of a service.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";

const PYTHON = "/usr/bin/python3";
const ROOT = new URL("../../", import.meta.url).pathname;

/**
 * The local stand-in of the translation service (tools/standin) on a free loopback port, with the
 * command-line `args` it is given; `fonts` serves the program's own font set from its catalogue, as
 * `make run` does. Resolves with the process, its address and `control(route, body)`, which posts to
 * one of its control routes.
 */
export function startStandin(args = [], { fonts = false } = {}) {
  const all = [join(ROOT, "tools/standin/standin.py"), "--port", "0", ...args];
  const index = join(ROOT, "build/src/fonts/index.json");
  if (fonts && existsSync(index)) {
    all.push("--fonts-index", index, "--fonts-dir", join(ROOT, "third_party/fonts/catalogue"), "--fonts-dir", join(ROOT, "third_party/fonts/carried"));
  }
  const child = spawn(PYTHON, all, { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/standin listening on (\S+)/);
      if (m) {
        const url = m[1];
        const control = async (route, body) => {
          const r = await fetch(`${url}/_standin/${route}`, { method: "POST", body: JSON.stringify(body) });
          assert.ok(r.ok, `the stand-in refused ${route}: ${r.status}`);
        };
        resolve({ child, url, control, stop: () => child.kill("SIGTERM") });
      }
    });
    child.on("exit", (code) => reject(new Error(`stand-in ended with ${code}`)));
  });
}

/**
 * Writes PNG pages into `dir`: each spec is [name, width, height]; every page gets its own grey so
 * two pages never look alike.
 */
export function writePngs(dir, specs) {
  mkdirSync(dir, { recursive: true });
  const script = `
import json, sys
from PIL import Image, ImageDraw
out, specs = sys.argv[1], json.loads(sys.argv[2])
for i, (name, w, h) in enumerate(specs):
    im = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(im)
    g = 40 + (i * 37) % 160
    d.rectangle([w // 8, h // 8, w - w // 8, h // 3], fill=(g, g, g))
    im.save(f"{out}/{name}")
`;
  execFileSync(PYTHON, ["-c", script, dir, JSON.stringify(specs)]);
  return specs.map(([name]) => join(dir, name));
}

/** Writes a CBZ (a stored zip) of PNG pages, each spec [name, width, height]. */
export function writeCbz(path, specs) {
  const script = `
import io, json, sys, zipfile
from PIL import Image
path, specs = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for i, (name, w, h) in enumerate(specs):
        b = io.BytesIO()
        Image.new("RGB", (w, h), (60 + i * 20 % 180, 90, 120)).save(b, "PNG")
        z.writestr(name, b.getvalue())
`;
  execFileSync(PYTHON, ["-c", script, path, JSON.stringify(specs)]);
  return path;
}

/**
 * A file dialog for the core: a `zenity` on the core's PATH that answers each request with the next
 * scripted answer (a list of paths, or null for a cancel) and writes down what it was asked.
 */
export function scriptedDialogs(home) {
  const bin = join(home, "bin");
  mkdirSync(bin, { recursive: true });
  const answers = join(home, "dialog-answers");
  const asked = join(home, "dialog-asked");
  writeFileSync(answers, "");
  writeFileSync(asked, "");
  // One answer a line: "CANCEL", or the paths separated by the record separator the core asks for.
  writeFileSync(
    join(bin, "zenity"),
    `#!/bin/sh
printf '%s\\n' "$*" >> '${asked}'
line=$(head -n 1 '${answers}')
tail -n +2 '${answers}' > '${answers}.rest' && mv '${answers}.rest' '${answers}'
if [ -z "$line" ] || [ "$line" = CANCEL ]; then exit 1; fi
printf '%s\\n' "$line"
`,
  );
  chmodSync(join(bin, "zenity"), 0o755);
  return {
    bin,
    /** Queues one answer: the paths chosen, or null for a cancelled dialog. */
    answer(paths) {
      const line = paths === null ? "CANCEL" : paths.join("\x1e");
      writeFileSync(answers, `${line}\n`, { flag: "a" });
    },
    asked: () => execFileSync("cat", [asked], { encoding: "utf8" }),
  };
}

export const MODELS = {
  models: [
    { id: "standard", read_page_price: 1, page_price: 0.5, line_price: 0.1, base: true },
    { id: "careful", read_page_price: 1.5, page_price: 0.8, line_price: 0.2, base: false },
  ],
  default: "standard",
  reader_default: null,
};

/**
 * Answers the account, the models and the glossaries on the page's side, so the screens see a
 * signed-in reader without a service. `overrides` maps a command to its JSON answer (or a function of
 * the call's arguments that returns one); every call it answers is recorded in `calls`.
 */
export async function scriptCommands(page, overrides = {}) {
  const answers = {
    get_account: { signed_in: true, email: "reader@example.org", credits: 120, base_only_credits: 0, device: "test" },
    get_models: MODELS,
    list_glossaries: [],
    ...overrides,
  };
  const calls = [];
  await page.route(/\/ipc\/([a-z_]+)$/, async (route) => {
    const name = new URL(route.request().url()).pathname.split("/").pop();
    if (!(name in answers)) return route.fallback();
    const args = JSON.parse(route.request().postData() || "{}");
    calls.push({ name, args });
    const a = answers[name];
    const value = typeof a === "function" ? await a(args) : a;
    if (value instanceof Error) return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify(value.message) });
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value ?? null) });
  });
  return { calls, answers };
}

/** A page summary as `get_pages` answers it: page `i` (from 0), unread, with `over` laid on top. */
export function pageSummary(i, over = {}) {
  return {
    id: `0190b7a0-0000-7000-8000-${String(i).padStart(12, "0")}`,
    label: String(i + 1),
    size: { width: 800, height: 1200 },
    source_asset: null,
    layer_count: 0,
    translated: false,
    detected: false,
    texts: 0,
    retouched: false,
    lines_deleted: false,
    blocked: false,
    blocked_refunded: false,
    over_price: null,
    over_what: null,
    to_retouch: 0,
    script: null,
    check_order: null,
    not_placed: [],
    ...over,
  };
}

/** A job record as the job channel carries it. */
export function jobRecord(over = {}) {
  return {
    id: "0190b7a0-0000-7000-8000-0000000000a1",
    state: "running",
    completed: 0,
    total: 1,
    page: null,
    stage: null,
    model: null,
    pages: [],
    error: null,
    blocked: [],
    over: [],
    failed: [],
    changes: 0,
    notes: [],
    blocks: null,
    follows: null,
    ...over,
  };
}

const channelOf = (value) => Number(/^__CHANNEL__:(\d+)$/.exec(String(value))?.[1] ?? 0);

/**
 * The page's channel socket, passed through to the core, with a way to push messages of our own on
 * it: the job channel's number is taken from the page's `subscribe`, any other from a command's
 * argument. Install before the page loads.
 */
export async function channelFeed(page) {
  const sockets = [];
  const feed = {
    jobChannel: 0,
    channelOf,
    /** Sends `msg` on channel `ch` to the page, as the core would. */
    push(ch, msg) {
      assert.ok(ch > 0 && sockets.length > 0, "no channel to push on yet");
      sockets.at(-1).send(JSON.stringify({ ch, msg }));
    },
    job(over) {
      feed.push(feed.jobChannel, jobRecord(over));
    },
  };
  await page.routeWebSocket(/\/ws$/, (ws) => {
    ws.connectToServer();
    sockets.push(ws);
  });
  await page.route(/\/ipc\/subscribe$/, async (route) => {
    feed.jobChannel = channelOf(JSON.parse(route.request().postData() || "{}").onJob);
    await route.fallback();
  });
  return feed;
}

/**
 * An `xdg-open` on the core's PATH that writes down what it was asked to open, one line each.
 */
export function recordingOpener(bin) {
  const log = join(bin, "..", "opened");
  writeFileSync(log, "");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return () => execFileSync("cat", [log], { encoding: "utf8" }).split("\n").filter(Boolean);
}

const STANDIN_TOKEN = "lurafe-e2e-device-token";

/**
 * The real core in automation mode with scripted dialogs, a recording opener, a browser page on its
 * interface with a channel feed, and a signed-in reader; resolves once the shelf is shown. With
 * `standin`, the core talks to a stand-in service of its own (`standin` in the result), signed in
 * there with a saved device token.
 */
export async function openApp({ overrides = {}, env: extraEnv = {}, standin: withStandin = false } = {}) {
  const h = privateHome();
  const dialogs = scriptedDialogs(h.home);
  const opened = recordingOpener(dialogs.bin);
  const env = { ...h.env, PATH: `${dialogs.bin}:${h.env.PATH}`, ...extraEnv };
  let standin = null;
  if (withStandin) {
    standin = await startStandin(["--token", STANDIN_TOKEN]);
    const appData = join(env.XDG_CONFIG_HOME, "net.lurafe.desktop");
    mkdirSync(appData, { recursive: true, mode: 0o700 });
    writeFileSync(join(appData, "device-token"), STANDIN_TOKEN, { mode: 0o600 });
    env.LURAFE_API_URL = standin.url;
  }
  const core = new Core(env);
  const browser = await launchBrowser();
  const context = await browser.newContext();
  const page = await context.newPage();
  const scripted = await scriptCommands(page, overrides);
  const feed = await channelFeed(page);
  await page.goto(await core.entryUrl());
  await page.locator('[data-testid="view-home"]').waitFor({ timeout: 20000 });
  return {
    home: h.home,
    env,
    core,
    browser,
    page,
    context,
    dialogs,
    feed,
    opened,
    calls: scripted.calls,
    answers: scripted.answers,
    standin,
    /** The library's folder of projects. */
    library: join(h.home, "Documents", "Lurafe"),
    async close() {
      await browser.close();
      const end = await core.stop();
      standin?.stop();
      return end;
    },
  };
}

/**
 * Drops files on the window as a reader would: a page-built `DataTransfer` with one `File` per
 * [name, bytes] pair, handed to a drop event; the interface stages them and opens the import.
 */
export async function dropFiles(page, files) {
  const payload = files.map(([name, bytes]) => [name, Buffer.from(bytes).toString("base64")]);
  await page.evaluate((list) => {
    const data = new DataTransfer();
    for (const [name, b64] of list) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], name));
    }
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, payload);
}

/**
 * The app for the tests of one suite: opened before them, closed after them (the core must end
 * cleanly), its private home removed. The object returned is filled in once the app is open.
 */
export function suiteApp(options) {
  const app = {};
  before(async () => {
    Object.assign(app, await openApp(options));
  });
  after(async () => {
    const { code } = await app.close();
    assert.equal(code, 0);
    rmSync(app.home, { recursive: true, force: true });
  });
  return app;
}

/**
 * Imports the page files as the project `name` from a drop on the shelf, through the import screen's
 * `button`; resolves on its project page once every tile is there.
 */
export async function importFiles(app, name, files, { button = "Create only", ms = 20000 } = {}) {
  const page = app.page ?? app;
  const count = files.length;
  // Files are taken on the shelf and the import screen.
  await page.getByTestId("rail").getByRole("button", { name: "Projects" }).click();
  await page.locator('[data-testid="view-home"]').waitFor();
  await dropFiles(
    page,
    files.map((f) => [f.split("/").pop(), readFileSync(f)]),
  );
  await page.locator('[data-testid="view-import"]').waitFor({ timeout: ms });
  // The summary of these files, not of an earlier volume still shown.
  await page.getByTestId("import-summary").filter({ hasText: new RegExp(`^${count} pages? · `) }).waitFor({ timeout: ms });
  await page.locator("#import-name").fill(name);
  const create = page.getByRole("button", { name: button, exact: true });
  await page.waitForFunction((text) => [...document.querySelectorAll("button")].some((b) => b.textContent === text && !b.disabled), button, { timeout: ms });
  await create.click();
  await page.locator('[data-testid="view-project"]').waitFor({ timeout: ms });
  await page.locator("h1", { hasText: name }).waitFor();
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="page-tile"]').length === n, count, { timeout: ms });
}

/** Imports `count` plain 360 × 509 pages as the project `name`; resolves on its page. */
export async function importVolume(app, name, count, button = "Create only") {
  const files = writePngs(
    join(app.home, name),
    Array.from({ length: count }, (_, i) => [`p${String(i + 1).padStart(2, "0")}.png`, 360, 509]),
  );
  await importFiles(app, name, files, { button });
}

/**
 * `count` white 600 × 900 pages, each with the two bubbles the stand-in's comic segmentation outlines
 * and strokes of lettering inside them where the stand-in detector models put their text boxes; resolves
 * with their paths.
 */
export function drawLetteredPages(dir, count) {
  mkdirSync(dir, { recursive: true });
  const script = `
import sys
from PIL import Image, ImageDraw
out, count = sys.argv[1], int(sys.argv[2])
W, H = 600, 900
for i in range(count):
    im = Image.new("RGB", (W, H), (255, 255, 255))
    d = ImageDraw.Draw(im)
    d.ellipse([0.05 * W, 0.06 * H, 0.45 * W, 0.24 * H], outline=(0, 0, 0), width=3)
    d.ellipse([0.01 * W, 0.56 * H, 0.19 * W, 0.74 * H], outline=(0, 0, 0), width=3)
    for y in (0.12, 0.15, 0.18):
        d.rectangle([0.12 * W, y * H, 0.30 * W + 6 * i, y * H + 6], fill=(20, 20, 20))
    for y in (0.62, 0.66):
        d.rectangle([0.06 * W, y * H, 0.14 * W, y * H + 5], fill=(20, 20, 20))
    im.save(f"{out}/p{i + 1}.png")
`;
  execFileSync(PYTHON, ["-c", script, dir, String(count)]);
  return Array.from({ length: count }, (_, i) => join(dir, `p${i + 1}.png`));
}

/** Calls a command from the page as the interface does: { ok, value } with its JSON answer or refusal. */
export function callCommand(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const r = await fetch(`/ipc/${name}`, { method: "POST", body: JSON.stringify(args) });
      const text = await r.text();
      return { ok: r.ok, value: text ? JSON.parse(text) : null };
    },
    [name, args],
  );
}

/** Calls a command from the page; fails with the core's message when it is refused. */
export async function command(page, name, args = {}) {
  const r = await callCommand(page, name, args);
  assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
}

/** Resolves once `check` (sync or async) holds; throws after `ms`. */
export async function waitFor(check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 25));
  }
}

