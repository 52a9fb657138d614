// The canvas host: the editor's hook around one canvas element. It creates the handle (again after a
// device loss), loads every new frame generation into it, and tells the view what it shows. A device
// lost again and again (three times within ten seconds) stops the recreation with the reason, until
// "Try again"; a load refused because a newer generation exists waits for that generation.
import { useCallback, useEffect, useRef, useState } from "react";

import { commands, reportTiming } from "../bindings/commands";
import type { CanvasPath } from "../../../canvas/glue";
import { createCanvasHandle, type CanvasHandle } from "./handle";
import { loadFrame, type FrameSource } from "./loader";
import { raisePrefetchSerial, setPrefetchHandle } from "./prefetch";

export type CanvasStatus = "loading" | "recovering" | "switching" | "ready" | "error";

export interface CanvasHost {
  canvas: CanvasHandle | null;
  error: string | null;
  generation: number | null;
  hasFrame: boolean;
  retry: () => void;
  status: CanvasStatus;
}

export interface CanvasHostDeps {
  create(element: HTMLCanvasElement, onLost: (reason: string) => void): Promise<CanvasHandle>;
  // The frame source for a canvas drawing on `path` (the timing report names the path).
  source(path: CanvasPath): FrameSource;
  now(): number;
  log(line: string): void;
}

export const LOSS_WINDOW_MS = 10_000;
export const MAX_LOSSES = 3;
export const CREATE_FAILED = "Could not initialize the WebGPU canvas.";
// The core refuses a generation older than its newest: that newer one is on its way.
const STALE = /^canvas generation \d+ is stale;/;

const toBytes = (value: ArrayLike<number>) => (value instanceof Uint8Array ? value : Uint8Array.from(value));

export const defaultHostDeps: CanvasHostDeps = {
  create: (element, onLost) => createCanvasHandle(element, onLost),
  source: (path) => ({
    manifest: async (generation) => toBytes(await commands.getCanvasManifest(generation)),
    resource: async (generation, resource) => toBytes(await commands.getCanvasResource(generation, resource)),
    report: (timing) => reportTiming(timing, path),
  }),
  now: () => performance.now(),
  log: (line) => console.info(line),
};

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : CREATE_FAILED;
}

export function useCanvasHost(
  element: HTMLCanvasElement | null,
  revision: number | null,
  generation: number,
  deps: CanvasHostDeps = defaultHostDeps,
): CanvasHost {
  const [canvas, setCanvas] = useState<CanvasHandle | null>(null);
  const [status, setStatus] = useState<CanvasStatus>("loading");
  const [error, setError] = useState<string | null>(null);
  const [shownGeneration, setShownGeneration] = useState<number | null>(null);
  const [hasFrame, setHasFrame] = useState(false);
  const [creation, setCreation] = useState(0);
  const [reload, setReload] = useState(0);

  const depsRef = useRef(deps);
  depsRef.current = deps;
  const creations = useRef(0);
  const losses = useRef<number[]>([]);
  const ticket = useRef(0);
  const latest = useRef({ revision, generation });
  latest.current = { revision, generation };
  const frameShown = useRef(false);
  // What this handle shows: the generation and the reload it was loaded for, or the cleared state.
  const shown = useRef<{ handle: CanvasHandle; key: string } | null>(null);
  const canvasRef = useRef<CanvasHandle | null>(null);
  canvasRef.current = canvas;

  // 1. Creation, whenever the element or the creation counter changes.
  useEffect(() => {
    if (!element) return;
    let alive = true;
    let made: CanvasHandle | null = null;
    setCanvas(null);
    setError(null);
    setHasFrame(false);
    frameShown.current = false;
    setStatus(creations.current === 0 ? "loading" : "recovering");
    creations.current += 1;
    const onLost = (reason: string) => {
      if (!alive) return;
      alive = false;
      const now = depsRef.current.now();
      losses.current = losses.current.filter((t) => now - t < LOSS_WINDOW_MS);
      losses.current.push(now);
      made?.dispose();
      made = null;
      setCanvas(null);
      setPrefetchHandle(null);
      setHasFrame(false);
      frameShown.current = false;
      if (losses.current.length >= MAX_LOSSES) {
        // Lost right after every creation: recreating would loop; wait for "Try again".
        setStatus("error");
        setError(`WebGPU device is lost: ${reason}`);
        return;
      }
      setStatus("recovering");
      setCreation((c) => c + 1);
    };
    depsRef.current.create(element, onLost).then(
      (handle) => {
        if (!alive) {
          handle.dispose();
          return;
        }
        made = handle;
        depsRef.current.log(`canvas: drawing on the ${handle.path === "2d" ? "Canvas 2D" : "WebGPU"} path`);
        setCanvas(handle);
        setPrefetchHandle(handle);
      },
      (e: unknown) => {
        if (!alive) return;
        setStatus("error");
        setError(messageOf(e));
      },
    );
    return () => {
      alive = false;
      made?.dispose();
      made = null;
      setPrefetchHandle(null);
    };
  }, [element, creation]);

  // 2 and 3. Clearing when no page is shown, loading each new generation.
  const noPage = revision === null;
  useEffect(() => {
    if (!canvas) return;
    if (shown.current && shown.current.handle !== canvas) shown.current = null;
    if (noPage) {
      const key = `clear:${generation}:${reload}`;
      raisePrefetchSerial();
      if (shown.current?.key === key) return;
      ticket.current += 1;
      try {
        canvas.clear();
        shown.current = { handle: canvas, key };
        frameShown.current = false;
        setShownGeneration(generation);
        setHasFrame(false);
        setStatus("ready");
        setError(null);
      } catch (e) {
        setStatus("error");
        setError(messageOf(e));
      }
      return;
    }
    const key = `frame:${generation}:${reload}`;
    if (generation === 0 || shown.current?.key === key) return;
    raisePrefetchSerial();
    const mine = ++ticket.current;
    setStatus((s) => (frameShown.current ? "switching" : s === "recovering" ? "recovering" : "loading"));
    const isCurrent = () =>
      ticket.current === mine && canvasRef.current === canvas && latest.current.generation === generation && latest.current.revision !== null;
    const source = depsRef.current.source(canvas.path);
    loadFrame(canvas, generation, isCurrent, source, depsRef.current.now).then(
      (ok) => {
        if (!ok || !isCurrent()) return;
        shown.current = { handle: canvas, key };
        frameShown.current = true;
        setShownGeneration(generation);
        setHasFrame(true);
        setStatus("ready");
        setError(null);
      },
      (e: unknown) => {
        if (!isCurrent()) return;
        const message = messageOf(e);
        // A newer generation exists and its push is coming: keep the status and wait for it.
        if (STALE.test(message)) return;
        setStatus("error");
        setError(message);
      },
    );
  }, [canvas, noPage, generation, reload]);

  // 4. Try again: reload the frame on a live handle, recreate the canvas otherwise (forgetting losses).
  const retry = useCallback(() => {
    losses.current = [];
    if (canvasRef.current) setReload((n) => n + 1);
    else setCreation((c) => c + 1);
  }, []);

  return { canvas, error, generation: shownGeneration, hasFrame, retry, status };
}
