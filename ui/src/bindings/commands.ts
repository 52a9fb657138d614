// One binding per interface command, and `call`, which runs a binding and reports its failure. No
// screen names a command string itself.
import { Channel as TransportChannel, invoke as transportInvoke, transport } from "./transport";
import {
  COMMANDS,
  type CanvasState,
  type CommandArgs,
  type CommandResult,
  type Job,
  type Page,
  type ProjectInfo,
} from "./types.gen";
import { useLurafeStore, receiveError } from "../state/store";
import { notices } from "../state/notices";

export type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

let invoker: Invoke = transportInvoke;

/** Replaces how commands reach the core (tests record them); answers the previous way. */
export function setInvoke(next: Invoke): Invoke {
  const previous = invoker;
  invoker = next;
  return previous;
}

type Entry = (typeof COMMANDS)[number];
type EntryOf<B> = Extract<Entry, { binding: B }>;
type ParamsOf<A extends readonly unknown[], N extends keyof CommandArgs> = {
  -readonly [I in keyof A]: A[I] extends { key: infer K } ? (K extends keyof CommandArgs[N] ? CommandArgs[N][K] : never) : never;
};
type Params<E extends Entry> = ParamsOf<E["args"], E["name"]>;
export type BindingName = Entry["binding"];
export type Commands = {
  [B in BindingName]: (...args: Params<EntryOf<B>>) => Promise<CommandResult[EntryOf<B>["name"]]>;
};

// ---- copies: the record and the parts named are rebuilt; no value is converted -------------------

type Rec = Record<string, unknown>;
const shallow = <T>(v: T): T => (Array.isArray(v) ? ([...v] as T) : v && typeof v === "object" ? ({ ...v } as T) : v);

function withGeometry<T>(item: T): T {
  const r = { ...(item as Rec) };
  const g = r.geometry as Rec | null | undefined;
  if (g && typeof g === "object") r.geometry = { ...g, points: Array.isArray(g.points) ? g.points.map(shallow) : g.points };
  return r as T;
}

export function copyPage(page: Page | null): Page | null {
  if (page == null) return page;
  return {
    ...page,
    layers: page.layers.map(withGeometry),
    regions: Array.isArray(page.regions) ? page.regions.map(withGeometry) : page.regions,
  };
}

export function copyProject(project: ProjectInfo | null): ProjectInfo | null {
  if (project == null) return project;
  return { ...project, webtoon: shallow(project.webtoon) };
}

export function copyJob(job: Job): Job {
  return { ...job, blocks: shallow(job.blocks) };
}

export function copyCanvas(canvas: CanvasState): CanvasState {
  return { ...canvas, revision: shallow(canvas.revision), texts: Array.isArray(canvas.texts) ? canvas.texts.map(shallow) : canvas.texts };
}

const RESULT_COPIES: Partial<Record<BindingName, (r: never) => unknown>> = {
  getAccount: (r: Rec) => ({ ...r, credits: shallow(r.credits), base_only_credits: shallow(r.base_only_credits) }),
  getModels: (r: Rec) => ({ ...r, models: (r.models as unknown[]).map(shallow) }),
  getProject: (r: ProjectInfo | null) => copyProject(r),
  getPages: (r: Rec[]) => r.map((p) => ({ ...p, over_price: shallow(p.over_price) })),
  getPage: (r: Page | null) => copyPage(r),
  moveLayer: (r: Page) => copyPage(r),
  listProjects: (r: Rec[]) => r.map((p) => ({ ...p, editions: (p.editions as unknown[]).map(shallow) })),
  selectPage: (r: { project: ProjectInfo; page: Page }) => ({
    ...r,
    project: copyProject(r.project),
    page: copyPage(r.page),
  }),
  prepareCanvasPage: (r: { page: Page } | null) => (r == null ? r : { ...r, page: copyPage(r.page) }),
  cutImportWebtoon: (r: Rec) => ({ ...r, ratios: [...(r.ratios as number[])] }),
  subscribe: (r: { jobs: Job[]; canvas: CanvasState }) => ({ ...r, jobs: r.jobs.map(copyJob), canvas: copyCanvas(r.canvas) }),
};

const ARG_COPIES: Partial<Record<string, (v: never) => unknown>> = {
  "setTypography.updates": (v: Rec[]) =>
    v.map((u) => {
      const t = u.typography as Rec | null;
      return { ...u, typography: t && { ...t, size: t.size, stroke_width: t.stroke_width, line_height: t.line_height, letter_spacing: t.letter_spacing } };
    }),
  "commitPaint.points": (v: unknown[]) => v.map(shallow),
  "commitErase.points": (v: unknown[]) => v.map(shallow),
};

// ---- subscribe's channels: each message is copied before the caller's handler sees it -----------

interface Receiver<T> {
  onmessage: (message: T) => void;
}

function wrapChannel<T>(caller: Receiver<T>, copy: (m: T) => T): TransportChannel<T> {
  return transport().channel<T>((message) => caller.onmessage(message == null ? message : copy(message)));
}

const CHANNEL_COPIES: Record<string, (m: never) => unknown> = {
  onCanvas: (m: CanvasState) => copyCanvas(m),
  onJob: (m: Job) => copyJob(m),
  onProject: (m: ProjectInfo | null) => copyProject(m),
};

// ---- the table -------------------------------------------------------------------------------------

function makeBinding(entry: Entry) {
  const keys = entry.args.map((a) => a.key);
  const resultCopy = RESULT_COPIES[entry.binding] as ((r: unknown) => unknown) | undefined;
  return async (...params: unknown[]) => {
    const args: Record<string, unknown> = {};
    keys.forEach((key, i) => {
      let value = params[i];
      const argCopy = ARG_COPIES[`${entry.binding}.${key}`] as ((v: unknown) => unknown) | undefined;
      if (argCopy && value != null) value = argCopy(value);
      if (entry.binding === "subscribe") value = wrapChannel(value as Receiver<unknown>, CHANNEL_COPIES[key] as (m: unknown) => unknown);
      args[key] = value;
    });
    const result = await invoker<unknown>(entry.name, args);
    return resultCopy ? resultCopy(result) : result;
  };
}

export const commands = Object.fromEntries(COMMANDS.map((e) => [e.binding, makeBinding(e)])) as unknown as Commands;

// ---- call ------------------------------------------------------------------------------------------

export const UNKNOWN_ERROR = "The native application returned an unknown error.";

/** Runs a binding; on failure reports it (a page notice in the editor, else a toast) and rejects. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function call<F extends (...args: any[]) => Promise<unknown>>(
  binding: F,
  ...args: Parameters<F>
): Promise<Awaited<ReturnType<F>>> {
  try {
    return (await binding(...args)) as Awaited<ReturnType<F>>;
  } catch (e) {
    const message = e instanceof Error ? e.message : typeof e === "string" ? e : UNKNOWN_ERROR;
    const { view, canvasPage } = useLurafeStore.getState();
    if (view === "editor" && canvasPage) {
      notices.failed({ action: "run", page: canvasPage })(message);
    } else {
      receiveError(message);
    }
    throw e instanceof Error ? e : new Error(message);
  }
}

const round = (ms: number) => Math.round(ms);

/** Reports how long showing a canvas frame took, the label naming the drawing path; a failure is ignored. */
export function reportTiming(
  timing: {
    generation: number;
    manifestMs: number;
    missing: number;
    loadMs: number;
    activateMs: number;
    textures: string;
  },
  path?: "webgpu" | "2d",
): Promise<void> {
  const detail =
    `generation=${timing.generation} manifest=${round(timing.manifestMs)}ms resources=${timing.missing}` +
    ` load=${round(timing.loadMs)}ms activate=${round(timing.activateMs)}ms ${timing.textures}`;
  const label = path ? `canvas frame (${path === "2d" ? "Canvas 2D" : "WebGPU"})` : "canvas frame";
  return call(commands.reportTiming, label, detail).then(
    () => undefined,
    () => undefined,
  );
}
