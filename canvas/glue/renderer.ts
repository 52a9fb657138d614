// What a drawing path does for the canvas: the core decides every picture as a draw plan; a renderer
// (WebGPU, or Canvas 2D on software adapters) only owns the textures and executes the plan.

import type { VectorSource } from "./vector";

export type Affine = [number, number, number, number, number, number];

export interface VectorLayerDraw {
  layer: number;
  transform: Affine;
  opacity: number;
}

export interface VectorFlush {
  vector: VectorLayerDraw[];
  paintStroke: boolean;
}

// Twenty floats, the compositor's uniform block: linear (a, b, c, d), translation and source size
// (e, f, w, h), target (width, height, opacity, erase), format (0, exact texel, 0, 0), sampling
// (source x, source y, texture width, texture height).
export interface RasterDraw {
  raster: number;
  tile: string;
  uniforms: number[];
  erase: boolean;
}

export type DrawOp = VectorFlush | RasterDraw;

export interface DrawPlan {
  background: [number, number, number, number];
  target: [number, number];
  hasFrame: boolean;
  // Another shown frame, another number (vector layer surfaces are kept per frame).
  frame?: number;
  scissor: [number, number, number, number];
  camera: Affine;
  eraseOverlay: boolean;
  ops: DrawOp[];
}

export function isRaster(op: DrawOp): op is RasterDraw {
  return (op as RasterDraw).raster !== undefined;
}

export type CanvasPath = "webgpu" | "2d";

// A decoded image as the browser hands it over (an ImageBitmap in the page).
export interface DecodedImage {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export interface Renderer {
  readonly path: CanvasPath;
  // The largest texture side the device takes.
  readonly textureLimit: number;
  // The configured surface size (for the memory line).
  readonly surface: [number, number];
  // The canvas element got a new physical size; the target is `target` (at least 1 × 1).
  resize(physical: [number, number], target: [number, number], reconfigure: boolean): void;
  // Makes the tile's texture from the image's rectangle at (x, y).
  uploadTile(tile: string, image: DecodedImage, x: number, y: number, width: number, height: number): void;
  releaseTile(tile: string): void;
  // Draws the plan into the viewport target, the vector layers and stroke previews read from `scene`;
  // throws with the failure's message.
  composite(plan: DrawPlan, scene?: VectorSource): void;
  // Copies the target to the canvas.
  present(): void;
  // Reads one texel of the target.
  sample(x: number, y: number): Promise<Uint8Array>;
  // Overlay textures held, as (width, height) pairs.
  overlays(): [number, number][];
  destroy(): void;
}
