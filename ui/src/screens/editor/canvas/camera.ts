// The canvas camera: fitting the page into the view, the zoom of the buttons and of the wheel, and the
// clamp that keeps part of the page in view. Page pixel p is drawn at p × zoom + translation device
// pixels; CSS pixels are device pixels ÷ devicePixelRatio.

export interface Camera {
  zoom: number;
  translation: [number, number];
  fitted: boolean;
}

export interface Size {
  width: number;
  height: number;
}

/** The zoom buttons' bounds and step. */
export const BUTTON_ZOOM = { min: 0.1, max: 8, step: 1.25 } as const;
/** The wheel's bounds and rate (per unit of deltaY). */
export const WHEEL_ZOOM = { min: 0.02, max: 16, rate: 0.0015 } as const;
/** CSS pixels of the page that stay in view on each axis. */
export const KEEP_IN_VIEW = 100;
export const DEFAULT_BACKGROUND: [number, number, number] = [183, 180, 174];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The page (w × h page pixels) fitted and centred in a view of W × H device pixels. */
export function fitCamera(view: Size, page: Size): Camera {
  const { width: W, height: H } = view;
  const { width: w, height: h } = page;
  if (!(W > 0 && H > 0 && w > 0 && h > 0)) return { zoom: 1, translation: [0, 0], fitted: true };
  const zoom = Math.max(Number.MIN_VALUE, Math.min(W / w, H / h));
  return { zoom, translation: [(W - w * zoom) / 2, (H - h * zoom) / 2], fitted: true };
}

function clampAxis(t: number, scaled: number, view: number, margin: number): number {
  const lo = margin - scaled;
  const hi = view - margin;
  return lo <= hi ? clamp(t, lo, hi) : (view - scaled) / 2;
}

/**
 * At least 100 CSS pixels of the page stay in view on each axis: each coordinate is clamped to
 * [m − page extent, view − m], or the page is centred on that axis when the range is empty.
 */
export function clampTranslation(translation: [number, number], zoom: number, view: Size, page: Size, ratio: number): [number, number] {
  const m = KEEP_IN_VIEW * ratio;
  return [
    clampAxis(translation[0], page.width * zoom, view.width, m),
    clampAxis(translation[1], page.height * zoom, view.height, m),
  ];
}

/** The camera at a new zoom keeping the page point under `at` (device pixels) where it is. */
export function zoomAbout(camera: Camera, zoom: number, at: [number, number]): Camera {
  const px = (at[0] - camera.translation[0]) / camera.zoom;
  const py = (at[1] - camera.translation[1]) / camera.zoom;
  return { zoom, translation: [at[0] - px * zoom, at[1] - py * zoom], fitted: false };
}

/** The zoom the header's buttons ask for. */
export const zoomStep = (zoom: number, direction: "in" | "out") =>
  direction === "in" ? Math.min(BUTTON_ZOOM.max, zoom * BUTTON_ZOOM.step) : Math.max(BUTTON_ZOOM.min, zoom / BUTTON_ZOOM.step);

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  /** The pointer in device pixels of the surface. */
  at: [number, number];
}

/** The camera after a wheel event: Ctrl zooms about the pointer, otherwise the page pans; then clamped. */
export function wheelCamera(camera: Camera, input: WheelInput, view: Size, page: Size, ratio: number): Camera {
  let next: Camera;
  if (input.ctrlKey) {
    const zoom = clamp(camera.zoom * Math.exp(-WHEEL_ZOOM.rate * input.deltaY), WHEEL_ZOOM.min, WHEEL_ZOOM.max);
    next = zoomAbout(camera, zoom, input.at);
  } else {
    let dx = input.deltaX;
    let dy = input.deltaY;
    if (input.shiftKey && dx === 0) {
      dx = dy;
      dy = 0;
    }
    next = { zoom: camera.zoom, translation: [camera.translation[0] - dx * ratio, camera.translation[1] - dy * ratio], fitted: false };
  }
  return { ...next, translation: clampTranslation(next.translation, next.zoom, view, page, ratio), fitted: false };
}

/** The header's zoom: zoom ÷ devicePixelRatio × 100, a whole number. */
export const zoomPercent = (zoom: number, ratio: number) => Math.round((zoom / ratio) * 100);

/** The view's background from `--workspace-background-rgb`: three numbers clamped and rounded, else the default. */
export function backgroundRgb(value: string | null | undefined): [number, number, number] {
  const parts = (value ?? "").trim().split(/[\s,]+/).filter(Boolean).map(Number);
  if (parts.length !== 3 || !parts.every(Number.isFinite)) return [...DEFAULT_BACKGROUND];
  return parts.map((v) => Math.round(clamp(v, 0, 255))) as [number, number, number];
}

/** Page pixels of a pointer at client coordinates, the surface's origin at `origin` (CSS pixels). */
export function pagePoint(camera: Pick<Camera, "zoom" | "translation">, client: [number, number], origin: [number, number], ratio: number) {
  const device = deviceOf(client, origin, ratio);
  return { x: (device[0] - camera.translation[0]) / camera.zoom, y: (device[1] - camera.translation[1]) / camera.zoom };
}

export function deviceOf(client: [number, number], origin: [number, number], ratio: number): [number, number] {
  return [(client[0] - origin[0]) * ratio, (client[1] - origin[1]) * ratio];
}

/** CSS pixels of the surface for a page point. */
export function screenPoint(camera: Pick<Camera, "zoom" | "translation">, p: { x: number; y: number }, ratio: number) {
  return { x: (p.x * camera.zoom + camera.translation[0]) / ratio, y: (p.y * camera.zoom + camera.translation[1]) / ratio };
}
