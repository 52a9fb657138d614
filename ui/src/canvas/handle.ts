// The editor's canvas handle: one `WebCanvas` with what the editor remembers around it (the staged
// manifest's token and bytes, the shown manifest's bytes, the cached pages' bytes, the transform
// counter), so a frame whose bytes are already shown is not loaded again.
import type { CanvasPath, StagedManifestDto, WebCanvas } from "../../../canvas/glue";

type Glue = typeof import("../../../canvas/glue");

let loading: Promise<Glue> | undefined;

// The glue and its module load once for every canvas of the page; a failed load is forgotten, so the
// next canvas tries again.
export function loadCanvasModule(): Promise<Glue> {
  if (!loading) {
    loading = import("../../../canvas/glue")
      .then(async (glue) => {
        await glue.default();
        return glue;
      })
      .catch((e: unknown) => {
        loading = undefined;
        throw e;
      });
  }
  return loading;
}

export interface CanvasFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  angle_degrees: number;
}

export interface CanvasElementFrame {
  element: string;
  frame: CanvasFrame;
}

export interface StrokeStart {
  kind: "paint" | "erase";
  layer: string | null;
  point: { x: number; y: number };
  diameter: number;
  color?: ArrayLike<number> | null;
}

export interface CanvasHandle {
  readonly path: CanvasPath;
  resize(width: number, height: number, ratio: number, rgb: [number, number, number]): void;
  setView(zoom: number, translation: [number, number]): void;
  stageManifest(bytes: Uint8Array): StagedManifestDto;
  installResource(id: string, bytes: Uint8Array): Promise<void>;
  hasActiveManifest(bytes: Uint8Array): boolean;
  activateFrame(token: number): boolean;
  cacheFrame(token: number, page: string): boolean;
  activatePage(page: string, revision: number): boolean;
  textures(): string;
  clear(): void;
  previewOpacity(layer: string, opacity?: number | null): void;
  beginTransform(elements: CanvasElementFrame[]): void;
  updateTransform(elements: CanvasElementFrame[]): void;
  finishTransform(): void;
  cancelTransform(): void;
  beginStroke(stroke: StrokeStart): void;
  extendStroke(points: { x: number; y: number }[]): void;
  finishStroke(): void;
  cancelStroke(): void;
  sampleColor(at: { x: number; y: number }): Promise<[number, number, number, number]>;
  dispose(): void;
}

function sameBytes(a: Uint8Array | undefined, b: Uint8Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function converted(elements: CanvasElementFrame[]) {
  return elements.map(({ element, frame }) => ({
    element,
    frame: { x: frame.x, y: frame.y, width: frame.width, height: frame.height, angleDegrees: frame.angle_degrees },
  }));
}

// Wraps a made canvas (the seam the tests use).
export function wrapCanvas(canvas: WebCanvas, onLost: (reason: string) => void): CanvasHandle {
  canvas.setDeviceLostCallback(onLost);
  let staged: { token: number; bytes: Uint8Array } | undefined;
  let active: Uint8Array | undefined;
  const cached = new Map<string, Uint8Array>();
  let counter = 0;
  let disposed = false;
  return {
    get path() {
      return canvas.path;
    },
    resize: (width, height, ratio, [r, g, b]) => canvas.resize(width, height, ratio, new Uint8Array([r, g, b, 255])),
    setView: (zoom, [x, y]) => canvas.setView(zoom, x, y),
    stageManifest(bytes) {
      const result = canvas.stageManifest(bytes);
      staged = { token: result.token, bytes: bytes.slice() };
      return result;
    },
    installResource: (id, bytes) => canvas.installResource(id, bytes),
    hasActiveManifest: (bytes) => sameBytes(active, bytes),
    activateFrame(token) {
      const shown = canvas.activateFrame(token);
      if (shown && staged?.token === token) {
        active = staged.bytes;
        staged = undefined;
      }
      return shown;
    },
    cacheFrame(token, page) {
      const kept = canvas.cacheFrame(token);
      if (staged?.token === token) {
        if (kept) cached.set(page, staged.bytes);
        staged = undefined;
      }
      return kept;
    },
    activatePage(page, revision) {
      const shown = canvas.activatePage(page, BigInt(revision));
      if (shown) active = cached.get(page);
      return shown;
    },
    textures: () => canvas.textures(),
    clear() {
      canvas.clear();
      staged = undefined;
      active = undefined;
      cached.clear();
    },
    previewOpacity: (layer, opacity) => canvas.previewOpacity(layer, opacity ?? undefined),
    beginTransform(elements) {
      counter = 0;
      canvas.beginTransform(converted(elements));
    },
    updateTransform(elements) {
      counter += 1;
      canvas.updateTransform(counter, converted(elements));
    },
    finishTransform: () => void canvas.finishTransform(),
    cancelTransform: () => canvas.cancelTransform(),
    beginStroke: ({ kind, layer, point, diameter, color }) =>
      canvas.beginStroke(kind, layer, point, diameter, color ? Uint8Array.from(color) : new Uint8Array(4)),
    extendStroke: (points) => canvas.extendStroke(points),
    finishStroke: () => void canvas.finishStroke(),
    cancelStroke: () => canvas.cancelStroke(),
    async sampleColor({ x, y }) {
      const bytes = await canvas.sampleColor(x, y);
      if (!bytes || bytes.length !== 4) throw new Error("The WebGPU canvas returned an invalid color.");
      return [bytes[0], bytes[1], bytes[2], bytes[3]];
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const step of [() => canvas.setDeviceLostCallback(undefined), () => canvas.dispose(), () => canvas.free()]) {
        try {
          step();
        } catch {
          // each step runs even when the one before failed
        }
      }
    },
  };
}

export async function createCanvasHandle(
  element: HTMLCanvasElement,
  onLost: (reason: string) => void,
  load: () => Promise<Pick<Glue, "createCanvas">> = loadCanvasModule,
): Promise<CanvasHandle> {
  const glue = await load();
  const canvas = await glue.createCanvas(element);
  return wrapCanvas(canvas, onLost);
}
