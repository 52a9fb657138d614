// Loading the canvas module: the default initialiser fetches and instantiates it (streaming when the
// response is served as application/wasm, from the whole buffer otherwise); `initSync` takes bytes or a
// compiled module. One instance serves every canvas of the page; a failed load is forgotten.
import { wasiStub } from "./wasi";

export interface CanvasExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  lurafe_canvas_new(): number;
  lurafe_canvas_free(canvas: number): void;
  lurafe_canvas_alloc(size: number): number;
  lurafe_canvas_dealloc(ptr: number, size: number): void;
  lurafe_canvas_result(canvas: number, lengthPtr: number): number;
  lurafe_canvas_stage_manifest(canvas: number, bytes: number, length: number): number;
  lurafe_canvas_begin_install(canvas: number, id: number, idLength: number, bytes: number, length: number): number;
  lurafe_canvas_pending_bytes(canvas: number, ticket: number, lengthPtr: number): number;
  lurafe_canvas_plan_raster_upload(canvas: number, ticket: number, width: number, height: number): number;
  lurafe_canvas_commit_raster_upload(canvas: number, ticket: number): number;
  lurafe_canvas_abandon_install(canvas: number, ticket: number): void;
  lurafe_canvas_activate_frame(canvas: number, token: number): number;
  lurafe_canvas_cache_frame(canvas: number, token: number): number;
  lurafe_canvas_activate_page(canvas: number, page: number, pageLength: number, revision: bigint): number;
  lurafe_canvas_clear(canvas: number): number;
  lurafe_canvas_textures(canvas: number): number;
  lurafe_canvas_take_released_tiles(canvas: number): number;
  lurafe_canvas_resource_bytes(canvas: number, id: number, idLength: number, lengthPtr: number): number;
  lurafe_canvas_layer_items(canvas: number, layer: number): number;
  lurafe_canvas_stroke_scene(canvas: number): number;
  lurafe_canvas_resize(canvas: number, width: number, height: number, ratio: number, color: number, colorLength: number): number;
  lurafe_canvas_set_view(canvas: number, zoom: number, x: number, y: number): number;
  lurafe_canvas_set_texture_limit(canvas: number, limit: number): void;
  lurafe_canvas_set_surface_size(canvas: number, width: number, height: number): void;
  lurafe_canvas_set_overlays(canvas: number, sizes: number, count: number): void;
  lurafe_canvas_preview_opacity(canvas: number, layer: number, layerLength: number, hasOpacity: number, opacity: number): number;
  lurafe_canvas_begin_stroke(
    canvas: number, kind: number, kindLength: number, layer: number, layerLength: number,
    x: number, y: number, diameter: number, color: number, colorLength: number,
  ): number;
  lurafe_canvas_extend_stroke(canvas: number, xy: number, count: number): number;
  lurafe_canvas_finish_stroke(canvas: number): number;
  lurafe_canvas_cancel_stroke(canvas: number): number;
  lurafe_canvas_begin_transform(canvas: number, ids: number, idLengths: number, frames: number, count: number): number;
  lurafe_canvas_update_transform(
    canvas: number, sequence: number, ids: number, idLengths: number, frames: number, count: number,
  ): number;
  lurafe_canvas_finish_transform(canvas: number): number;
  lurafe_canvas_cancel_transform(canvas: number): number;
  lurafe_canvas_draw_plan(canvas: number): number;
  lurafe_canvas_composite_done(canvas: number): void;
  lurafe_canvas_changed(canvas: number): number;
  lurafe_canvas_frame_count(canvas: number): bigint;
  lurafe_canvas_take_draw_now(canvas: number): number;
  lurafe_canvas_take_schedule(canvas: number): number;
  lurafe_canvas_begin_sample(canvas: number, x: number, y: number): number;
  lurafe_canvas_finish_sample(canvas: number): void;
  lurafe_canvas_take_cancelled_sample(canvas: number): number;
  lurafe_canvas_device_lost(canvas: number, reason: number, length: number): number;
  lurafe_canvas_lost_reason(canvas: number): number;
  lurafe_canvas_dispose(canvas: number): void;
}

export type InitInput = RequestInfo | URL | Response | BufferSource | WebAssembly.Module;

let loaded: CanvasExports | undefined;
let loading: Promise<CanvasExports> | undefined;

function imports() {
  const wasi = wasiStub();
  return { wasi, object: { wasi_snapshot_preview1: wasi.imports } as WebAssembly.Imports };
}

function start(instance: WebAssembly.Instance, wasi: ReturnType<typeof wasiStub>): CanvasExports {
  const exports = instance.exports as unknown as CanvasExports;
  wasi.bind(exports.memory);
  exports._initialize();
  loaded = exports;
  return exports;
}

// Streaming compilation takes only the bare type (Node even only in lower case); anything else would be
// refused outright, so it goes the buffer path.
function isWasmResponse(response: Response): boolean {
  return (response.headers.get("Content-Type") ?? "").trim() === "application/wasm";
}

async function instantiate(input: InitInput): Promise<CanvasExports> {
  const { wasi, object } = imports();
  if (input instanceof WebAssembly.Module) return start(await WebAssembly.instantiate(input, object), wasi);
  if (input instanceof ArrayBuffer || ArrayBuffer.isView(input)) {
    return start((await WebAssembly.instantiate(input, object)).instance, wasi);
  }
  const response = input instanceof Response ? input : await fetch(input);
  if (!response.ok) throw new Error(`canvas module could not be fetched: HTTP ${response.status}`);
  if (typeof WebAssembly.instantiateStreaming === "function" && isWasmResponse(response)) {
    return start((await WebAssembly.instantiateStreaming(response, object)).instance, wasi);
  }
  return start((await WebAssembly.instantiate(await response.arrayBuffer(), object)).instance, wasi);
}

// The module beside this script (Vite emits it among the static files under a content-hashed name).
function defaultInput(): URL {
  return new URL("./lurafe_canvas_bg.wasm", import.meta.url);
}

export default function init(input?: InitInput | Promise<InitInput>): Promise<CanvasExports> {
  if (loaded) return Promise.resolve(loaded);
  if (!loading) {
    loading = Promise.resolve(input ?? defaultInput())
      .then(instantiate)
      .finally(() => {
        loading = undefined;
      });
  }
  return loading;
}

export function initSync(input: BufferSource | WebAssembly.Module): CanvasExports {
  if (loaded) return loaded;
  const { wasi, object } = imports();
  const module = input instanceof WebAssembly.Module ? input : new WebAssembly.Module(input);
  return start(new WebAssembly.Instance(module, object), wasi);
}

export function loadedModule(): CanvasExports | undefined {
  return loaded;
}

// An instance whose state can no longer be trusted (a call re-entered it): the next load starts afresh.
export function forgetInstance(exports: CanvasExports): void {
  if (loaded === exports) loaded = undefined;
}

// For tests: forget the shared instance, as a fresh page would have none.
export function resetForTests(): void {
  loaded = undefined;
  loading = undefined;
}
