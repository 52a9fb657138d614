// The canvas module's glue: its loading and the core's C interface as typed calls. The WebGPU side
// (`WebCanvas`, `createCanvas`) builds on these.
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
