import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Job } from "../bindings/types.gen";
import { notices } from "./notices";
import { feedHandlers } from "./feed";
import { accountKey, freeName, nameTaken, pageKey, pagesKey, projectKey, projectsKey, queryClient } from "./queries";
import * as store from "./store";
import { receiveJob, receiveStartupState, useLurafeStore } from "./store";

const job = (over: Partial<Job>): Job =>
  ({ id: 1, state: "running", completed: 0, total: 3, page: null, stage: null, model: null, pages: [], error: null, blocked: [], over: [], failed: [], changes: 0, notes: [], blocks: null, follows: null, ...over }) as Job;

beforeEach(() => {
  useLurafeStore.setState(store.initialState());
  notices.clear();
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
    receiveJob(job({ id: 2, state: "finished" }));
    expect(notices.events).toEqual([{ type: "ended", job: expect.objectContaining({ id: 2 }) }]);
    receiveJob(job({ id: 2, state: "finished" }));
    expect(notices.events.length).toBe(1);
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
  it("refreshes on rising progress, invalidates the account at most every 10 s, always at the end", () => {
    let now = 0;
    const h = feedHandlers(() => now);
    const inv = vi.spyOn(queryClient, "invalidateQueries").mockResolvedValue();
    const keysOf = () => inv.mock.calls.map((c) => JSON.stringify((c[0] as { queryKey: unknown }).queryKey));
    h.job(job({ completed: 1 }));
    expect(keysOf()).toEqual([projectKey, pagesKey, pageKey, accountKey].map((k) => JSON.stringify(k)));
    inv.mockClear();
    h.job(job({ completed: 1 })); // same count, still running: nothing
    expect(keysOf()).toEqual([]);
    now = 5000;
    h.job(job({ completed: 2 }));
    expect(keysOf()).not.toContain(JSON.stringify(accountKey));
    inv.mockClear();
    now = 10_001;
    h.job(job({ completed: 3 }));
    expect(keysOf()).toContain(JSON.stringify(accountKey));
    inv.mockClear();
    now = 10_002;
    h.job(job({ completed: 3, state: "finished" }));
    expect(keysOf()).toEqual([projectKey, pagesKey, pageKey, projectsKey, accountKey].map((k) => JSON.stringify(k)));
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
