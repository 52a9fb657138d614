// A page for the browser tests of the canvas: the canvas host as the editor mounts it (the handle, the
// loader, the host's statuses, the real commands) on one element, with the view the test sets, and the
// pieces themselves for the canvas benchmark. It is built and served by those only; the interface's own
// build never includes it.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { commands } from "../bindings/commands";
import type { CanvasState } from "../bindings/types.gen";
import { useCanvasHost, type CanvasHost } from "../canvas/host";

// The pieces the canvas benchmark drives one by one.
export { commands } from "../bindings/commands";
export { loadCanvasModule, wrapCanvas } from "../canvas/handle";
export { installInGroups, loadFrame } from "../canvas/loader";

export interface CanvasView {
  zoom: number;
  x: number;
  y: number;
  rgb: [number, number, number];
}

interface Probe {
  host: CanvasHost | null;
  statuses: string[];
  state: CanvasState | null;
  view: CanvasView;
  element: HTMLCanvasElement;
  setView(view: CanvasView): void;
}

declare global {
  interface Window {
    __canvasPage?: Probe;
  }
}

function Host({ element, probe }: { element: HTMLCanvasElement; probe: Probe }) {
  const [state, setState] = useState<CanvasState | null>(null);
  const [view, setView] = useState<CanvasView>(probe.view);
  useEffect(() => {
    probe.setView = (v) => {
      probe.view = v;
      setView(v);
    };
    // This page takes the canvas pushes for itself.
    void commands
      .subscribe({ onmessage: (m: CanvasState) => setState(m) } as never, { onmessage: () => undefined } as never, { onmessage: () => undefined } as never)
      .then((startup) => setState((s) => s ?? startup.canvas));
  }, [probe]);
  useEffect(() => {
    probe.state = state;
  }, [probe, state]);
  const host = useCanvasHost(element, state?.revision ?? null, state?.generation ?? 0);
  useEffect(() => {
    probe.host = host;
    if (probe.statuses.at(-1) !== host.status) probe.statuses.push(host.status);
  }, [probe, host]);
  useEffect(() => {
    if (!host.canvas) return;
    const ratio = window.devicePixelRatio || 1;
    host.canvas.resize(element.clientWidth, element.clientHeight, ratio, view.rgb);
    host.canvas.setView(view.zoom, [view.x, view.y]);
  }, [host.canvas, element, view]);
  return null;
}

/** Mounts the host on a canvas of `width`×`height` CSS pixels at the top left of the page. */
export function mountCanvas(width: number, height: number, view: CanvasView): Probe {
  const element = document.createElement("canvas");
  const ratio = window.devicePixelRatio || 1;
  element.width = Math.round(width * ratio);
  element.height = Math.round(height * ratio);
  Object.assign(element.style, {
    position: "fixed",
    left: "0px",
    top: "0px",
    width: `${width}px`,
    height: `${height}px`,
    zIndex: "2147483647",
  });
  element.dataset.testid = "test-canvas";
  document.body.append(element);
  const probe: Probe = { host: null, statuses: [], state: null, view, element, setView: () => undefined };
  window.__canvasPage = probe;
  const root = document.createElement("div");
  document.body.append(root);
  createRoot(root).render(<Host element={element} probe={probe} />);
  return probe;
}
