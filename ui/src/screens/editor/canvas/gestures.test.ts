// Gestures on a recording canvas handle: what each tool's press, moves and release send to the canvas
// module and to the core, the coalescing of updates to animation frames, and the cancels.
import { beforeEach, describe, expect, it } from "vitest";
import type { Layer, Page } from "../../../bindings/types.gen";
import type { CanvasHandle } from "../../../canvas/handle";
import { fakeCore, resetApp } from "../../../testing/fakeCore";
import { useLurafeStore } from "../../../state/store";
import { resetNotices, useNotices } from "../../../state/notices";
import { CanvasGestures, type PointerInput } from "./gestures";
import { resetTyping } from "./typing";

function recordingHandle() {
  const calls: [string, ...unknown[]][] = [];
  const rec =
    (name: string, result?: unknown) =>
    (...args: unknown[]) => {
      calls.push([name, ...JSON.parse(JSON.stringify(args))]);
      return result;
    };
  const handle = {
    path: "2d",
    beginTransform: rec("beginTransform"),
    updateTransform: rec("updateTransform"),
    finishTransform: rec("finishTransform"),
    cancelTransform: rec("cancelTransform"),
    beginStroke: rec("beginStroke"),
    extendStroke: rec("extendStroke"),
    finishStroke: rec("finishStroke"),
    cancelStroke: rec("cancelStroke"),
    sampleColor: async (at: unknown) => {
      calls.push(["sampleColor", at]);
      return [10, 20, 30, 255];
    },
  } as unknown as CanvasHandle;
  return { handle, calls, names: () => calls.map((c) => c[0]) };
}

const vis = { visible: true, opacity: 1 };
const rect = (x: number, y: number, w: number, h: number) => [
  { x, y },
  { x: x + w, y },
  { x: x + w, y: y + h },
  { x, y: y + h },
];
const textLayer = (id: string, sourceText: string, points = rect(100, 100, 200, 80)): Layer => ({
  type: "text",
  id,
  parent: null,
  geometry: { points },
  angle_degrees: null,
  visibility: vis,
  content: { id: `c${id}`, source: { text: sourceText, language: null, edited: false }, translation: { text: "Old", language: null, model: null }, role: null, source_region: null },
  typography: null,
  layout: "paragraph",
  automatic_region: null,
  manual: false,
  to_retouch: false,
});
const paint: Layer = { type: "raster", id: "paint", parent: null, visibility: vis, image: null, name: "Paint", kind: "paint" };

function setup(layers: Layer[] = [textLayer("t1", "あ")]) {
  const page: Page = { id: "page1", label: "1", size: { width: 1000, height: 1400 }, layers, regions: [] };
  const rec = recordingHandle();
  const frames: (() => void)[] = [];
  const errors: string[] = [];
  const gestures = new CanvasGestures({
    handle: () => rec.handle,
    status: () => "ready",
    page: () => page,
    surface: () => ({ origin: [0, 0], ratio: 1 }),
    viewSize: () => ({ width: 1000, height: 1000 }),
    spaceHeld: () => false,
    requestFrame: (run) => frames.push(run),
    cancelFrame: (id) => {
      frames[id - 1] = () => {};
    },
    error: (m) => errors.push(m),
    focus: () => {},
    capture: () => {},
    release: () => {},
  });
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return { page, gestures, ...rec, errors, frames, runFrames };
}

const at = (x: number, y: number, extra: Partial<PointerInput> = {}): PointerInput => ({ pointerId: 1, button: 0, clientX: x, clientY: y, ...extra });
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(async () => {
  await resetApp();
  resetNotices();
  resetTyping();
  useLurafeStore.setState({ canvasRevision: 12, canvasGeneration: 3, canvasPage: "page1", view: "editor", camera: { zoom: 1, translation: [0, 0], fitted: false } });
});

describe("moving elements", () => {
  it("commits a move begun at revision 12 with that revision and the moved frames, updates once a frame", async () => {
    const core = fakeCore({ commit_transform: 13, get_project: null, get_pages: [], get_page: null });
    const t = setup();
    t.gestures.press(at(150, 150));
    expect(useLurafeStore.getState().selectedLayers).toEqual(["t1"]);
    t.gestures.move(at(155, 152, { coalesced: [at(152, 151), at(155, 152)] }));
    t.gestures.move(at(160, 170));
    t.runFrames();
    t.gestures.move(at(170, 180));
    t.gestures.release(at(175, 190));
    await t.gestures.settled();
    const moved = { x: 125, y: 140, width: 200, height: 80, angle_degrees: 0 };
    expect(t.calls).toEqual([
      ["beginTransform", [{ element: "t1", frame: { x: 100, y: 100, width: 200, height: 80, angle_degrees: 0 } }]],
      ["updateTransform", [{ element: "t1", frame: { x: 110, y: 120, width: 200, height: 80, angle_degrees: 0 } }]],
      ["updateTransform", [{ element: "t1", frame: moved }]],
      ["finishTransform"],
    ]);
    expect(core.named("commit_transform").map((c) => c.args)).toEqual([{ expectedRevision: 12, elements: [{ element: "t1", frame: moved }] }]);
    expect(t.gestures.commitInFlight).toBe(false);
    expect(t.gestures.previews.size).toBe(0);
  });

  it("cancels a click that moved nothing without a command", async () => {
    const core = fakeCore({});
    const t = setup();
    t.gestures.press(at(150, 150));
    t.gestures.release(at(150, 150));
    await t.gestures.settled();
    expect(t.names()).toEqual(["beginTransform", "cancelTransform"]);
    expect(core.calls).toEqual([]);
    // The module is free again: the next press starts a new transform.
    t.gestures.press(at(150, 150));
    expect(t.names()).toEqual(["beginTransform", "cancelTransform", "beginTransform"]);
  });

  it("takes a move back in the module when the core answers that nothing changed", async () => {
    fakeCore({ commit_transform: null });
    const t = setup();
    t.gestures.press(at(150, 150));
    t.gestures.release(at(160, 150));
    await t.gestures.settled();
    expect(t.names()).toEqual(["beginTransform", "updateTransform", "finishTransform", "cancelTransform"]);
  });

  it("takes a refused commit back, the refusal becoming the page's notice", async () => {
    fakeCore({ commit_transform: new Error("the project revision changed") });
    const t = setup();
    t.gestures.press(at(150, 150));
    t.gestures.release(at(160, 150));
    await t.gestures.settled();
    await settle();
    expect(t.names()).toEqual(["beginTransform", "updateTransform", "finishTransform", "cancelTransform"]);
    expect(useNotices.getState().notices.get("page1")).toMatchObject({ action: "run", error: "the project revision changed" });
  });

  it("cancels a drag in the module when a new generation arrives mid-drag, and sends nothing", async () => {
    const core = fakeCore({});
    const t = setup();
    t.gestures.press(at(150, 150));
    t.gestures.move(at(170, 150));
    t.gestures.cancel();
    t.runFrames();
    t.gestures.release(at(190, 150));
    await t.gestures.settled();
    expect(t.names()).toEqual(["beginTransform", "cancelTransform"]);
    expect(core.calls).toEqual([]);
  });

  it("ignores presses while a commit is in flight", async () => {
    let answer!: (v: number) => void;
    fakeCore({ commit_transform: () => new Promise((r) => (answer = r)), get_project: null, get_pages: [], get_page: null });
    const t = setup();
    t.gestures.press(at(150, 150));
    t.gestures.release(at(160, 150));
    expect(t.gestures.commitInFlight).toBe(true);
    t.gestures.press(at(150, 150));
    expect(t.names().filter((n) => n === "beginTransform")).toHaveLength(1);
    await settle();
    answer(13);
    await t.gestures.settled();
    expect(t.gestures.commitInFlight).toBe(false);
  });

  it("selects by the modifiers: Shift toggles, a plain press on empty page clears", () => {
    fakeCore({});
    const t = setup([textLayer("a", "x", rect(0, 0, 50, 50)), textLayer("b", "y", rect(100, 0, 50, 50))]);
    const s = () => useLurafeStore.getState().selectedLayers;
    t.gestures.press(at(10, 10));
    t.gestures.release(at(10, 10));
    t.gestures.press(at(110, 10, { shiftKey: true }));
    t.gestures.release(at(110, 10));
    expect(s()).toEqual(["a", "b"]);
    t.gestures.press(at(110, 10, { ctrlKey: true }));
    expect(s()).toEqual(["a"]);
    // Toggled off: no move starts.
    expect(t.names().filter((n) => n === "beginTransform")).toHaveLength(2);
    t.gestures.press(at(500, 500, { shiftKey: true }));
    expect(s()).toEqual(["a"]);
    t.gestures.press(at(500, 500));
    expect(s()).toEqual([]);
  });
});

describe("boxes", () => {
  it("makes a 240 × 60 text box at a click, kept on the page, and types into it", async () => {
    const core = fakeCore({ add_text_box: { revision: 13, layer: "new" }, get_project: null, get_pages: [], get_page: null });
    const t = setup();
    useLurafeStore.setState({ tool: "box" });
    t.gestures.press(at(50, 400));
    t.gestures.move(at(53, 405));
    t.gestures.release(at(53, 405));
    await settle();
    expect(core.named("add_text_box").map((c) => c.args)).toEqual([{ frame: { x: 0, y: 370, width: 240, height: 60, angle_degrees: 0 } }]);
    expect(useLurafeStore.getState()).toMatchObject({ selectedLayers: ["new"], typing: { layer: "new", text: "", saved: "", from: "canvas" }, boxDraft: null });
  });

  it("makes a drawn text box its own size", async () => {
    const core = fakeCore({ add_text_box: { revision: 13, layer: "new" }, get_project: null, get_pages: [], get_page: null });
    const t = setup();
    useLurafeStore.setState({ tool: "box" });
    t.gestures.press(at(400, 500));
    t.gestures.move(at(300, 520));
    expect(useLurafeStore.getState().boxDraft).toEqual({ x: 300, y: 500, width: 100, height: 20 });
    t.gestures.release(at(300, 520));
    await settle();
    expect(core.named("add_text_box")[0].args).toEqual({ frame: { x: 300, y: 500, width: 100, height: 20, angle_degrees: 0 } });
  });

  it("types into a typed text box pressed with the Text box tool instead of making one", () => {
    const core = fakeCore({});
    const t = setup([textLayer("typed", "  ")]);
    useLurafeStore.setState({ tool: "box" });
    // True: the view keeps the focus from moving to the surface, which would end the typing.
    expect(t.gestures.press(at(150, 150))).toBe(true);
    expect(core.calls).toEqual([]);
    expect(useLurafeStore.getState()).toMatchObject({ selectedLayers: ["typed"], typing: { layer: "typed", text: "Old", saved: "Old", from: "canvas" } });
    expect(t.gestures.gestureKind).toBeNull();
  });

  it("does nothing for mask and outline drags under 4 page pixels", async () => {
    for (const tool of ["mask", "outline"] as const) {
      const core = fakeCore({});
      const t = setup();
      useLurafeStore.setState({ tool, adding: [] });
      t.gestures.press(at(100, 100));
      t.gestures.move(at(103, 103));
      t.gestures.release(at(103, 103));
      await settle();
      expect(core.calls, tool).toEqual([]);
      expect(useLurafeStore.getState().adding, tool).toEqual([]);
    }
  });

  it("adds a mask, or an add-line entry for the outline tool, dropping entries not started", async () => {
    const core = fakeCore({ add_mask: "m1", get_page: null });
    const t = setup();
    useLurafeStore.setState({ tool: "mask" });
    t.gestures.press(at(100, 100));
    t.gestures.release(at(150, 120));
    await settle();
    expect(core.named("add_mask")[0].args).toEqual({ page: "page1", x: 100, y: 100, width: 50, height: 20 });
    const started = { id: "1", page: "page1", box: { x: 0, y: 0, width: 9, height: 9 }, job: "j" };
    useLurafeStore.setState({ tool: "outline", adding: [started, { id: "2", page: "page1", box: { x: 0, y: 0, width: 9, height: 9 } }] });
    t.gestures.press(at(100, 100));
    t.gestures.release(at(200, 160));
    const adding = useLurafeStore.getState().adding;
    expect(adding.slice(0, 1)).toEqual([started]);
    expect(adding[1]).toMatchObject({ page: "page1", box: { x: 100, y: 100, width: 100, height: 60 } });
  });
});

describe("painting", () => {
  it("erasing without paint shows the message only", () => {
    const core = fakeCore({});
    const t = setup();
    useLurafeStore.setState({ tool: "eraser" });
    t.gestures.press(at(100, 100));
    t.gestures.move(at(120, 100));
    t.gestures.release(at(120, 100));
    expect(t.errors).toEqual(["There is no paint on this page to erase."]);
    expect(t.calls).toEqual([]);
    expect(core.calls).toEqual([]);
  });

  it("strokes the brush: begin, the coalesced points batched per frame, then commit_paint", async () => {
    const core = fakeCore({ commit_paint: { revision: 13, layer: "paint" }, get_project: null, get_pages: [], get_page: null });
    const t = setup([textLayer("t1", "あ"), paint]);
    useLurafeStore.setState({ tool: "brush", brush: { diameter: 20, color: [1, 2, 3, 255] } });
    t.gestures.press(at(10, 10));
    t.gestures.move(at(12, 10, { coalesced: [at(11, 10), at(12, 10)] }));
    t.gestures.move(at(13, 10));
    t.runFrames();
    t.gestures.move(at(14, 10));
    t.gestures.release(at(15, 10));
    await t.gestures.settled();
    const p = (x: number) => ({ x, y: 10 });
    expect(t.calls).toEqual([
      ["beginStroke", { kind: "paint", layer: "paint", point: p(10), diameter: 20, color: [1, 2, 3, 255] }],
      ["extendStroke", [p(11), p(12), p(13)]],
      ["extendStroke", [p(14), p(15)]],
      ["finishStroke"],
    ]);
    expect(core.named("commit_paint").map((c) => c.args)).toEqual([
      { expectedRevision: 12, layer: "paint", points: [p(10), p(11), p(12), p(13), p(14), p(15)], brush: { diameter: 20, color: [1, 2, 3, 255] } },
    ]);
  });

  it("erases on the paint layer and takes a refused stroke back", async () => {
    const core = fakeCore({ commit_erase: new Error("conflict") });
    const t = setup([paint]);
    useLurafeStore.setState({ tool: "eraser", brush: { diameter: 8, color: [1, 2, 3, 255] } });
    t.gestures.press(at(10, 10));
    t.gestures.release(at(20, 10));
    await t.gestures.settled();
    expect(t.calls[0]).toEqual(["beginStroke", { kind: "erase", layer: "paint", point: { x: 10, y: 10 }, diameter: 8, color: null }]);
    expect(t.names()).toEqual(["beginStroke", "extendStroke", "finishStroke", "cancelStroke"]);
    expect(core.named("commit_erase")[0].args).toEqual({ expectedRevision: 12, layer: "paint", points: [{ x: 10, y: 10 }, { x: 20, y: 10 }], diameter: 8 });
  });

  it("cancels a stroke being drawn, dropping its scheduled points", async () => {
    const core = fakeCore({});
    const t = setup([paint]);
    useLurafeStore.setState({ tool: "brush" });
    t.gestures.press(at(10, 10));
    t.gestures.move(at(20, 10));
    t.gestures.cancel();
    t.runFrames();
    t.gestures.release(at(30, 10));
    await t.gestures.settled();
    expect(t.names()).toEqual(["beginStroke", "cancelStroke"]);
    expect(core.calls).toEqual([]);
  });

  it("drops a stroke the module refuses to begin, showing its message", () => {
    fakeCore({});
    const t = setup([paint]);
    useLurafeStore.setState({ tool: "brush" });
    (t.handle as { beginStroke: unknown }).beginStroke = () => {
      throw new Error("stroke must begin inside the page");
    };
    t.gestures.press(at(10, 10));
    expect(t.errors).toEqual(["stroke must begin inside the page"]);
    expect(t.gestures.gestureKind).toBeNull();
  });
});

describe("other presses", () => {
  it("hands a waiting colour field the sampled colour and does nothing else", async () => {
    fakeCore({});
    const t = setup();
    const got: number[][] = [];
    useLurafeStore.setState({ ratio: 1, sampling: (c: number[]) => got.push(c) } as never);
    t.gestures.press(at(150, 150));
    await settle();
    expect(got).toEqual([[10, 20, 30, 255]]);
    expect(t.names()).toEqual(["sampleColor"]);
    expect(useLurafeStore.getState().sampling).toBeNull();
  });

  it("takes the brush colour with the Colour tool and goes back to the brush", async () => {
    fakeCore({});
    const t = setup();
    useLurafeStore.setState({ tool: "picker" });
    t.gestures.press(at(5, 6));
    await settle();
    expect(t.calls).toEqual([["sampleColor", { x: 5, y: 6 }]]);
    expect(useLurafeStore.getState()).toMatchObject({ tool: "brush", brush: { color: [10, 20, 30, 255] } });
  });

  it("pans with the middle button, keeping 100 CSS pixels of the page in view", () => {
    fakeCore({});
    const t = setup();
    useLurafeStore.setState({ canvasSize: [1000, 1400] });
    t.gestures.press(at(500, 500, { button: 1 }));
    t.gestures.move(at(450, 400, { button: 1 }));
    expect(useLurafeStore.getState().camera).toEqual({ zoom: 1, translation: [-50, -100], fitted: false });
    t.gestures.move(at(-5000, 5000, { button: 1 }));
    expect(useLurafeStore.getState().camera.translation).toEqual([-900, 900]);
    expect(t.calls).toEqual([]);
  });

  it("ignores presses before the canvas is ready or its revision is known", () => {
    fakeCore({});
    const t = setup();
    useLurafeStore.setState({ canvasRevision: null });
    t.gestures.press(at(150, 150));
    expect(t.calls).toEqual([]);
    expect(useLurafeStore.getState().selectedLayers).toEqual([]);
  });
});
