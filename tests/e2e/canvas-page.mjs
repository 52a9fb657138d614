// What the canvas's browser test and benchmark share: the canvas pieces built for them (by
// ui/vite.canvas-page.config.ts, as the interface's build builds them) and served under the core's
// origin at /__canvas_page/, the WebGPU devices the page makes, a volume imported from page files.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { binary } from "./core.mjs";
export { command as ipc, importFiles } from "./fixtures.mjs";

const ROOT = new URL("../../", import.meta.url).pathname;
const TYPES = { ".js": "text/javascript", ".wasm": "application/wasm" };

/** Builds the page script into `dir`, with the canvas module the tested application was built with. */
export function buildCanvasPage(dir) {
  execFileSync("npx", ["vite", "build", "-c", "vite.canvas-page.config.ts"], {
    cwd: join(ROOT, "ui"),
    env: { ...process.env, CANVAS_PAGE_OUT: dir, LURAFE_CANVAS_WASM: join(dirname(binary), "canvas/lurafe_canvas_bg.wasm") },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

/** Serves the built page script to every page of `context` at `${origin}/__canvas_page/`. */
export async function serveCanvasPage(context, origin, dir) {
  await context.route(`${origin}/__canvas_page/**`, (route) => {
    const file = join(dir, new URL(route.request().url()).pathname.slice("/__canvas_page/".length));
    route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
  });
}

/** Keeps every WebGPU device the pages of `context` make in window.__devices. */
export async function recordDevices(context) {
  await context.addInitScript(() => {
    window.__devices = [];
    const adapter = globalThis.GPUAdapter?.prototype;
    if (!adapter) return;
    const request = adapter.requestDevice;
    adapter.requestDevice = async function (...args) {
      const device = await request.apply(this, args);
      window.__devices.push(device);
      return device;
    };
  });
}

