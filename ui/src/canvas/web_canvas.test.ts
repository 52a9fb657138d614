// @vitest-environment node
// `WebCanvas` over the real module, with a recording fake of the page's WebGPU and Canvas 2D objects:
// what the canvas asks of the browser (labels, copies, passes, draws), the device-loss protocol, the
// colour sample and the lifecycle.
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createCanvas, initSync, type WebCanvas } from "../../../canvas/glue";
import { resetForTests } from "../../../canvas/glue/module";

const repo = fileURLToPath(new URL("../../../", import.meta.url));
const wasmPath = process.env.LURAFE_CANVAS_WASM ?? `${repo}build/canvas/lurafe_canvas_bg.wasm`;
if (!existsSync(wasmPath)) throw new Error(`${wasmPath} is missing: build the canvas module first (make build)`);
const wasm = readFileSync(wasmPath);

// A natively written page: a mode byte, then the manifest and its packets, each after its 32-bit length.
function pageParts(): Uint8Array[] {
  const page = readFileSync(`${repo}testdata/fuzz/canvas_core_fuzz/page_mode0`);
  const parts: Uint8Array[] = [];
  for (let at = 1; at < page.length; ) {
    const n = page.readUInt32LE(at);
    parts.push(new Uint8Array(page.subarray(at + 4, at + 4 + n)));
    at += 4 + n;
  }
  return parts;
}

// The width and height of an encoded-raster packet (after magic, version, variant and id).
function packetSize(packet: Uint8Array): [number, number] {
  let at = 8;
  const varint = () => {
    let v = 0;
    for (let shift = 0; ; shift += 7) {
      const b = packet[at++];
      v += (b & 0x7f) * 2 ** shift;
      if (b < 0x80) return v;
    }
  };
  varint();
  varint();
  at += 32;
  return [varint(), varint()];
}

type Log = string[];

interface FakeOptions {
  limit?: number;
  info?: Record<string, unknown>;
  noCopy?: boolean;
  failPresent?: boolean;
  sampleBytes?: number[];
}

// A recording WebGPU: every object records what was made or done with its label.
function fakeGpu(log: Log, options: FakeOptions = {}) {
  let loseDevice: (info: { reason: string; message: string }) => void = () => {};
  const destroyed: string[] = [];
  const texture = (d: { label?: string; size: number[] }) => ({
    label: d.label,
    size: d.size,
    createView: () => ({ of: d.label }),
    destroy: () => destroyed.push(d.label ?? ""),
  });
  const pass = (d: { label?: string }) => ({
    setPipeline: () => {},
    setScissorRect: (...r: number[]) => log.push(`scissor ${r.join(",")}`),
    setBindGroup: () => {},
    draw: (n: number) => log.push(`draw ${n} in ${d.label}`),
    end: () => {},
  });
  const queue: Record<string, unknown> = {
    writeBuffer: (_b: unknown, _o: number, data: Float32Array) => log.push(`uniforms ${Array.from(data).join(",")}`),
    writeTexture: () => {},
    submit: (list: unknown[]) => log.push(`submit ${list.length}`),
  };
  if (!options.noCopy) {
    queue.copyExternalImageToTexture = (src: { origin: { x: number; y: number }; flipY: boolean }, dst: { premultipliedAlpha: boolean }, size: number[]) =>
      log.push(`copy ${src.origin.x},${src.origin.y} ${size.join("x")} flipY=${src.flipY} premultiplied=${dst.premultipliedAlpha}`);
  }
  const device = {
    label: "",
    limits: { maxTextureDimension2D: options.limit ?? 4096 },
    queue,
    lost: new Promise((resolve) => {
      loseDevice = resolve;
    }),
    createTexture: (d: { label?: string; size: number[] }) => {
      log.push(`texture ${d.label} ${d.size.join("x")}`);
      return texture(d);
    },
    createSampler: (d: { label: string }) => ({ label: d.label }),
    createBindGroupLayout: (d: { label: string }) => ({ label: d.label }),
    createPipelineLayout: (d: { label: string }) => ({ label: d.label }),
    createShaderModule: (d: { label: string }) => ({ label: d.label }),
    createRenderPipeline: (d: { label: string }) => ({ label: d.label }),
    createBindGroup: (d: { label: string }) => ({ label: d.label }),
    createBuffer: (d: { label: string }) => ({
      label: d.label,
      mapAsync: async () => {},
      getMappedRange: () => new Uint8Array(options.sampleBytes ?? [1, 2, 3, 4, 9, 9]).buffer,
      unmap: () => {},
      destroy: () => {},
    }),
    createCommandEncoder: (d: { label: string }) => ({
      beginRenderPass: (p: { label: string }) => {
        log.push(`pass ${p.label}`);
        return pass(p);
      },
      copyTextureToBuffer: (src: { origin: { x: number; y: number } }, dst: { buffer: { label: string } }) =>
        log.push(`read ${src.origin.x},${src.origin.y} into ${dst.buffer.label} by ${d.label}`),
      finish: () => ({ of: d.label }),
    }),
    destroy: () => {
      log.push("device destroyed");
      loseDevice({ reason: "destroyed", message: "" });
    },
  };
  const adapter = {
    info: options.info ?? { vendor: "test", architecture: "test" },
    requestDevice: async (d: { label: string }) => {
      device.label = d.label;
      log.push(`device ${d.label}`);
      return device;
    },
  };
  const gpu = {
    requestAdapter: async () => adapter,
    getPreferredCanvasFormat: () => "bgra8unorm",
  };
  const context = {
    configure: () => log.push("configure"),
    unconfigure: () => {},
    getCurrentTexture: () => {
      if (options.failPresent) throw new Error("surface is gone");
      return texture({ label: "surface", size: [0, 0] });
    },
  };
  return { gpu, device, context, destroyed, lose: (info: { reason: string; message: string }) => loseDevice(info) };
}

// A recording Canvas 2D context (and surfaces made from it).
function fake2d(log: Log) {
  const make = (name: string) => {
    const ctx: Record<string, unknown> = {
      setTransform: (...m: number[]) => log.push(`${name} transform ${m.join(",")}`),
      fillRect: () => log.push(`${name} fill ${String(ctx.fillStyle)} ${String(ctx.globalCompositeOperation)}`),
      drawImage: (_img: unknown, ...args: number[]) =>
        log.push(`${name} image ${args.join(",")} alpha=${String(ctx.globalAlpha)} smooth=${String(ctx.imageSmoothingEnabled)}`),
      save: () => {},
      restore: () => {},
      beginPath: () => {},
      rect: (...r: number[]) => log.push(`${name} clip ${r.join(",")}`),
      clip: () => {},
      clearRect: () => {},
      fill: (path: { ops: unknown[] }, rule: string) =>
        log.push(`${name} fill-path ${rule} ${String(ctx.fillStyle)} ${JSON.stringify(path.ops)}`),
      stroke: (path: { ops: unknown[] }) => log.push(
          `${name} stroke ${String(ctx.lineWidth)} ${String(ctx.strokeStyle)} ${String(ctx.globalCompositeOperation)} ${JSON.stringify(path.ops)}`,
        ),
      getImageData: () => ({ data: new Uint8ClampedArray([10, 20, 30, 255]) }),
    };
    return ctx;
  };
  class OffscreenCanvas {
    width: number;
    height: number;
    constructor(w: number, h: number) {
      this.width = w;
      this.height = h;
    }
    getContext() {
      return make(`surface${this.width}x${this.height}`);
    }
  }
  class Path2D {
    ops: unknown[] = [];
    moveTo(x: number, y: number) {
      this.ops.push(["M", x, y]);
    }
    lineTo(x: number, y: number) {
      this.ops.push(["L", x, y]);
    }
    quadraticCurveTo(...p: number[]) {
      this.ops.push(["Q", ...p]);
    }
    bezierCurveTo(...p: number[]) {
      this.ops.push(["C", ...p]);
    }
    closePath() {
      this.ops.push(["Z"]);
    }
  }
  return { OffscreenCanvas, Path2D, context: make("shown") };
}

let frames: Map<number, () => void>;
let log: Log;

function flushFrames() {
  const due = [...frames.values()];
  frames.clear();
  due.forEach((f) => f());
}

function element(context: unknown, width = 300, height = 150) {
  return { width, height, getContext: () => context } as unknown as HTMLCanvasElement;
}

beforeEach(() => {
  resetForTests();
  initSync(wasm);
  log = [];
  frames = new Map();
  let next = 0;
  vi.stubGlobal("window", {});
  vi.stubGlobal("requestAnimationFrame", (f: () => void) => {
    frames.set(++next, f);
    return next;
  });
  vi.stubGlobal("cancelAnimationFrame", (h: number) => frames.delete(h));
  vi.stubEnv("LURAFE_CANVAS", "");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

// Decodes by looking the packet's dimensions up by the encoded bytes' text, records the options.
function stubDecoder(sizes: Map<string, [number, number]>, closed: string[]) {
  vi.stubGlobal("createImageBitmap", async (blob: Blob, opts: Record<string, string>) => {
    const text = await blob.text();
    log.push(`decode ${blob.type} ${opts.colorSpaceConversion}/${opts.imageOrientation}/${opts.premultiplyAlpha}`);
    const [width, height] = sizes.get(text)!;
    return { width, height, close: () => closed.push(text) };
  });
}

async function loadPage(canvas: WebCanvas, closed: string[]) {
  const [manifest, ...packets] = pageParts();
  const sizes = new Map<string, [number, number]>();
  for (const p of packets) {
    const text = new TextDecoder().decode(p);
    const tail = text.slice(text.lastIndexOf("image/png") + 10);
    sizes.set(tail, packetSize(p));
  }
  stubDecoder(sizes, closed);
  const staged = canvas.stageManifest(manifest);
  await Promise.all(staged.missing.map((id, i) => canvas.installResource(id, packets[i])));
  return staged;
}

describe("WebCanvas on WebGPU", () => {
  it("sets the device up, copies tiles premultiplied, closes the bitmaps after the copies and draws the plan", async () => {
    const fake = fakeGpu(log);
    const two = fake2d(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    vi.stubGlobal("OffscreenCanvas", two.OffscreenCanvas);
    vi.stubGlobal("Path2D", two.Path2D);
    const canvas = await createCanvas(element(fake.context));
    expect(canvas.path).toBe("webgpu");
    expect(log).toContain("device lurafe browser WebGPU device");
    expect(log).toContain("texture lurafe browser viewport target 300x150");

    const closed: string[] = [];
    const staged = await loadPage(canvas, closed);
    const copies = log.filter((l) => l.startsWith("copy "));
    expect(copies.length).toBeGreaterThan(0);
    expect(copies.every((c) => c.endsWith("flipY=false premultiplied=true"))).toBe(true);
    expect(log.filter((l) => l.startsWith("decode "))).toEqual(Array(2).fill("decode image/png none/from-image/none"));
    expect(closed.sort()).toEqual(["page-1", "small-1"]);
    expect(log.filter((l) => l.startsWith("texture lurafe decoded browser raster tile")).length).toBe(copies.length);

    log.length = 0;
    expect(canvas.activateFrame(staged.token)).toBe(true);
    // Activation draws at once: the clear pass, one quad per tile under its uniforms, then the present.
    expect(log).toContain("pass lurafe raster compositor clear pass");
    // The tiles and the vector layer, whose surface is copied premultiplied into a texture of its own.
    const draws = log.filter((l) => l === "draw 6 in lurafe raster compositor pass");
    expect(draws.length).toBe(copies.length + 1);
    expect(log.filter((l) => l.startsWith("uniforms ")).length).toBe(copies.length + 1);
    expect(log.filter((l) => l.startsWith("copy "))).toEqual([expect.stringMatching(/^copy 0,0 \d+x\d+ flipY=false premultiplied=true$/)]);
    expect(log.at(-2)).toBe("draw 3 in lurafe browser canvas present pass");
    expect(canvas.textures()).toMatch(/^pages=1 rasters=\d+\/\d+MB encoded=0MB target=300x150\/0MB overlays=\[[^\]]+\] surface=300x150$/);
    // A pan draws the layer's texture again without a new upload.
    const uploaded = log.filter((l) => l.startsWith("copy ")).length;
    canvas.setView(1, 5, 5);
    flushFrames();
    expect(log.filter((l) => l.startsWith("copy ")).length).toBe(uploaded);
    canvas.free();
  });

  it("renders the stroke previews into their masks on the GPU: the paint mask on top, the erase mask under its layer", async () => {
    const fake = fakeGpu(log);
    const two = fake2d(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    vi.stubGlobal("OffscreenCanvas", two.OffscreenCanvas);
    vi.stubGlobal("Path2D", two.Path2D);
    const canvas = await createCanvas(element(fake.context));
    const staged = await loadPage(canvas, []);
    expect(canvas.activateFrame(staged.token)).toBe(true);
    log.length = 0;
    canvas.beginStroke("paint", null, { x: 3, y: 4 }, 5, [255, 0, 0, 255]);
    canvas.extendStroke([{ x: 10, y: 4 }, { x: 10, y: 9 }]);
    flushFrames();
    expect(log).toContain("texture lurafe paint stroke mask 300x150");
    // Two segments, one instance each; colour premultiplied, target size, radius.
    expect(log).toContain("uniforms 1,0,0,1,300,150,2.5,0");
    expect(log).toContain("uniforms 3,4,10,4,10,4,10,9");
    const mask = log.indexOf("draw 6 in lurafe paint stroke mask pass");
    const composite = log.indexOf("pass lurafe raster compositor pass");
    expect(mask).toBeGreaterThan(-1);
    expect(mask).toBeLessThan(composite);
    // The last quad of the composite is the whole-target mask, exact.
    const quads = log.filter((l) => l.startsWith("uniforms ") && l.split(",").length === 20);
    expect(quads.at(-1)).toBe("uniforms 1,0,0,1,0,0,300,150,300,150,1,0,0,1,0,0,0,0,300,150");
    canvas.cancelStroke();
    log.length = 0;
    canvas.beginStroke("erase", "11000000-0000-0000-0000-000000000001", { x: 1, y: 1 }, 2, [0, 0, 0, 255]);
    flushFrames();
    expect(log).toContain("draw 6 in lurafe erase stroke mask pass");
    expect(log).toContain("uniforms 1,1,1,1,300,150,1,0");
    // A single point is one zero-length segment.
    expect(log).toContain("uniforms 1,1,1,1");
    canvas.free();
  });

  it("stores a destroyed device's reason once, calls back once, and fails later calls with it", async () => {
    const fake = fakeGpu(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    const lost = vi.fn();
    canvas.setDeviceLostCallback(lost);
    fake.lose({ reason: "destroyed", message: "" });
    await new Promise((r) => setTimeout(r, 0));
    expect(lost.mock.calls).toEqual([["Destroyed"]]);
    expect(canvas.deviceLostReason).toBe("Destroyed");
    expect(() => canvas.setView(2, 0, 0)).toThrow(new Error("WebGPU device is lost: Destroyed"));
    await expect(canvas.render()).rejects.toThrow("WebGPU device is lost: Destroyed");
    flushFrames();
    expect(lost).toHaveBeenCalledTimes(1);
    canvas.free();
  });

  it("writes an unknown loss with its message", async () => {
    const fake = fakeGpu(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    fake.lose({ reason: "unknown", message: "GPU process crashed" });
    await new Promise((r) => setTimeout(r, 0));
    expect(canvas.deviceLostReason).toBe("Unknown: GPU process crashed");
    canvas.free();
  });

  it("makes a failed scheduled draw the lost reason", async () => {
    const fake = fakeGpu(log, { failPresent: true });
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    const lost = vi.fn();
    canvas.setDeviceLostCallback(lost);
    canvas.setView(2, 0, 0);
    flushFrames();
    expect(lost.mock.calls).toEqual([["browser canvas surface validation failed"]]);
    expect(() => canvas.clear()).toThrow("WebGPU device is lost: browser canvas surface validation failed");
    canvas.free();
  });

  it("sizes the canvas by halves away from zero and refuses a size beyond the device's textures", async () => {
    const fake = fakeGpu(log, { limit: 4096 });
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const el = element(fake.context);
    const canvas = await createCanvas(el);
    canvas.resize(100.5, 50, 2, [1, 2, 3, 255]);
    expect([el.width, el.height]).toEqual([201, 100]);
    expect(() => canvas.resize(2049, 10, 2, [1, 2, 3, 255])).toThrow("canvas physical size exceeds the device limit 4096");
    expect(() => canvas.resize(10, 10, 1, [1, 2, 3])).toThrow("colors require exactly four RGBA bytes");
    log.length = 0;
    canvas.resize(0, 0, 1, [1, 2, 3, 255]);
    expect([el.width, el.height]).toEqual([0, 0]);
    const rendered = canvas.render();
    flushFrames();
    await rendered;
    expect(log).toContain("texture lurafe browser viewport target 1x1");
    expect(log.some((l) => l.includes("present pass"))).toBe(false);
    canvas.free();
  });

  it("refuses an adapter without external image copies", async () => {
    const fake = fakeGpu(log, { noCopy: true });
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    await expect(createCanvas(element(fake.context))).rejects.toThrow("WebGPU adapter cannot upload premultiplied raster tile crops");
    vi.stubGlobal("window", undefined);
    await expect(createCanvas(element(fake.context))).rejects.toThrow("browser window is unavailable");
  });

  it("reads one texel back, one sample at a time, and cancels a pending one on resize and dispose", async () => {
    const fake = fakeGpu(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    await expect(canvas.sampleColor(-1, 0)).rejects.toThrow("sample point is outside the canvas");
    await expect(canvas.sampleColor(300, 0)).rejects.toThrow("sample point is outside the canvas");
    const first = canvas.sampleColor(12.7, 3.2);
    await expect(canvas.sampleColor(1, 1)).rejects.toThrow("a color sample is already pending");
    expect(Array.from(await first)).toEqual([1, 2, 3, 4]);
    expect(log).toContain("read 12,3 into lurafe browser color sample by lurafe browser color sample encoder");

    const second = canvas.sampleColor(1, 1);
    canvas.resize(20, 20, 1, [0, 0, 0, 255]);
    await expect(second).rejects.toThrow("color sample was cancelled by resize");
    const third = canvas.sampleColor(1, 1);
    canvas.dispose();
    await expect(third).rejects.toThrow("color sample was cancelled by dispose");
    canvas.free();
  });

  it("disposes once, cancels frames and fails later calls", async () => {
    const fake = fakeGpu(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    const lost = vi.fn();
    canvas.setDeviceLostCallback(lost);
    const rendered = canvas.render();
    canvas.dispose();
    canvas.dispose();
    await expect(rendered).rejects.toThrow("animation frame was cancelled");
    expect(log.filter((l) => l === "device destroyed")).toHaveLength(1);
    expect(() => canvas.setView(1, 0, 0)).toThrow("browser canvas is disposed");
    await new Promise((r) => setTimeout(r, 0));
    // The device's own loss after dispose reaches nobody.
    expect(lost).not.toHaveBeenCalled();
    canvas.free();
    canvas.free();
    expect(canvas.deviceLostReason).toBeUndefined();
  });

  it("ends the instance on a call made from inside another", async () => {
    const fake = fakeGpu(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    const point = {
      get x() {
        canvas.setView(2, 0, 0);
        return 1;
      },
      y: 1,
    };
    expect(() => canvas.extendStroke([point])).toThrow(/canvas module instance ended/);
    expect(() => canvas.clear()).toThrow(/canvas module instance ended/);
    // A later canvas loads a fresh instance.
    initSync(wasm);
    const other = await createCanvas(element(fake.context));
    expect(() => other.setView(1, 0, 0)).not.toThrow();
    other.free();
  });

  it("draws a render and resolves with the frame count as a 64-bit integer", async () => {
    const fake = fakeGpu(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    const canvas = await createCanvas(element(fake.context));
    const rendered = canvas.render();
    flushFrames();
    const count = await rendered;
    expect(typeof count).toBe("bigint");
    expect(count).toBeGreaterThan(0n);
    // An unchanged view marks nothing: the next render only presents.
    canvas.setView(1, 0, 0);
    log.length = 0;
    const again = canvas.render();
    flushFrames();
    expect(await again).toBe(count);
    expect(log.some((l) => l.includes("clear pass"))).toBe(false);
    expect(canvas.activatePage("00000000-0000-0000-0000-000000000000", 5n)).toBe(false);
    canvas.free();
  });
});

describe("the drawing path", () => {
  it.each([
    [{ isFallbackAdapter: true }, "", "2d"],
    [{ vendor: "google", architecture: "swiftshader" }, "", "2d"],
    [{ vendor: "mesa", device: "llvmpipe (LLVM 15.0.6, 256 bits)" }, "", "2d"],
    [{ vendor: "intel", architecture: "gen-12lp" }, "", "webgpu"],
    [{ isFallbackAdapter: true }, "webgpu", "webgpu"],
    [{ vendor: "intel", architecture: "gen-12lp" }, "2d", "2d"],
  ])("adapter %j with LURAFE_CANVAS=%s draws on %s", async (info, forced, path) => {
    vi.stubEnv("LURAFE_CANVAS", forced);
    const fake = fakeGpu(log, { info });
    const two = fake2d(log);
    vi.stubGlobal("navigator", { gpu: fake.gpu });
    vi.stubGlobal("OffscreenCanvas", two.OffscreenCanvas);
    const canvas = await createCanvas(element({ webgpu: fake.context, "2d": two.context }[path === "2d" ? "2d" : "webgpu"]));
    expect(canvas.path).toBe(path);
    canvas.free();
  });

  it("falls back to Canvas 2D without WebGPU and runs the same plan there", async () => {
    const two = fake2d(log);
    vi.stubGlobal("navigator", {});
    vi.stubGlobal("OffscreenCanvas", two.OffscreenCanvas);
    vi.stubGlobal("Path2D", two.Path2D);
    const canvas = await createCanvas(element(two.context));
    expect(canvas.path).toBe("2d");
    const closed: string[] = [];
    const staged = await loadPage(canvas, closed);
    expect(closed.sort()).toEqual(["page-1", "small-1"]);
    log.length = 0;
    canvas.resize(300, 150, 1, [10, 20, 30, 255]);
    canvas.setView(1.5, 0, 0);
    expect(canvas.activateFrame(staged.token)).toBe(true);
    // The background replaces the target, the quads are clipped to the page, filtered at zoom 1.5.
    expect(log).toContain("surface300x150 fill rgba(10, 20, 30, 1) copy");
    expect(log.some((l) => l.startsWith("surface300x150 clip 0,0,"))).toBe(true);
    const tileQuad = /^surface300x150 image (-?[\d.]+,){7}-?[\d.]+ /;
    const quads = log.filter((l) => tileQuad.test(l));
    expect(quads.length).toBeGreaterThan(0);
    expect(quads.every((q) => q.endsWith("alpha=1 smooth=true"))).toBe(true);
    expect(log.at(-1)).toBe("shown image 0,0 alpha=1 smooth=undefined");
    // The vector layer's rectangle, filled into a surface of its own at the device scale, laid down once.
    const fills = log.filter((l) => l.includes(" fill-path "));
    expect(fills).toHaveLength(1);
    expect(fills[0]).toMatch(/^surface\d+x\d+ fill-path nonzero rgba\(255, 0, 0, 1\) \[\["M",/);
    const layerImage = /^surface300x150 image -?\d+(\.\d+)?,-?\d+(\.\d+)? /;
    expect(log.filter((l) => layerImage.test(l))).toHaveLength(1);

    log.length = 0;
    canvas.setView(1, 3, 4);
    flushFrames();
    const exact = log.filter((l) => tileQuad.test(l));
    expect(exact.every((q) => q.endsWith("smooth=false"))).toBe(true);
    // Another zoom draws the layer again; a pan only moves it.
    expect(log.filter((l) => l.includes(" fill-path "))).toHaveLength(1);
    log.length = 0;
    canvas.setView(1, 7.5, 4);
    flushFrames();
    expect(log.filter((l) => l.includes(" fill-path "))).toHaveLength(0);
    expect(log.filter((l) => layerImage.test(l))).toEqual([expect.stringMatching(/smooth=true$/)]);
    // The layer's surface is counted among the overlays, as the WebGPU path counts its texture.
    expect(canvas.textures()).toMatch(/ overlays=\[\d+x\d+\/0MB\] surface=300x150$/);
    expect(Array.from(await canvas.sampleColor(2, 2))).toEqual([10, 20, 30, 255]);
    canvas.free();
  });

  it("draws the stroke previews: the paint stroke over the layers, the erase stroke cut out of its layer", async () => {
    const two = fake2d(log);
    vi.stubGlobal("navigator", {});
    vi.stubGlobal("OffscreenCanvas", two.OffscreenCanvas);
    vi.stubGlobal("Path2D", two.Path2D);
    const canvas = await createCanvas(element(two.context));
    const staged = await loadPage(canvas, []);
    canvas.resize(300, 150, 1, [10, 20, 30, 255]);
    canvas.setView(2, 0, 0);
    expect(canvas.activateFrame(staged.token)).toBe(true);
    log.length = 0;
    canvas.beginStroke("paint", null, { x: 3, y: 4 }, 5, [255, 0, 0, 255]);
    canvas.extendStroke([{ x: 10, y: 4 }]);
    flushFrames();
    const strokes = log.filter((l) => l.includes(" stroke "));
    expect(strokes).toEqual(['surface300x150 stroke 10 rgba(255, 0, 0, 1) source-over [["M",6,8],["L",20,8]]']);
    // On top: nothing is drawn onto the target after it but the present.
    const at = log.indexOf(strokes[0]);
    expect(log.slice(at + 1).filter((l) => l.startsWith("surface300x150 image"))).toEqual([]);

    canvas.cancelStroke();
    log.length = 0;
    canvas.beginStroke("erase", "11000000-0000-0000-0000-000000000001", { x: 1, y: 1 }, 2, [0, 0, 0, 255]);
    flushFrames();
    expect(log.filter((l) => l.includes(" stroke "))).toEqual([
      'surface300x150 stroke 4 rgba(0, 0, 0, 1) destination-out [["M",2,2],["L",2,2]]',
    ]);
    // The erased layer is laid down as one picture from the scratch surface.
    expect(log).toContain("surface300x150 image 0,0 alpha=1 smooth=false");
    canvas.free();
  });
});
