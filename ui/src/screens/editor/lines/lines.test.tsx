import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Job, Page, PageSummary, ProjectInfo, TextContent } from "../../../bindings/types.gen";
import { resetNotices, useNotices } from "../../../state/notices";
import { modelsKey, queryClient } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import { useLineDrag } from "../../../script/marks";
import { fakeCore, resetApp, show } from "../../../testing/fakeCore";
import { deriveView, type TextLayer } from "../view";
import { setLinesUsed } from "./actions";
import { AllLinesCard, AutomaticLinesOffCard, DropMarks, LinePanel, MasksCard, NotFinishedCard, PageStatusCard, pageStatus } from "./cards";
import { isDeletable, isScriptNotRead, isTypedBox, lineTag, lineValues } from "./kinds";
import { screenRect } from "./DropMarks";
import { termSelection } from "./LinePanel";

vi.setConfig({ testTimeout: 20_000 });

function line(id: string, over: Partial<Omit<TextLayer, "content">> & { content?: Partial<TextContent> } = {}): TextLayer {
  const { content, ...rest } = over;
  return {
    type: "text",
    id,
    parent: null,
    geometry: null,
    angle_degrees: null,
    visibility: { visible: true, opacity: 1 },
    content: {
      id: `c-${id}`,
      source: { text: "こんにちは", language: "ja" },
      translation: { text: "Hello", language: "en", model: "m" },
      role: "dialogue",
      source_region: `r-${id}`,
      ...content,
    },
    typography: { preferred_font: null, font_weight: null, font_style: null, size: null, auto_fit: true, color: null, stroke_color: null, stroke_width: null, alignment: null, writing_mode: null, line_height: null, letter_spacing: null },
    layout: "paragraph",
    automatic_region: null,
    manual: false,
    to_retouch: false,
    ...rest,
  } as TextLayer;
}

const project: ProjectInfo = {
  name: "P",
  revision: 3,
  active_page: "page1",
  can_undo: false,
  can_redo: false,
  target_language: "en",
  editions: ["en"],
  source_language: "ja",
  model: null,
  notes: "",
  translate_in_order: false,
  webtoon: null,
};

function summaryOf(over: Partial<PageSummary> = {}): PageSummary {
  return {
    id: "page1",
    label: "1",
    size: { width: 100, height: 100 },
    source_asset: null,
    layer_count: 2,
    translated: true,
    detected: true,
    texts: 2,
    retouched: false,
    lines_deleted: false,
    blocked: false,
    blocked_refunded: false,
    over_price: null,
    over_what: null,
    to_retouch: 0,
    script: null,
    check_order: null,
    not_placed: [],
    ...over,
  };
}

function viewOf(lines: TextLayer[], over: Partial<PageSummary> = {}, regions: Page["regions"] = [], jobs: Map<string, Job> = new Map()) {
  const page = { id: "page1", label: "1", size: { width: 100, height: 100 }, layers: lines, regions } as Page;
  return deriveView(project, [summaryOf(over)], page, jobs, null);
}

const MODELS = { models: [{ id: "mx", read_page_price: 1, page_price: 0.8, line_price: 0.2, base: true }], default: "mx", reader_default: null };

beforeEach(async () => {
  await resetApp();
  resetNotices();
  useLineDrag.setState({ dragging: null, over: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("kinds of line and their values", () => {
  const script = { script: { file: "s.txt", day: "d" } };
  it.each([
    ["a line read from the page", line("a"), {}, { typed: false, notRead: false, deletable: false, tag: null }],
    ["a typed box", line("a", { content: { source_region: null, source: { text: "  ", language: null } } }), {}, { typed: true, notRead: false, deletable: true, tag: "typed" }],
    ["a script line never read", line("a", { content: { source: null } }), script, { typed: false, notRead: true, deletable: true, tag: null }],
    ["an empty source off a script page", line("a", { content: { source: null } }), {}, { typed: false, notRead: false, deletable: false, tag: null }],
    ["a manual line", line("a", { manual: true }), {}, { typed: false, notRead: false, deletable: true, tag: "manual" }],
    ["a sound effect", line("a", { content: { role: "sfx" } }), {}, { typed: false, notRead: false, deletable: false, tag: "sfx" }],
  ])("%s", (_, l, page, kind) => {
    expect({ typed: isTypedBox(l), notRead: isScriptNotRead(l, summaryOf(page)), deletable: isDeletable(l, summaryOf(page)), tag: lineTag(l) }).toEqual(kind);
  });

  it("gives one line 1 and its number, several their count and 0", () => {
    const lines = [line("a"), line("b"), line("c")];
    expect(lineValues(["c"], lines)).toEqual({ count: 1, line: 3 });
    expect(lineValues(["a", "c"], lines)).toEqual({ count: 2, line: 0 });
  });

  it("offers 1 to 40 characters of the source to the glossary, trimmed", () => {
    const text = ` ${"あ".repeat(41)} `;
    expect(termSelection(text, 0, 42)).toBeNull();
    expect(termSelection(text, 0, 41)).toBe("あ".repeat(40));
    expect(termSelection(text, 0, 1)).toBeNull();
  });

  it.each([
    ["no text found", { translated: false, texts: 0 }, "noText"],
    ["lines deleted", { translated: false, texts: 0, lines_deleted: true }, "deleted"],
    ["blocked, refunded", { translated: false, detected: false, blocked: true, blocked_refunded: true }, "blocked"],
    ["blocked once read", { translated: false, blocked: true }, "blockedUsed"],
    ["stopped partway", { translated: false }, "unfinished"],
    ["never read", { translated: false, detected: false }, null],
    ["translated", {}, null],
  ])("page status: %s", (_, over, status) => {
    expect(pageStatus(summaryOf(over))).toBe(status);
  });

  it("places the drop marks at page × zoom + translation over the device pixel ratio", () => {
    expect(screenRect({ x: 10, y: 20, width: 30, height: 40 }, { zoom: 2, translation: [4, 6] }, 2)).toEqual({ x: 12, y: 23, width: 30, height: 40 });
  });
});

describe("the line operations", () => {
  it("turning lines off: its notice names count, line and the state, without the wrapper's run notice", async () => {
    const fake = fakeCore({ set_lines_used: new Error("patch conflict"), get_project: project, get_page: null });
    useLurafeStore.setState({ view: "editor", canvasPage: "page1" });
    const lines = [line("a"), line("b")];
    await setLinesUsed("page1", ["b"], lines, false);
    const n = useNotices.getState().notices.get("page1");
    expect(n?.action).toBe("linesUsed");
    expect(n?.values).toEqual({ count: 1, line: 2, used: "off" });
    expect(fake.named("set_lines_used")[0].args).toEqual({ page: "page1", layers: ["b"], used: false });
    // No refresh after a failure.
    expect(fake.named("get_page")).toHaveLength(0);
  });

  it("the run a line operation starts is recorded for its end notice", async () => {
    fakeCore({ set_lines_used: 7, get_project: project, get_page: null });
    await setLinesUsed("page1", ["a", "b"], [line("a"), line("b")], true);
    expect(useNotices.getState().runs.get("7")).toEqual({ action: "linesUsed", page: "page1", values: { count: 2, line: 0, used: "on" } });
  });
});

describe("the line panel", () => {
  const answers = (extra: Record<string, unknown> = {}) =>
    fakeCore({
      get_project: project,
      get_page: null,
      get_pages: [],
      get_models: MODELS,
      get_account: { signed_in: true, credits: 10 },
      get_project_context: { story: { glossary: null, characters: [] }, notes: "", size: {} },
      list_glossaries: [],
      get_fonts: [],
      set_source_text: null,
      set_translation: null,
      translate_line: null,
      ...extra,
    });

  it("Apply writes the trimmed source first, then the translation as typed", async () => {
    const fake = answers();
    useLurafeStore.setState({ selectedLayers: ["b"] });
    show(<LinePanel view={viewOf([line("a"), line("b")])} />);
    expect(screen.getByText("Line 2 of 2")).toBeTruthy();
    const user = userEvent.setup();
    const source = screen.getByLabelText("Source");
    await user.clear(source);
    await user.type(source, "  さようなら ");
    const translation = screen.getByLabelText("Translation");
    await user.clear(translation);
    await user.type(translation, "Bye ");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(fake.named("set_translation")).toHaveLength(1));
    const writes = fake.calls.filter((c) => c.name === "set_source_text" || c.name === "set_translation");
    expect(writes).toEqual([
      { name: "set_source_text", args: { layer: "b", text: "さようなら" } },
      { name: "set_translation", args: { layer: "b", text: "Bye " } },
    ]);
  });

  it("a blank translation is written as none, a blank source not at all", async () => {
    const fake = answers();
    useLurafeStore.setState({ selectedLayers: ["a"] });
    show(<LinePanel view={viewOf([line("a")])} />);
    const user = userEvent.setup();
    await user.clear(screen.getByLabelText("Source"));
    await user.clear(screen.getByLabelText("Translation"));
    await user.type(screen.getByLabelText("Translation"), "  ");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(fake.named("set_translation")).toHaveLength(1));
    expect(fake.named("set_source_text")).toHaveLength(0);
    expect(fake.named("set_translation")[0].args).toEqual({ layer: "a", text: null });
  });

  it("a price refusal reopens the dialog at the asked price, which is then agreed", async () => {
    const refusals = [new Error("this needs 0.4 credits for this line")];
    const fake = answers({ translate_line: () => refusals.shift() ?? null });
    queryClient.setQueryData(modelsKey, MODELS);
    useLurafeStore.setState({ selectedLayers: ["a"] });
    show(<LinePanel view={viewOf([line("a")])} />);
    expect(screen.getByText("Re-translate this line: 0.2 credit with mx, asked first")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Re-translate this line" }));
    let dialog = await screen.findByRole("dialog", { name: "Re-translate this line?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-translate this line" }));
    dialog = await screen.findByRole("dialog", { name: "This line needs 0.4 credits" });
    expect(dialog.style.width).toBe("560px");
    expect(within(dialog).getByText(/Line 1 on page 1, with its notes and the glossary sent with it, holds more than 0\.2 credit covers with mx/)).toBeTruthy();
    expect(within(dialog).getByText("This line")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-translate this line" }));
    await screen.findByText("Re-translate this line: line 1 done");
    expect(fake.named("translate_line").map((c) => c.args)).toEqual([
      { layer: "a", model: "mx", agree: 0.2 },
      { layer: "a", model: "mx", agree: 0.4 },
    ]);
  });

  it("another failure shows the failure box, and an edited source is written before the line is translated", async () => {
    const fake = answers({ translate_line: new Error("connection reset") });
    queryClient.setQueryData(modelsKey, MODELS);
    useLurafeStore.setState({ selectedLayers: ["a"] });
    show(<LinePanel view={viewOf([line("a")])} />);
    const user = userEvent.setup();
    await user.clear(screen.getByLabelText("Source"));
    await user.type(screen.getByLabelText("Source"), " 新しい ");
    await user.click(screen.getByRole("button", { name: "Re-translate this line" }));
    await user.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Re-translate this line" }));
    await screen.findByRole("alert");
    expect(fake.calls.filter((c) => c.name === "set_source_text" || c.name === "translate_line").map((c) => c.name)).toEqual(["set_source_text", "translate_line"]);
    expect(fake.named("set_source_text")[0].args).toEqual({ layer: "a", text: "新しい" });
  });

  it("shows a typed box's own fields and deletes it; a read line is cleared instead", () => {
    const typed = line("t", { content: { source_region: null, source: null } });
    useLurafeStore.setState({ selectedLayers: ["t"] });
    show(<LinePanel view={viewOf([line("a"), typed])} />);
    expect(screen.getByText("None · typed by you")).toBeTruthy();
    expect(screen.getByLabelText("Text")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
    expect(screen.getByRole("button", { name: "Delete this line" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Re-translate this line" })).toBeNull();
  });

  it("a typed box's text is typed through the typing state, from the panel", async () => {
    answers({ preview_translation: null, delete_layers: null, get_pages: [] });
    const typed = line("t", { content: { source_region: null, source: null, translation: { text: "Hi", language: null, model: null } } });
    useLurafeStore.setState({ selectedLayers: ["t"] });
    show(<LinePanel view={viewOf([typed])} />);
    const user = userEvent.setup();
    const field = screen.getByLabelText("Text") as HTMLTextAreaElement;
    expect(field.value).toBe("Hi");
    await user.type(field, "!");
    expect(useLurafeStore.getState().typing).toMatchObject({ layer: "t", text: "Hi!", saved: "Hi", from: "panel" });
    expect(field.value).toBe("Hi!");
  });

  it("shows nothing unless exactly one line is selected on a settled or blocked page", () => {
    useLurafeStore.setState({ selectedLayers: ["a", "b"] });
    const { container, rerender } = show(<LinePanel view={viewOf([line("a"), line("b")])} />);
    expect(container.innerHTML).toBe("");
    useLurafeStore.setState({ selectedLayers: ["a"] });
    rerender(<LinePanel view={viewOf([line("a")], { translated: false, detected: false })} />);
    expect(screen.queryByTestId("line-panel")).toBeNull();
  });
});

describe("the cards' conditions", () => {
  const running = (page: string) => new Map<string, Job>([["j", { id: 1, state: "running", page, pages: [page] } as unknown as Job]]);
  const mask = [{ id: "m", parent: null, geometry: { points: [] }, kind: "dev.lurafe.region.mask", label: null }] as unknown as Page["regions"];

  it.each([
    ["masks: with a mask", () => <MasksCard view={viewOf([line("a")], {}, mask)} />, "masks-card", true],
    ["masks: none, select tool", () => <MasksCard view={viewOf([line("a")])} />, "masks-card", false],
    ["masks: a job has the page", () => <MasksCard view={viewOf([line("a")], {}, mask, running("page1"))} />, "masks-card", false],
    ["lines off: every line off", () => <AutomaticLinesOffCard view={viewOf([line("a", { visibility: { visible: false, opacity: 1 } })])} />, "lines-off-card", true],
    ["lines off: one on", () => <AutomaticLinesOffCard view={viewOf([line("a")])} />, "lines-off-card", false],
    ["not finished: a translated line never lettered", () => <NotFinishedCard view={viewOf([line("a", { typography: null })])} />, "not-finished-card", true],
    ["not finished: a sound effect never lettered", () => <NotFinishedCard view={viewOf([line("a", { typography: null, content: { role: "sfx" } })])} />, "not-finished-card", false],
    ["not finished: lettered", () => <NotFinishedCard view={viewOf([line("a")])} />, "not-finished-card", false],
    ["status: no text", () => <PageStatusCard view={viewOf([], { translated: false, texts: 0 })} />, "page-status-card", true],
    ["status: another page's job", () => <PageStatusCard view={viewOf([], { translated: false, texts: 0 }, [], running("page2"))} />, "page-status-card", true],
    ["status: this page's job", () => <PageStatusCard view={viewOf([], { translated: false, texts: 0 }, [], running("page1"))} />, "page-status-card", false],
  ])("%s", (_, card, id, shown) => {
    show(card());
    expect(screen.queryByTestId(id) !== null).toBe(shown);
  });

  it("lists the lines with their states and turns every line off, then on", async () => {
    const fake = fakeCore({ set_lines_used: null, get_project: project, get_page: null });
    const lines = [
      line("a"),
      line("b", { visibility: { visible: false, opacity: 1 } }),
      line("c", { content: { role: "sfx", translation: null } }),
      line("d", { manual: true, to_retouch: true }),
    ];
    useLurafeStore.setState({ selectedLayers: ["d"] });
    const { rerender } = show(<AllLinesCard view={viewOf(lines)} />);
    expect(screen.getByText("3 of 4 used")).toBeTruthy();
    expect(screen.getByText("Off · original lettering shown")).toBeTruthy();
    expect(screen.getByText("Sound effect · not translated, left as drawn")).toBeTruthy();
    expect(screen.getByText("SFX")).toBeTruthy();
    expect(screen.getByText("Manual")).toBeTruthy();
    expect(screen.getByText("To retouch")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^Delete line/ }).map((b) => b.getAttribute("aria-label"))).toEqual(["Delete line 4"]);
    expect(screen.getAllByTestId("line-row")[3].className).toContain("ln-row-on");
    fireEvent.click(screen.getByRole("button", { name: "All off" }));
    await waitFor(() => expect(fake.named("set_lines_used")).toHaveLength(1));
    expect(fake.named("set_lines_used")[0].args).toEqual({ page: "page1", layers: ["a", "b", "c", "d"], used: false });
    const off = lines.map((l) => ({ ...l, visibility: { visible: false, opacity: 1 } }));
    rerender(<AllLinesCard view={viewOf(off)} />);
    fireEvent.click(screen.getByRole("button", { name: "All on" }));
    await waitFor(() => expect(fake.named("set_lines_used")).toHaveLength(2));
    expect(fake.named("set_lines_used")[1].args.used).toBe(true);
    fireEvent.click(screen.getAllByTestId("line-row")[1].querySelector("button")!);
    expect(useLurafeStore.getState().selectedLayers).toEqual(["b"]);
  });

  it("swaps two lines dropped on each other in the list; a line dropped on itself sends nothing", async () => {
    const fake = fakeCore({ swap_lines: null, get_project: project, get_page: null, get_pages: [] });
    show(<AllLinesCard view={viewOf([line("a"), line("b")])} />);
    const [a, b] = screen.getAllByTestId("line-row");
    const data = { setData: () => {}, effectAllowed: "" };
    fireEvent.dragStart(a, { dataTransfer: data });
    fireEvent.dragOver(a, { dataTransfer: data });
    fireEvent.drop(a, { dataTransfer: data });
    fireEvent.dragStart(a, { dataTransfer: data });
    fireEvent.dragOver(b, { dataTransfer: data });
    fireEvent.drop(b, { dataTransfer: data });
    await waitFor(() => expect(fake.named("swap_lines")).toHaveLength(1));
    expect(fake.named("swap_lines")[0].args).toEqual({ page: "page1", a: "a", b: "b" });
  });

  it("marks the dragged line and the one under it over the canvas", () => {
    useLurafeStore.setState({
      camera: { zoom: 1, translation: [0, 0], fitted: true },
      layerFrames: new Map([
        ["a", { x: 0, y: 0, width: 10, height: 10, angle_degrees: 0 }],
        ["b", { x: 20, y: 0, width: 10, height: 10, angle_degrees: 0 }],
      ]) as never,
    });
    const view = viewOf([line("a"), line("b")]);
    const { container, rerender } = show(<DropMarks view={view} />);
    expect(container.innerHTML).toBe("");
    useLineDrag.setState({ dragging: { kind: "line", layer: "a", number: 1 }, over: "b" });
    rerender(<DropMarks view={view} />);
    expect(screen.getByText("Swap with line 2")).toBeTruthy();
    expect(container.querySelector(".sc-dragged")).toBeTruthy();
  });

  it("takes a line dropped on the canvas: over a line it swaps, over nothing only the drag ends", async () => {
    const fake = fakeCore({ swap_lines: null, get_project: project, get_page: null, get_pages: [] });
    useLurafeStore.setState({
      camera: { zoom: 2, translation: [10, 0], fitted: true },
      layerFrames: new Map([
        ["a", { x: 0, y: 0, width: 10, height: 10, angle_degrees: 0 }],
        ["b", { x: 20, y: 0, width: 10, height: 10, angle_degrees: 0 }],
      ]) as never,
    });
    const view = viewOf([line("a"), line("b")]);
    useLineDrag.setState({ dragging: { kind: "line", layer: "a", number: 1 }, over: null });
    show(<DropMarks view={view} />);
    const layer = screen.getByTestId("line-drop");
    // Page (25, 5) is at CSS (25 × 2 + 10, 10): inside b.
    // jsdom has no drag events with coordinates: mouse events of the drag's types stand in.
    const drag = (el: Element, type: string, x: number, y: number) => fireEvent(el, new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y }));
    drag(layer, "dragover", 60, 10);
    expect(useLineDrag.getState().over).toBe("b");
    drag(layer, "drop", 60, 10);
    await waitFor(() => expect(fake.named("swap_lines")).toHaveLength(1));
    expect(fake.named("swap_lines")[0].args).toEqual({ page: "page1", a: "a", b: "b" });
    useLineDrag.setState({ dragging: { kind: "line", layer: "a", number: 1 }, over: null });
    drag(await screen.findByTestId("line-drop"), "drop", 500, 500);
    expect(useLineDrag.getState().dragging).toBeNull();
    expect(fake.named("swap_lines")).toHaveLength(1);
  });
});

describe("where a dragged line lands on the canvas", () => {
  it("takes the line whose region holds the point, else the smallest frame under it", async () => {
    const { dragTargetAt } = await import("./drag");
    const square = (id: string, x: number, y: number, s: number) => ({
      id,
      parent: null,
      kind: "dev.lurafe.region.bubble",
      label: null,
      geometry: { points: [{ x, y }, { x: x + s, y }, { x: x + s, y: y + s }, { x, y: y + s }] },
    });
    const page = { layers: [line("a", { automatic_region: "ra" }), line("b", { content: { source_region: null } }), line("c", { content: { source_region: null } })], regions: [square("ra", 0, 0, 50)] } as unknown as Page;
    const frames = new Map([
      ["b", { x: 40, y: 40, width: 100, height: 100, angle_degrees: 0 }],
      ["c", { x: 60, y: 60, width: 20, height: 20, angle_degrees: 45 }],
    ]);
    expect(dragTargetAt(page, { x: 45, y: 45 }, frames)).toBe("a");
    expect(dragTargetAt(page, { x: 70, y: 70 }, frames)).toBe("c");
    // Outside the turned frame's corner, inside the larger one.
    expect(dragTargetAt(page, { x: 61, y: 61 }, frames)).toBe("b");
    expect(dragTargetAt(page, { x: 300, y: 300 }, frames)).toBeNull();
  });
});
