// The editor's keys as one table: each press, on which page and with which tool, and what follows.
import { beforeEach, describe, expect, it } from "vitest";
import type { Layer, PageSummary } from "../../bindings/types.gen";
import { ACTIONS, DEFAULT_KEYS, parseKeyMap, useKeys } from "../../editor/keys";
import { resetNotices } from "../../state/notices";
import { queryClient } from "../../state/queries";
import { useLurafeStore, type Tool } from "../../state/store";
import { fakeCore, resetApp } from "../../testing/fakeCore";
import { summary } from "../project/fixtures";
import { setGestureCancel, useEditorBridge } from "./bridge";
import { resetUndo } from "./frame";
import { handleBlur, handleKey, stepBrush } from "./shortcuts";
import { deriveView, type EditorView } from "./view";

const project = { name: "Vol", revision: 3, can_undo: true, can_redo: true, target_language: "en", source_language: "ja", editions: ["en"], webtoon: null } as never;
const pages = (over: Partial<PageSummary> = {}) => ["p0", "p1", "p2"].map((id) => ({ ...summary(id, over), label: id }) as unknown as PageSummary);
const text = (id: string, over: Record<string, unknown> = {}) =>
  ({ type: "text", id, parent: null, manual: false, content: { source: { text: "読" }, source_region: "r" }, ...over }) as unknown as Layer;
const layers: Layer[] = [
  { type: "artwork", id: "art", parent: null } as unknown as Layer,
  text("read"),
  text("typed", { content: { source: null, source_region: null } }),
  text("manual", { manual: true }),
  { type: "image", id: "img", parent: null } as unknown as Layer,
  { type: "raster", id: "paint", parent: null, kind: "paint" } as unknown as Layer,
];
const viewOf = (over: Partial<PageSummary> = {}): EditorView =>
  deriveView(project, pages(over), { id: "p1", size: { width: 10, height: 10 }, layers, regions: [] } as never, new Map(), null);
const settledView = () => viewOf({ translated: true, detected: true, texts: 1 });

interface Press {
  key: string;
  code?: string;
  type?: "keydown" | "keyup";
  shiftKey?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  target?: EventTarget | null;
}
function press(p: Press, view: EditorView = settledView(), mac = false) {
  const e = { type: "keydown", code: "", shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, target: document.body, prevented: false, ...p, preventDefault() { e.prevented = true; } };
  handleKey(e as never, { view, mac });
  return e;
}

let core: ReturnType<typeof fakeCore>;
beforeEach(async () => {
  await resetApp();
  resetNotices();
  resetUndo();
  useKeys.getState().reset();
  useLurafeStore.setState({ view: "editor" });
  core = fakeCore({
    undo: null,
    redo: null,
    delete_layers: null,
    get_project: project,
    get_pages: pages(),
    get_page: null,
    select_page: (a: Record<string, unknown>) => ({ project, page: { id: a.page, size: { width: 1, height: 1 }, layers: [], regions: [] } }),
  });
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const toolAfter = async (p: Press, view?: EditorView, start: Tool = "select") => {
  useLurafeStore.getState().setTool(start);
  const e = press(p, view);
  await settle();
  return [useLurafeStore.getState().tool, e.prevented] as const;
};

describe("the 14 default keys", () => {
  it.each([
    ["v", "select", "mask"],
    ["a", "outline", "select"],
    ["t", "box", "select"],
    ["m", "mask", "select"],
    ["b", "brush", "select"],
    ["e", "eraser", "select"],
    ["i", "picker", "select"],
    ["h", "pan", "select"],
  ] as const)("%s takes the %s tool", async (key, tool, start) => {
    expect(await toolAfter({ key }, settledView(), start)).toEqual([tool, true]);
  });

  it.each([
    [{ key: "z", ctrlKey: true }, "undo"],
    [{ key: "Z", ctrlKey: true, shiftKey: true }, "redo"],
  ])("%j runs %s", async (p, command) => {
    press(p);
    await settle();
    expect(core.calls.map((c) => c.name)).toContain(command);
  });

  it("0 fits, o turns the Original view, the arrows turn pages", async () => {
    press({ key: "0" });
    expect(useLurafeStore.getState().fitCanvasRequest).toBe(1);
    press({ key: "o" });
    expect(useLurafeStore.getState().showOriginal).toBe(true);
    press({ key: "o" });
    expect(useLurafeStore.getState().showOriginal).toBe(false);
    useLurafeStore.getState().selectLayers(["read"]);
    press({ key: "ArrowRight" });
    expect(useLurafeStore.getState().selectedLayers).toEqual([]);
    await settle();
    press({ key: "ArrowLeft" });
    await settle();
    expect(core.named("select_page").map((c) => c.args.page)).toEqual(["p2", "p0"]);
  });

  it("the table has the 14 actions with their keys", () => {
    expect(ACTIONS.map((a) => DEFAULT_KEYS[a]).join(" ")).toBe("v a t m b e i h Mod+z Shift+Mod+z 0 ArrowLeft ArrowRight o");
  });
});

describe("the key map's changes", () => {
  it("v to Brush: v takes the brush, b Select", async () => {
    useKeys.getState().assign("brush", "v");
    expect(await toolAfter({ key: "v" })).toEqual(["brush", true]);
    expect(await toolAfter({ key: "b" }, settledView(), "mask")).toEqual(["select", true]);
  });

  it("stored junk: an unknown action and a number for fit leave fit on 0", async () => {
    useKeys.setState({ keys: parseKeyMap(JSON.stringify({ zoom: "q", fit: 7, pan: "p" })) });
    press({ key: "0" });
    expect(useLurafeStore.getState().fitCanvasRequest).toBe(1);
    expect(await toolAfter({ key: "p" })).toEqual(["pan", true]);
    expect(await toolAfter({ key: "q" })).toEqual(["select", false]);
  });
});

describe("platforms", () => {
  it.each([
    [false, { key: "z", ctrlKey: true }, ["undo"]],
    [false, { key: "z", metaKey: true }, []],
    [false, { key: "Z", ctrlKey: true, shiftKey: true }, ["redo"]],
    [true, { key: "z", metaKey: true }, ["undo"]],
    [true, { key: "z", ctrlKey: true }, []],
    [true, { key: "z", metaKey: true, shiftKey: true }, ["redo"]],
  ] as const)("mac %s, %j sends %j", async (mac, p, want) => {
    press(p, settledView(), mac);
    await settle();
    expect(core.calls.map((c) => c.name).filter((n) => n === "undo" || n === "redo")).toEqual(want);
  });
});

describe("what the keys leave alone or refuse", () => {
  it("a in a field types an a: no tool change, no default prevented", async () => {
    for (const el of [document.createElement("input"), document.createElement("textarea")]) {
      expect(await toolAfter({ key: "a", target: el })).toEqual(["select", false]);
    }
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    document.body.append(editable);
    const inner = document.createElement("span");
    editable.append(inner);
    expect(await toolAfter({ key: "a", target: inner })).toEqual(["select", false]);
    editable.remove();
  });

  it("tools other than Select wait for a settled or blocked page", async () => {
    expect(await toolAfter({ key: "b" }, viewOf())).toEqual(["select", true]);
    expect(await toolAfter({ key: "v" }, viewOf(), "brush")).toEqual(["select", true]);
    expect(await toolAfter({ key: "b" }, viewOf({ blocked: true }))).toEqual(["brush", true]);
  });

  it("Delete with only lines read from the page sends nothing; with others, deletes those", async () => {
    useLurafeStore.getState().selectLayers(["read"]);
    const e = press({ key: "Delete" });
    await settle();
    expect(e.prevented).toBe(true);
    expect(core.named("delete_layers")).toEqual([]);
    useLurafeStore.getState().selectLayers(["read", "typed", "manual", "paint"]);
    press({ key: "Backspace" });
    await settle();
    expect(core.named("delete_layers").map((c) => c.args)).toEqual([{ layers: ["typed", "manual", "paint"] }]);
    expect(useLurafeStore.getState().selectedLayers).toEqual(["read"]);
  });

  it("Delete without a selection does nothing", () => {
    expect(press({ key: "Delete" }).prevented).toBe(false);
  });
});

describe("brush sizes, selection and Escape", () => {
  it("] three times from 28 gives 34, 41, 49; [ divides; both clamp to 2–128", () => {
    useLurafeStore.getState().setTool("brush");
    const sizes: number[] = [];
    for (let i = 0; i < 3; i++) {
      press({ key: "]" });
      sizes.push(useLurafeStore.getState().brush.diameter);
    }
    expect(sizes).toEqual([34, 41, 49]);
    useLurafeStore.getState().setTool("eraser");
    press({ key: "[" });
    expect(useLurafeStore.getState().brush.diameter).toBe(41);
    expect([stepBrush(2, "["), stepBrush(128, "]"), stepBrush(120, "]")]).toEqual([2, 128, 128]);
    useLurafeStore.getState().setTool("select");
    press({ key: "]" });
    expect(useLurafeStore.getState().brush.diameter).toBe(41);
  });

  it("Ctrl or Command with a selects every text and image layer, on every platform", () => {
    press({ key: "a", ctrlKey: true });
    expect(useLurafeStore.getState().selectedLayers).toEqual(["read", "typed", "manual", "img"]);
    useLurafeStore.getState().selectLayers([]);
    press({ key: "a", metaKey: true }, settledView(), false);
    expect(useLurafeStore.getState().selectedLayers).toHaveLength(4);
    useLurafeStore.getState().selectLayers([]);
    press({ key: "a", ctrlKey: true }, settledView(), true);
    expect(useLurafeStore.getState().selectedLayers).toHaveLength(4);
    expect(useLurafeStore.getState().tool).toBe("select");
  });

  it("Escape cancels the gesture, clears the selection and goes back to Select", () => {
    let cancelled = 0;
    setGestureCancel(() => cancelled++);
    useLurafeStore.getState().setTool("mask");
    useLurafeStore.getState().selectLayers(["read"]);
    press({ key: "Escape" });
    expect([cancelled, useLurafeStore.getState().selectedLayers, useLurafeStore.getState().tool]).toEqual([1, [], "select"]);
    setGestureCancel(null);
  });

  it("Alt alone is kept from the browser; Space held pans until released or the window blurs", () => {
    expect(press({ key: "Alt", altKey: true }).prevented).toBe(true);
    expect(press({ key: "Alt", type: "keyup" }).prevented).toBe(true);
    expect(press({ key: " ", code: "Space" }).prevented).toBe(true);
    expect(useEditorBridge.getState().spaceHeld).toBe(true);
    press({ key: " ", code: "Space", type: "keyup" });
    expect(useEditorBridge.getState().spaceHeld).toBe(false);
    let cancelled = 0;
    setGestureCancel(() => cancelled++);
    press({ key: " ", code: "Space" });
    handleBlur();
    expect([useEditorBridge.getState().spaceHeld, cancelled]).toEqual([false, 1]);
    setGestureCancel(null);
  });

  it("undo during a job does nothing", async () => {
    useLurafeStore.setState({ jobs: new Map([["j", { state: "running" } as never]]) });
    press({ key: "z", ctrlKey: true });
    await settle();
    expect(core.named("undo")).toEqual([]);
    queryClient.clear();
  });
});
