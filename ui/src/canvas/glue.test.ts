// @vitest-environment node
// The canvas module's glue over the real module (built before the interface's tests: `make build`).
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";

import init, { CanvasCore, initSync } from "../../../canvas/glue";
import { resetForTests } from "../../../canvas/glue/module";

const repo = fileURLToPath(new URL("../../../", import.meta.url));
const wasmPath = process.env.LURAFE_CANVAS_WASM ?? `${repo}build/canvas/lurafe_canvas_bg.wasm`;
if (!existsSync(wasmPath)) throw new Error(`${wasmPath} is missing: build the canvas module first (make build)`);
const wasm = readFileSync(wasmPath);
const emptyManifest = new Uint8Array(readFileSync(`${repo}testdata/fuzz/raster_packets_fuzz/empty_manifest`));

// A page written by the native packet writers: a mode byte, then the manifest and its packets, each after
// its little-endian 32-bit length.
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

const response = (type: string, status = 200) =>
  new Response(status === 200 ? wasm : "missing", { status, headers: { "Content-Type": type } });

afterEach(() => {
  resetForTests();
  vi.restoreAllMocks();
});

describe("loading", () => {
  it("streams a response served as application/wasm and reads any other from its whole buffer", async () => {
    const streaming = vi.spyOn(WebAssembly, "instantiateStreaming");
    await init(response("application/wasm"));
    expect(streaming).toHaveBeenCalledTimes(1);
    // A type with parameters would be refused by streaming compilation: it takes the buffer path.
    for (const type of ["application/octet-stream", "application/wasm; charset=binary", "Application/WASM"]) {
      resetForTests();
      streaming.mockClear();
      const x = await init(response(type));
      expect(streaming).not.toHaveBeenCalled();
      expect(typeof x.lurafe_canvas_new).toBe("function");
    }
  });

  it("shares one instance and forgets a failed load", async () => {
    await expect(init(response("text/plain", 404))).rejects.toThrow("canvas module could not be fetched: HTTP 404");
    const [a, b] = await Promise.all([init(response("application/wasm")), init(response("application/wasm"))]);
    expect(a).toBe(b);
    expect(initSync(wasm)).toBe(a);
  });
});

describe("the core through the module", () => {
  it("hands back failures as thrown messages and results as records", () => {
    const core = new CanvasCore(initSync(wasm));
    expect(() => core.stageManifest(emptyManifest.subarray(0, 30))).toThrow(
      new Error("failed to decode prepared frame packet"),
    );
    expect(() => core.beginInstall("ab".repeat(31), new Uint8Array())).toThrow(
      "invalid prepared resource id: invalid rasterizer input: resource id must contain exactly 64 hexadecimal characters",
    );
    expect(core.stageManifest(emptyManifest)).toEqual({ token: 1, missing: [] });
    expect(() => core.resize(10, 10, 1, new Uint8Array(3))).toThrow("colors require exactly four RGBA bytes");
    expect(() => core.extendStroke([{ x: 1 }])).toThrow("missing field `y`");
    expect(() => core.extendStroke([{ x: 1, y: "2" }])).toThrow('invalid type: string "2", expected f64');
    core.free();
  });

  it("installs a natively written page, hashing its packets as the native side does", () => {
    const core = new CanvasCore(initSync(wasm));
    const [manifest, ...packets] = pageParts();
    const staged = core.stageManifest(manifest);
    expect(staged.missing.length).toBeGreaterThan(0);
    staged.missing.forEach((id, i) => {
      const begin = core.beginInstall(id, packets[i]);
      if (!begin.decode) return;
      expect(core.pendingBytes(begin.ticket!).length).toBeGreaterThan(0);
      const plan = core.planRasterUpload(begin.ticket!, begin.width!, begin.height!);
      expect(plan.dropped).toBe(false);
      core.commitRasterUpload(begin.ticket!);
    });
    expect(core.activateFrame(staged.token)).toBe(true);
    expect(core.textures()).toMatch(/^\S.*/);
    // A revision crosses as a 64-bit integer.
    expect(core.activatePage("00000000-0000-0000-0000-000000000000", 2n ** 60n)).toBe(false);
    core.free();
  });

  it("stores a device loss once and fails later calls with it; after dispose, with the disposed text", () => {
    const core = new CanvasCore(initSync(wasm));
    expect(core.lostReason()).toBeUndefined();
    expect(core.deviceLost("Destroyed")).toBe(true);
    expect(core.deviceLost("Unknown: again")).toBe(false);
    expect(core.lostReason()).toBe("Destroyed");
    expect(() => core.setView(1, 0, 0)).toThrow("WebGPU device is lost: Destroyed");
    core.dispose();
    expect(() => core.clear()).toThrow("browser canvas is disposed");
    core.free();
    expect(core.freed).toBe(true);
    expect(core.lostReason()).toBeUndefined();
  });
});
