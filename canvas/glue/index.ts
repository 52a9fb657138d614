// The canvas module's glue: its loading, the core's C interface as typed calls, and the page's canvas
// (`WebCanvas`, `createCanvas`) over WebGPU or Canvas 2D.
export { default, initSync, type CanvasExports, type InitInput } from "./module";
export {
  CanvasCore,
  readElement,
  readPoint,
  type ElementFrame,
  type ElementFrameDto,
  type InstallBegin,
  type Point,
  type StagedManifestDto,
  type StrokeCommitDto,
  type TileUpload,
  type TransformCommitDto,
  type UploadPlan,
} from "./core";
export { WebCanvas, createCanvas, isSoftwareAdapter } from "./web_canvas";
export type { CanvasPath } from "./renderer";
