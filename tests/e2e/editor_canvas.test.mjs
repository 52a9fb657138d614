// The editor's canvas on the real core: a page opens to "ready" and shows what the core's PNG export
// holds, sampled as the fitted camera samples it; dragging a text box, painting and typing a new box
// each send their commands with the gesture's arguments, the next frame shows the change, and Undo
// takes it back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { command as ipc, importFiles, suiteApp, waitFor } from "./fixtures.mjs";

const PYTHON = "/usr/bin/python3";
/** Where the screenshots go: the app's private home (removed after the suite), or a folder to keep them. */
let SHOTS = process.env.LURAFE_E2E_SHOTS ?? null;
const PAGE = { width: 600, height: 848 };

/** Pages of smooth colour ramps (no hard edges inside, so sampling filters agree within a level). */
function writeRamps(dir, count) {
  mkdirSync(dir, { recursive: true });
  const script = `
import sys
import numpy as np
from PIL import Image
out, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
x = np.linspace(0, 1, w)[None, :]
y = np.linspace(0, 1, h)[:, None]
for i in range(n):
    r = 40 + 170 * x + 0 * y
    g = 60 + 150 * y + 0 * x
    b = 200 - 120 * (x + y) / 2 + 20 * i
    im = np.stack([r, g, b], axis=-1).round().clip(0, 255).astype(np.uint8)
    Image.fromarray(im, "RGB").save(f"{out}/p{i + 1:02d}.png")
`;
  execFileSync(PYTHON, ["-c", script, dir, String(PAGE.width), String(PAGE.height), String(count)]);
  return Array.from({ length: count }, (_, i) => join(dir, `p${String(i + 1).padStart(2, "0")}.png`));
}

/**
 * The largest difference (in levels, any channel) between a screenshot and the export sampled
 * bilinearly at the camera, over the screen pixels that lie inside the page with a margin; and how
 * many pixels that covers.
 */
const REFERENCE = `
import json, sys
import numpy as np
from PIL import Image
shot_path, export_path, cam = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
shot = np.asarray(Image.open(shot_path).convert("RGB"), dtype=np.float64)
src = np.asarray(Image.open(export_path).convert("RGB"), dtype=np.float64)
h, w = src.shape[:2]
z, tx, ty, left, top, margin = cam["zoom"], cam["tx"], cam["ty"], cam["left"], cam["top"], cam["margin"]
ys, xs = np.mgrid[0:shot.shape[0], 0:shot.shape[1]]
# Screen pixel centres to device pixels of the surface, then to page pixel centres.
dx = xs + 0.5 - left
dy = ys + 0.5 - top
u = (dx - tx) / z - 0.5
v = (dy - ty) / z - 0.5
inside = (dx - tx >= margin) & (dx - tx <= w * z - margin) & (dy - ty >= margin) & (dy - ty <= h * z - margin)
inside &= (dx >= 0) & (dy >= 0) & (dx < cam["width"]) & (dy < cam["height"])
uc = np.clip(u, 0, w - 1)
vc = np.clip(v, 0, h - 1)
x0 = np.floor(uc).astype(int)
y0 = np.floor(vc).astype(int)
x1 = np.minimum(x0 + 1, w - 1)
y1 = np.minimum(y0 + 1, h - 1)
fx = (uc - x0)[..., None]
fy = (vc - y0)[..., None]
ref = (src[y0, x0] * (1 - fx) + src[y0, x1] * fx) * (1 - fy) + (src[y1, x0] * (1 - fx) + src[y1, x1] * fx) * fy
diff = np.abs(np.round(ref) - shot)[inside]
print(json.dumps({"max": float(diff.max()) if diff.size else -1, "pixels": int(inside.sum())}))
`;

const surface = (page) => page.getByRole("application", { name: "Lurafe canvas" });

/** Waits for the canvas to be ready on a generation other than `not`; gives that generation. */
async function readyGeneration(page, not = "") {
  await page.waitForFunction(
    (not) => {
      const s = document.querySelector('[aria-label="Lurafe canvas"]');
      return s && s.dataset.status === "ready" && s.dataset.generation !== "" && s.dataset.generation !== not;
    },
    not,
    { timeout: 30000 },
  );
  return surface(page).getAttribute("data-generation");
}

/** The fitted camera of the surface: the page's zoom and translation in device pixels, with the surface's place. */
async function fittedCamera(page) {
  const box = await surface(page).boundingBox();
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  const W = box.width * ratio;
  const H = box.height * ratio;
  const zoom = Math.min(W / PAGE.width, H / PAGE.height);
  return { zoom, tx: (W - PAGE.width * zoom) / 2, ty: (H - PAGE.height * zoom) / 2, left: box.x * ratio, top: box.y * ratio, width: W, height: H, ratio };
}

/** Client coordinates of a page point. */
const toClient = (cam, x, y) => [(cam.left + x * cam.zoom + cam.tx) / cam.ratio, (cam.top + y * cam.zoom + cam.ty) / cam.ratio];

/** The page's pixels on screen (RGB rows, 2 CSS pixels in from its edges) as one buffer. */
async function pixels(page, file) {
  await page.mouse.move(0, 0);
  const cam = await fittedCamera(page);
  const [left, top] = toClient(cam, 0, 0);
  const [right, bottom] = toClient(cam, PAGE.width, PAGE.height);
  const clip = { x: Math.ceil(left) + 2, y: Math.ceil(top) + 2, width: Math.floor(right - left) - 4, height: Math.floor(bottom - top) - 4 };
  // The overlays (selection, handles) are the interface's, not the frame's; made transparent, not
  // hidden, so a focused typing box keeps its focus.
  const hide = await page.addStyleTag({ content: ".cv-overlay { opacity: 0 !important; }" });
  await page.screenshot({ path: file, clip });
  await hide.evaluate((el) => el.remove());
  return execFileSync(PYTHON, ["-c", "import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())", file], { maxBuffer: 1 << 28 });
}

/** Takes shots until `check` holds for one (the frames after a commit may come in more than one generation). */
async function settlesTo(page, file, check, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const shot = await pixels(page, file);
    if (check(shot)) return true;
    if (Date.now() > end) return false;
    await page.waitForTimeout(200);
  }
}

/** What the page shows as toasts, for a failure's message. */
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent).join(" | "));

/** How many bytes differ by more than 8 levels between two shots of the same size. */
function changed(a, b) {
  assert.equal(a.length, b.length);
  let n = 0;
  for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 8) n++;
  return n;
}

describe("the editor's canvas on the real core", () => {
  const app = suiteApp();
  const sent = [];
  const named = (name) => sent.filter((c) => c.name === name).map((c) => c.args);
  const box = { layer: null };

  it("opens a page to ready and shows the export sampled at the fitted camera", async () => {
    const { page } = app;
    SHOTS ??= app.home;
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning") console.error(`[page] ${m.text()}`);
    });
    await page.route(/\/ipc\/([a-z_]+)$/, async (route) => {
      const name = new URL(route.request().url()).pathname.split("/").pop();
      sent.push({ name, args: JSON.parse(route.request().postData() || "{}") });
      await route.fallback();
    });
    await importFiles(app, "Ramps", writeRamps(join(app.home, "Ramps"), 2));
    // The second page gets a typed box lettered through the commands (no service needed): it is
    // translated, so the editor offers its tools there. The interface is loaded again to read it.
    const pages = await ipc(page, "get_pages");
    await ipc(page, "select_page", { page: pages[1].id });
    const made = await ipc(page, "add_text_box", { frame: { x: 100, y: 300, width: 300, height: 120, angle_degrees: 0 } });
    await ipc(page, "set_translation", { layer: made.layer, text: "MOVE ME" });
    box.layer = made.layer;
    await page.reload();
    await page.locator('[data-testid="shelf-continue"]').click({ timeout: 20000 });
    await page.locator('[data-testid="view-project"]').waitFor({ timeout: 20000 });
    // The project page opens the editor on a tile.
    await page.getByTestId("page-tile").first().click();
    await page.getByTestId("editor").waitFor({ timeout: 20000 });
    await readyGeneration(page);

    const project = await ipc(page, "get_project");
    const folder = join(app.home, "export");
    mkdirSync(folder, { recursive: true });
    const exported = join(folder, "page.png");
    app.dialogs.answer([exported]);
    await ipc(page, "export", { format: "png", pages: [project.active_page], onProgress: "__CHANNEL__:999999" });
    execFileSync("pngcheck", ["-q", exported]);

    const shot = join(SHOTS, "shot.png");
    await page.mouse.move(0, 0);
    await page.screenshot({ path: shot });
    const cam = await fittedCamera(page);
    const result = JSON.parse(
      execFileSync(PYTHON, ["-c", REFERENCE, shot, exported, JSON.stringify({ ...cam, margin: 2 })], { encoding: "utf8" }),
    );
    assert.ok(result.pixels > 10000, `only ${result.pixels} pixels compared`);
    assert.ok(result.max <= 2, `the canvas differs from the sampled export by ${result.max} levels`);
  });

  it("drags a text box: commit_transform with the revision and the moved frame; the next frame shows it; Undo takes it back", async () => {
    const { page } = app;
    const gen1 = await readyGeneration(page);
    await page.getByRole("button", { name: "Next page" }).click();
    await readyGeneration(page, gen1);
    // The translated page: the tool bar is offered.
    await page.getByTestId("tool-bar").waitFor({ timeout: 10000 });
    const before = await pixels(page, join(SHOTS, "before-move.png"));
    const revision = (await ipc(page, "get_project")).revision;

    const cam = await fittedCamera(page);
    const [x, y] = toClient(cam, 250, 360);
    sent.length = 0;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 20, y + 10, { steps: 4 });
    await page.mouse.move(x + 40, y + 30, { steps: 4 });
    await page.mouse.up();
    await waitFor(() => named("commit_transform").length === 1, 10000);
    const [commit] = named("commit_transform");
    assert.equal(commit.expectedRevision, revision);
    assert.equal(commit.elements.length, 1);
    assert.equal(commit.elements[0].element, box.layer);
    const f = commit.elements[0].frame;
    const travel = [(40 * cam.ratio) / cam.zoom, (30 * cam.ratio) / cam.zoom];
    assert.ok(Math.abs(f.x - (100 + travel[0])) < 0.01 && Math.abs(f.y - (300 + travel[1])) < 0.01, JSON.stringify(f));
    assert.ok(Math.abs(f.width - 300) < 0.01 && Math.abs(f.height - 120) < 0.01 && f.angle_degrees === 0, JSON.stringify(f));

    assert.ok(await settlesTo(page, join(SHOTS, "moved.png"), (shot) => changed(before, shot) > 100), "the moved box is not on the next frame");
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await waitFor(() => named("undo").length === 1, 10000);
    assert.ok(await settlesTo(page, join(SHOTS, "undone-move.png"), (shot) => changed(before, shot) < 20), `Undo did not take the move back ${await toasts(page)}`);
  });

  it("paints: commit_paint with the revision, the points and the brush; Undo takes it back", async () => {
    const { page } = app;
    await readyGeneration(page);
    await page.getByRole("radio", { name: /Brush/ }).click();
    const before = await pixels(page, join(SHOTS, "before-paint.png"));
    const revision = (await ipc(page, "get_project")).revision;
    const cam = await fittedCamera(page);
    const [x, y] = toClient(cam, 100, 600);
    sent.length = 0;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 60, y + 5, { steps: 6 });
    await page.mouse.move(x + 120, y + 40, { steps: 6 });
    await page.mouse.up();
    await waitFor(() => named("commit_paint").length === 1, 10000).catch(async () => assert.fail(`no commit_paint: ${JSON.stringify(sent.map((c) => c.name))} ${await toasts(page)}`));
    const [commit] = named("commit_paint");
    assert.equal(commit.expectedRevision, revision);
    assert.equal(commit.layer, null);
    assert.deepEqual(commit.brush, { diameter: 28, color: [255, 255, 255, 255] });
    assert.ok(commit.points.length >= 3, `${commit.points.length} points`);
    const first = commit.points[0];
    assert.ok(Math.abs(first.x - 100) < 0.01 && Math.abs(first.y - 600) < 0.01, JSON.stringify(first));
    const last = commit.points.at(-1);
    assert.ok(Math.abs(last.x - (100 + (120 * cam.ratio) / cam.zoom)) < 0.01, JSON.stringify(last));

    assert.ok(await settlesTo(page, join(SHOTS, "painted.png"), (shot) => changed(before, shot) > 100), "the stroke is not on the next frame");
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    assert.ok(await settlesTo(page, join(SHOTS, "undone-paint.png"), (shot) => changed(before, shot) < 20), `Undo did not take the stroke back ${await toasts(page)}`);
  });

  it("types Hi into a new text box and Escape commits it; Undo takes the text back", async () => {
    const { page } = app;
    await readyGeneration(page);
    await page.getByRole("radio", { name: /Text box/ }).click();
    const cam = await fittedCamera(page);
    // Near the top left corner: the click's box is kept on the page.
    const [x, y] = toClient(cam, 60, 700);
    sent.length = 0;
    await page.mouse.click(x, y);
    await waitFor(() => named("add_text_box").length === 1, 10000);
    const { frame } = named("add_text_box")[0];
    assert.ok(frame.x === 0 && Math.abs(frame.y - 670) < 0.01 && frame.width === 240 && frame.height === 60 && frame.angle_degrees === 0, JSON.stringify(frame));
    // The typing box on the canvas (the line panel has a "Text" field of its own).
    const box = page.getByTestId("canvas-area").getByLabel("Text", { exact: true });
    await box.waitFor({ timeout: 10000 });
    await readyGeneration(page);
    const empty = await pixels(page, join(SHOTS, "empty-box.png"));
    await box.focus();
    await page.keyboard.type("Hi");
    await waitFor(() => named("preview_translation").some((a) => a.text === "Hi"), 10000);
    await page.keyboard.press("Escape");
    await waitFor(() => named("set_translation").length === 1, 10000);
    const layer = named("add_text_box").length && named("set_translation")[0].layer;
    assert.deepEqual(named("set_translation"), [{ layer, text: "Hi" }]);
    assert.ok(named("preview_translation").every((a) => a.layer === layer));

    await page.waitForFunction(() => !document.querySelector('[aria-label="Text"]'));
    assert.ok(await settlesTo(page, join(SHOTS, "typed.png"), (shot) => changed(empty, shot) > 20), "the typed text is not on the next frame");
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    assert.ok(await settlesTo(page, join(SHOTS, "undone-typing.png"), (shot) => changed(empty, shot) < 20), `Undo did not take the text back ${await toasts(page)} ${JSON.stringify(sent.map((c) => c.name))}`);
  });

  it("types into a typed box pressed with the Text box tool, which keeps the focus; Escape with nothing changed sends nothing", async () => {
    const { page } = app;
    await readyGeneration(page);
    await page.getByRole("radio", { name: /Text box/ }).click();
    const cam = await fittedCamera(page);
    const [x, y] = toClient(cam, 250, 360);
    sent.length = 0;
    await page.mouse.click(x, y);
    // The typing box on the canvas (the line panel has a "Text" field of its own).
    const box = page.getByTestId("canvas-area").getByLabel("Text", { exact: true });
    await box.waitFor({ timeout: 10000 });
    assert.equal(await box.inputValue(), "MOVE ME");
    await page.waitForTimeout(300);
    assert.ok(await box.evaluate((el) => document.activeElement === el), "the typing box lost the focus");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector('[aria-label="Text"]'));
    await page.waitForTimeout(300);
    assert.deepEqual(sent.filter((c) => ["add_text_box", "set_translation", "preview_translation", "delete_layers"].includes(c.name)), []);
  });
});
