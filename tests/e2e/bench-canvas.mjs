// Timings and sizes of the canvas in headless Chromium on the real core (`make bench` runs it; by hand:
// node bench-canvas.mjs), on each drawing path, each figure beside a reference made in the same page:
// - 300 scripted pan and zoom frames of a 2481x3508 page with 40 lettered boxes on a 1280x800 canvas:
//   the composite (the draw call) and the full frame (until the GPU finished, or the 2D pixels can be
//   read) at p50/p99, beside the bare present of an empty frame on WebGPU and a Canvas 2D page of its
//   own drawing the page's image in the same tiles and 40 filled and stroked paths;
// - the first frame after opening a page (manifest, resources, decode, upload, draw) beside the same
//   packets fetched, the image decoded by createImageBitmap and copied into a texture (a 2D canvas on
//   the 2D path);
// - after 8 pages (one shown, seven cached in turn): the `textures` line beside the installed packets' lengths
//   and the padded tiles' bytes read from the manifests by tests/canvas/read_packets.py, and the JS
//   heap's growth beside the cached pages' encoded bytes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildCanvasPage, importFiles, ipc, recordDevices, serveCanvasPage } from "./canvas-page.mjs";
import { openApp } from "./fixtures.mjs";

const PYTHON = "/usr/bin/python3";
const ROOT = new URL("../../", import.meta.url).pathname;
const FRAMES = Number(process.env.FRAMES ?? 300);
const OPENS = Number(process.env.RUNS ?? 5);
const [W, H] = [2481, 3508];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const ms = (x) => `${x.toFixed(2)} ms`;
const MiB = (b) => Math.floor(b / 2 ** 20);

const work = mkdtempSync(join(tmpdir(), "lurafe-bench-canvas-"));
const built = join(work, "built");
buildCanvasPage(built);

// Pages: the lettered one, then eight plain ones of their own greys and gradients.
execFileSync(PYTHON, [
  "-c",
  `
import sys
import numpy as np
from PIL import Image
w, h = ${W}, ${H}
y, x = np.mgrid[0:h, 0:w]
for i in range(9):
    r = ((x + 37 * i) * 255 // (w - 1 + 37 * i)).astype(np.uint8)
    g = (y * 255 // (h - 1)).astype(np.uint8)
    b = np.full((h, w), 40 + 20 * i, np.uint8)
    im = np.stack([r, g, b], axis=2)
    im[200 + 50 * i:900, 300:2000] = [(i * 29) % 256, 200, 120]
    Image.fromarray(im, "RGB").save(f"{sys.argv[1]}/p{i:02d}.png")
`,
  work,
]);

const app = await openApp();
const { page, context } = app;
const origin = new URL(page.url()).origin;
await serveCanvasPage(context, origin, built);
await recordDevices(context);
await importFiles(page, "Bench canvas", Array.from({ length: 9 }, (_, i) => join(work, `p${String(i).padStart(2, "0")}.png`)));
const pages = (await ipc(page, "get_pages")).map((p) => p.id);
const lettered = pages[0];
await ipc(page, "select_page", { page: lettered });
// 40 boxes of lettering over the first page, a few of them turned.
for (let i = 0; i < 40; i++) {
  const [col, row] = [i % 5, Math.floor(i / 5)];
  const frame = { x: 60 + col * 480, y: 80 + row * 420, width: 400, height: 300, angle_degrees: i % 7 === 0 ? 10 : 0 };
  const box = await ipc(page, "add_text_box", { frame });
  await ipc(page, "set_translation", { layer: box.layer, text: `Balloon ${i + 1}: where are we going tonight?` });
}

const cdp = await context.newCDPSession(page);
const heap = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
};

function report(r) {
  const name = r.path === "2d" ? "Canvas 2D" : "WebGPU";
  const open = pct(r.openTimes, 50);
  const ref = pct(r.referenceTimes, 50);
  console.log(`== canvas on ${name}`);
  console.log(`first frame after opening a page      ${ms(open)}  (fetch + decode + copy of the same bytes ${ms(ref)}, ratio ${(open / ref).toFixed(2)})`);
  const f = r.frames;
  console.log(`pan/zoom ${f.full.length} frames, 40 boxes: composite p50 ${ms(pct(f.composite, 50))} p99 ${ms(pct(f.composite, 99))}; full frame p50 ${ms(pct(f.full, 50))} p99 ${ms(pct(f.full, 99))}`);
  if (f.bare.length) console.log(`  bare present of an empty frame        p50 ${ms(pct(f.bare, 50))} p99 ${ms(pct(f.bare, 99))}  (full frame p99 / bare p99 ${(pct(f.full, 99) / pct(f.bare, 99)).toFixed(2)})`);
  console.log(`  a Canvas 2D page, same tiles, 40 paths p50 ${ms(pct(r.plain, 50))} p99 ${ms(pct(r.plain, 99))}`);
  console.log(`  textures while panning: ${f.textures}`);
  console.log(`after 8 pages: ${r.kept.textures}`);
  console.log(`  the ${r.residentPages} resident pages (the shown one, the latest cached within 256 MiB): installed packets ${MiB(r.encoded)} MiB (${r.encoded} bytes); ${r.residentTiles} padded tiles x 4 ${MiB(r.padded)} MiB (${r.padded} bytes)`);
  console.log(`  JS heap growth ${(r.heapGrowth / 2 ** 20).toFixed(1)} MiB (the kept pages' encoded bytes + 8 MiB: ${(r.encoded / 2 ** 20 + 8).toFixed(1)} MiB)`);
}

for (const path of ["webgpu", "2d"]) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${origin}/`);
  await page.locator('[data-testid^="view-"]').first().waitFor({ timeout: 20000 });
  // The page in the editor's place: the module loaded, one canvas of the window's size.
  await page.evaluate(async (path) => {
    window.LURAFE_CANVAS = path;
    const m = await import("/__canvas_page/canvas_page.js");
    window.__m = m;
    window.__glue = await m.loadCanvasModule();
    const bytes = (v) => (v instanceof Uint8Array ? v : Uint8Array.from(v));
    // A page's frame as the cache fetches it (by page and revision): the loader's source.
    window.__source = async (page, lengths) => {
      const { revision } = await m.commands.prepareCanvasPage(page);
      return {
        revision,
        manifest: async () => bytes(await m.commands.getCanvasPageManifest(page, revision)),
        resource: async (_g, id) => {
          const b = bytes(await m.commands.getCanvasPageResource(page, revision, id));
          lengths?.set(id, b.length);
          return b;
        },
        report: async () => undefined,
      };
    };
    window.__element = (id) => {
      const el = document.createElement("canvas");
      el.width = 1280;
      el.height = 800;
      el.id = id;
      Object.assign(el.style, { position: "fixed", left: "0px", top: "0px", width: "1280px", height: "800px", zIndex: 2147483647 });
      document.body.append(el);
      return el;
    };
    // The scripted camera of frame `i` of `count` over a W x H page, the same for every side measured.
    window.__camera = (i, count, W, H) => {
      const t = i / count;
      const zoom = 0.3 + 1.2 * (0.5 - 0.5 * Math.cos(2 * Math.PI * t * 2));
      return [zoom, 640 - zoom * W * (0.2 + 0.6 * t) + 13.37 * Math.sin(i), 400 - zoom * H * (0.5 + 0.4 * Math.sin(2 * Math.PI * t))];
    };
    // Resolves when what was drawn is done: the device's queue drained, or the 2D pixels readable.
    window.__done = async (canvas, element) => {
      if (canvas.path === "webgpu") await window.__devices.at(-1).queue.onSubmittedWorkDone();
      else element.getContext("2d").getImageData(0, 0, 1, 1);
    };
  }, path);
  console.error(`${path}: first frames`);
  // ---- the first frame after opening a page, beside fetch + decode + copy of the same bytes ------
  const openTimes = [];
  const referenceTimes = [];
  for (let run = 0; run < OPENS; run++) {
    const [open, reference] = await page.evaluate(
      async ([page, id]) => {
        const element = window.__element(id);
        const canvas = await window.__glue.createCanvas(element);
        const handle = window.__m.wrapCanvas(canvas, () => undefined);
        handle.resize(1280, 800, 1, [245, 245, 245]);
        handle.setView(0.228, [357, 0]);
        await canvas.render();
        const lengths = new Map();
        const t0 = performance.now();
        const source = await window.__source(page, lengths);
        await window.__m.loadFrame(handle, 1, () => true, source);
        await canvas.render();
        await window.__done(canvas, element);
        const open = performance.now() - t0;
        handle.dispose();
        element.remove();
        // The reference: the same packets fetched, the raster's image decoded and copied once.
        const r0 = performance.now();
        const { revision } = await window.__m.commands.prepareCanvasPage(page);
        const manifest = await window.__m.commands.getCanvasPageManifest(page, revision);
        const packets = await Promise.all([...lengths.keys()].map((k) => window.__m.commands.getCanvasPageResource(page, revision, k)));
        let image;
        for (const p of packets) {
          const b = Uint8Array.from(p);
          // magic, version, variant 1 (encoded raster), id, width, height, media type, bytes (LEB128 numbers)
          let at = 8;
          const uleb = () => {
            let v = 0;
            let s = 0;
            for (;;) {
              const c = b[at++];
              v += (c & 0x7f) * 2 ** s;
              s += 7;
              if (!(c & 0x80)) return v;
            }
          };
          uleb();
          if (uleb() !== 1) continue;
          at += 32;
          uleb();
          uleb();
          const typeLength = uleb();
          const type = new TextDecoder().decode(b.subarray(at, at + typeLength));
          at += typeLength;
          const n = uleb();
          image = await createImageBitmap(new Blob([b.subarray(at, at + n)], { type }), {
            colorSpaceConversion: "none",
            imageOrientation: "from-image",
            premultiplyAlpha: "none",
          });
        }
        void manifest;
        if (window.LURAFE_CANVAS === "webgpu") {
          const device = window.__devices.at(-1);
          const texture = device.createTexture({ size: [image.width, image.height], format: "rgba8unorm", usage: 0x02 | 0x04 | 0x10 });
          device.queue.copyExternalImageToTexture({ source: image }, { texture, premultipliedAlpha: true }, [image.width, image.height]);
          await device.queue.onSubmittedWorkDone();
          texture.destroy();
        } else {
          const s = new OffscreenCanvas(image.width, image.height);
          const ctx = s.getContext("2d");
          ctx.drawImage(image, 0, 0);
          ctx.getImageData(0, 0, 1, 1);
        }
        image.close();
        return [open, performance.now() - r0];
      },
      [lettered, `open-${run}`],
    );
    openTimes.push(open);
    referenceTimes.push(reference);
  }

  console.error(`${path}: pan and zoom`);
  // ---- pan and zoom: 300 frames ------------------------------------------------------------------
  const frames = await page.evaluate(
    async ([page, count, W, H]) => {
      const element = window.__element("panzoom");
      const canvas = await window.__glue.createCanvas(element);
      const handle = window.__m.wrapCanvas(canvas, () => undefined);
      handle.resize(1280, 800, 1, [245, 245, 245]);
      await window.__m.loadFrame(handle, 1, () => true, await window.__source(page));
      await canvas.render();
      const composite = [];
      const full = [];
      for (let i = 0; i < count; i++) {
        const [zoom, x, y] = window.__camera(i, count, W, H);
        const t0 = performance.now();
        canvas.setView(zoom, x, y);
        const next = canvas.render();
        const t1 = performance.now();
        await window.__done(canvas, element);
        const t2 = performance.now();
        composite.push(t1 - t0);
        full.push(t2 - t0);
        await next;
      }
      const textures = canvas.textures();
      handle.dispose();
      element.remove();

      // The bare present of an empty frame (WebGPU) beside it.
      const bare = [];
      if (window.LURAFE_CANVAS === "webgpu") {
        const device = window.__devices.at(-1);
        const el = window.__element("bare");
        const ctx = el.getContext("webgpu");
        ctx.configure({ device, format: navigator.gpu.getPreferredCanvasFormat(), alphaMode: "opaque" });
        for (let i = 0; i < count; i++) {
          const t0 = performance.now();
          const encoder = device.createCommandEncoder();
          const pass = encoder.beginRenderPass({
            colorAttachments: [{ view: ctx.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store", clearValue: [0.96, 0.96, 0.96, 1] }],
          });
          pass.end();
          device.queue.submit([encoder.finish()]);
          await device.queue.onSubmittedWorkDone();
          bare.push(performance.now() - t0);
          await new Promise((r) => requestAnimationFrame(r));
        }
        el.remove();
      }
      return { composite, full, bare, textures };
    },
    [lettered, FRAMES, W, H],
  );

  console.error(`${path}: the plain 2D page`);
  // A Canvas 2D page of its own: the page's image in 1024-pixel tiles and 40 filled, stroked paths.
  const plain = await page.evaluate(
    async ([count, W, H]) => {
      const el = window.__element("plain");
      const ctx = el.getContext("2d", { alpha: false });
      const source = new OffscreenCanvas(W, H);
      const sctx = source.getContext("2d");
      const gradient = sctx.createLinearGradient(0, 0, W, H);
      gradient.addColorStop(0, "#204060");
      gradient.addColorStop(1, "#e0c0a0");
      sctx.fillStyle = gradient;
      sctx.fillRect(0, 0, W, H);
      const tiles = [];
      for (let y = 0; y < H; y += 1024)
        for (let x = 0; x < W; x += 1024) tiles.push([x, y, await createImageBitmap(source, x, y, Math.min(1024, W - x), Math.min(1024, H - y))]);
      const paths = [];
      for (let i = 0; i < 40; i++) {
        const p = new Path2D();
        const [col, row] = [i % 5, Math.floor(i / 5)];
        p.ellipse(260 + col * 480, 230 + row * 420, 200, 150, 0, 0, 2 * Math.PI);
        for (let k = 0; k < 30; k++) p.rect(120 + col * 480 + (k % 10) * 26, 160 + row * 420 + Math.floor(k / 10) * 40, 18, 28);
        paths.push(p);
      }
      const full = [];
      for (let i = 0; i < count; i++) {
        const [zoom, x, y] = window.__camera(i, count, W, H);
        const t0 = performance.now();
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.fillStyle = "#f5f5f5";
        ctx.fillRect(0, 0, 1280, 800);
        ctx.setTransform(zoom, 0, 0, zoom, x, y);
        for (const [tx, ty, bitmap] of tiles) ctx.drawImage(bitmap, tx, ty);
        for (const p of paths) {
          ctx.fillStyle = "#fff";
          ctx.fill(p);
          ctx.strokeStyle = "#000";
          ctx.lineWidth = 3;
          ctx.stroke(p);
        }
        ctx.getImageData(0, 0, 1, 1);
        full.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(r));
      }
      el.remove();
      return full;
    },
    [FRAMES, W, H],
  );

  console.error(`${path}: eight pages`);
  // ---- eight pages: one shown, seven cached ------------------------------------------------------
  const heapBefore = await heap();
  const kept = await page.evaluate(async (pages) => {
    const m = window.__m;
    const element = window.__element("pages");
    const canvas = await window.__glue.createCanvas(element);
    const handle = m.wrapCanvas(canvas, () => undefined);
    handle.resize(1280, 800, 1, [245, 245, 245]);
    const bytes = (v) => (v instanceof Uint8Array ? v : Uint8Array.from(v));
    const perPage = [];
    for (let i = 0; i < pages.length; i++) {
      const prepared = await m.commands.prepareCanvasPage(pages[i]);
      const manifest = bytes(await m.commands.getCanvasPageManifest(pages[i], prepared.revision));
      const { token, missing } = handle.stageManifest(manifest);
      const lengths = {};
      await m.installInGroups(
        handle,
        missing,
        async (id) => {
          const b = bytes(await m.commands.getCanvasPageResource(pages[i], prepared.revision, id));
          lengths[id] = b.length;
          return b;
        },
        () => true,
      );
      if (i === 0) handle.activateFrame(token);
      else handle.cacheFrame(token, pages[i]);
      perPage.push({ manifest: btoa(String.fromCharCode(...manifest)), lengths });
    }
    await canvas.render();
    window.__kept = handle;
    return { perPage, textures: handle.textures() };
  }, pages.slice(1));
  const heapAfter = await heap();
  // Each page's encoded packets and padded tiles (read from its manifest by the packet reader).
  const sizes = kept.perPage.map((p) => {
    const file = join(work, "manifest.bin");
    writeFileSync(file, Buffer.from(p.manifest, "base64"));
    const dump = JSON.parse(execFileSync(PYTHON, [join(ROOT, "tests/canvas/read_packets.py"), "--json", file], { encoding: "utf8" }));
    let padded = 0;
    let tiles = 0;
    const walk = (v) => {
      if (Array.isArray(v)) v.forEach(walk);
      else if (v && typeof v === "object") {
        // x, y, width, height, left, top, right, bottom
        if (v.content === "raster") for (const [, , w, h, l, t, r, b] of v.tiles) (padded += (w + l + r) * (h + t + b) * 4), (tiles += 1);
        else Object.values(v).forEach(walk);
      }
    };
    walk(dump);
    return { padded, tiles, encoded: Object.values(p.lengths).reduce((a, b) => a + b, 0) };
  });
  // What stays resident: the shown page's, then the latest cached pages' while their tiles and packets
  // fit the 256 MiB budget.
  const cachedCount = Number(kept.textures.match(/pages=(\d+)/)[1]);
  const resident = [sizes[0]];
  let used = sizes[0].padded + sizes[0].encoded;
  for (let i = sizes.length - 1; i > 0 && used + sizes[i].padded + sizes[i].encoded <= 256 * 2 ** 20; i--) {
    resident.push(sizes[i]);
    used += sizes[i].padded + sizes[i].encoded;
  }
  const encoded = resident.reduce((a, r) => a + r.encoded, 0);
  const padded = resident.reduce((a, r) => a + r.padded, 0);
  const residentTiles = resident.reduce((a, r) => a + r.tiles, 0);
  await page.evaluate(() => window.__kept.dispose());
  report({ path, openTimes, referenceTimes, frames, plain, kept, encoded, padded, residentTiles, residentPages: resident.length, heapGrowth: heapAfter - heapBefore, cachedCount });
}

await app.close();
rmSync(app.home, { recursive: true, force: true });
rmSync(work, { recursive: true, force: true });
