// The global store: what the core pushes (jobs, the shown page's canvas state), which screen is
// shown, and the editor's transient state.
import { create } from "zustand";
import { toast } from "sonner";
import type { CanvasState, Job, StartupState, TextState, TransformFrame } from "../bindings/types.gen";
import { failureText } from "../failure";
import messages from "../i18n/messages";
import { notices } from "./notices";

export { toast };

export type View = "home" | "import" | "project" | "projectSettings" | "glossary" | "settings" | "editor";
export type Tool = "select" | "outline" | "box" | "mask" | "brush" | "eraser" | "picker" | "pan";
export const APP_SETTINGS_TABS = ["account", "translation", "fonts", "interface", "shortcuts", "updates"] as const;
export type AppSettingsTab = (typeof APP_SETTINGS_TABS)[number];

export interface JobTiming {
  startedAt: number;
  updatedAt: number;
  startCompleted: number;
}
export interface Brush {
  diameter: number;
  color: [number, number, number, number];
}
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface AddingLine {
  id: string;
  page: string;
  box: Rect;
  queued?: boolean;
  job?: string;
  error?: string;
  finished?: boolean;
}

export interface LurafeState {
  initialized: boolean;
  jobs: Map<string, Job>;
  jobTiming: Map<string, JobTiming>;
  /**
   * Per job id, the project that was open when the job was first seen: its runs are shown there
   * alone. Null while no project was known yet; the next project known takes such jobs.
   */
  jobProjects: Map<string, string | null>;
  camera: { zoom: number; translation: [number, number]; fitted: boolean };
  canvasPage: string | null;
  canvasRevision: CanvasState["revision"];
  canvasGeneration: number;
  canvasSize: [number, number];
  fitCanvasRequest: number;
  zoomRequest: { zoom: number; id: number } | null;
  layerFrames: Map<string, TransformFrame["frame"]>;
  canvasTexts: Map<string, TextState>;
  selectedLayers: string[];
  pendingPage: string | null;
  droppedPaths: string[] | null;
  pageListWide: boolean;
  brush: Brush;
  retouching: { page: string; blocks: string[]; job?: string } | null;
  retouchAsking: string | null;
  retouchChosen: string[];
  readAgainAsking: string | null;
  translateAgainAsking: string | null;
  pausing: string | null;
  showOriginal: boolean;
  confirmTranslation: boolean;
  settingsTab: string;
  appSettingsTab: AppSettingsTab;
  offline: boolean;
  openGlossary: string | null;
  typing: { layer: string; text: string; saved: string; from: string } | null;
  hoveredLayer: string | null;
  tool: Tool;
  sampling: ((color: [number, number, number, number]) => void) | null;
  boxDraft: Rect | null;
  adding: AddingLine[];
  view: View;

  setBrush(brush: Partial<Brush>): void;
  setTool(tool: Tool): void;
  setView(view: View): void;
  setPendingPage(page: string | null): void;
  setDroppedPaths(paths: string[] | null): void;
  setPageListWide(wide: boolean): void;
  selectLayers(ids: readonly string[]): void;
  requestCanvasFit(): void;
  requestZoom(zoom: number): void;
}

export function initialState() {
  return {
    initialized: false,
    jobs: new Map<string, Job>(),
    jobTiming: new Map<string, JobTiming>(),
    jobProjects: new Map<string, string | null>(),
    camera: { zoom: 1, translation: [0, 0] as [number, number], fitted: true },
    canvasPage: null,
    canvasRevision: null,
    canvasGeneration: 0,
    canvasSize: [0, 0] as [number, number],
    fitCanvasRequest: 0,
    zoomRequest: null,
    layerFrames: new Map(),
    canvasTexts: new Map(),
    selectedLayers: [],
    pendingPage: null,
    droppedPaths: null,
    pageListWide: false,
    brush: { diameter: 28, color: [255, 255, 255, 255] as [number, number, number, number] },
    retouching: null,
    retouchAsking: null,
    retouchChosen: [],
    readAgainAsking: null,
    translateAgainAsking: null,
    pausing: null,
    showOriginal: false,
    confirmTranslation: false,
    settingsTab: "story",
    appSettingsTab: "account" as AppSettingsTab,
    offline: false,
    openGlossary: null,
    typing: null,
    hoveredLayer: null,
    tool: "select" as Tool,
    sampling: null,
    boxDraft: null,
    adding: [],
    view: "home" as View,
  } satisfies Partial<LurafeState>;
}

export const useLurafeStore = create<LurafeState>()((set, get) => ({
  ...initialState(),
  setBrush: (brush) => set({ brush: { ...get().brush, ...brush } }),
  setTool: (tool) => set({ tool, boxDraft: null, adding: get().adding.filter((a) => a.job !== undefined || a.queued) }),
  setView: (view) => set({ view }),
  setPendingPage: (pendingPage) => set({ pendingPage }),
  setDroppedPaths: (droppedPaths) => set({ droppedPaths }),
  setPageListWide: (pageListWide) => set({ pageListWide }),
  selectLayers: (ids) => set({ selectedLayers: [...new Set(ids)] }),
  requestCanvasFit: () => set({ fitCanvasRequest: get().fitCanvasRequest + 1 }),
  requestZoom: (zoom) => set({ zoomRequest: { zoom, id: (get().zoomRequest?.id ?? 0) + 1 } }),
}));

export function openSettings(tab: AppSettingsTab = "account"): void {
  useLurafeStore.setState({ appSettingsTab: tab, view: "settings" });
}

export function openProjectSettings(tab = "story"): void {
  useLurafeStore.setState({ settingsTab: tab, view: "projectSettings" });
}

function canvasFields(c: CanvasState) {
  return {
    canvasPage: c.page,
    canvasRevision: c.revision,
    canvasGeneration: c.generation,
    canvasSize: c.size,
    layerFrames: new Map((c.element_frames ?? []).map((f) => [f.element, f.frame] as const)),
    canvasTexts: new Map((c.texts ?? []).map((t) => [t.element, t] as const)),
  };
}

export function receiveCanvas(canvas: CanvasState): void {
  useLurafeStore.setState(canvasFields(canvas));
}

/** How the store learns which project is open; set by the query module. */
let openProject: () => string | null = () => null;
export function setOpenProjectLookup(lookup: () => string | null): void {
  openProject = lookup;
}

export function receiveStartupState(state: StartupState, project: string | null = openProject()): void {
  const jobs = new Map(state.jobs.map((j) => [String(j.id), j]));
  const previous = useLurafeStore.getState().jobProjects;
  const jobProjects = new Map([...jobs.keys()].map((id) => [id, previous.get(id) ?? project] as const));
  useLurafeStore.setState({ initialized: true, jobs, jobProjects, ...canvasFields(state.canvas) });
}

/** A project is known: the jobs seen while none was are its. */
export function claimUnownedJobs(project: string): void {
  const owners = useLurafeStore.getState().jobProjects;
  if (![...owners.values()].includes(null)) return;
  const jobProjects = new Map([...owners].map(([id, p]) => [id, p ?? project] as const));
  useLurafeStore.setState({ jobProjects });
}

const isRunning = (job: Job) => job.state === "running";

export function receiveJob(job: Job, now: number = Date.now(), project: string | null = openProject()): void {
  const s = useLurafeStore.getState();
  const id = String(job.id);
  const before = s.jobs.get(id);
  // The project page and the editor show their own project's failures; any other gets a toast.
  const owner = s.jobProjects.has(id) ? s.jobProjects.get(id) : project;
  const shownHere = (s.view === "project" || s.view === "editor") && (owner == null || owner === project);
  if (job.state === "failed" && before?.state !== "failed" && !shownHere) {
    receiveError(job.error ?? "");
  }
  const wasRunning = before ? isRunning(before) : true;
  if (!isRunning(job) && wasRunning) notices.ended(job);
  const update: Partial<LurafeState> = {};
  if (!isRunning(job) && s.pausing === id) update.pausing = null;
  const jobs = new Map(s.jobs);
  jobs.set(id, job);
  const jobTiming = new Map(s.jobTiming);
  const timing = jobTiming.get(id);
  jobTiming.set(id, timing ? { ...timing, updatedAt: now } : { startedAt: now, updatedAt: now, startCompleted: job.completed });
  if (!s.jobProjects.has(id)) {
    const jobProjects = new Map(s.jobProjects);
    jobProjects.set(id, project);
    update.jobProjects = jobProjects;
  }
  useLurafeStore.setState({ ...update, jobs, jobTiming });
}

/** Shows the failure toast for a message: its kind's title and hint (an unknown one with the message). */
export function receiveError(message: string): void {
  const { kind, title, hint } = failureText(message);
  let description = messages.t(hint);
  if (kind === "unknown" && message) description = `${description} (${message})`;
  toast.error(messages.t(title), { description });
}
