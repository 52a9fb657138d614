import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type Invoke } from "../bindings/commands";
import type { Point, ScriptSummary } from "../bindings/types.gen";
import messages from "../i18n/messages";
import { resetNotices, useNotices } from "../state/notices";
import { accountKey, queryClient } from "../state/queries";
import { boxMarks, dropLine, lineRegions, lineUnderPointer, useLineDrag } from "./marks";
import { startScript, scriptDay, useScriptRuns } from "./runs";
import { ScriptCard } from "./ScriptCard";
import { missingList, scriptCost, ScriptDialog } from "./ScriptImport";

vi.setConfig({ testTimeout: 20_000 });

let sent: [string, Record<string, unknown>][];
let previous: Invoke;
let jobs = 0;
const failing = new Set<string>();
beforeEach(() => {
  sent = [];
  previous = setInvoke((async (command: string, args: Record<string, unknown>) => {
    sent.push([command, args]);
    if (failing.has(command)) return Promise.reject("patch conflict");
    if (command === "import_script") return `job-${++jobs}`;
    return null;
  }) as Invoke);
  resetNotices();
  useLineDrag.setState({ dragging: null, over: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  queryClient.clear();
  failing.clear();
  setInvoke(previous);
  vi.restoreAllMocks();
});
const wrap = (ui: React.ReactNode) =>
  render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>{ui}</I18nextProvider>
    </QueryClientProvider>,
  );
const calls = (name: string) => sent.filter(([c]) => c === name).map(([, a]) => a);

describe("the script's summary", () => {
  it("lists 8 missing pages then ', …'; exactly 8 with no ellipsis", () => {
    expect(missingList([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])).toBe("1, 2, 3, 4, 5, 6, 7, 8, …");
    expect(missingList([1, 2, 3, 4, 5, 6, 7, 8])).toBe("1, 2, 3, 4, 5, 6, 7, 8");
  });

  it.each([
    [37, 7.4],
    [3, 0.6],
    [0, 0],
  ])("%i pages cost %f credits", (pages, cost) => {
    expect(scriptCost(pages)).toBe(cost);
  });

  const summary = (over: Partial<ScriptSummary> = {}): ScriptSummary => ({ file: "vol1.txt", format: "markers", no_pages: false, pages: 37, total: 40, lines: 1234, sound_effects: 5, missing: [3, 9, 12], unmatched: 0, ...over });

  it("shows what the file holds, its cost and the balance after (never below 0)", async () => {
    queryClient.setQueryData(accountKey, { signed_in: true, email: null, credits: 5, base_only_credits: 0, device: null });
    wrap(<ScriptDialog chosen={{ path: "/s/vol1.txt", summary: summary() }} busy={false} onAnother={() => {}} onClose={() => {}} />);
    expect(screen.getByTestId("script-holds").textContent).toContain("37 of 40 pages in the script · 1,234 lines · 5 sound effects");
    expect(screen.getByTestId("script-missing").textContent).toBe("Pages 3, 9, 12 have no lines in the script: they stay as they are and cost nothing.");
    expect(screen.getByTestId("script-cost").textContent).toBe("37 × 0.2 = 7.4 credits");
    expect(screen.getByTestId("script-after").textContent).toBe("0 credits");
    expect(screen.getByRole("button", { name: "Start" })).toHaveProperty("disabled", false);
  });

  it("a file without page numbers: the alert, dashes, no format hint, Start disabled, another file still possible", () => {
    wrap(<ScriptDialog chosen={{ path: "/s/x.txt", summary: summary({ no_pages: true, pages: 0, missing: [] }) }} busy={false} onAnother={() => {}} onClose={() => {}} />);
    expect(screen.getByRole("alert").textContent).toContain("No page numbers found in this file.");
    expect(screen.getByTestId("script-pages").textContent).toBe("—");
    expect(screen.getByTestId("script-cost").textContent).toBe("—");
    expect(screen.getByTestId("script-after").textContent).toBe("—");
    expect(screen.queryByText(/^A page starts with its number and # \(035#\), then one line a bubble; a line/)).toBeNull();
    expect(screen.getByRole("button", { name: "Start" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Choose another file" })).toHaveProperty("disabled", false);
  });
});

describe("script runs", () => {
  it("two runs keep their own path and missing count; the day is the local month and day", async () => {
    const day = new Date(2025, 2, 7, 23, 30);
    expect(scriptDay(day)).toBe("03-07");
    await startScript("/a.txt", 2, day);
    await startScript("/b.txt", 0, day);
    expect(calls("import_script")).toEqual([
      { path: "/a.txt", day: "03-07" },
      { path: "/b.txt", day: "03-07" },
    ]);
    expect([...useScriptRuns.getState().runs]).toEqual([
      [`job-${jobs - 1}`, { path: "/a.txt", missing: 2 }],
      [`job-${jobs}`, { path: "/b.txt", missing: 0 }],
    ]);
  });
});

describe("lines under the pointer and dropped on boxes", () => {
  const square = (x: number, y: number, s: number): Point[] => [
    { x, y },
    { x: x + s, y },
    { x: x + s, y: y + s },
    { x, y: y + s },
  ];

  it("picks the smallest region holding the point by the even-odd rule, the earlier on a tie", () => {
    const lines = [
      { id: "big", points: square(0, 0, 100) },
      { id: "small", points: square(10, 10, 20) },
      { id: "twin", points: square(10, 10, 20) },
      { id: "line", points: [{ x: 0, y: 0 }, { x: 50, y: 50 }] },
    ];
    expect(lineUnderPointer({ x: 15, y: 15 }, lines)).toBe("small");
    expect(lineUnderPointer({ x: 60, y: 60 }, lines)).toBe("big");
    expect(lineUnderPointer({ x: 200, y: 5 }, lines)).toBeNull();
    // A five-pointed star drawn in one stroke: its middle is covered twice, so it is outside by the
    // even-odd rule (the non-zero rule would put it inside); a point is inside.
    const star = [0, 2, 4, 1, 3].map((k) => ({ x: 100 * Math.sin((2 * Math.PI * k) / 5), y: -100 * Math.cos((2 * Math.PI * k) / 5) }));
    expect(lineUnderPointer({ x: 0, y: 0 }, [{ id: "star", points: star }])).toBeNull();
    expect(lineUnderPointer({ x: 0, y: -80 }, [{ id: "star", points: star }])).toBe("star");
  });

  it("takes a line's automatic region, else its source region, with 3 points or more", () => {
    const text = (id: string, auto: string | null, source: string | null) => ({ type: "text", id, automatic_region: auto, content: { source_region: source } });
    const page = {
      layers: [text("a", "r1", "r2"), { type: "image", id: "img" }, text("b", null, "r2"), text("c", "r3", null)],
      regions: [
        { id: "r1", geometry: { points: square(0, 0, 5) } },
        { id: "r2", geometry: { points: square(50, 50, 5) } },
        { id: "r3", geometry: { points: square(0, 0, 1).slice(0, 2) } },
      ],
    } as never;
    expect(lineRegions(page).map((l) => [l.id, l.points[0]])).toEqual([
      ["a", { x: 0, y: 0 }],
      ["b", { x: 50, y: 50 }],
    ]);
  });

  it("a line dropped on itself sends nothing; on another line it swaps them; a placed line names its position", async () => {
    useLineDrag.setState({ dragging: { kind: "line", layer: "l1", number: 1 }, over: "l1" });
    await dropLine("p", "l1");
    expect(sent).toEqual([]);
    expect(useLineDrag.getState()).toEqual({ dragging: null, over: null });
    useLineDrag.setState({ dragging: { kind: "line", layer: "l1", number: 1 }, over: "l2" });
    await dropLine("p", "l2");
    expect(calls("swap_lines")).toEqual([{ page: "p", a: "l1", b: "l2" }]);
    useLineDrag.setState({ dragging: { kind: "left", index: 2, text: "Hey!" }, over: "l2" });
    failing.add("place_line");
    await dropLine("p", "l2");
    expect(calls("place_line")).toEqual([{ page: "p", index: 2, layer: "l2" }]);
    expect(useNotices.getState().notices.get("p")).toMatchObject({ action: "swapLines", outcome: "failed", kind: "changed" });
  });

  it("numbers every box on a page to check; rings the box under a dragged line with its swap tag", () => {
    const boxes = [
      { id: "a", rect: { x: 100, y: 50, width: 40, height: 30 } },
      { id: "b", rect: { x: 10, y: 10, width: 20, height: 20 } },
    ];
    const numbers = new Map([
      ["a", 1],
      ["b", 2],
    ]);
    expect(boxMarks(boxes, numbers, null, null, false)).toEqual([]);
    expect(boxMarks(boxes, numbers, null, null, true)).toEqual([
      { kind: "number", id: "a", x: 130, y: 40, line: 1 },
      { kind: "number", id: "b", x: 20, y: 0, line: 2 },
    ]);
    expect(boxMarks(boxes, numbers, { kind: "line", layer: "b", number: 2 }, "a", false)).toEqual([
      { kind: "over", id: "a", rect: { x: 97, y: 47, width: 46, height: 36 } },
      { kind: "swap", id: "a", x: 100, y: 88, line: 1 },
      { kind: "dragged", id: "b", rect: boxes[1].rect },
    ]);
    // A not-placed line shows no swap tag.
    expect(boxMarks(boxes, numbers, { kind: "left", index: 0, text: "x" }, "a", false).map((m) => m.kind)).toEqual(["over"]);
  });
});

describe("the script card", () => {
  const page = (over = {}) => ({ id: "p", script: { file: "vol1.txt", day: "03-07" }, check_order: { lines: 5, boxes: 4 }, not_placed: [{ text: "Boom", sfx: true }], over_price: null, over_what: null, ...over });

  it("says where the lines came from, confirms the order and lists the line not placed", async () => {
    wrap(<ScriptCard page={page()} running={false} />);
    expect(screen.getByText(/Lettered from/).innerHTML).toBe("Lettered from <strong>vol1.txt</strong> on 03-07. Nothing on this page was read or translated.");
    expect(screen.getByText("The script has 5 lines for this page and Lurafe found 4 boxes: the lines are placed in order and may be one box off.")).toBeTruthy();
    expect(screen.getByText("Drag it onto a box on the page. No box there? Draw one with Text box (T) first.")).toBeTruthy();
    const item = screen.getByText("Boom").closest("li")!;
    expect(item.getAttribute("draggable")).toBe("true");
    fireEvent.dragStart(item, { dataTransfer: { setData() {}, effectAllowed: "" } });
    expect(useLineDrag.getState().dragging).toEqual({ kind: "left", index: 0, text: "Boom" });
    fireEvent.dragEnd(item);
    expect(useLineDrag.getState().dragging).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Order is right" }));
    await waitFor(() => expect(calls("order_is_right")).toEqual([{ page: "p" }]));
  });

  it("a refused order becomes the page's notice; running disables the button", async () => {
    failing.add("order_is_right");
    const view = wrap(<ScriptCard page={page()} running={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Order is right" }));
    await waitFor(() => expect(useNotices.getState().notices.get("p")?.action).toBe("orderRight"));
    view.rerender(
      <QueryClientProvider client={queryClient}>
        <I18nextProvider i18n={messages}>
          <ScriptCard page={page()} running />
        </I18nextProvider>
      </QueryClientProvider>,
    );
    expect(screen.getByRole("button", { name: "Order is right" })).toHaveProperty("disabled", true);
  });
});
