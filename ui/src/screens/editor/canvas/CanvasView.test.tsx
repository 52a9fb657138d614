// The canvas view on a recording handle: the size and background it gives the module, the fitted camera
// and the zoom requests and wheel, the typing box, the opening card, and the hint cards' prices.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Layer, Page, PageSummary, ProjectInfo } from "../../../bindings/types.gen";
import type { CanvasHandle } from "../../../canvas/handle";
import type { CanvasHost } from "../../../canvas/host";
import { fakeCore, resetApp, show } from "../../../testing/fakeCore";
import { queryClient } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import type { EditorView } from "../view";
import { OutlineHintCard, TextBoxHintCard } from "./cards";
import { CanvasView } from "./CanvasView";
import { resetTyping } from "./typing";
import { resetTypingCard } from "./TypingBox";

const calls: [string, ...unknown[]][] = [];
const handle = new Proxy({ path: "2d" } as Record<string, unknown>, {
  get: (target, name: string) => target[name] ?? ((...args: unknown[]) => void calls.push([name, ...args])),
}) as unknown as CanvasHandle;
const hostState: { current: CanvasHost } = {
  current: { canvas: handle, status: "ready", error: null, generation: 1, hasFrame: true, retry: () => {} },
};
vi.mock("../../../canvas/host", () => ({ useCanvasHost: () => hostState.current }));
vi.mock("../../../canvas/prefetch", () => ({ useCanvasPrefetch: () => {} }));

const project = { name: "P", revision: 1, model: "m1" } as ProjectInfo;
const typed: Layer = {
  type: "text",
  id: "typed",
  parent: null,
  geometry: { points: [{ x: 100, y: 100 }, { x: 340, y: 100 }, { x: 340, y: 160 }, { x: 100, y: 160 }] },
  angle_degrees: null,
  visibility: { visible: true, opacity: 1 },
  content: { id: "c", source: null, translation: { text: "Yo", language: null, model: null }, role: null, source_region: null },
  typography: null,
  layout: "paragraph",
  automatic_region: null,
  manual: false,
  to_retouch: false,
};
const page: Page = { id: "page1", label: "1", size: { width: 1000, height: 2000 }, layers: [typed], regions: [] };
const view = (p: Page | null = page): EditorView => ({
  project,
  pages: [{ id: "page1" } as PageSummary],
  page: p,
  summary: undefined,
  lines: [],
  running: null,
  settled: true,
  toolsAllowed: true,
  pageNumber: 1,
});

const setViews = () => calls.filter((c) => c[0] === "setView").map((c) => [c[1], c[2]]);

beforeEach(async () => {
  await resetApp();
  resetTyping();
  resetTypingCard();
  calls.length = 0;
  hostState.current = { canvas: handle, status: "ready", error: null, generation: 1, hasFrame: true, retry: () => {} };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 500, height: 500, right: 500, bottom: 500, x: 0, y: 0, toJSON: () => ({}) });
  useLurafeStore.setState({ view: "editor", canvasPage: "page1", canvasRevision: 4, canvasGeneration: 1, canvasSize: [1000, 2000] });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.style.removeProperty("--workspace-background-rgb");
});

describe("the canvas view", () => {
  it("sizes the module with the theme's background, clamped and rounded, and fits the page", async () => {
    document.documentElement.style.setProperty("--workspace-background-rgb", "300 20 10.4");
    fakeCore({});
    show(<CanvasView view={view()} />);
    await waitFor(() => expect(calls.some((c) => c[0] === "resize")).toBe(true));
    expect(calls.filter((c) => c[0] === "resize").at(-1)).toEqual(["resize", 500, 500, 1, [255, 20, 10]]);
    expect(useLurafeStore.getState().camera).toEqual({ zoom: 0.25, translation: [125, 0], fitted: true });
    expect(setViews().at(-1)).toEqual([0.25, [125, 0]]);
    expect(screen.getByRole("application", { name: "Lurafe canvas" })).toBeTruthy();
  });

  it("zooms about the centre on a request and about the pointer with Ctrl and the wheel", async () => {
    fakeCore({});
    show(<CanvasView view={view()} />);
    await waitFor(() => expect(useLurafeStore.getState().camera.zoom).toBe(0.25));
    act(() => useLurafeStore.getState().requestZoom(0.5));
    // The page point under the centre (250, 250) stays there.
    expect(useLurafeStore.getState().camera).toEqual({ zoom: 0.5, translation: [0, -250], fitted: false });
    const surface = screen.getByRole("application");
    act(() => {
      surface.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, ctrlKey: true, clientX: 0, clientY: 0, bubbles: true, cancelable: true }));
    });
    const cam = useLurafeStore.getState().camera;
    expect(cam.zoom).toBeCloseTo(0.5 * Math.exp(0.15), 12);
    expect(cam.translation[0]).toBeCloseTo(0, 9);
    const plain = new WheelEvent("wheel", { deltaY: 10, bubbles: true, cancelable: true });
    act(() => void surface.dispatchEvent(plain));
    expect(plain.defaultPrevented).toBe(true);
    act(() => useLurafeStore.getState().requestCanvasFit());
    expect(useLurafeStore.getState().camera).toEqual({ zoom: 0.25, translation: [125, 0], fitted: true });
  });

  it("types on the canvas: the box takes focus, previews each change, Escape commits and goes back to Select", async () => {
    const core = fakeCore({ preview_translation: null, set_translation: null, get_project: project, get_pages: [], get_page: page });
    queryClient.setQueryData(["page"], page);
    useLurafeStore.setState({ tool: "box", typing: { layer: "typed", text: "Yo", saved: "Yo", from: "canvas" }, canvasTexts: new Map([["typed", { font_size: 40 } as never]]) });
    show(<CanvasView view={view()} />);
    const box = (await screen.findByLabelText("Text")) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    // 40 page pixels at zoom 0.25 are 10 CSS pixels.
    expect(box.style.fontSize).toBe("10px");
    expect(screen.getByText("Nothing is read or sent. Free. Click for a line, drag for a box, Esc to finish.")).toBeTruthy();
    fireEvent.change(box, { target: { value: "Hi" } });
    await waitFor(() => expect(core.named("preview_translation").map((c) => c.args)).toEqual([{ layer: "typed", text: "Hi" }]));
    fireEvent.keyDown(box, { key: "Escape" });
    await waitFor(() => expect(core.named("set_translation").map((c) => c.args)).toEqual([{ layer: "typed", text: "Hi" }]));
    expect(useLurafeStore.getState()).toMatchObject({ tool: "select", typing: null });
  });

  it("shows the opening card only after 250 ms, and the empty and error states", async () => {
    vi.useFakeTimers();
    try {
      fakeCore({});
      hostState.current = { ...hostState.current, status: "loading", hasFrame: false };
      const shown = show(<CanvasView view={view()} />);
      expect(screen.queryByText("Opening page 1…")).toBeNull();
      act(() => void vi.advanceTimersByTime(260));
      expect(screen.getByText("Opening page 1…")).toBeTruthy();
      expect(screen.getByText("Step 2 of 2 · Loading the artwork")).toBeTruthy();
      hostState.current = { ...hostState.current, status: "error", error: "adapter lost" };
      shown.rerender(<CanvasView view={view()} />);
      expect(screen.queryByText("Opening page 1…")).toBeNull();
      expect(screen.getByRole("alert").textContent).toContain("WebGPU canvas unavailable");
      expect(screen.getByRole("alert").textContent).toContain("adapter lost");
      hostState.current = { ...hostState.current, status: "ready", error: null };
      shown.rerender(<CanvasView view={view(null)} />);
      expect(screen.getByText("Select a page to begin.")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the hint cards", () => {
  const models = (line_price?: number) => ({ models: line_price === undefined ? [] : [{ id: "m1", read_page_price: 1, page_price: 1, line_price, base: false }], default: "m1", reader_default: null });
  it("price a box with the model's line price, or 0.1 when it has none", async () => {
    for (const [price, want] of [
      [0.33, "0.5 credit: 0.2 to read the box, 0.3 to translate it with m1. Asked first."],
      [undefined, "0.3 credit: 0.2 to read the box, 0.1 to translate it with m1. Asked first."],
    ] as const) {
      queryClient.clear();
      fakeCore({ get_models: models(price) });
      useLurafeStore.setState({ tool: "outline" });
      const shown = show(<OutlineHintCard view={view()} />);
      await screen.findByText(want);
      shown.unmount();
    }
  });

  it("show each only for its tool, the text box's only while nothing is typed on the canvas", () => {
    fakeCore({ get_models: models(0.1) });
    useLurafeStore.setState({ tool: "select" });
    const shown = show(
      <>
        <OutlineHintCard view={view()} />
        <TextBoxHintCard view={view()} />
      </>,
    );
    expect(shown.container.textContent).toBe("");
    act(() => useLurafeStore.setState({ tool: "box" }));
    expect(screen.getByText("Text box · typed by you")).toBeTruthy();
    act(() => useLurafeStore.setState({ typing: { layer: "x", text: "", saved: "", from: "canvas" } }));
    expect(screen.queryByText("Text box · typed by you")).toBeNull();
  });
});
