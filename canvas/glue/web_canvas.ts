// `WebCanvas` and `createCanvas`: the page's canvas over the core (every rule and text) and one drawing
// path (WebGPU, or Canvas 2D where the only adapter is a software one). This side moves values, decodes
// images, uploads tiles as the core plans them, runs the draw plan on animation frames and carries the
// device's loss back into the core.
import { CanvasCore, type ElementFrameDto, type Point, type StagedManifestDto, type StrokeCommitDto, type TransformCommitDto } from "./core";
import init, { forgetInstance, loadedModule, type CanvasExports } from "./module";
import { create2d } from "./canvas2d";
import type { CanvasPath, DecodedImage, DrawPlan, Renderer } from "./renderer";
import { createWebGpu, type WebGpuRenderer } from "./webgpu";
import { HarfBuzzOutlines, loadHarfBuzz } from "./fonts";
import type { OutlineSource, StrokeScene, VectorLayer, VectorSource } from "./vector";

/* eslint-disable @typescript-eslint/no-explicit-any */
type Platform = any;

export type { ElementFrameDto, Point, StagedManifestDto, StrokeCommitDto, TransformCommitDto };

const ENDED = "canvas module instance ended: a call came in while another call on the canvas was still running";
const endedInstances = new WeakSet<CanvasExports>();
const DEFAULT_BACKGROUND = new Uint8Array([245, 245, 245, 255]);
let canvasNumber = 0;

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : "";
}

function bytesOf(color: ArrayLike<number>): Uint8Array {
  return color instanceof Uint8Array ? color : Uint8Array.from(color ?? []);
}

interface PendingSample {
  resolve(bytes: Uint8Array): void;
  reject(error: Error): void;
}

export class WebCanvas {
  readonly #exports: CanvasExports;
  readonly #core: CanvasCore;
  readonly #renderer: Renderer;
  readonly #element: { width: number; height: number };
  readonly #number: number;
  #physical: [number, number];
  #callback: ((reason: string) => void) | undefined;
  #frame: number | undefined;
  #redraw = false;
  readonly #renders = new Map<number, (error: Error) => void>();
  #sample: PendingSample | undefined;
  #busy = false;
  #disposed = false;
  readonly #scene: VectorSource;

  /** @internal made by `createCanvas` */
  constructor(
    exports: CanvasExports,
    core: CanvasCore,
    renderer: Renderer,
    element: { width: number; height: number },
    outlines?: OutlineSource,
  ) {
    this.#exports = exports;
    this.#core = core;
    this.#renderer = renderer;
    this.#element = element;
    this.#number = ++canvasNumber;
    this.#physical = [element.width, element.height];
    // What the drawing path reads while it draws: the layers' items, the stroke, the glyph outlines.
    this.#scene = {
      layer: (index: number) => core.layerItems(index) as VectorLayer,
      stroke: () => core.strokeScene() as StrokeScene | null,
      outlines: outlines ?? new HarfBuzzOutlinesUnavailable(),
    };
  }

  /** Which drawing path this canvas runs on. */
  get path(): CanvasPath {
    return this.#renderer.path;
  }

  /** A process-wide number of the canvas (for logs). */
  get number(): number {
    return this.#number;
  }

  // ---- borrowing ------------------------------------------------------------------------------

  #end(): void {
    endedInstances.add(this.#exports);
    forgetInstance(this.#exports);
  }

  // Runs one call with the state borrowed; a call made from inside another (a callback, a getter of an
  // argument) cannot be served safely and ends the instance.
  #call<T>(body: () => T): T {
    if (endedInstances.has(this.#exports)) throw new Error(ENDED);
    if (this.#busy) {
      this.#end();
      throw new Error(ENDED);
    }
    this.#busy = true;
    try {
      const out = body();
      this.#settle();
      return out;
    } finally {
      this.#busy = false;
    }
  }

  #usable(): void {
    if (this.#disposed || this.#core.freed) throw new Error("browser canvas is disposed");
    const lost = this.#core.lostReason();
    if (lost !== undefined) throw new Error(`WebGPU device is lost: ${lost}`);
  }

  // What the core asked for during a call: textures to drop, a cancelled sample, a draw now or later.
  #settle(): void {
    if (this.#core.freed) return;
    for (const tile of this.#core.takeReleasedTiles()) this.#renderer.releaseTile(tile);
    const cancelled = this.#core.takeCancelledSample();
    if (cancelled !== undefined && this.#sample) {
      const sample = this.#sample;
      this.#sample = undefined;
      sample.reject(new Error(cancelled));
    }
    const now = this.#core.takeDrawNow();
    const later = this.#core.takeSchedule();
    if (this.#disposed) return;
    if (now) this.#drawNow();
    else if (later) this.#request();
  }

  // ---- drawing --------------------------------------------------------------------------------

  #drawNow(): void {
    const lost = this.#core.lostReason();
    if (lost !== undefined) throw new Error(`WebGPU device is lost: ${lost}`);
    if (this.#core.changed()) {
      const plan = this.#core.drawPlan() as DrawPlan;
      this.#renderer.composite(plan, this.#scene);
      this.#core.compositeDone();
      this.#core.setOverlays(this.#renderer.overlays());
    }
    if (this.#physical[0] !== 0 && this.#physical[1] !== 0) this.#renderer.present();
    if (this.#sample || this.#redraw) {
      this.#redraw = false;
      this.#request();
    }
  }

  #request(): void {
    if (this.#disposed) return;
    if (this.#frame !== undefined) {
      this.#redraw = true;
      return;
    }
    const raf = (globalThis as Platform).requestAnimationFrame;
    if (typeof raf !== "function") return;
    this.#frame = raf(() => {
      this.#frame = undefined;
      this.#onFrame();
    });
  }

  #onFrame(): void {
    if (this.#disposed || this.#core.freed || endedInstances.has(this.#exports)) return;
    let due: string | undefined;
    this.#busy = true;
    try {
      this.#drawNow();
    } catch (e) {
      const reason = messageOf(e) || "unknown WebGPU canvas error";
      if (this.#core.deviceLost(reason)) due = reason;
    } finally {
      this.#busy = false;
    }
    if (due !== undefined) this.#callback?.(due);
  }

  /** @internal the device's `lost` promise settles here */
  deviceLostWith(reason: string): void {
    if (this.#disposed || this.#core.freed || endedInstances.has(this.#exports)) return;
    let stored = false;
    this.#call(() => {
      stored = this.#core.deviceLost(reason);
    });
    if (stored) this.#callback?.(reason);
  }

  // ---- view -----------------------------------------------------------------------------------

  resize(width: number, height: number, ratio: number, color: ArrayLike<number>): void {
    this.#call(() => {
      this.#usable();
      const out = this.#core.resize(width, height, ratio, bytesOf(color)) as {
        sizeChanged: boolean;
        reconfigure: boolean;
        width: number;
        height: number;
        targetWidth: number;
        targetHeight: number;
      };
      if (out.sizeChanged) {
        this.#physical = [out.width, out.height];
        this.#element.width = out.width;
        this.#element.height = out.height;
        this.#renderer.resize([out.width, out.height], [out.targetWidth, out.targetHeight], out.reconfigure);
      }
    });
  }

  setView(zoom: number, x: number, y: number): void {
    this.#call(() => {
      this.#usable();
      this.#core.setView(zoom, x, y);
    });
  }

  // ---- frames and resources -------------------------------------------------------------------

  stageManifest(bytes: Uint8Array): StagedManifestDto {
    return this.#call(() => {
      this.#usable();
      return this.#core.stageManifest(bytes);
    });
  }

  async installResource(id: string, bytes: Uint8Array): Promise<void> {
    const begin = this.#call(() => {
      this.#usable();
      return this.#core.beginInstall(id, bytes);
    });
    if (!begin.decode) return;
    const ticket = begin.ticket!;
    let image: DecodedImage;
    try {
      const encoded = this.#core.pendingBytes(ticket);
      const decode = (globalThis as Platform).createImageBitmap;
      if (typeof decode !== "function") throw new Error("browser returned an invalid decoded raster");
      const blob = new Blob([encoded as Uint8Array<ArrayBuffer>], { type: begin.mediaType });
      image = await decode(blob, { colorSpaceConversion: "none", imageOrientation: "from-image", premultiplyAlpha: "none" });
      if (!image || typeof image.width !== "number" || typeof image.height !== "number" || typeof image.close !== "function") {
        throw new Error("browser returned an invalid decoded raster");
      }
    } catch (e) {
      if (!this.#core.freed && !this.#busy) this.#call(() => this.#core.abandonInstall(ticket));
      throw e instanceof Error ? e : new Error(messageOf(e) || "browser returned an invalid decoded raster");
    }
    // The state may have moved on during the decode: the core checks it again.
    try {
      this.#call(() => {
        try {
          this.#usable();
          const plan = this.#core.planRasterUpload(ticket, image.width, image.height);
          if (plan.dropped) return;
          const made: string[] = [];
          try {
            for (const u of plan.uploads) {
              this.#renderer.uploadTile(u.tile, image, u.x, u.y, u.width, u.height);
              made.push(u.tile);
            }
            this.#core.commitRasterUpload(ticket);
          } catch (e) {
            made.forEach((t) => this.#renderer.releaseTile(t));
            throw e;
          }
        } catch (e) {
          if (!this.#core.freed) this.#core.abandonInstall(ticket);
          throw e;
        }
      });
    } finally {
      image.close();
    }
  }

  activateFrame(token: number): boolean {
    return this.#call(() => {
      this.#usable();
      return this.#core.activateFrame(token);
    });
  }

  cacheFrame(token: number): boolean {
    return this.#call(() => {
      this.#usable();
      return this.#core.cacheFrame(token);
    });
  }

  activatePage(page: string, revision: bigint): boolean {
    return this.#call(() => {
      this.#usable();
      return this.#core.activatePage(page, typeof revision === "bigint" ? revision : BigInt(revision));
    });
  }

  clear(): void {
    this.#call(() => {
      this.#usable();
      this.#core.clear();
    });
  }

  textures(): string {
    return this.#call(() => {
      this.#usable();
      this.#core.setSurfaceSize(...this.#renderer.surface);
      return this.#core.textures();
    });
  }

  // ---- previews -------------------------------------------------------------------------------

  previewOpacity(layer: string, opacity?: number | null): void {
    this.#call(() => {
      this.#usable();
      this.#core.previewOpacity(layer, opacity);
    });
  }

  beginStroke(kind: string, layer: string | null | undefined, point: Point, diameter: number, color: ArrayLike<number>): void {
    this.#call(() => {
      this.#usable();
      this.#core.beginStroke(kind, layer, point, diameter, bytesOf(color));
    });
  }

  extendStroke(points: Point[]): void {
    this.#call(() => {
      this.#usable();
      this.#core.extendStroke(points);
    });
  }

  finishStroke(): StrokeCommitDto {
    return this.#call(() => {
      this.#usable();
      return this.#core.finishStroke();
    });
  }

  cancelStroke(): void {
    this.#call(() => {
      this.#usable();
      this.#core.cancelStroke();
    });
  }

  beginTransform(elements: ElementFrameDto[]): void {
    this.#call(() => {
      this.#usable();
      this.#core.beginTransform(elements);
    });
  }

  updateTransform(sequence: number, elements: ElementFrameDto[]): void {
    this.#call(() => {
      this.#usable();
      this.#core.updateTransform(sequence, elements);
    });
  }

  finishTransform(): TransformCommitDto {
    return this.#call(() => {
      this.#usable();
      return this.#core.finishTransform();
    });
  }

  cancelTransform(): void {
    this.#call(() => {
      this.#usable();
      this.#core.cancelTransform();
    });
  }

  // ---- drawing and sampling -------------------------------------------------------------------

  sampleColor(x: number, y: number): Promise<Uint8Array> {
    let texel: [number, number];
    try {
      texel = this.#call(() => {
        this.#usable();
        // The sample reads what is shown now: bring the target up to date first.
        if (this.#core.changed()) this.#drawNow();
        return this.#core.beginSample(x, y);
      });
    } catch (e) {
      return Promise.reject(e);
    }
    return new Promise<Uint8Array>((resolve, reject) => {
      const pending: PendingSample = { resolve, reject };
      this.#sample = pending;
      const settle = (outcome: () => Uint8Array) => {
        if (this.#sample !== pending) return;
        this.#sample = undefined;
        if (!this.#core.freed) this.#core.finishSample();
        try {
          resolve(outcome());
        } catch (e) {
          reject(e);
        }
      };
      this.#renderer.sample(texel[0], texel[1]).then(
        (bytes) =>
          settle(() => {
            if (bytes.length < 4) throw new Error("mapped color sample is truncated");
            return bytes.slice(0, 4);
          }),
        (e) =>
          settle(() => {
            throw new Error(`failed to map color sample: ${messageOf(e)}`);
          }),
      );
    });
  }

  render(): Promise<bigint> {
    try {
      this.#call(() => {
        this.#usable();
        this.#drawNow();
      });
    } catch (e) {
      return Promise.reject(e);
    }
    return new Promise<bigint>((resolve, reject) => {
      const raf = (globalThis as Platform).requestAnimationFrame;
      if (typeof raf !== "function") {
        reject(new Error("animation frame was cancelled"));
        return;
      }
      const handle: number = raf(() => {
        this.#renders.delete(handle);
        if (this.#core.freed) reject(new Error("animation frame was cancelled"));
        else resolve(this.#core.frameCount());
      });
      this.#renders.set(handle, reject);
    });
  }

  requestRender(): void {
    this.#call(() => {
      this.#usable();
      this.#request();
    });
  }

  // ---- lifecycle ------------------------------------------------------------------------------

  setDeviceLostCallback(callback?: ((reason: string) => void) | null): void {
    this.#callback = typeof callback === "function" ? callback : undefined;
  }

  get deviceLostReason(): string | undefined {
    return this.#core.freed ? undefined : this.#core.lostReason();
  }

  dispose(): void {
    if (this.#disposed || this.#core.freed) return;
    if (this.#busy) {
      this.#end();
      return;
    }
    this.#disposed = true;
    this.#busy = true;
    try {
      this.#core.dispose();
      for (const tile of this.#core.takeReleasedTiles()) this.#renderer.releaseTile(tile);
      const cancelled = this.#core.takeCancelledSample();
      if (this.#sample) this.#sample.reject(new Error(cancelled ?? "color sample was cancelled by dispose"));
      this.#sample = undefined;
    } catch {
      // dispose never fails; what is left goes with the renderer
    } finally {
      this.#busy = false;
    }
    const cancel = (globalThis as Platform).cancelAnimationFrame;
    if (this.#frame !== undefined && typeof cancel === "function") cancel(this.#frame);
    this.#frame = undefined;
    for (const [handle, reject] of this.#renders) {
      if (typeof cancel === "function") cancel(handle);
      reject(new Error("animation frame was cancelled"));
    }
    this.#renders.clear();
    try {
      this.#renderer.destroy();
    } catch {
      // a lost device may refuse; nothing is kept either way
    }
  }

  free(): void {
    if (this.#core.freed) return;
    if (this.#busy) {
      this.#end();
      return;
    }
    this.dispose();
    this.#core.free();
  }
}

// Without the outline module no glyph has an outline (paths still draw).
class HarfBuzzOutlinesUnavailable implements OutlineSource {
  unitsPerEm(): number {
    return 0;
  }
  outline(): null {
    return null;
  }
}

// The drawing path asked for in tests: LURAFE_CANVAS=webgpu or 2d.
function forcedPath(): CanvasPath | undefined {
  const g = globalThis as Platform;
  const value = g.process?.env?.LURAFE_CANVAS ?? g.LURAFE_CANVAS;
  return value === "webgpu" || value === "2d" ? value : undefined;
}

// A fallback adapter, or a device that draws on the CPU (SwiftShader, llvmpipe).
export function isSoftwareAdapter(adapter: Platform): boolean {
  const info = adapter?.info ?? {};
  if (info.isFallbackAdapter === true || adapter?.isFallbackAdapter === true) return true;
  const text = [info.vendor, info.architecture, info.device, info.description].filter((s) => typeof s === "string").join(" ");
  return /swiftshader|llvmpipe|lavapipe|\bcpu\b/i.test(text);
}

async function makeRenderer(element: Platform): Promise<Renderer> {
  const forced = forcedPath();
  if (forced !== "2d") {
    const gpu = (globalThis as Platform).navigator?.gpu;
    if (!gpu) {
      if (forced === "webgpu") throw new Error("WebGPU is not available in this browser");
      return create2d(element);
    }
    const adapter = await gpu.requestAdapter({ powerPreference: "high-performance" });
    if (!adapter) {
      if (forced === "webgpu") throw new Error("no WebGPU adapter can present to the canvas");
      return create2d(element);
    }
    if (forced === "webgpu" || !isSoftwareAdapter(adapter)) return createWebGpu(element, gpu, adapter);
  }
  return create2d(element);
}

/** Makes a canvas drawing into the given element. */
export async function createCanvas(element: HTMLCanvasElement): Promise<WebCanvas> {
  if (typeof (globalThis as Platform).window === "undefined" || (globalThis as Platform).window === null) {
    throw new Error("browser window is unavailable");
  }
  const exports = loadedModule() ?? (await init());
  const hb = await loadHarfBuzz();
  const renderer = await makeRenderer(element);
  const core = new CanvasCore(exports);
  try {
    core.setTextureLimit(renderer.textureLimit);
    const width = element.width >>> 0;
    const height = element.height >>> 0;
    core.setSurfaceSize(Math.max(width, 1), Math.max(height, 1));
    const out = core.resize(width, height, 1, DEFAULT_BACKGROUND) as { targetWidth: number; targetHeight: number };
    renderer.resize([width, height], [out.targetWidth, out.targetHeight], false);
    // The core wants its first draw; it comes on the first animation frame.
    core.takeSchedule();
  } catch (e) {
    core.free();
    renderer.destroy();
    throw e;
  }
  const canvas = new WebCanvas(exports, core, renderer, element, new HarfBuzzOutlines(hb, (font) => core.resourceBytes(font)));
  const lost = (renderer as Partial<WebGpuRenderer>).lost;
  if (lost) void lost.then((reason) => canvas.deviceLostWith(reason));
  canvas.requestRender();
  return canvas;
}
