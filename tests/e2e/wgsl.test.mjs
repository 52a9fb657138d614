// The canvas glue's WGSL shaders compiled by the browser's own WebGPU (the software adapter), and the
// stroke-mask pipeline validated: the glue's unit tests run on a recording fake GPU that checks no shader.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";

const source = readFileSync(new URL("../../canvas/glue/webgpu.ts", import.meta.url), "utf8");
const shaders = Object.fromEntries(
  [...source.matchAll(/const (\w+) = \/\* wgsl \*\/ `([^`]*)`;/g)].map((m) => [m[1], m[2]]),
);

describe("the canvas glue's shaders", () => {
  let server;
  let browser;
  let url;
  before(async () => {
    // WebGPU wants a secure context: a page from the loopback address.
    server = createServer((_q, r) => r.end("<!doctype html><title>shaders</title>"));
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    url = `http://127.0.0.1:${server.address().port}/`;
    const args = [
      "--headless=new",
      "--enable-unsafe-webgpu",
      "--enable-features=Vulkan",
      "--use-vulkan=swiftshader",
      "--use-gl=angle",
      "--use-angle=swiftshader",
    ];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });

  it("compile without messages, and the stroke mask pipeline validates", async () => {
    assert.deepEqual(Object.keys(shaders).sort(), ["COMPOSITOR_SHADER", "PRESENT_SHADER", "STROKE_SHADER"]);
    const page = await browser.newPage();
    await page.goto(url);
    const result = await page.evaluate(async (shaders) => {
      const adapter = await navigator.gpu?.requestAdapter();
      if (!adapter) return { adapter: false };
      const device = await adapter.requestDevice();
      const messages = {};
      for (const [name, code] of Object.entries(shaders)) {
        const info = await device.createShaderModule({ code }).getCompilationInfo();
        messages[name] = info.messages.map((m) => `${m.type} ${m.lineNum}:${m.linePos} ${m.message}`);
      }
      device.pushErrorScope("validation");
      const layout = device.createBindGroupLayout({
        entries: [
          { binding: 0, visibility: 3, buffer: { type: "uniform" } },
          { binding: 1, visibility: 1, buffer: { type: "read-only-storage" } },
        ],
      });
      const module = device.createShaderModule({ code: shaders.STROKE_SHADER });
      const max = { srcFactor: "one", dstFactor: "one", operation: "max" };
      device.createRenderPipeline({
        layout: device.createPipelineLayout({ bindGroupLayouts: [layout] }),
        vertex: { module, entryPoint: "vs" },
        fragment: { module, entryPoint: "fs", targets: [{ format: "rgba8unorm", blend: { color: max, alpha: max } }] },
        primitive: { topology: "triangle-list" },
      });
      const error = await device.popErrorScope();
      return { adapter: true, messages, pipeline: error ? error.message : null };
    }, shaders);
    assert.ok(result.adapter, "no WebGPU adapter in the browser");
    assert.deepEqual(result.messages, { COMPOSITOR_SHADER: [], PRESENT_SHADER: [], STROKE_SHADER: [] });
    assert.equal(result.pipeline, null);
  });
});
