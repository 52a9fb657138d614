// The canvas area's view: the page drawn by the canvas module, its camera and the gestures on it, and
// the overlays above it (selection, handles, masks, the box being drawn, add-line cards, the typing box).
// The marks of a dragged line are the canvas area's, beside this view.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../../bindings/commands";
import type { Frame, Layer, Page, Point } from "../../../bindings/types.gen";
import { useCanvasHost } from "../../../canvas/host";
import { useCanvasPrefetch } from "../../../canvas/prefetch";
import { Button, Meter } from "../../../kit/kit";
import { failed } from "../../../state/notices";
import { pageKey, refresh } from "../../../state/queries";
import { receiveError, useLurafeStore } from "../../../state/store";
import { reportCanvas, setGestureCancel, useEditorBridge } from "../bridge";
import type { CardProps, EditorView } from "../view";
import { AddLineCard } from "./AddLineCard";
import { backgroundRgb, fitCamera, wheelCamera, zoomAbout, type Camera, type Size } from "./camera";
import { effectiveOpacity, elementFrame, expandSelection, HANDLES, layersById, type Side } from "./frames";
import { CanvasGestures, type PointerInput } from "./gestures";
import { boxStyle, ringSize, screenBox } from "./place";
import { MASK_REGION } from "../lines/kinds";
import { RunMarks } from "../runs/marks";
import { TypingBox } from "./TypingBox";
import "./canvas.css";

/** The opening card shows once a page has taken this long to open. */
export const OPENING_DELAY_MS = 250;
/** The rotate handle stands this many CSS pixels above the top middle. */
export const ROTATE_OFFSET = 16;

const ratioNow = () => (typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

function pointerInput(e: ReactPointerEvent): PointerInput {
  const native = e.nativeEvent as PointerEvent;
  const coalesced = typeof native.getCoalescedEvents === "function" ? native.getCoalescedEvents() : [];
  return {
    pointerId: e.pointerId,
    button: e.button,
    clientX: e.clientX,
    clientY: e.clientY,
    shiftKey: e.shiftKey,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    coalesced: coalesced.length > 0 ? coalesced : undefined,
    onControl: e.target instanceof Element && !!e.target.closest("[data-canvas-control]"),
  };
}

function pageSizeOf(canvasSize: [number, number], page: Page | null): Size {
  if (canvasSize[0] > 0 && canvasSize[1] > 0) return { width: canvasSize[0], height: canvasSize[1] };
  return page ? { width: page.size.width, height: page.size.height } : { width: 0, height: 0 };
}

export function CanvasView({ view }: CardProps) {
  const { t } = useTranslation();
  const [element, setElement] = useState<HTMLCanvasElement | null>(null);
  const surfaceRef = useRef<HTMLDivElement | null>(null);
  const ringRef = useRef<HTMLDivElement | null>(null);
  const canvasRevision = useLurafeStore((s) => s.canvasRevision);
  const canvasGeneration = useLurafeStore((s) => s.canvasGeneration);
  const canvasPage = useLurafeStore((s) => s.canvasPage);
  const canvasSize = useLurafeStore((s) => s.canvasSize);
  const camera = useLurafeStore((s) => s.camera);
  const tool = useLurafeStore((s) => s.tool);
  const sampling = useLurafeStore((s) => s.sampling);
  const brush = useLurafeStore((s) => s.brush);
  const pendingPage = useLurafeStore((s) => s.pendingPage);
  const fitRequest = useLurafeStore((s) => s.fitCanvasRequest);
  const zoomRequest = useLurafeStore((s) => s.zoomRequest);
  const spaceHeld = useEditorBridge((s) => s.spaceHeld);
  const page = view.page;

  const host = useCanvasHost(element, canvasRevision, canvasGeneration);
  const pageIds = useMemo(() => view.pages.map((p) => p.id), [view.pages]);
  useCanvasPrefetch({
    status: host.status,
    hasFrame: host.hasFrame,
    shownGeneration: host.generation,
    page: page && page.id === canvasPage ? canvasPage : null,
    generation: canvasGeneration,
    pages: pageIds,
  });
  useEffect(() => reportCanvas(host.canvas, host.generation), [host.canvas, host.generation]);
  useEffect(() => () => reportCanvas(null, null), []);

  // ---- the surface's size and the camera ------------------------------------------------------------

  const [css, setCss] = useState<{ width: number; height: number; ratio: number }>({ width: 0, height: 0, ratio: ratioNow() });
  const [theme, setTheme] = useState(0);
  useLayoutEffect(() => {
    const surface = surfaceRef.current;
    if (!surface) return;
    const measure = () => {
      const r = surface.getBoundingClientRect();
      const next = { width: r.width, height: r.height, ratio: ratioNow() };
      setCss((c) => (c.width === next.width && c.height === next.height && c.ratio === next.ratio ? c : next));
    };
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(surface);
    window.addEventListener("resize", measure);
    window.visualViewport?.addEventListener("resize", measure);
    const themes = typeof MutationObserver !== "undefined" ? new MutationObserver(() => setTheme((n) => n + 1)) : null;
    themes?.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    return () => {
      observer?.disconnect();
      themes?.disconnect();
      window.removeEventListener("resize", measure);
      window.visualViewport?.removeEventListener("resize", measure);
    };
  }, []);
  const viewSize: Size = { width: css.width * css.ratio, height: css.height * css.ratio };
  const pageSize = pageSizeOf(canvasSize, page);

  const handle = host.canvas;
  useEffect(() => {
    if (!handle || !surfaceRef.current) return;
    const name = "--workspace-background-rgb";
    const value = getComputedStyle(surfaceRef.current).getPropertyValue(name) || getComputedStyle(document.documentElement).getPropertyValue(name);
    const rgb = backgroundRgb(value);
    try {
      handle.resize(css.width, css.height, css.ratio, rgb);
    } catch (e) {
      console.error(`[lurafe] canvas resize failed: ${String(e)}`);
    }
  }, [handle, css, theme]);

  const fit = useCallback(() => {
    const s = useLurafeStore.getState();
    const size = pageSizeOf(s.canvasSize, page);
    const surface = surfaceRef.current?.getBoundingClientRect();
    const ratio = ratioNow();
    const vs = surface ? { width: surface.width * ratio, height: surface.height * ratio } : { width: 0, height: 0 };
    useLurafeStore.setState({ camera: fitCamera(vs, size) });
  }, [page]);
  useEffect(fit, [fitRequest, page?.id, pageSize.width, pageSize.height]);
  useEffect(() => {
    if (useLurafeStore.getState().camera.fitted) fit();
  }, [css]);

  const zoomSeen = useRef(zoomRequest?.id ?? 0);
  useEffect(() => {
    if (!zoomRequest || zoomRequest.id === zoomSeen.current) return;
    zoomSeen.current = zoomRequest.id;
    if (!(zoomRequest.zoom > 0) || !Number.isFinite(zoomRequest.zoom)) return;
    const cam = useLurafeStore.getState().camera;
    const surface = surfaceRef.current?.getBoundingClientRect();
    const ratio = ratioNow();
    const centre: [number, number] = surface ? [(surface.width * ratio) / 2, (surface.height * ratio) / 2] : [0, 0];
    useLurafeStore.setState({ camera: zoomAbout(cam, zoomRequest.zoom, centre) });
  }, [zoomRequest]);

  useEffect(() => {
    if (!handle) return;
    try {
      handle.setView(camera.zoom, camera.translation);
    } catch (e) {
      console.error(`[lurafe] canvas camera refused: ${String(e)}`);
    }
  }, [handle, camera]);

  // ---- gestures -------------------------------------------------------------------------------------

  const live = useRef({ handle, status: host.status, page, viewSize });
  live.current = { handle, status: host.status, page, viewSize };
  const gestures = useMemo(
    () =>
      new CanvasGestures({
        handle: () => live.current.handle,
        status: () => live.current.status,
        page: () => live.current.page,
        surface: () => {
          const r = surfaceRef.current?.getBoundingClientRect();
          return { origin: [r?.left ?? 0, r?.top ?? 0], ratio: ratioNow() };
        },
        viewSize: () => live.current.viewSize,
        spaceHeld: () => useEditorBridge.getState().spaceHeld,
        requestFrame: (run) => requestAnimationFrame(run),
        cancelFrame: (id) => cancelAnimationFrame(id),
        error: (message) => receiveError(message),
        focus: () => surfaceRef.current?.focus({ preventScroll: true }),
        capture: (id) => {
          try {
            surfaceRef.current?.setPointerCapture(id);
          } catch {
            // the pointer is already gone
          }
        },
        release: (id) => {
          try {
            if (surfaceRef.current?.hasPointerCapture(id)) surfaceRef.current.releasePointerCapture(id);
          } catch {
            // the pointer is already gone
          }
        },
      }),
    [],
  );
  useSyncExternalStore(gestures.subscribe, gestures.snapshot);

  useEffect(() => {
    setGestureCancel(gestures.cancel);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") gestures.cancel();
    };
    window.addEventListener("blur", gestures.cancel);
    window.addEventListener("keydown", onKey);
    return () => {
      setGestureCancel(null);
      window.removeEventListener("blur", gestures.cancel);
      window.removeEventListener("keydown", onKey);
      gestures.cancel();
    };
  }, [gestures]);
  // A new frame generation, revision or page takes back what is still being drawn.
  useEffect(() => gestures.cancel(), [gestures, canvasGeneration, canvasRevision, page?.id]);

  // The wheel zooms or pans and never scrolls the page.
  useEffect(() => {
    const surface = surfaceRef.current;
    if (!surface) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const s = useLurafeStore.getState();
      const r = surface.getBoundingClientRect();
      const ratio = ratioNow();
      const at: [number, number] = [(e.clientX - r.left) * ratio, (e.clientY - r.top) * ratio];
      const vs = { width: r.width * ratio, height: r.height * ratio };
      const size = pageSizeOf(s.canvasSize, live.current.page);
      useLurafeStore.setState({ camera: wheelCamera(s.camera, { deltaX: e.deltaX, deltaY: e.deltaY, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, at }, vs, size, ratio) });
    };
    surface.addEventListener("wheel", onWheel, { passive: false });
    return () => surface.removeEventListener("wheel", onWheel);
  }, []);

  const painting = tool === "brush" || tool === "eraser";
  const moveRing = (e: ReactPointerEvent) => {
    const ring = ringRef.current;
    const r = surfaceRef.current?.getBoundingClientRect();
    if (!ring || !r) return;
    ring.style.transform = `translate(${e.clientX - r.left}px, ${e.clientY - r.top}px)`;
    ring.style.visibility = "visible";
  };

  // ---- states ---------------------------------------------------------------------------------------

  const ready = host.status === "ready";
  const frameReady = ready && host.hasFrame;
  const everShown = useRef(false);
  if (host.hasFrame) everShown.current = true;
  const opening = host.status !== "error" && (pendingPage !== null || (page !== null && !frameReady));
  const [openingShown, setOpeningShown] = useState(false);
  useEffect(() => {
    if (!opening) {
      setOpeningShown(false);
      return;
    }
    const timer = setTimeout(() => setOpeningShown(true), OPENING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [opening]);

  const panning = gestures.gestureKind === "pan";
  const cursor = sampling ? "crosshair" : panning || tool === "pan" || spaceHeld ? "grab" : painting ? "none" : tool === "select" ? "default" : "crosshair";
  const ratio = css.ratio;

  return (
    <div className="editor-canvas cv">
      <div
        ref={surfaceRef}
        className="cv-surface"
        role="application"
        aria-label={t("canvas.surface")}
        aria-busy={page !== null && !ready ? true : undefined}
        tabIndex={0}
        style={{ cursor }}
        data-status={host.status}
        data-generation={host.generation ?? ""}
        onContextMenu={(e) => e.preventDefault()}
        onPointerDown={(e) => {
          if (gestures.press(pointerInput(e))) e.preventDefault();
        }}
        onPointerMove={(e) => {
          if (painting) moveRing(e);
          gestures.move(pointerInput(e));
        }}
        onPointerUp={(e) => gestures.release(pointerInput(e))}
        onPointerCancel={gestures.cancel}
        onPointerLeave={() => {
          if (ringRef.current) ringRef.current.style.visibility = "hidden";
          if (!gestures.gestureKind && useLurafeStore.getState().hoveredLayer) useLurafeStore.setState({ hoveredLayer: null });
        }}
      >
        <canvas ref={setElement} className="cv-canvas" />
        {page && ready && <Overlays view={view} page={page} gestures={gestures} camera={camera} ratio={ratio} />}
        {painting && page && (
          <div ref={ringRef} className="cv-ring" aria-hidden style={{ visibility: "hidden" }}>
            <div style={{ width: ringSize(brush.diameter, camera.zoom, ratio), height: ringSize(brush.diameter, camera.zoom, ratio) }} />
          </div>
        )}
      </div>
      {page && ready && <RunMarks view={view} />}
      {!page && pendingPage === null && host.status !== "error" && <p className="cv-empty">{t("canvas.empty")}</p>}
      {openingShown && opening && (
        <div className="cv-opening" role="status">
          <strong>{t("lurafe.editor.opening", { page: view.pageNumber })}</strong>
          <span>{t(pendingPage !== null ? "lurafe.editor.openingPrepare" : "lurafe.editor.openingLoad")}</span>
          <Meter value={pendingPage !== null ? 35 : 75} label={t("lurafe.editor.opening", { page: view.pageNumber })} />
        </div>
      )}
      {host.status === "error" && (
        <div className={everShown.current ? "cv-error cv-error-banner" : "cv-error cv-error-cover"} role="alert">
          <strong>{t("canvas.unavailable")}</strong>
          <span>{host.error}</span>
          <Button kind="secondary" height={36} onClick={host.retry}>
            {t("errors.tryAgain")}
          </Button>
        </div>
      )}
    </div>
  );
}

// ---- overlays -------------------------------------------------------------------------------------------

function Overlays({ view, page, gestures, camera, ratio }: { view: EditorView; page: Page; gestures: CanvasGestures; camera: Camera; ratio: number }) {
  const { t } = useTranslation();
  const layerFrames = useLurafeStore((s) => s.layerFrames);
  const selected = useLurafeStore((s) => s.selectedLayers);
  const hovered = useLurafeStore((s) => s.hoveredLayer);
  const typing = useLurafeStore((s) => s.typing);
  const boxDraft = useLurafeStore((s) => s.boxDraft);
  const tool = useLurafeStore((s) => s.tool);
  const adding = useLurafeStore((s) => s.adding);
  const previews = gestures.previews;

  const byId = useMemo(() => layersById(page), [page]);
  const shown = useMemo(() => {
    const out: { layer: Layer; frame: Frame; opacity: number }[] = [];
    for (const layer of page.layers) {
      if (layer.type !== "text" && layer.type !== "image") continue;
      const opacity = effectiveOpacity(layer, byId);
      if (!(opacity > 0)) continue;
      const frame = elementFrame(layer, layerFrames);
      if (frame) out.push({ layer, frame, opacity });
    }
    return out;
  }, [page, byId, layerFrames]);
  const expanded = useMemo(() => expandSelection(selected, page.layers), [selected, page.layers]);
  const shownIds = new Set(shown.map((s) => s.layer.id));
  const selectedShown = expanded.filter((id) => shownIds.has(id));
  const single = selectedShown.length === 1 && typing?.layer !== selectedShown[0] ? shown.find((s) => s.layer.id === selectedShown[0]) : undefined;

  const region = useMemo(() => {
    if (selected.length !== 1) return null;
    const l = byId.get(selected[0]);
    if (!l || l.type !== "text" || !l.automatic_region) return null;
    return page.regions.find((r) => r.id === l.automatic_region)?.geometry.points ?? null;
  }, [selected, byId, page.regions]);
  const toScreen = (p: Point) => `${(p.x * camera.zoom + camera.translation[0]) / ratio},${(p.y * camera.zoom + camera.translation[1]) / ratio}`;
  const masks = page.regions.filter((r) => r.kind === MASK_REGION && r.geometry.points.length > 0);

  const removeMask = (id: string) => {
    void commands.removeMask(id).then(() => refresh(pageKey).catch(() => undefined), failed({ action: "removeMask", page: page.id }));
  };
  const typingLayer = typing?.from === "canvas" ? byId.get(typing.layer) : undefined;
  const typingFrame = typingLayer ? elementFrame(typingLayer, layerFrames) : null;

  return (
    <div className="cv-overlay">
      {region && region.length >= 3 && (
        <svg className="cv-region" aria-hidden>
          <polygon points={region.map(toScreen).join(" ")} className="cv-region-under" />
          <polygon points={region.map(toScreen).join(" ")} className="cv-region-over" />
        </svg>
      )}
      {masks.map((m) => {
        const xs = m.geometry.points.map((p) => p.x);
        const ys = m.geometry.points.map((p) => p.y);
        const f = { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys), angle_degrees: 0 };
        return (
          <div key={m.id} className="cv-mask" style={boxStyle(screenBox(camera, f, ratio))}>
            <button type="button" className="cv-mask-remove" data-canvas-control aria-label={t("lurafe.editor.removeMask")} title={t("lurafe.editor.removeMask")} onClick={() => removeMask(m.id)}>
              ×
            </button>
          </div>
        );
      })}
      {shown.map(({ layer, frame, opacity }) => {
        const f = previews.get(layer.id) ?? frame;
        const isSelected = selectedShown.includes(layer.id);
        const marked = (hovered === layer.id && !isSelected) || (isSelected && selectedShown.length > 1);
        return (
          <div
            key={layer.id}
            className={`cv-element${marked ? " cv-marked" : ""}`}
            data-layer={layer.id}
            style={{ ...boxStyle(screenBox(camera, f, ratio)), opacity }}
          />
        );
      })}
      {single && <Handles gestures={gestures} layer={single.layer} frame={previews.get(single.layer.id) ?? single.frame} camera={camera} ratio={ratio} />}
      {boxDraft && (
        <div
          className={tool === "mask" ? "cv-draft cv-draft-mask" : "cv-draft"}
          style={boxStyle(screenBox(camera, { ...boxDraft, angle_degrees: 0 }, ratio))}
        />
      )}
      {adding
        .filter((a) => a.page === page.id)
        .map((a) => (
          <AddLineCard key={a.id} entry={a} view={view} box={screenBox(camera, { ...a.box, angle_degrees: 0 }, ratio)} />
        ))}
      {typingLayer && typingFrame && typing && (
        <TypingBox key={typing.layer} layer={typing.layer} text={typing.text} box={screenBox(camera, typingFrame, ratio)} zoom={camera.zoom} ratio={ratio} />
      )}
    </div>
  );
}

function Handles({ gestures, layer, frame, camera, ratio }: { gestures: CanvasGestures; layer: Layer; frame: Frame; camera: Camera; ratio: number }) {
  const { t } = useTranslation();
  const box = screenBox(camera, frame, ratio);
  const isText = layer.type === "text";
  const press = (e: ReactPointerEvent, kind: { resize: Side } | "rotate") => {
    e.stopPropagation();
    gestures.pressHandle(pointerInput(e), layer.id, frame, kind);
  };
  return (
    <div className={`cv-handles${isText ? " cv-handles-text" : ""}`} style={boxStyle(box)}>
      {isText && <span className="cv-tag">{t("lurafe.editor.textBox")}</span>}
      {HANDLES.map((h) => (
        <div
          key={h.name}
          className={`cv-handle cv-handle-${h.name}${h.x === 0 || h.y === 0 ? " cv-handle-edge" : ""}`}
          data-canvas-control
          data-handle={h.name}
          onPointerDown={(e) => press(e, { resize: { x: h.x, y: h.y } })}
        />
      ))}
      <div className="cv-handle cv-rotate" data-canvas-control data-handle="rotate" style={{ top: -ROTATE_OFFSET }} onPointerDown={(e) => press(e, "rotate")} />
    </div>
  );
}
