// The canvas core over the module's C interface: bytes and texts copied into its memory for one call, a
// returned message thrown as the error, JSON results read back as records. The core holds every rule and
// every text; this side only moves values across.
import type { CanvasExports } from "./module";

export interface Point {
  x: number;
  y: number;
}
export interface ElementFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  angleDegrees: number;
}
export interface ElementFrameDto {
  element: string;
  frame: ElementFrame;
}
export interface StagedManifestDto {
  token: number;
  missing: string[];
}
export interface StrokeCommitDto {
  kind: "paint" | "erase";
  page: string;
  revision: number;
  layer: string | null;
  diameter: number;
  color?: Uint8Array;
  points: Point[];
}
export interface TransformCommitDto {
  page: string;
  revision: number;
  elements: ElementFrameDto[];
}
export interface InstallBegin {
  decode: boolean;
  ticket?: number;
  mediaType?: string;
  width?: number;
  height?: number;
}
export interface TileUpload {
  tile: string;
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface UploadPlan {
  dropped: boolean;
  uploads: TileUpload[];
}

// What a value is, in the words of the record reader's messages.
function describe(value: unknown): string {
  if (value === null || value === undefined) return "unit value";
  if (typeof value === "string") return `string ${JSON.stringify(value)}`;
  if (typeof value === "boolean") return `boolean \`${value}\``;
  if (typeof value === "number") return `floating point \`${value}\``;
  if (Array.isArray(value)) return "sequence";
  return "map";
}

function number(record: unknown, name: string, expected: "f64" | "f32", struct: string): number {
  if (typeof record !== "object" || record === null || Array.isArray(record)) {
    throw new Error(`invalid type: ${describe(record)}, expected struct ${struct}`);
  }
  if (!(name in record)) throw new Error(`missing field \`${name}\``);
  const value = (record as Record<string, unknown>)[name];
  if (typeof value !== "number") throw new Error(`invalid type: ${describe(value)}, expected ${expected}`);
  return value;
}

function sequence(value: unknown): unknown[] {
  if (!Array.isArray(value)) throw new Error(`invalid type: ${describe(value)}, expected a sequence`);
  return value;
}

export function readPoint(value: unknown): Point {
  return { x: number(value, "x", "f64", "Point"), y: number(value, "y", "f64", "Point") };
}

export function readElement(value: unknown): ElementFrameDto {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error(`invalid type: ${describe(value)}, expected struct ElementFrameDto`);
  }
  if (!("element" in value)) throw new Error("missing field `element`");
  const element = (value as Record<string, unknown>).element;
  if (typeof element !== "string") throw new Error(`invalid type: ${describe(element)}, expected a string`);
  if (!("frame" in value)) throw new Error("missing field `frame`");
  const f = (value as Record<string, unknown>).frame;
  const frame: ElementFrame = {
    x: number(f, "x", "f32", "ElementFrame"),
    y: number(f, "y", "f32", "ElementFrame"),
    width: number(f, "width", "f32", "ElementFrame"),
    height: number(f, "height", "f32", "ElementFrame"),
    angleDegrees: number(f, "angleDegrees", "f32", "ElementFrame"),
  };
  return { element, frame };
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export class CanvasCore {
  readonly #x: CanvasExports;
  #ptr: number;

  constructor(exports: CanvasExports) {
    this.#x = exports;
    this.#ptr = exports.lurafe_canvas_new();
  }

  get freed(): boolean {
    return this.#ptr === 0;
  }

  // --- moving values across -------------------------------------------------------------------------

  #bytes(ptr: number, length: number): Uint8Array {
    return new Uint8Array(this.#x.memory.buffer, ptr, length);
  }

  #cString(ptr: number): string {
    const all = new Uint8Array(this.#x.memory.buffer, ptr);
    return decoder.decode(all.subarray(0, all.indexOf(0)));
  }

  // Copies each argument into module memory for the length of `call`, then frees them.
  #with<T>(args: (Uint8Array | null)[], call: (ptrs: number[]) => T): T {
    const ptrs = args.map((a) => {
      if (a === null) return 0;
      const p = this.#x.lurafe_canvas_alloc(a.length);
      this.#bytes(p, a.length).set(a);
      return p;
    });
    try {
      return call(ptrs);
    } finally {
      ptrs.forEach((p, i) => {
        if (p !== 0) this.#x.lurafe_canvas_dealloc(p, (args[i] as Uint8Array).length);
      });
    }
  }

  #check(message: number): void {
    if (message !== 0) throw new Error(this.#cString(message));
  }

  #result(): string {
    const lengthPtr = this.#x.lurafe_canvas_alloc(4);
    try {
      const ptr = this.#x.lurafe_canvas_result(this.#ptr, lengthPtr);
      const length = new DataView(this.#x.memory.buffer).getUint32(lengthPtr, true);
      return decoder.decode(this.#bytes(ptr, length).slice());
    } finally {
      this.#x.lurafe_canvas_dealloc(lengthPtr, 4);
    }
  }

  #json<T>(): T {
    return JSON.parse(this.#result()) as T;
  }

  #elements(list: unknown, call: (ids: number, lengths: number, frames: number, count: number) => number): void {
    const elements = sequence(list).map(readElement);
    const ids = elements.map((e) => encoder.encode(e.element));
    const joined = new Uint8Array(ids.reduce((n, b) => n + b.length, 0));
    let at = 0;
    for (const b of ids) {
      joined.set(b, at);
      at += b.length;
    }
    const lengths = new Uint32Array(ids.map((b) => b.length));
    const frames = new Float32Array(elements.flatMap((e) => [e.frame.x, e.frame.y, e.frame.width, e.frame.height, e.frame.angleDegrees]));
    this.#with([joined, new Uint8Array(lengths.buffer), new Uint8Array(frames.buffer)], ([i, l, f]) =>
      this.#check(call(i, l, f, elements.length)),
    );
  }

  // --- frames and resources -------------------------------------------------------------------------

  stageManifest(bytes: Uint8Array): StagedManifestDto {
    this.#with([bytes], ([p]) => this.#check(this.#x.lurafe_canvas_stage_manifest(this.#ptr, p, bytes.length)));
    const r = this.#json<StagedManifestDto>();
    return { token: r.token, missing: r.missing };
  }

  beginInstall(id: string, bytes: Uint8Array): InstallBegin {
    const idBytes = encoder.encode(id);
    this.#with([idBytes, bytes], ([i, p]) =>
      this.#check(this.#x.lurafe_canvas_begin_install(this.#ptr, i, idBytes.length, p, bytes.length)),
    );
    return this.#json<InstallBegin>();
  }

  // The encoded bytes of a pending decode, copied out (module memory may move under later calls).
  pendingBytes(ticket: number): Uint8Array {
    const lengthPtr = this.#x.lurafe_canvas_alloc(4);
    try {
      const ptr = this.#x.lurafe_canvas_pending_bytes(this.#ptr, ticket, lengthPtr);
      const length = new DataView(this.#x.memory.buffer).getUint32(lengthPtr, true);
      return ptr === 0 ? new Uint8Array() : this.#bytes(ptr, length).slice();
    } finally {
      this.#x.lurafe_canvas_dealloc(lengthPtr, 4);
    }
  }

  planRasterUpload(ticket: number, width: number, height: number): UploadPlan {
    this.#check(this.#x.lurafe_canvas_plan_raster_upload(this.#ptr, ticket, width, height));
    return this.#json<UploadPlan>();
  }

  commitRasterUpload(ticket: number): void {
    this.#check(this.#x.lurafe_canvas_commit_raster_upload(this.#ptr, ticket));
  }

  abandonInstall(ticket: number): void {
    this.#x.lurafe_canvas_abandon_install(this.#ptr, ticket);
  }

  activateFrame(token: number): boolean {
    this.#check(this.#x.lurafe_canvas_activate_frame(this.#ptr, token >>> 0));
    return this.#json<boolean>();
  }

  cacheFrame(token: number): boolean {
    this.#check(this.#x.lurafe_canvas_cache_frame(this.#ptr, token >>> 0));
    return this.#json<boolean>();
  }

  activatePage(page: string, revision: bigint): boolean {
    const p = encoder.encode(page);
    this.#with([p], ([ptr]) => this.#check(this.#x.lurafe_canvas_activate_page(this.#ptr, ptr, p.length, BigInt.asUintN(64, revision))));
    return this.#json<boolean>();
  }

  clear(): void {
    this.#check(this.#x.lurafe_canvas_clear(this.#ptr));
  }

  textures(): string {
    this.#check(this.#x.lurafe_canvas_textures(this.#ptr));
    return this.#result();
  }

  // The items and local bounds of the shown frame's vector layer `layer`.
  layerItems(layer: number): unknown {
    this.#check(this.#x.lurafe_canvas_layer_items(this.#ptr, layer >>> 0));
    return this.#json<unknown>();
  }

  // The stroke being previewed, or null.
  strokeScene(): unknown {
    this.#check(this.#x.lurafe_canvas_stroke_scene(this.#ptr));
    return this.#json<unknown>();
  }

  // An installed resource's bytes, copied out; null when it is not installed.
  resourceBytes(id: string): Uint8Array | null {
    const idBytes = encoder.encode(id);
    const lengthPtr = this.#x.lurafe_canvas_alloc(4);
    try {
      return this.#with([idBytes], ([i]) => {
        const ptr = this.#x.lurafe_canvas_resource_bytes(this.#ptr, i, idBytes.length, lengthPtr);
        const length = new DataView(this.#x.memory.buffer).getUint32(lengthPtr, true);
        return ptr === 0 ? null : this.#bytes(ptr, length).slice();
      });
    } finally {
      this.#x.lurafe_canvas_dealloc(lengthPtr, 4);
    }
  }

  takeReleasedTiles(): string[] {
    this.#check(this.#x.lurafe_canvas_take_released_tiles(this.#ptr));
    return this.#json<string[]>();
  }

  // --- previews -------------------------------------------------------------------------------------

  previewOpacity(layer: string, opacity?: number | null): void {
    const l = encoder.encode(layer);
    const has = opacity !== undefined && opacity !== null;
    this.#with([l], ([p]) =>
      this.#check(this.#x.lurafe_canvas_preview_opacity(this.#ptr, p, l.length, has ? 1 : 0, has ? opacity : 0)),
    );
  }

  beginStroke(kind: string, layer: string | null | undefined, point: unknown, diameter: number, color: Uint8Array): void {
    const at = readPoint(point);
    const k = encoder.encode(kind);
    const l = layer === null || layer === undefined ? null : encoder.encode(layer);
    this.#with([k, l, color], ([kp, lp, cp]) =>
      this.#check(
        this.#x.lurafe_canvas_begin_stroke(this.#ptr, kp, k.length, lp, l ? l.length : 0, at.x, at.y, diameter, cp, color.length),
      ),
    );
  }

  extendStroke(points: unknown): void {
    const list = sequence(points).map(readPoint);
    const xy = new Float64Array(list.flatMap((p) => [p.x, p.y]));
    this.#with([new Uint8Array(xy.buffer)], ([p]) => this.#check(this.#x.lurafe_canvas_extend_stroke(this.#ptr, p, list.length)));
  }

  finishStroke(): StrokeCommitDto {
    this.#check(this.#x.lurafe_canvas_finish_stroke(this.#ptr));
    // The record keeps its field order; the colour bytes become a byte array.
    const r = this.#json<Record<string, unknown>>();
    if (Array.isArray(r.color)) r.color = Uint8Array.from(r.color as number[]);
    return r as unknown as StrokeCommitDto;
  }

  cancelStroke(): void {
    this.#check(this.#x.lurafe_canvas_cancel_stroke(this.#ptr));
  }

  beginTransform(elements: unknown): void {
    this.#elements(elements, (i, l, f, n) => this.#x.lurafe_canvas_begin_transform(this.#ptr, i, l, f, n));
  }

  updateTransform(sequenceNumber: number, elements: unknown): void {
    this.#elements(elements, (i, l, f, n) => this.#x.lurafe_canvas_update_transform(this.#ptr, sequenceNumber, i, l, f, n));
  }

  finishTransform(): TransformCommitDto {
    this.#check(this.#x.lurafe_canvas_finish_transform(this.#ptr));
    return this.#json<TransformCommitDto>();
  }

  cancelTransform(): void {
    this.#check(this.#x.lurafe_canvas_cancel_transform(this.#ptr));
  }

  // --- view, drawing, lifecycle ---------------------------------------------------------------------

  resize(width: number, height: number, ratio: number, color: Uint8Array): unknown {
    this.#with([color], ([c]) => this.#check(this.#x.lurafe_canvas_resize(this.#ptr, width, height, ratio, c, color.length)));
    return this.#json<unknown>();
  }

  setView(zoom: number, x: number, y: number): void {
    this.#check(this.#x.lurafe_canvas_set_view(this.#ptr, zoom, x, y));
  }

  setTextureLimit(limit: number): void {
    this.#x.lurafe_canvas_set_texture_limit(this.#ptr, limit >>> 0);
  }

  setSurfaceSize(width: number, height: number): void {
    this.#x.lurafe_canvas_set_surface_size(this.#ptr, width >>> 0, height >>> 0);
  }

  setOverlays(sizes: [number, number][]): void {
    const flat = new Uint32Array(sizes.flat());
    this.#with([new Uint8Array(flat.buffer)], ([p]) => this.#x.lurafe_canvas_set_overlays(this.#ptr, p, sizes.length));
  }

  changed(): boolean {
    return this.#x.lurafe_canvas_changed(this.#ptr) === 1;
  }

  compositeDone(): void {
    this.#x.lurafe_canvas_composite_done(this.#ptr);
  }

  takeDrawNow(): boolean {
    return this.#x.lurafe_canvas_take_draw_now(this.#ptr) === 1;
  }

  takeSchedule(): boolean {
    return this.#x.lurafe_canvas_take_schedule(this.#ptr) === 1;
  }

  // The texel of the target to read back for a colour sample (marks the sample pending).
  beginSample(x: number, y: number): [number, number] {
    this.#check(this.#x.lurafe_canvas_begin_sample(this.#ptr, x, y));
    return this.#json<[number, number]>();
  }

  finishSample(): void {
    this.#x.lurafe_canvas_finish_sample(this.#ptr);
  }

  drawPlan(): unknown {
    this.#check(this.#x.lurafe_canvas_draw_plan(this.#ptr));
    return this.#json<unknown>();
  }

  frameCount(): bigint {
    return BigInt.asUintN(64, this.#x.lurafe_canvas_frame_count(this.#ptr));
  }

  // True when this reason was stored now (its callback is due, once).
  deviceLost(reason: string): boolean {
    const r = encoder.encode(reason);
    return this.#with([r], ([p]) => this.#x.lurafe_canvas_device_lost(this.#ptr, p, r.length) === 1);
  }

  lostReason(): string | undefined {
    if (this.#ptr === 0) return undefined;
    const p = this.#x.lurafe_canvas_lost_reason(this.#ptr);
    return p === 0 ? undefined : this.#cString(p);
  }

  // The message a clear, resize or dispose cancelled a pending colour sample with.
  takeCancelledSample(): string | undefined {
    const p = this.#x.lurafe_canvas_take_cancelled_sample(this.#ptr);
    return p === 0 ? undefined : this.#cString(p);
  }

  dispose(): void {
    if (this.#ptr !== 0) this.#x.lurafe_canvas_dispose(this.#ptr);
  }

  free(): void {
    if (this.#ptr === 0) return;
    this.#x.lurafe_canvas_free(this.#ptr);
    this.#ptr = 0;
  }
}
