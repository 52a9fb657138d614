import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type Invoke } from "../bindings/commands";
import { resetNotices, useNotices } from "./notices";
import { isFresh, openPage, settled, toRun } from "./pages";
import { pageKey, projectKey, queryClient } from "./queries";
import * as store from "./store";
import { useLurafeStore } from "./store";

let replies: Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>;
let asked: string[];
let previous: Invoke;
beforeEach(() => {
  replies = new Map();
  asked = [];
  previous = setInvoke(((_command: string, args: Record<string, unknown>) => {
    asked.push(String(args.page));
    return new Promise((resolve, reject) => replies.set(String(args.page), { resolve, reject }));
  }) as Invoke);
  useLurafeStore.setState(store.initialState());
  resetNotices();
  queryClient.clear();
});
afterEach(() => {
  setInvoke(previous);
  vi.restoreAllMocks();
});

describe("page facts", () => {
  it.each([
    [{ translated: true }, true, false],
    [{ detected: true, texts: 0 }, true, false],
    [{ detected: true, texts: 2 }, false, true],
    [{ blocked: true }, false, false],
    [{ over_price: 0 }, false, false],
    [{}, false, true],
  ])("%j: settled %s, to run %s", (facts, isSettled, runs) => {
    const p = { detected: false, texts: 0, translated: false, blocked: false, over_price: null, ...facts };
    expect(settled(p)).toBe(isSettled);
    expect(toRun(p)).toBe(runs);
  });

  it("a project is fresh with nothing settled, something to run and no job", () => {
    const unread = { detected: false, texts: 0, translated: false, blocked: false, over_price: null };
    expect(isFresh([unread], new Map())).toBe(true);
    expect(isFresh([{ ...unread, blocked: true }], new Map())).toBe(false);
    expect(isFresh([unread, { ...unread, translated: true }], new Map())).toBe(false);
    expect(isFresh([unread], new Map([["j", {} as never]]))).toBe(false);
  });
});

describe("opening a page", () => {
  it("shows the page asked for last even when the first reply comes last; the pending page is not asked again", async () => {
    const a = openPage("A");
    void openPage("A");
    const b = openPage("B");
    expect(asked).toEqual(["A", "B"]);
    expect(useLurafeStore.getState().pendingPage).toBe("B");
    replies.get("B")!.resolve({ project: { name: "P", b: 1 }, page: { id: "B", layers: [], regions: [] } });
    await b;
    expect(useLurafeStore.getState().pendingPage).toBeNull();
    replies.get("A")!.resolve({ project: { name: "P", a: 1 }, page: { id: "A", layers: [], regions: [] } });
    await a;
    expect(queryClient.getQueryData<{ id: string }>(pageKey)?.id).toBe("B");
    expect(queryClient.getQueryData(projectKey)).toEqual({ name: "P", b: 1, webtoon: undefined });
  });

  it("a failure clears the pending page and becomes the shown page's notice in the editor", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    useLurafeStore.setState({ view: "editor", canvasPage: "S" });
    const open = openPage("C");
    replies.get("C")!.reject("blob 1 was not found");
    await open;
    expect(useLurafeStore.getState().pendingPage).toBeNull();
    expect(useNotices.getState().notices.get("S")).toMatchObject({ action: "openPage", kind: "imageMissing" });
  });
});
