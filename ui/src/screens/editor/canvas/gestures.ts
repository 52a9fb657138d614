// The canvas gestures: what a press, the moves and the release of each tool do. The canvas module
// previews a stroke or a transform at once (its updates coalesced to one per animation frame), the
// release commits it through a queue that runs one commit at a time, and a cancel takes back whatever is
// still being drawn. Plain of React: the view hands pointer events in and reads the previews out.
import { call, commands } from "../../../bindings/commands";
import type { Frame, Page, Point } from "../../../bindings/types.gen";
import type { CanvasElementFrame, CanvasHandle } from "../../../canvas/handle";
import type { CanvasStatus } from "../../../canvas/host";
import messages from "../../../i18n/messages";
import { failed } from "../../../state/notices";
import { pageKey, pagesKey, projectKey, refresh } from "../../../state/queries";
import { useLurafeStore, type Rect } from "../../../state/store";
import { clampTranslation, deviceOf, pagePoint, type Size } from "./camera";
import {
  effectiveOpacity,
  elementFrame,
  expandSelection,
  hitElement,
  hitRegion,
  isTypedBox,
  layersById,
  moveFrame,
  resizeFrame,
  rotateFrame,
  sameFrame,
  type Side,
} from "./frames";
import { commitTyping, startTyping } from "./typing";

export const UNKNOWN_CANVAS_ERROR = "The WebGPU canvas returned an unknown error.";
/** A click of the Text box tool makes a box this size, centred on the click. */
export const CLICK_BOX = { width: 240, height: 60 } as const;
/** Text-box drags smaller than this on a side count as clicks; other boxes smaller than MIN_BOX are dropped. */
export const MIN_TEXT_DRAG = 8;
export const MIN_BOX = 4;

export interface PointerInput {
  pointerId: number;
  button: number;
  clientX: number;
  clientY: number;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  /** The coalesced events of a move, oldest first; the event itself when there are none. */
  coalesced?: readonly { clientX: number; clientY: number }[];
  /** Whether the press landed on one of the overlay's own controls. */
  onControl?: boolean;
}

export interface GestureDeps {
  handle(): CanvasHandle | null;
  status(): CanvasStatus;
  page(): Page | null;
  /** The surface's origin in client CSS pixels and the device-pixel ratio. */
  surface(): { origin: [number, number]; ratio: number };
  /** The surface's size in device pixels. */
  viewSize(): Size;
  spaceHeld(): boolean;
  requestFrame(run: () => void): number;
  cancelFrame(id: number): void;
  /** A canvas module error, or a message of the view's own. */
  error(message: string): void;
  focus(): void;
  capture(pointerId: number): void;
  release(pointerId: number): void;
}

export type HandleKind = { resize: Side } | "rotate";

type Gesture =
  | { kind: "pan"; pointerId: number; press: [number, number]; start: [number, number] }
  | { kind: "box"; pointerId: number; press: Point }
  | { kind: "move"; pointerId: number; press: Point; start: CanvasElementFrame[] }
  | { kind: "handle"; pointerId: number; press: Point; start: CanvasElementFrame; handle: HandleKind }
  | {
      kind: "paint" | "erase";
      pointerId: number;
      revision: number;
      layer: string | null;
      points: Point[];
      diameter: number;
      color: [number, number, number, number];
    };

interface LiveTransform {
  active: boolean;
  revision: number | null;
  start: CanvasElementFrame[];
  frames: CanvasElementFrame[];
}

export function messageOf(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === "string" && e) return e;
  return UNKNOWN_CANVAS_ERROR;
}

const spanRect = (a: Point, b: Point): Rect => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(b.x - a.x),
  height: Math.abs(b.y - a.y),
});

/** The frame a Text box release makes: the drawn box, or a click's box centred and kept on the page. */
export function textBoxFrame(press: Point, drawn: Rect | null): Frame {
  if (!drawn || drawn.width < MIN_TEXT_DRAG || drawn.height < MIN_TEXT_DRAG) {
    return {
      x: Math.max(0, press.x - CLICK_BOX.width / 2),
      y: Math.max(0, press.y - CLICK_BOX.height / 2),
      width: CLICK_BOX.width,
      height: CLICK_BOX.height,
      angle_degrees: 0,
    };
  }
  return { ...drawn, angle_degrees: 0 };
}

export class CanvasGestures {
  private gesture: Gesture | null = null;
  private transform: LiveTransform | null = null;
  private pendingPoints: Point[] = [];
  private strokeFrame: number | null = null;
  private pendingFrames: CanvasElementFrame[] | null = null;
  private transformFrame: number | null = null;
  private queue: Promise<void> = Promise.resolve();
  private inFlight = false;
  private previewFrames: ReadonlyMap<string, Frame> = new Map();
  private version = 0;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: GestureDeps) {}

  // ---- what the overlays read ----------------------------------------------------------------------

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  snapshot = () => this.version;
  get previews(): ReadonlyMap<string, Frame> {
    return this.previewFrames;
  }
  get commitInFlight(): boolean {
    return this.inFlight;
  }
  /** Settles when every queued commit has. */
  settled(): Promise<void> {
    return this.queue;
  }
  get gestureKind(): Gesture["kind"] | null {
    return this.gesture?.kind ?? null;
  }

  private changed() {
    this.version += 1;
    for (const l of this.listeners) l();
  }
  private setPreviews(frames: readonly CanvasElementFrame[] | null) {
    this.previewFrames = new Map((frames ?? []).map((f) => [f.element, f.frame] as const));
    this.changed();
  }
  private setInFlight(v: boolean) {
    this.inFlight = v;
    this.changed();
  }

  private pointOf(e: { clientX: number; clientY: number }): Point {
    const { origin, ratio } = this.deps.surface();
    return pagePoint(useLurafeStore.getState().camera, [e.clientX, e.clientY], origin, ratio);
  }

  private ready(e: PointerInput): Page | null {
    if (e.button !== 0 && e.button !== 1) return null;
    const page = this.deps.page();
    if (!page || !this.deps.handle() || this.deps.status() !== "ready") return null;
    if (useLurafeStore.getState().canvasRevision === null || this.inFlight || this.gesture) return null;
    return page;
  }

  private fail(e: unknown) {
    this.deps.error(messageOf(e));
  }

  // ---- press -----------------------------------------------------------------------------------------

  /**
   * A press on the surface. True when it started typing into a text box: the caller then keeps the
   * browser from moving the focus to the surface, which would end that typing at once.
   */
  press(e: PointerInput): boolean {
    if (e.onControl) return false;
    const page = this.ready(e);
    if (!page) return false;
    const handle = this.deps.handle()!;
    const store = useLurafeStore.getState();
    const p = this.pointOf(e);
    const { origin, ratio } = this.deps.surface();
    const device = deviceOf([e.clientX, e.clientY], origin, ratio);

    // 1. A colour field waits for a colour of the page.
    if (store.sampling) {
      const hand = store.sampling;
      useLurafeStore.setState({ sampling: null });
      handle.sampleColor({ x: device[0], y: device[1] }).then(([r, g, b]) => hand([r, g, b, 255]), (err) => this.fail(err));
      return false;
    }
    // 2. Text box on a typed text box: type into it.
    if (store.tool === "box") {
      const id = hitElement(page, p, store.layerFrames);
      const layer = id ? page.layers.find((l) => l.id === id) : undefined;
      if (layer && layer.type === "text" && isTypedBox(layer)) {
        store.selectLayers([layer.id]);
        startTyping(layer.id, layer.content.translation?.text ?? "", "canvas");
        return true;
      }
    }
    // 3.
    void commitTyping();
    this.deps.focus();
    this.deps.capture(e.pointerId);
    const tool = store.tool;
    // 4. Panning.
    if (e.button === 1 || this.deps.spaceHeld() || tool === "pan") {
      this.gesture = { kind: "pan", pointerId: e.pointerId, press: [e.clientX, e.clientY], start: [...store.camera.translation] };
      this.changed();
      return false;
    }
    // 5. Boxes.
    if (tool === "outline" || tool === "mask" || tool === "box") {
      this.gesture = { kind: "box", pointerId: e.pointerId, press: p };
      useLurafeStore.setState({
        boxDraft: { x: p.x, y: p.y, width: 0, height: 0 },
        adding: store.adding.filter((a) => a.job !== undefined || a.queued),
      });
      this.changed();
      return false;
    }
    // 6. Colour.
    if (tool === "picker") {
      handle.sampleColor({ x: device[0], y: device[1] }).then(
        ([r, g, b]) => {
          const s = useLurafeStore.getState();
          s.setBrush({ color: [r, g, b, 255] });
          s.setTool("brush");
        },
        (err) => this.fail(err),
      );
      return false;
    }
    // 7. Brush and eraser.
    if (tool === "brush" || tool === "eraser") {
      const paint = page.layers.find((l) => l.type === "raster" && l.kind === "paint");
      const kind = tool === "brush" ? "paint" : "erase";
      if (kind === "erase" && !paint) {
        this.deps.error(messages.t("lurafe.touchUp.nothingToErase"));
        return false;
      }
      const { diameter, color } = store.brush;
      const layer = paint?.id ?? null;
      try {
        handle.beginStroke({ kind, layer, point: p, diameter, color: kind === "paint" ? color : null });
      } catch (err) {
        this.fail(err);
        return false;
      }
      this.gesture = { kind, pointerId: e.pointerId, revision: store.canvasRevision!, layer, points: [p], diameter, color: [...color] };
      this.changed();
      return false;
    }
    // 8. Select.
    if (tool !== "select") return false;
    const id = hitElement(page, p, store.layerFrames);
    const modifier = !!(e.shiftKey || e.ctrlKey || e.metaKey);
    if (!id) {
      const line = hitRegion(page, p);
      if (line) store.selectLayers([line]);
      else if (!modifier) store.selectLayers([]);
      return false;
    }
    let selection = store.selectedLayers;
    if (modifier) selection = selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id];
    else if (!selection.includes(id)) selection = [id];
    if (selection !== store.selectedLayers) store.selectLayers(selection);
    if (!selection.includes(id)) return false;
    const byId = layersById(page);
    const frames: CanvasElementFrame[] = [];
    for (const lid of expandSelection(selection, page.layers)) {
      const layer = byId.get(lid);
      if (!layer || (layer.type !== "text" && layer.type !== "image") || !(effectiveOpacity(layer, byId) > 0)) continue;
      const frame = elementFrame(layer, store.layerFrames);
      if (frame) frames.push({ element: lid, frame });
    }
    if (this.beginTransform(frames)) {
      this.gesture = { kind: "move", pointerId: e.pointerId, press: p, start: frames };
      this.changed();
    }
    return false;
  }

  /** A press on a resize or rotate handle of the one selected element. */
  pressHandle(e: PointerInput, element: string, frame: Frame, kind: HandleKind): void {
    if (!this.ready(e)) return;
    void commitTyping();
    this.deps.focus();
    this.deps.capture(e.pointerId);
    const start = { element, frame };
    if (this.beginTransform([start])) {
      this.gesture = { kind: "handle", pointerId: e.pointerId, press: this.pointOf(e), start, handle: kind };
      this.changed();
    }
  }

  private beginTransform(frames: CanvasElementFrame[]): boolean {
    const handle = this.deps.handle();
    const revision = useLurafeStore.getState().canvasRevision;
    if (!handle || revision === null || frames.length === 0 || this.transform?.active || this.inFlight) return false;
    try {
      handle.beginTransform(frames);
    } catch (err) {
      this.fail(err);
      return false;
    }
    this.transform = { active: true, revision, start: frames, frames };
    this.setPreviews(frames);
    return true;
  }

  // ---- moves -----------------------------------------------------------------------------------------

  move(e: PointerInput): void {
    const g = this.gesture;
    if (!g || g.pointerId !== e.pointerId) {
      if (!g) this.hover(e);
      return;
    }
    const last = e.coalesced && e.coalesced.length > 0 ? e.coalesced[e.coalesced.length - 1] : e;
    switch (g.kind) {
      case "pan": {
        const { ratio } = this.deps.surface();
        const { camera } = useLurafeStore.getState();
        const t: [number, number] = [g.start[0] + (last.clientX - g.press[0]) * ratio, g.start[1] + (last.clientY - g.press[1]) * ratio];
        const translation = clampTranslation(t, camera.zoom, this.deps.viewSize(), this.pageSize(), ratio);
        useLurafeStore.setState({ camera: { zoom: camera.zoom, translation, fitted: false } });
        return;
      }
      case "paint":
      case "erase": {
        const points = (e.coalesced && e.coalesced.length > 0 ? e.coalesced : [e]).map((c) => this.pointOf(c));
        g.points.push(...points);
        this.pendingPoints.push(...points);
        if (this.strokeFrame === null) {
          this.strokeFrame = this.deps.requestFrame(() => {
            this.strokeFrame = null;
            this.flushStroke();
          });
        }
        return;
      }
      case "box":
        useLurafeStore.setState({ boxDraft: spanRect(g.press, this.pointOf(last)) });
        return;
      case "move": {
        const p = this.pointOf(last);
        const travel = { x: p.x - g.press.x, y: p.y - g.press.y };
        this.updateTransform(g.start.map(({ element, frame }) => ({ element, frame: moveFrame(frame, travel) })));
        return;
      }
      case "handle": {
        const p = this.pointOf(last);
        const { frame } = g.start;
        let next: Frame;
        if (g.handle === "rotate") next = rotateFrame(frame, g.press, p);
        else {
          const { ratio } = this.deps.surface();
          const min = ratio / useLurafeStore.getState().camera.zoom;
          next = resizeFrame(frame, g.handle.resize, { x: p.x - g.press.x, y: p.y - g.press.y }, min);
        }
        this.updateTransform([{ element: g.start.element, frame: next }]);
        return;
      }
    }
  }

  private hover(e: PointerInput) {
    const store = useLurafeStore.getState();
    let hovered: string | null = null;
    const page = this.deps.page();
    if (store.tool === "select" && page) {
      const p = this.pointOf(e);
      hovered = hitRegion(page, p) ?? hitElement(page, p, store.layerFrames);
    }
    if (hovered !== store.hoveredLayer) useLurafeStore.setState({ hoveredLayer: hovered });
  }

  private pageSize(): Size {
    const { canvasSize } = useLurafeStore.getState();
    if (canvasSize[0] > 0 && canvasSize[1] > 0) return { width: canvasSize[0], height: canvasSize[1] };
    const page = this.deps.page();
    return page ? { width: page.size.width, height: page.size.height } : { width: 0, height: 0 };
  }

  private updateTransform(frames: CanvasElementFrame[]) {
    const t = this.transform;
    if (!t?.active) return;
    const same = frames.length === t.frames.length && frames.every((f, i) => f.element === t.frames[i].element && sameFrame(f.frame, t.frames[i].frame));
    if (same) return;
    t.frames = frames;
    this.pendingFrames = frames;
    this.setPreviews(frames);
    if (this.transformFrame === null) {
      this.transformFrame = this.deps.requestFrame(() => {
        this.transformFrame = null;
        this.flushTransform();
      });
    }
  }

  private flushStroke() {
    if (this.strokeFrame !== null) {
      this.deps.cancelFrame(this.strokeFrame);
      this.strokeFrame = null;
    }
    if (this.pendingPoints.length === 0) return true;
    const points = this.pendingPoints;
    this.pendingPoints = [];
    try {
      this.deps.handle()?.extendStroke(points);
      return true;
    } catch (err) {
      this.fail(err);
      this.dropStroke();
      return false;
    }
  }

  private flushTransform() {
    if (this.transformFrame !== null) {
      this.deps.cancelFrame(this.transformFrame);
      this.transformFrame = null;
    }
    const frames = this.pendingFrames;
    this.pendingFrames = null;
    if (!frames) return true;
    try {
      this.deps.handle()?.updateTransform(frames);
      return true;
    } catch (err) {
      this.fail(err);
      this.dropTransform();
      return false;
    }
  }

  // ---- release ---------------------------------------------------------------------------------------

  release(e: PointerInput): void {
    const g = this.gesture;
    if (!g || g.pointerId !== e.pointerId) return;
    this.move({ ...e, coalesced: undefined });
    this.deps.release(e.pointerId);
    if (this.gesture !== g) return;
    this.gesture = null;
    switch (g.kind) {
      case "move":
      case "handle":
        this.endTransform();
        break;
      case "paint":
      case "erase":
        this.endStroke(g);
        break;
      case "box":
        this.endBox(g.press, this.pointOf(e));
        break;
      case "pan":
        break;
    }
    this.changed();
  }

  private enqueue(job: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(job, job);
    return this.queue;
  }

  private endStroke(g: Extract<Gesture, { kind: "paint" | "erase" }>) {
    const handle = this.deps.handle();
    if (!handle || !this.flushStroke()) return;
    try {
      handle.finishStroke();
    } catch (err) {
      this.fail(err);
      return;
    }
    this.setInFlight(true);
    void this.enqueue(async () => {
      try {
        if (g.kind === "paint") {
          await call(commands.commitPaint, g.revision, g.layer, g.points, { diameter: g.diameter, color: g.color });
        } else {
          await call(commands.commitErase, g.revision, g.layer!, g.points, g.diameter);
        }
        void refresh(projectKey, pagesKey, pageKey).catch(() => undefined);
      } catch {
        try {
          handle.cancelStroke();
        } catch {
          // the canvas is gone; nothing is left to take back
        }
      } finally {
        this.setInFlight(false);
      }
    });
  }

  private endTransform() {
    const t = this.transform;
    const handle = this.deps.handle();
    if (!t?.active) return;
    if (!this.flushTransform()) return;
    t.active = false;
    const unchanged = t.frames.length === t.start.length && t.frames.every((f, i) => f.element === t.start[i].element && sameFrame(f.frame, t.start[i].frame));
    // A click without travel, or no revision to commit against: nothing to send.
    if (!handle || unchanged || t.revision === null) {
      this.cancelModuleTransform(handle);
      this.transform = null;
      this.setPreviews(null);
      return;
    }
    try {
      handle.finishTransform();
    } catch (err) {
      this.fail(err);
      this.transform = null;
      this.setPreviews(null);
      return;
    }
    const { revision, frames } = t;
    this.setInFlight(true);
    void this.enqueue(async () => {
      try {
        const reply = await call(commands.commitTransform, revision, frames);
        // No new revision means no new frame will replace the finished preview: take it back now.
        if (reply === null) this.cancelModuleTransform(handle);
        else void refresh(projectKey, pagesKey, pageKey).catch(() => undefined);
      } catch {
        this.cancelModuleTransform(handle);
      } finally {
        if (this.transform === t) this.transform = null;
        this.previewFrames = new Map();
        this.setInFlight(false);
      }
    });
  }

  private cancelModuleTransform(handle: CanvasHandle | null) {
    try {
      handle?.cancelTransform();
    } catch {
      // the canvas is gone
    }
  }

  private endBox(press: Point, end: Point) {
    const store = useLurafeStore.getState();
    const page = this.deps.page();
    const drawn = spanRect(press, end);
    useLurafeStore.setState({ boxDraft: null });
    if (!page) return;
    if (store.tool === "box") {
      const frame = textBoxFrame(press, drawn);
      void commands.addTextBox(frame).then(
        ({ layer }) => {
          useLurafeStore.getState().selectLayers([layer]);
          void refresh(projectKey, pagesKey, pageKey).catch(() => undefined);
          startTyping(layer, "", "canvas");
        },
        failed({ action: "textBox", page: page.id }),
      );
      return;
    }
    if (drawn.width < MIN_BOX || drawn.height < MIN_BOX) return;
    if (store.tool === "mask") {
      void commands.addMask(page.id, drawn.x, drawn.y, drawn.width, drawn.height).then(
        () => refresh(pageKey).catch(() => undefined),
        failed({ action: "addMask", page: page.id }),
      );
    } else if (store.tool === "outline") {
      useLurafeStore.setState({ adding: [...useLurafeStore.getState().adding, { id: String(Date.now()), page: page.id, box: drawn }] });
    }
  }

  // ---- cancel ----------------------------------------------------------------------------------------

  private dropStroke() {
    this.pendingPoints = [];
    if (this.strokeFrame !== null) this.deps.cancelFrame(this.strokeFrame);
    this.strokeFrame = null;
    try {
      this.deps.handle()?.cancelStroke();
    } catch {
      // the canvas is gone
    }
    if (this.gesture?.kind === "paint" || this.gesture?.kind === "erase") this.gesture = null;
  }

  private dropTransform() {
    this.pendingFrames = null;
    if (this.transformFrame !== null) this.deps.cancelFrame(this.transformFrame);
    this.transformFrame = null;
    if (this.transform?.active) {
      this.cancelModuleTransform(this.deps.handle());
      this.transform = null;
    }
    if (this.gesture?.kind === "move" || this.gesture?.kind === "handle") this.gesture = null;
    this.setPreviews(null);
  }

  /**
   * Cancels what is still being drawn (pointer cancel, Escape, blur, a new frame generation, revision
   * or page): a stroke or transform in progress is taken back in the canvas module. A finished one
   * waiting for its commit stays: the frame that follows the commit replaces it.
   */
  cancel = (): void => {
    const g = this.gesture;
    if (g?.kind === "paint" || g?.kind === "erase") this.dropStroke();
    if (this.transform?.active) this.dropTransform();
    if (g) this.deps.release(g.pointerId);
    this.gesture = null;
    if (useLurafeStore.getState().boxDraft) useLurafeStore.setState({ boxDraft: null });
    if (!this.inFlight) this.setPreviews(null);
    else this.changed();
  };
}
