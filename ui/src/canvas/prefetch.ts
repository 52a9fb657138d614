// Prefetching the pages around the shown one into the canvas's cache: the two ahead in the direction
// the reader last moved and the one behind, one after another, each prepared by the core, staged, its
// missing resources installed four at a time and the frame cached. A prefetch runs only while the serial
// it started with is current; its failures are ignored (the page then simply loads when shown).
import { useEffect, useRef } from "react";

import { commands } from "../bindings/commands";
import type { CanvasHandle } from "./handle";
import { installInGroups } from "./loader";

export interface PagePreparation {
  revision: number;
  page: string;
}

export interface PrefetchSource {
  prepare(page: string): Promise<PagePreparation | null>;
  manifest(page: string, revision: number): Promise<Uint8Array>;
  resource(page: string, revision: number, id: string): Promise<Uint8Array>;
}

let handle: CanvasHandle | null = null;
let serial = 0;

// The shown canvas's ready handle (or none); a change stops the running prefetch.
export function setPrefetchHandle(next: CanvasHandle | null): void {
  if (next === handle) return;
  handle = next;
  serial += 1;
}

export function prefetchHandle(): CanvasHandle | null {
  return handle;
}

// The shown frame or the page changed: a running prefetch stops at its next step.
export function raisePrefetchSerial(): number {
  serial += 1;
  return serial;
}

// The pages to prefetch for the shown index `index`, the reader coming from `previous`: i + d, i + 2d,
// then i − d, those that exist.
export function prefetchCandidates(pages: readonly string[], index: number, previous: number | null): string[] {
  const d = previous !== null && previous > index ? -1 : 1;
  const out: string[] = [];
  for (const at of [index + d, index + 2 * d, index - d]) if (at >= 0 && at < pages.length) out.push(pages[at]);
  return out;
}

// Prefetches the candidates in turn on the current handle; the preparations whose frames were cached.
export async function prefetchNeighbours(
  pages: readonly string[],
  index: number,
  previous: number | null,
  source: PrefetchSource,
): Promise<PagePreparation[]> {
  const target = handle;
  if (!target) return [];
  const mine = raisePrefetchSerial();
  const isCurrent = () => serial === mine && handle === target;
  const prepared: PagePreparation[] = [];
  try {
    for (const page of prefetchCandidates(pages, index, previous)) {
      const preparation = await source.prepare(page);
      if (!preparation || !isCurrent()) break;
      const { revision } = preparation;
      const bytes = await source.manifest(page, revision);
      if (!isCurrent()) break;
      const { token, missing } = target.stageManifest(bytes);
      if (!(await installInGroups(target, missing, (id) => source.resource(page, revision, id), isCurrent))) break;
      if (!isCurrent()) break;
      if (target.cacheFrame(token, page)) prepared.push(preparation);
    }
  } catch {
    // a failed prefetch costs nothing but the prefetch
  }
  return prepared;
}

const toBytes = (value: ArrayLike<number>) => (value instanceof Uint8Array ? value : Uint8Array.from(value));

export const defaultPrefetchSource: PrefetchSource = {
  prepare: async (page) => {
    const r = await commands.prepareCanvasPage(page);
    return r ? { page, revision: r.revision } : null;
  },
  manifest: async (page, revision) => toBytes(await commands.getCanvasPageManifest(page, revision)),
  resource: async (page, revision, id) => toBytes(await commands.getCanvasPageResource(page, revision, id)),
};

// What the prefetch waits for: the host's state and the store's shown page and generation.
export interface PrefetchInputs {
  status: string;
  hasFrame: boolean;
  shownGeneration: number | null;
  page: string | null;
  generation: number;
  pages: readonly string[] | null;
}

// Prefetches around the shown page once its frame is ready: the shown generation is the store's, the
// status "ready" and the page list known. The direction is that of the last move between pages.
export function useCanvasPrefetch(inputs: PrefetchInputs, source: PrefetchSource = defaultPrefetchSource): void {
  const last = useRef<number | null>(null);
  const before = useRef<number | null>(null);
  const sourceRef = useRef(source);
  sourceRef.current = source;
  const { status, hasFrame, shownGeneration, page, generation, pages } = inputs;
  useEffect(() => {
    if (status !== "ready" || !hasFrame || shownGeneration !== generation || !page || !pages) return;
    const index = pages.indexOf(page);
    if (index < 0) return;
    if (index !== last.current) {
      before.current = last.current;
      last.current = index;
    }
    void prefetchNeighbours(pages, index, before.current, sourceRef.current);
  }, [status, hasFrame, shownGeneration, page, generation, pages]);
}
