import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type Invoke } from "../../bindings/commands";
import type { ImportImage, ImportPreview, TaskProgress, WebtoonPreview } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { queryClient, webtoonPageKey } from "../../state/queries";
import { analyseWidths, KindRow, readyToCut, useWebtoonCut, WebtoonBlock, type Kind, type WidthShow } from "./webtoon";

const image = (width: number, height = 1000, name = `p${width}.png`): ImportImage => ({ name, width, height });
const previewOf = (images: ImportImage[]): ImportPreview => ({ label: "/v", name: "v", pages: images.length, bytes: 1, images });

interface Pending {
  channel: { onmessage(m: TaskProgress): void };
  resolve(r: WebtoonPreview): void;
  reject(e: string): void;
}

let cuts: Pending[] = [];
let calls: string[] = [];
let previous: Invoke | null = null;

beforeEach(() => {
  // jsdom has no object addresses; the cache gives them back when queries go.
  Object.assign(URL, { revokeObjectURL: () => {}, createObjectURL: () => "blob:x" });
  cuts = [];
  calls = [];
  previous = setInvoke((async (command: string, args: Record<string, unknown>) => {
    calls.push(command);
    if (command === "cut_import_webtoon") {
      return new Promise((resolve, reject) => cuts.push({ channel: args.onProgress as Pending["channel"], resolve, reject }));
    }
    return new Uint8Array();
  }) as Invoke);
});
afterEach(() => {
  // Unmounted first: a mounted query would ask the restored transport again.
  cleanup();
  queryClient.clear();
  if (previous) setInvoke(previous);
  vi.restoreAllMocks();
});

function Harness({ preview, kind, show = "other", onRemove = () => {} }: { preview: ImportPreview; kind: Kind; show?: WidthShow; onRemove?(i: number[]): void }) {
  const analysis = analyseWidths(preview.images);
  const { cut, progress } = useWebtoonCut(preview, readyToCut(kind, analysis));
  return <WebtoonBlock preview={preview} analysis={analysis} show={show} onShow={() => {}} cut={cut} progress={progress} onRemove={onRemove} />;
}

const ui = (node: React.ReactNode) => (
  <I18nextProvider i18n={messages}>
    <QueryClientProvider client={queryClient}>{node}</QueryClientProvider>
  </I18nextProvider>
);

describe("the width analysis", () => {
  it.each([
    ["one image", [image(800)], { common: 800, other: [], long: false }, true],
    ["two widths", [image(800), image(720)], { common: null, other: [], long: false }, false],
    ["one of another width", [image(800), image(800), image(720)], { common: 800, other: [2], long: false }, false],
    ["a tie of two", [image(800), image(720), image(720), image(800)], { common: null, other: [], long: false }, false],
    ["exactly 2.5 times as high", [image(800, 2000)], { common: 800, other: [], long: false }, true],
    ["just over 2.5 times", [image(800, 2001), image(800)], { common: 800, other: [], long: true }, true],
    ["no images", [], { common: null, other: [], long: false }, false],
  ])("%s", (_, images, want, ready) => {
    const a = analyseWidths(images);
    expect(a).toEqual(want);
    expect(readyToCut("webtoon", a)).toBe(ready);
    expect(readyToCut("pages", a)).toBe(false);
  });
});

describe("the kind row", () => {
  it.each([
    ["pages", true, true],
    ["pages", false, false],
    ["webtoon", true, false],
  ] as const)("kind %s, long %s: hint %s", (kind, long, hint) => {
    const chosen: Kind[] = [];
    render(ui(<KindRow kind={kind} long={long} onKind={(k) => chosen.push(k)} />));
    expect(screen.queryByText("These images are long: this may be a webtoon") !== null).toBe(hint);
    const group = screen.getByRole("radiogroup", { name: "Pages / Webtoon" });
    const [pages, webtoon] = within(group).getAllByRole("radio");
    fireEvent.click(pages);
    fireEvent.click(webtoon);
    expect(chosen).toEqual([kind === "pages" ? "webtoon" : "pages"]);
  });
});

describe("the webtoon block", () => {
  it("tells when no width is common, and cuts nothing", () => {
    render(ui(<Harness preview={previewOf([image(800), image(720)])} kind="webtoon" />));
    expect(screen.getByRole("alert").textContent).toBe("These images all have different widths: they cannot make one strip. Import them as pages");
    expect(calls).not.toContain("cut_import_webtoon");
  });

  it("lists the image of another width in singular texts and removes it", () => {
    const removed: number[][] = [];
    const preview = previewOf([image(800, 1000, "a.png"), image(800, 1000, "b.png"), image(720, 1000, "c.png")]);
    const { rerender } = render(ui(<Harness preview={preview} kind="webtoon" onRemove={(i) => removed.push(i)} />));
    expect(screen.getByRole("alert").textContent).toBe("1 image is not the width of the others: remove it to make the webtoon");
    const show = screen.getByRole("radiogroup", { name: "Show" });
    expect(within(show).getAllByRole("radio").map((r) => [r.textContent, r.getAttribute("aria-checked")])).toEqual([
      ["All 3", "false"],
      ["Another width 1", "true"],
    ]);
    let tiles = screen.getAllByTestId("import-tile");
    expect(tiles.map((t) => t.querySelector("figcaption")!.textContent)).toEqual(["3 · c.png · 720 px"]);
    expect(tiles[0].className).toContain("wt-marked");

    fireEvent.click(screen.getByRole("button", { name: "Remove it" }));
    fireEvent.click(within(tiles[0]).getByRole("button", { name: "Remove this image" }));
    expect(removed).toEqual([[2], [2]]);

    rerender(ui(<Harness preview={preview} kind="webtoon" show="all" />));
    tiles = screen.getAllByTestId("import-tile");
    expect(tiles.map((t) => [t.querySelector("figcaption")!.textContent, t.className.includes("wt-marked")])).toEqual([
      ["1 · a.png · 800 px", false],
      ["2 · b.png · 800 px", false],
      ["3 · c.png · 720 px", true],
    ]);
    expect(calls).not.toContain("cut_import_webtoon");
  });

  it("names the count in the plural texts", () => {
    render(ui(<Harness preview={previewOf([image(800), image(800), image(800), image(700), image(720)])} kind="webtoon" />));
    expect(screen.getByRole("alert").textContent).toBe("2 images are not the width of the others: remove them to make the webtoon");
    expect(screen.getByRole("button", { name: "Remove these 2" })).toBeTruthy();
  });

  it.each([
    [8, true, 8, null],
    [9, true, 8, "+1 more page · drag to reorder in the editor later"],
    [12, false, 8, "+4 more pages · drag to reorder in the editor later"],
    [3, true, 3, null],
  ])("a cut of %i pages (gutter %s) shows %i tiles", async (pages, gutter, tiles, more) => {
    render(ui(<Harness preview={previewOf([image(800, 3000)])} kind="webtoon" />));
    const ratios = Array.from({ length: pages }, (_, i) => 1 + i / 10);
    await act(async () => cuts[0].resolve({ pages, ratios, gutter }));
    const grid = screen.getByTestId("webtoon-cut");
    const frames = [...grid.querySelectorAll<HTMLElement>(".wt-frame")];
    expect(frames.length).toBe(tiles);
    expect(frames.map((f) => f.style.aspectRatio)).toEqual(ratios.slice(0, tiles).map((r) => `1 / ${r}`));
    expect(within(grid).queryAllByRole("button")).toEqual([]);
    expect(screen.getByRole("status").textContent).toBe(
      gutter ? `A webtoon: cut into ${pages} pages, read top to bottom` : "No blank space between panels: cut where the art is lightest",
    );
    expect(screen.queryByText(/more page/)?.textContent ?? null).toBe(more);
  });
});

describe("the cut", () => {
  it("drops the tiles of an earlier cut when a cut starts", () => {
    queryClient.setQueryData(webtoonPageKey(0), "blob:old");
    render(ui(<Harness preview={previewOf([image(800)])} kind="webtoon" />));
    expect(cuts.length).toBe(1);
    expect(queryClient.getQueryData(webtoonPageKey(0))).toBeUndefined();
  });

  it("shows progress, then ignores a superseded call's late progress and result", async () => {
    const first = previewOf([image(800, 4000)]);
    const second = previewOf([image(800, 4000), image(800, 4000)]);
    const { rerender } = render(ui(<Harness preview={first} kind="webtoon" />));
    const meter = () => screen.getByRole("progressbar", { name: "Reading the volume" });
    expect(screen.getByText("Reading pages… 1")).toBeTruthy();
    expect(meter().getAttribute("aria-valuenow")).toBe("0");
    act(() => cuts[0].channel.onmessage({ label: "a", done: 1, total: 4, writing: false }));
    expect(screen.getByText("Reading pages… 1 of 4")).toBeTruthy();
    expect(meter().getAttribute("aria-valuenow")).toBe("25");

    rerender(ui(<Harness preview={second} kind="webtoon" />));
    expect(cuts.length).toBe(2);
    expect(screen.getByText("Reading pages… 2")).toBeTruthy();
    await act(async () => {
      cuts[0].channel.onmessage({ label: "a", done: 3, total: 4, writing: false });
      cuts[0].resolve({ pages: 5, ratios: [1, 1, 1, 1, 1], gutter: true });
    });
    expect(screen.queryByTestId("webtoon-cut")).toBeNull();
    expect(screen.getByText("Reading pages… 2")).toBeTruthy();

    await act(async () => cuts[1].resolve({ pages: 2, ratios: [2, 2], gutter: true }));
    expect(screen.getByRole("status").textContent).toBe("A webtoon: cut into 2 pages, read top to bottom");
  });

  it("ignores a call that ended because the kind went back to pages", async () => {
    const preview = previewOf([image(800)]);
    const { rerender } = render(ui(<Harness preview={preview} kind="webtoon" />));
    rerender(ui(<Harness preview={preview} kind="pages" />));
    await act(async () => cuts[0].resolve({ pages: 1, ratios: [1], gutter: true }));
    rerender(ui(<Harness preview={preview} kind="webtoon" />));
    expect(cuts.length).toBe(2);
    expect(screen.queryByTestId("webtoon-cut")).toBeNull();
  });

  it("leaves the meter at 0 after a failed cut", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(ui(<Harness preview={previewOf([image(800)])} kind="webtoon" />));
    act(() => cuts[0].channel.onmessage({ label: "a", done: 2, total: 4, writing: false }));
    await act(async () => cuts[0].reject("the images are not one width"));
    expect(screen.getByText("Reading pages… 1")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Reading the volume" }).getAttribute("aria-valuenow")).toBe("0");
    expect(screen.queryByTestId("webtoon-cut")).toBeNull();
    expect(cuts.length).toBe(1);
  });
});
