import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Job } from "../bindings/types.gen";
import { notices, resetNotices } from "./notices";
import { feedHandlers } from "./feed";
import { accountKey, freeName, nameTaken, pageKey, pagesKey, projectKey, projectsKey, queryClient } from "./queries";
import * as store from "./store";
import { receiveJob, receiveStartupState, useLurafeStore } from "./store";

const job = (over: Partial<Job>): Job =>
  ({ id: 1, state: "running", completed: 0, total: 3, page: null, stage: null, model: null, pages: [], error: null, blocked: [], over: [], failed: [], changes: 0, notes: [], blocks: null, follows: null, ...over }) as Job;

beforeEach(() => {
  useLurafeStore.setState(store.initialState());
  resetNotices();
  queryClient.clear();
});
afterEach(() => vi.restoreAllMocks());

describe("the store's actions", () => {
  it("merges the brush, keeps lines with a job on a tool change, and counts zoom requests", () => {
    const s = useLurafeStore.getState();
    s.setBrush({ diameter: 10 });
    expect(useLurafeStore.getState().brush).toEqual({ diameter: 10, color: [255, 255, 255, 255] });
    useLurafeStore.setState({ boxDraft: { x: 0, y: 0, width: 1, height: 1 }, adding: [{ id: "a", page: "p", box: { x: 0, y: 0, width: 1, height: 1 } }, { id: "b", page: "p", box: { x: 0, y: 0, width: 1, height: 1 }, job: "7" }, { id: "c", page: "p", box: { x: 0, y: 0, width: 1, height: 1 }, queued: true }] });
    s.setTool("mask");
    expect(useLurafeStore.getState()).toMatchObject({ tool: "mask", boxDraft: null });
    expect(useLurafeStore.getState().adding.map((a) => a.id)).toEqual(["b", "c"]);
    s.requestZoom(2);
    s.requestZoom(3);
    expect(useLurafeStore.getState().zoomRequest).toEqual({ zoom: 3, id: 2 });
    s.selectLayers(["a", "b", "a"]);
    expect(useLurafeStore.getState().selectedLayers).toEqual(["a", "b"]);
    s.requestCanvasFit();
    expect(useLurafeStore.getState().fitCanvasRequest).toBe(1);
  });

  it("takes the start-up state: jobs by id as text, the canvas, initialized", () => {
    receiveJob(job({ id: 9 }));
    receiveStartupState({ jobs: [job({ id: 4 })], canvas: { page: "p", revision: 3, generation: 2, size: [10, 20], element_frames: [{ element: "e", frame: { x: 1 } }], texts: [] } } as never);
    const s = useLurafeStore.getState();
    expect(s.initialized).toBe(true);
    expect([...s.jobs.keys()]).toEqual(["4"]);
    expect(s).toMatchObject({ canvasPage: "p", canvasRevision: 3, canvasGeneration: 2, canvasSize: [10, 20] });
    expect(s.layerFrames.get("e")).toEqual({ x: 1 });
  });
});

describe("receiveJob", () => {
  it("counts a job seen first as running: one that ends at once still ends", () => {
    const ended = vi.spyOn(notices, "ended").mockImplementation(() => {});
    receiveJob(job({ id: 2, state: "finished" }));
    expect(ended.mock.calls).toEqual([[expect.objectContaining({ id: 2 })]]);
    receiveJob(job({ id: 2, state: "finished" }));
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["home", 1],
    ["project", 0],
    ["editor", 0],
  ] as const)("a failed job in view %s shows %i toasts", (view, toasts) => {
    const spy = vi.spyOn(store.toast, "error").mockImplementation(() => 0);
    useLurafeStore.setState({ view });
    receiveJob(job({ state: "failed", error: "not signed in" }));
    receiveJob(job({ state: "failed", error: "not signed in" }));
    expect(spy).toHaveBeenCalledTimes(toasts);
    if (toasts) expect(spy).toHaveBeenCalledWith("You're signed out", { description: "Sign in again to keep translating. Nothing was charged." });
  });

  it("a failure of another project's job is a toast on the project page", () => {
    const spy = vi.spyOn(store.toast, "error").mockImplementation(() => 0);
    useLurafeStore.setState({ view: "project" });
    receiveJob(job({ id: 5 }), 0, "Vol 2");
    receiveJob(job({ id: 5, state: "failed", error: "not signed in" }), 1, "Vol 1");
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it("an unknown failure's toast carries the message", () => {
    const spy = vi.spyOn(store.toast, "error").mockImplementation(() => 0);
    store.receiveError("the moon fell");
    expect(spy.mock.calls[0][1]).toEqual({ description: expect.stringMatching(/automatically\. \(the moon fell\)$/) });
  });

  it("clears pausing and keeps the first timing", () => {
    useLurafeStore.setState({ pausing: "1" });
    receiveJob(job({ completed: 1 }), 1000);
    expect(useLurafeStore.getState().pausing).toBe("1");
    receiveJob(job({ completed: 2, state: "stopped" }), 2000);
    const s = useLurafeStore.getState();
    expect(s.pausing).toBeNull();
    expect(s.jobTiming.get("1")).toEqual({ startedAt: 1000, updatedAt: 2000, startCompleted: 1 });
  });
});

describe("the feed's handlers", () => {
  // The handlers defer their refreshes; the tests run the deferred work by hand.
  const deferred = () => {
    const queue: (() => void)[] = [];
    return { defer: (f: () => void) => void queue.push(f), run: () => queue.splice(0).forEach((f) => f()), get size() { return queue.length; } };
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("refreshes on rising progress, invalidates the account at most every 10 s, always at the end", async () => {
    let now = 0;
    const later = deferred();
    const h = feedHandlers(() => now, later.defer);
    const inv = vi.spyOn(queryClient, "invalidateQueries").mockResolvedValue();
    const keysOf = () => inv.mock.calls.map((c) => JSON.stringify((c[0] as { queryKey: unknown }).queryKey));
    const step = async (j: Job) => {
      inv.mockClear();
      h.job(j);
      // Nothing is reloaded while the handler runs: only the store changed.
      expect(inv).not.toHaveBeenCalled();
      later.run();
      const keys = keysOf();
      await settle();
      return keys;
    };
    expect(await step(job({ completed: 1 }))).toEqual([projectKey, pagesKey, pageKey, accountKey].map((k) => JSON.stringify(k)));
    expect(useLurafeStore.getState().jobs.get("1")?.completed).toBe(1);
    expect(await step(job({ completed: 1 }))).toEqual([]); // same count, still running: nothing
    expect(later.size).toBe(0);
    now = 5000;
    expect(await step(job({ completed: 2 }))).not.toContain(JSON.stringify(accountKey));
    now = 10_001;
    expect(await step(job({ completed: 3 }))).toContain(JSON.stringify(accountKey));
    now = 10_002;
    expect(await step(job({ completed: 3, state: "finished" }))).toEqual([projectKey, pagesKey, pageKey, projectsKey, accountKey].map((k) => JSON.stringify(k)));
  });

  it("a burst of progress leaves one refresh, and one asked for during a reload runs after it", async () => {
    const later = deferred();
    const h = feedHandlers(() => 0, later.defer);
    const open: (() => void)[] = [];
    const finish = () => open.splice(0).forEach((r) => r());
    const inv = vi.spyOn(queryClient, "invalidateQueries").mockImplementation(() => new Promise<void>((r) => open.push(r)));
    const projectReloads = () => inv.mock.calls.filter((c) => JSON.stringify((c[0] as { queryKey: unknown }).queryKey) === JSON.stringify(projectKey)).length;
    for (let i = 1; i <= 1000; i++) h.job(job({ completed: i, total: 1000 }));
    expect(later.size).toBe(1);
    later.run();
    expect(projectReloads()).toBe(1);
    // More progress while that reload is under way: held back, not a second overlapping reload.
    h.job(job({ completed: 1001, total: 2000 }));
    h.job(job({ completed: 1001, total: 2000, state: "finished" }));
    later.run();
    expect(projectReloads()).toBe(1);
    finish();
    await settle();
    expect(projectReloads()).toBe(2);
    expect(useLurafeStore.getState().jobs.get("1")?.state).toBe("finished");
  });

  it("a project message of another name clears the selection; without a project the pages empty", () => {
    const h = feedHandlers();
    vi.spyOn(queryClient, "invalidateQueries").mockResolvedValue();
    h.project({ name: "A" } as never);
    useLurafeStore.getState().selectLayers(["x"]);
    h.project({ name: "A", revision: 2 } as never);
    expect(useLurafeStore.getState().selectedLayers).toEqual(["x"]);
    h.project({ name: "B" } as never);
    expect(useLurafeStore.getState().selectedLayers).toEqual([]);
    h.project(null);
    expect(queryClient.getQueryData(pagesKey)).toEqual([]);
    expect(queryClient.getQueryData(pageKey)).toBeNull();
    expect(queryClient.getQueryData(projectKey)).toBeNull();
  });
});

describe("shelf names", () => {
  const projects = [{ name: "volume" }, { name: "Volume 2" }];
  it.each([
    ["Volume", undefined, true],
    ["  VOLUME ", undefined, true],
    ["Volume", "volume", false],
    ["", undefined, false],
    ["Other", undefined, false],
  ])("nameTaken(%j, except %j) is %s", (name, except, taken) => expect(nameTaken(name, projects, except)).toBe(taken));
  it("freeName counts up to the first free name", () => {
    expect(freeName("Volume", projects)).toBe("Volume 3");
    expect(freeName("Tales", projects)).toBe("Tales");
  });
});

describe("the project a job belongs to", () => {
  it("is the one open when the job was first seen; start-up jobs go to the first project known", () => {
    receiveStartupState({ jobs: [job({ id: 1, state: "stopped" })], canvas: { texts: [] } } as never, null);
    receiveJob(job({ id: 2 }), 0, "Vol 2");
    receiveJob(job({ id: 2, state: "finished" }), 1, "Vol 3");
    expect([...useLurafeStore.getState().jobProjects]).toEqual([
      ["1", null],
      ["2", "Vol 2"],
    ]);
    queryClient.setQueryData(projectKey, { name: "Vol 1" });
    expect([...useLurafeStore.getState().jobProjects]).toEqual([
      ["1", "Vol 1"],
      ["2", "Vol 2"],
    ]);
    // A job first seen now is the open project's.
    receiveJob(job({ id: 3 }));
    expect(useLurafeStore.getState().jobProjects.get("3")).toBe("Vol 1");
  });
});
