import { cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Page, PageSummary, ProjectInfo } from "../../bindings/types.gen";
import { resetNotices } from "../../state/notices";
import { useLurafeStore } from "../../state/store";
import { fakeCore, resetApp, show } from "../../testing/fakeCore";
import { summary } from "../project/fixtures";
import { EditorScreen } from "./EditorScreen";
import { resetUndo } from "./frame";

vi.setConfig({ testTimeout: 20_000 });

export const projectInfo = (over: Partial<ProjectInfo> = {}): ProjectInfo => ({
  name: "Vol 1",
  revision: 1,
  active_page: null,
  can_undo: true,
  can_redo: false,
  target_language: "en",
  editions: ["en"],
  source_language: "ja",
  model: null,
  notes: "",
  translate_in_order: true,
  webtoon: null,
  ...over,
});

export const pageList = (n: number, over: (i: number) => Partial<PageSummary> = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ ...summary(`p${i}`, over(i)), label: `label ${i + 1}`, not_placed: [], to_retouch: 0 }) as unknown as PageSummary);

export const shownPage = (id: string, layers: Page["layers"] = []): Page => ({ id, size: { width: 800, height: 1200 }, layers, regions: [] }) as unknown as Page;

beforeEach(async () => {
  await resetApp();
  resetNotices();
  resetUndo();
  useLurafeStore.setState({ view: "editor" });
});
afterEach(() => cleanup());

describe("the editor screen", () => {
  it("mounts the header, the strip, the canvas area and the side panel", async () => {
    fakeCore({
      get_project: projectInfo(),
      get_pages: pageList(3, () => ({ translated: true, detected: true, texts: 1 })),
      get_page: shownPage("p1"),
      get_project_context: { story: {}, notes: "", size: { total: 0, limit: 4000 } },
      list_glossaries: [],
    });
    show(<EditorScreen />);
    await screen.findByTestId("editor");
    expect(screen.getByTestId("editor-header")).toBeTruthy();
    expect(screen.getByTestId("page-strip")).toBeTruthy();
    expect(screen.getByTestId("canvas-area")).toBeTruthy();
    expect(screen.getByTestId("side-panel")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("page-number").textContent).toBe("Page 2 / 3"));
    expect(screen.getByRole("tab", { name: "Lines 0" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByTestId("tool-bar")).toBeTruthy();
  });
});

// ---- the frame's rules, on the mounted screen ----------------------------------------------------------

import { act, fireEvent, within } from "@testing-library/react";
import { deferred } from "../../testing/fakeCore";
import { queryClient } from "../../state/queries";
import { receiveJob } from "../../state/store";
import { jobOf } from "../project/fixtures";
import { useEditorBridge } from "./bridge";
import * as typing from "./canvas/typing";
import { lineSlots } from "./EditorScreen";
import { deriveView } from "./view";

const settledPages = (n: number) => pageList(n, () => ({ translated: true, detected: true, texts: 1 }));
const context = { story: {}, notes: "", size: { total: 0, limit: 4000 } };

function world(over: Record<string, unknown> = {}) {
  return fakeCore({
    get_project: projectInfo(),
    get_pages: settledPages(10),
    get_page: shownPage("p0"),
    get_project_context: context,
    list_glossaries: [],
    select_page: (a: Record<string, unknown>) => ({ project: projectInfo(), page: shownPage(String(a.page)) }),
    undo: null,
    redo: null,
    rename_page: null,
    move_pages: null,
    delete_pages: null,
    ...over,
  });
}

const shownId = () => queryClient.getQueryData<Page | null>(["page"])?.id;

describe("opening pages", () => {
  it("opening A then B quickly shows B even when A's reply comes last", async () => {
    const replies = { p1: deferred<unknown>(), p2: deferred<unknown>() };
    const core = world({
      select_page: (a: Record<string, unknown>) => replies[a.page as "p1" | "p2"]?.promise ?? { project: projectInfo(), page: shownPage(String(a.page)) },
    });
    show(<EditorScreen />);
    const strip = await screen.findByTestId("page-strip");
    await waitFor(() => expect(within(strip).getAllByTestId("strip-item")).toHaveLength(10));
    useLurafeStore.getState().selectLayers(["x"]);
    fireEvent.click(within(strip).getByRole("button", { name: "Page 2" }));
    expect(useLurafeStore.getState().selectedLayers).toEqual([]);
    fireEvent.click(within(strip).getByRole("button", { name: "Page 3" }));
    expect(useLurafeStore.getState().pendingPage).toBe("p2");
    await act(async () => replies.p2.resolve({ project: projectInfo(), page: shownPage("p2") }));
    await act(async () => replies.p1.resolve({ project: projectInfo(), page: shownPage("p1") }));
    await waitFor(() => expect(useLurafeStore.getState().pendingPage).toBeNull());
    expect(shownId()).toBe("p2");
    expect(core.named("select_page").map((c) => c.args.page)).toEqual(["p1", "p2"]);
    // Asking for the page being opened does nothing.
    fireEvent.click(within(strip).getByRole("button", { name: "Page 4" }));
    fireEvent.click(within(strip).getByRole("button", { name: "Page 4" }));
    await waitFor(() => expect(shownId()).toBe("p3"));
    expect(core.named("select_page")).toHaveLength(3);
  });

  it("the arrows open the pages beside; none before the first page", async () => {
    const core = world();
    show(<EditorScreen />);
    await screen.findByTestId("editor");
    await waitFor(() => expect(screen.getByTestId("page-number").textContent).toBe("Page 1 / 10"));
    expect(screen.queryByRole("button", { name: "Previous page" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    await waitFor(() => expect(shownId()).toBe("p1"));
    expect(core.named("select_page").map((c) => c.args.page)).toEqual(["p1"]);
  });
});

describe("undo and redo", () => {
  it("two presses at once run one undo; the three queries are read again", async () => {
    const answer = deferred<null>();
    const core = world({ undo: () => answer.promise });
    show(<EditorScreen />);
    const undo = await screen.findByRole("button", { name: "Undo" });
    await waitFor(() => expect((undo as HTMLButtonElement).disabled).toBe(false));
    expect(undo.getAttribute("title")).toBe("Undo (Ctrl Z)");
    expect(screen.getByRole("button", { name: "Redo" }).getAttribute("title")).toBe("Redo (Shift Ctrl Z)");
    fireEvent.click(undo);
    fireEvent.click(undo);
    const before = core.named("get_pages").length;
    await act(async () => answer.resolve(null));
    await waitFor(() => expect(core.named("get_pages").length).toBe(before + 1));
    expect(core.named("undo")).toHaveLength(1);
  });

  it("undo while a job runs does nothing", async () => {
    const core = world();
    show(<EditorScreen />);
    await screen.findByRole("button", { name: "Undo" });
    act(() => receiveJob(jobOf()));
    const { undoRedo } = await import("./frame");
    await undoRedo("undo");
    expect(core.named("undo")).toHaveLength(0);
    expect((screen.getByRole("button", { name: "Undo" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the Original view and the tools", () => {
  const previews: [string, number | null | undefined][] = [];
  const handle = { previewOpacity: (id: string, o?: number | null) => void previews.push([id, o]) } as never;
  beforeEach(() => {
    previews.length = 0;
  });

  it("an untranslated page opens on Original, hides its read lines and paint, and has no tool bar", async () => {
    const read = { type: "text", id: "t1", parent: null, manual: false, content: { source: { text: "あ" }, source_region: "r1" } };
    const typed = { type: "text", id: "t2", parent: null, manual: false, content: { source: null, source_region: null } };
    const paint = { type: "raster", id: "r", parent: null, kind: "paint" };
    world({ get_pages: pageList(2), get_page: shownPage("p0", [read, typed, paint] as never) });
    show(<EditorScreen />);
    await screen.findByTestId("editor");
    // After the mount: the mounted canvas view reports its own handle (none here) into the bridge.
    act(() => useEditorBridge.setState({ canvas: handle, shownGeneration: 1 }));
    await waitFor(() => expect(useLurafeStore.getState().showOriginal).toBe(true));
    expect(screen.getByRole("radio", { name: "Original" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByTestId("tool-bar")).toBeNull();
    await waitFor(() => expect(previews).toEqual([["t1", 0], ["r", 0]]));
    fireEvent.click(screen.getByRole("radio", { name: "Translated" }));
    expect(previews.slice(2)).toEqual([["t1", null], ["r", null]]);
    act(() => useEditorBridge.setState({ canvas: null, shownGeneration: null }));
  });

  it("a translated page opens on Translated with the tool bar; its keys are on the buttons", async () => {
    world();
    show(<EditorScreen />);
    const bar = await screen.findByTestId("tool-bar");
    expect(useLurafeStore.getState().showOriginal).toBe(false);
    const brush = within(bar).getByRole("radio", { name: "Brush" });
    expect(brush.getAttribute("aria-keyshortcuts")).toBe("b");
    expect(brush.getAttribute("title")).toBe("Paint over strokes the cleaning left, on a layer of its own. Free (B)");
    fireEvent.click(brush);
    expect(useLurafeStore.getState().tool).toBe("brush");
    expect(screen.getByTestId("touch-up-bar").textContent).toContain("28 px");
    expect(screen.getByTestId("touch-up-card")).toBeTruthy();
  });

  it("a blocked page that is not settled has its tools too", async () => {
    world({ get_pages: pageList(2, () => ({ blocked: true })) });
    show(<EditorScreen />);
    expect(await screen.findByTestId("tool-bar")).toBeTruthy();
  });

  it("canvas typing is committed when the tool leaves Text box, the page changes and the editor goes", async () => {
    const commit = vi.spyOn(typing, "commitTyping").mockResolvedValue();
    world();
    const { unmount } = show(<EditorScreen />);
    await screen.findByTestId("tool-bar");
    act(() => useLurafeStore.getState().setTool("box"));
    expect(commit).toHaveBeenCalledTimes(0);
    act(() => useLurafeStore.getState().setTool("mask"));
    expect(commit).toHaveBeenCalledTimes(1);
    act(() => useLurafeStore.getState().setTool("box"));
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    await waitFor(() => expect(shownId()).toBe("p1"));
    // The page change sets the tool back to Select (one commit for leaving Text box) and commits (one more).
    expect(commit).toHaveBeenCalledTimes(3);
    expect(useLurafeStore.getState().tool).toBe("select");
    unmount();
    expect(commit).toHaveBeenCalledTimes(4);
  });
});

describe("the page strip", () => {
  it("Ctrl and Shift clicks select, the bar deletes the selection", async () => {
    const core = world();
    useLurafeStore.setState({ pageListWide: true });
    show(<EditorScreen />);
    const strip = await screen.findByTestId("page-strip");
    await waitFor(() => expect(within(strip).getAllByTestId("strip-item")).toHaveLength(10));
    expect(within(strip).getByText("Pages · 10")).toBeTruthy();
    expect(screen.getByTestId("pages-hint")).toBeTruthy();
    fireEvent.click(within(strip).getByRole("button", { name: "Page 3" }), { ctrlKey: true });
    fireEvent.click(within(strip).getByRole("button", { name: "Page 5" }), { shiftKey: true });
    expect(within(strip).getByTestId("strip-selection").textContent).toContain("3 selected");
    fireEvent.click(within(strip).getByRole("button", { name: "Delete 3 pages" }));
    await waitFor(() => expect(core.named("delete_pages")).toHaveLength(1));
    expect(core.named("delete_pages")[0].args).toEqual({ pages: ["p2", "p3", "p4"] });
    expect(core.named("select_page")).toHaveLength(0);
    await waitFor(() => expect(within(strip).queryByTestId("strip-selection")).toBeNull());
  });

  it("searching 3 shows page 3 and the labels holding 3", async () => {
    world();
    useLurafeStore.setState({ pageListWide: true });
    show(<EditorScreen />);
    const strip = await screen.findByTestId("page-strip");
    await waitFor(() => expect(within(strip).getAllByTestId("strip-item")).toHaveLength(10));
    fireEvent.change(within(strip).getByPlaceholderText("Page number or name"), { target: { value: "3" } });
    expect(within(strip).getAllByTestId("strip-item").map((el) => el.getAttribute("data-page"))).toEqual(["p2"]);
  });

  it("the menu moves two selected pages of ten to number 9 with before none, and renames", async () => {
    const core = world();
    useLurafeStore.setState({ pageListWide: true });
    show(<EditorScreen />);
    const strip = await screen.findByTestId("page-strip");
    await waitFor(() => expect(within(strip).getAllByTestId("strip-item")).toHaveLength(10));
    fireEvent.click(within(strip).getByRole("checkbox", { name: "Select page 10" }));
    fireEvent.click(within(strip).getByRole("checkbox", { name: "Select page 9" }));
    fireEvent.contextMenu(within(strip).getAllByTestId("strip-item")[8]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Move 2 pages to…" }));
    const dialog = screen.getByRole("dialog", { name: "Move 2 pages" });
    expect(within(dialog).getByText("1 to 9")).toBeTruthy();
    const field = within(dialog).getByLabelText("New page number");
    fireEvent.change(field, { target: { value: "10" } });
    expect((within(dialog).getByRole("button", { name: "Move" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "9" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(core.named("move_pages")).toHaveLength(1));
    expect(core.named("move_pages")[0].args).toEqual({ pages: ["p8", "p9"], before: null });

    fireEvent.contextMenu(within(strip).getAllByTestId("strip-item")[0]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const rename = screen.getByRole("dialog", { name: "Rename page" });
    const name = within(rename).getByLabelText("Page name");
    fireEvent.change(name, { target: { value: "  Cover " } });
    fireEvent.keyDown(name, { key: "Enter" });
    await waitFor(() => expect(core.named("rename_page")).toHaveLength(1));
    expect(core.named("rename_page")[0].args).toEqual({ page: "p0", label: "Cover" });
  });

  it("during a job the menu keeps only Rename and dragging is refused", async () => {
    world();
    show(<EditorScreen />);
    const strip = await screen.findByTestId("page-strip");
    await waitFor(() => expect(within(strip).getAllByTestId("strip-item")).toHaveLength(10));
    act(() => receiveJob(jobOf()));
    fireEvent.contextMenu(within(strip).getAllByTestId("strip-item")[1]);
    const items = screen.getAllByRole("menuitem");
    expect(items.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["Rename", false],
      ["Add pages after this", true],
      ["Move to…", true],
      ["Delete page", true],
    ]);
    const start = new Event("dragstart", { bubbles: true, cancelable: true });
    Object.defineProperty(start, "dataTransfer", { value: { setData() {} } });
    within(strip).getAllByTestId("strip-item")[1].dispatchEvent(start);
    expect(start.defaultPrevented).toBe(true);
  });
});

describe("the Lines tab's cards", () => {
  const line = (id: string) => ({ type: "text", id, parent: null, manual: false, content: { source: { text: "a" }, source_region: "r" } });
  const view = (over: Partial<PageSummary>, lines: string[]) =>
    deriveView(projectInfo(), pageList(1, () => over), shownPage("p0", lines.map(line) as never), new Map(), null);
  it.each([
    [{ translated: true }, ["a", "b"], ["a", "b"], "lettering", false],
    [{ translated: true }, ["a", "b"], ["a"], "line", false],
    [{ translated: true }, ["a", "b"], [], null, false],
    [{}, [], [], "status", false],
    [{ translated: true, detected: true, texts: 0 }, [], [], "status", false],
    [{ blocked: true }, ["a", "b"], ["a", "b"], "lettering", true],
    [{ blocked: true }, ["a"], ["a"], "line", true],
    [{}, ["a", "b"], ["a", "b"], "status", false],
  ] as const)("%j with lines %j, %j selected: %s (status too: %s)", (over, lines, selected, selection, statusToo) => {
    const slots = lineSlots(view(over, [...lines]), selected, false);
    expect(slots.selection).toBe(selection);
    expect(slots.statusToo).toBe(statusToo);
  });
});
