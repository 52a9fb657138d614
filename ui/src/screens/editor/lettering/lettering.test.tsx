import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import messages from "../../../i18n/messages";
import type { FontFamily, Page, PageSummary, ProjectInfo, TextState, Typography } from "../../../bindings/types.gen";
import { resetNotices, useNotices } from "../../../state/notices";
import { fontsKey, pageKey, queryClient, usePage } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import { deferred, fakeCore, resetApp, show } from "../../../testing/fakeCore";
import { deriveView, textLines, type TextLayer } from "../view";
import { followHsv, hsvToRgba, parseHex, rgbaToHsv, toHex } from "./colour";
import { ColourField } from "./ColourField";
import { LetteringPanel } from "./LetteringPanel";
import { parseNumber } from "./NumberField";
import {
  DEFAULT_TYPOGRAPHY,
  fitChange,
  italicOffered,
  outlineChange,
  outlineColourChange,
  shownTypography,
  sizeFeedback,
  TypographyWriter,
  weightsOffered,
  type Update,
} from "./typography";

vi.setConfig({ testTimeout: 20_000 });

const typo = (over: Partial<Typography> = {}): Typography => ({ ...DEFAULT_TYPOGRAPHY, ...over });

function textLayer(id: string, typography: Typography | null, opacity = 1): TextLayer {
  return {
    type: "text",
    id,
    parent: null,
    geometry: null,
    angle_degrees: null,
    visibility: { visible: true, opacity },
    content: { id: `c-${id}`, source: { text: "こんにちは", language: "ja" }, translation: { text: "Hello", language: "en", model: "m" }, role: "dialogue", source_region: "r1" },
    typography,
    layout: "paragraph",
    automatic_region: null,
    manual: false,
    to_retouch: false,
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

const summary = { id: "page1", translated: true, detected: true, texts: 2, blocked: false } as PageSummary;

const pageOf = (lines: TextLayer[]) => ({ id: "page1", label: "1", size: { width: 100, height: 100 }, layers: lines, regions: [] }) as Page;

function viewOf(lines: TextLayer[]) {
  return deriveView(project, [summary], pageOf(lines), new Map(), null);
}

/** The panel over the shown page's lines, as the editor mounts it: the lines come from the page query. */
function Harness() {
  const { data: page } = usePage();
  if (!page) return null;
  const lines = textLines(page);
  return <LetteringPanel view={deriveView(project, [summary], page, new Map(), null)} lines={lines} />;
}

/** A core holding one page: set_typography stores the records it is given, get_page answers the page. */
function pageCore(lines: TextLayer[], extra: Record<string, unknown> = {}) {
  let layers = lines;
  const fake = fakeCore({
    get_project: project,
    get_fonts: [],
    set_visibility: null,
    fill_box: null,
    get_page: () => pageOf(layers),
    set_typography: (args: Record<string, unknown>) => {
      const updates = args.updates as Update[];
      layers = layers.map((l) => ({ ...l, typography: updates.find((u) => u.layer === l.id)?.typography ?? l.typography }));
      return null;
    },
    ...extra,
  });
  queryClient.setQueryData(pageKey, pageOf(layers));
  return fake;
}

const family = (faces: FontFamily["faces"]) => ({ faces }) as Pick<FontFamily, "faces">;

describe("what the panel shows over several lines", () => {
  it("shows a field as mixed (—) only without a change and when a line differs, comparing serialized values", () => {
    const a = { typography: typo({ size: 30, color: [1, 2, 3, 255] }) };
    const b = { typography: typo({ size: 40, color: [1, 2, 3, 255] }) };
    const none = { typography: null };
    let s = shownTypography([a, b], {});
    expect([...s.mixed]).toEqual(["size"]);
    expect(s.values.size).toBe(30);
    s = shownTypography([a, b], { size: 50 });
    expect(s.mixed.size).toBe(0);
    expect(s.values.size).toBe(50);
    // A line never lettered compares as the defaults.
    s = shownTypography([{ typography: typo() }, none], {});
    expect(s.mixed.size).toBe(0);
    s = shownTypography([a, none], {});
    expect([...s.mixed].sort()).toEqual(["color", "size"]);
  });

  it.each([
    ["fixed weights, deduplicated and sorted", [{ weight: 700 }, { weight: 400 }, { weight: 700 }], [400, 700]],
    ["a range of 300 to 900 offers 400, 700 and 900", [{ weight: 400, weight_range: { minimum: 300, maximum: 900 } }], [400, 700, 900]],
    ["a range of 500 to 650 offers only its maximum", [{ weight: 500, weight_range: { minimum: 500, maximum: 650 } }], [650]],
    ["a fixed 300 beside a range of 100 to 500", [{ weight: 300 }, { weight: 100, weight_range: { minimum: 100, maximum: 500 } }], [300, 400, 500]],
  ])("weights: %s", (_, faces, offered) => {
    const f = family(faces.map((x) => ({ postscript_name: "", style: "normal", weight_range: null, ...x })) as FontFamily["faces"]);
    expect(weightsOffered(f)).toEqual(offered);
  });

  it("offers 400 and 700 for a family not in the list, and italic only when a face or the value has it", () => {
    expect(weightsOffered(undefined)).toEqual([400, 700]);
    const upright = family([{ postscript_name: "", weight: 400, weight_range: null, style: "normal" }]);
    expect(italicOffered(upright, null)).toBe(false);
    expect(italicOffered(upright, "oblique")).toBe(true);
    expect(italicOffered(family([{ postscript_name: "", weight: 400, weight_range: null, style: "italic" }]), null)).toBe(true);
  });

  it.each([
    ["a fixed size", 40, { font_size: 31 }, { auto_fit: false, size: 40 }],
    ["no size, lettered at 31", null, { font_size: 31.4 }, { auto_fit: false, size: 31 }],
    ["no size and no renderer's size", null, undefined, { auto_fit: false, size: 24 }],
  ])("turning Shrink to fit off with %s", (_, size, state, written) => {
    expect(fitChange(false, size, state as TextState | undefined)).toEqual(written);
    expect(fitChange(true, size, state as TextState | undefined)).toEqual({ auto_fit: true });
  });

  it("outline width and colour: Auto and a number give a white outline colour when none, a colour after None turns it Auto", () => {
    expect(outlineChange("auto", null)).toEqual({ stroke_width: null, stroke_color: [255, 255, 255, 255] });
    expect(outlineChange(3, [9, 9, 9, 255])).toEqual({ stroke_width: 3 });
    expect(outlineChange("none", null)).toEqual({ stroke_width: 0 });
    expect(outlineColourChange([1, 2, 3, 255], 0)).toEqual({ stroke_color: [1, 2, 3, 255], stroke_width: null });
    expect(outlineColourChange([1, 2, 3, 255], 4)).toEqual({ stroke_color: [1, 2, 3, 255] });
  });

  it.each([
    ["overflow", { size: 40, auto_fit: true }, { font_size: 20, overflow: true }, { kind: "overflow" }],
    ["shrunk below the size", { size: 40, auto_fit: true }, { font_size: 31.2, overflow: false }, { kind: "shrunk", size: 31 }],
    ["at its size", { size: 40, auto_fit: true }, { font_size: 39.6, overflow: false }, null],
    ["fixed, not fitting on", { size: 40, auto_fit: false }, { font_size: 20, overflow: false }, null],
    ["no size, the renderer's", { size: null, auto_fit: true }, { font_size: 27, overflow: false }, { kind: "shrunk", size: 27 }],
  ])("size feedback: %s", (_, t, state, feedback) => {
    expect(sizeFeedback(t, state)).toEqual(feedback);
  });
});

describe("the number and colour rules", () => {
  it.each([
    ["401", 4, 400, true, { ok: false }],
    ["4", 4, 400, true, { ok: true, value: 4 }],
    ["-0.6", -0.5, 2, false, { ok: false }],
    ["-0.5", -0.5, 2, false, { ok: true, value: -0.5 }],
    ["", 4, 400, true, { ok: true, value: null }],
    ["", 0.5, 5, false, { ok: false }],
    ["abc", 0.5, 5, true, { ok: false }],
  ])("%j in %d…%d (placeholder %s)", (text, min, max, empty, parsed) => {
    expect(parseNumber(text, min, max, empty)).toEqual(parsed);
  });

  it("converts HSV and RGB both ways, a grey keeping the hue held", () => {
    expect(hsvToRgba({ h: 0, s: 1, v: 1 })).toEqual([255, 0, 0, 255]);
    expect(hsvToRgba({ h: 210, s: 0.5, v: 0.8 })).toEqual([102, 153, 204, 255]);
    const back = rgbaToHsv([102, 153, 204, 255]);
    expect(Math.round(back.h)).toBe(210);
    const held = { h: 200, s: 0.8, v: 0.9 };
    // A grey from outside: saturation 0, the hue stays.
    expect(followHsv(held, [128, 128, 128, 255])).toEqual({ h: 200, s: 0, v: 128 / 255 });
    // The colour the held HSV gives: nothing is recomputed.
    const same = hsvToRgba({ h: 200, s: 0, v: 0.5 });
    expect(followHsv({ h: 200, s: 0, v: 0.5 }, same)).toEqual({ h: 200, s: 0, v: 0.5 });
  });

  it.each([
    ["#1f5fd1", [31, 95, 209, 255]],
    ["1F5FD1", [31, 95, 209, 255]],
    ["#1F5FD", null],
    ["red", null],
  ])("hex %j", (text, color) => {
    expect(parseHex(text)).toEqual(color);
    if (color) expect(toHex(color)).toBe("#1F5FD1");
  });
});

describe("the lettering writer", () => {
  function writerWith(lines: { id: string; typography: Typography | null }[]) {
    const writes: { updates: Update[]; done: ReturnType<typeof deferred<void>> }[] = [];
    const reloads: number[] = [];
    const failures: unknown[] = [];
    const writer = new TypographyWriter({
      lines: () => lines,
      write: (updates) => {
        const done = deferred<void>();
        writes.push({ updates, done });
        return done.promise;
      },
      reload: async () => void reloads.push(writes.length),
      failed: (e) => void failures.push(e),
    });
    return { writer, writes, reloads, failures };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("keeps one write in flight; the next carries every change, and only then are they let go", async () => {
    const { writer, writes } = writerWith([
      { id: "a", typography: typo({ size: 30, color: [1, 1, 1, 255] }) },
      { id: "b", typography: null },
    ]);
    writer.change({ size: 40 });
    writer.change({ font_weight: 700 });
    await flush();
    expect(writes).toHaveLength(1);
    expect(writes[0].updates.map((u) => [u.layer, u.typography.size, u.typography.font_weight])).toEqual([
      ["a", 40, null],
      ["b", 40, null],
    ]);
    writes[0].done.resolve();
    await flush();
    expect(writes).toHaveLength(2);
    // Each line keeps its own record under the changes.
    expect(writes[1].updates).toEqual([
      { layer: "a", typography: typo({ size: 40, font_weight: 700, color: [1, 1, 1, 255] }) },
      { layer: "b", typography: typo({ size: 40, font_weight: 700 }) },
    ]);
    expect(writer.pending()).toEqual({ size: 40, font_weight: 700 });
    writes[1].done.resolve();
    await flush();
    expect(writes).toHaveLength(2);
    expect(writer.pending()).toEqual({});
    expect(writer.busy()).toBe(false);
  });

  it("a failed write lets go of what it carried; a change made after it is still sent", async () => {
    const { writer, writes, failures } = writerWith([{ id: "a", typography: null }]);
    writer.change({ size: 40 });
    await flush();
    writer.change({ letter_spacing: 0.1 });
    writes[0].done.reject(new Error("patch conflict"));
    await flush();
    expect(failures).toHaveLength(1);
    expect(writes).toHaveLength(2);
    expect(writes[1].updates[0].typography).toEqual(typo({ letter_spacing: 0.1 }));
    expect(writer.pending()).toEqual({ letter_spacing: 0.1 });
    writes[1].done.resolve();
    await flush();
    expect(writer.pending()).toEqual({});
  });

  it("forgets the changes when the set of lines changes; the write out ends without a follow-up", async () => {
    const { writer, writes } = writerWith([{ id: "a", typography: null }]);
    writer.change({ size: 40 });
    await flush();
    writer.change({ size: 41 });
    writer.reset();
    expect(writer.pending()).toEqual({});
    writes[0].done.resolve();
    await flush();
    expect(writes).toHaveLength(1);
  });
});

describe("the lettering panel", () => {
  beforeEach(async () => {
    await resetApp();
    resetNotices();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  const core = (extra: Record<string, unknown> = {}) =>
    fakeCore({ set_typography: null, get_project: project, get_page: null, get_fonts: [], set_visibility: null, fill_box: null, ...extra });

  it("shows — for two sizes until one is set, then writes both lines with their other fields unchanged", async () => {
    const held = deferred<null>();
    const fake = core({ set_typography: () => held.promise });
    queryClient.setQueryData(fontsKey, []);
    const a = textLayer("a", typo({ size: 30, color: [200, 0, 0, 255] }));
    const b = textLayer("b", typo({ size: 44, alignment: "End" }));
    show(<LetteringPanel view={viewOf([a, b])} lines={[a, b]} />);
    const size = screen.getByLabelText("Size") as HTMLInputElement;
    expect(size.value).toBe("");
    expect(size.placeholder).toBe("—");
    expect(screen.getByText("2 lines selected")).toBeTruthy();
    const user = userEvent.setup();
    await user.type(size, "36");
    expect(fake.named("set_typography")).toHaveLength(0);
    await user.keyboard("{Enter}");
    await waitFor(() => expect(fake.named("set_typography")).toHaveLength(1));
    expect(fake.named("set_typography")[0].args.updates).toEqual([
      { layer: "a", typography: typo({ size: 36, color: [200, 0, 0, 255] }) },
      { layer: "b", typography: typo({ size: 36, alignment: "End" }) },
    ]);
    // The change holds in the field while the write is under way.
    expect(size.value).toBe("36");
    held.resolve(null);
  });

  it("refuses a size of 401 and a letter spacing of −0.6, putting the shown value back", async () => {
    const fake = core();
    const a = textLayer("a", typo({ size: 30 }));
    show(<LetteringPanel view={viewOf([a])} lines={[a]} />);
    const user = userEvent.setup();
    const size = screen.getByLabelText("Size") as HTMLInputElement;
    await user.clear(size);
    await user.type(size, "401{Enter}");
    expect(size.value).toBe("30");
    const spacing = screen.getByLabelText("Letter spacing") as HTMLInputElement;
    await user.clear(spacing);
    await user.type(spacing, "-0.6{Enter}");
    expect(spacing.value).toBe("0");
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(fake.named("set_typography")).toHaveLength(0);
  });

  it("Shrink off on a line lettered at 31 writes 31; None then an outline colour writes Auto", async () => {
    const a = textLayer("a", typo({ stroke_width: 0 }));
    const fake = pageCore([a]);
    useLurafeStore.setState({
      canvasTexts: new Map([["a", { element: "a", font_size: 31, vertical: false, overflow: false, fallback_characters: "", fallback_family: null, missing_font: null, missing_drawn: null }]]),
    });
    show(<Harness />);
    expect(await screen.findByText("Set at 31: shrunk to fit the box")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Shrink to fit the box"));
    await waitFor(() => expect(fake.named("set_typography")).toHaveLength(1));
    expect(fake.named("set_typography")[0].args.updates).toEqual([{ layer: "a", typography: typo({ stroke_width: 0, size: 31, auto_fit: false }) }]);
    // The outline field is empty while the width is None.
    await waitFor(() => expect((screen.getByLabelText("Size") as HTMLInputElement).value).toBe("31"));
    expect((screen.getByLabelText("Outline width") as HTMLSelectElement).value).toBe("none");
    const outlineText = screen.getByRole("textbox", { name: "Outline" }) as HTMLInputElement;
    expect(outlineText.value).toBe("");
    const user = userEvent.setup();
    await user.type(outlineText, "#1f5fd1{Enter}");
    await waitFor(() => expect(fake.named("set_typography")).toHaveLength(2));
    const written = (fake.named("set_typography")[1].args.updates as Update[])[0].typography;
    expect(written).toMatchObject({ stroke_color: [31, 95, 209, 255], stroke_width: null, size: 31, auto_fit: false });
  });

  it("two quick changes: one write in flight, the second write carries both, in order", async () => {
    const first = deferred<null>();
    const answers: unknown[] = [first.promise, null];
    const fake = core({ set_typography: () => answers.shift() });
    const a = textLayer("a", typo());
    show(<LetteringPanel view={viewOf([a])} lines={[a]} />);
    fireEvent.click(screen.getByRole("radio", { name: "Bold" }));
    fireEvent.click(screen.getByRole("radio", { name: "Vertical" }));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(fake.named("set_typography")).toHaveLength(1);
    // The second change shows at once, before any write carries it.
    expect(screen.getByRole("radio", { name: "Vertical" }).getAttribute("aria-checked")).toBe("true");
    first.resolve(null);
    await waitFor(() => expect(fake.named("set_typography")).toHaveLength(2));
    const [one, two] = fake.named("set_typography").map((c) => (c.args.updates as Update[])[0].typography);
    expect(one).toEqual(typo({ font_weight: 700 }));
    expect(two).toEqual(typo({ font_weight: 700, writing_mode: "Vertical" }));
  });

  it("a failed write raises the lettering notice on the page and drops the change", async () => {
    core({ set_typography: new Error("patch conflict") });
    useLurafeStore.setState({ view: "editor", canvasPage: "page1" });
    const a = textLayer("a", typo());
    show(<LetteringPanel view={viewOf([a])} lines={[a]} />);
    fireEvent.click(screen.getByRole("radio", { name: "Bold" }));
    await waitFor(() => expect(useNotices.getState().notices.get("page1")?.action).toBe("lettering"));
    await waitFor(() => expect(screen.getByRole("radio", { name: "Regular" }).getAttribute("aria-checked")).toBe("true"));
  });

  it("writes opacity on release only when it changed", async () => {
    const fake = core();
    const a = textLayer("a", typo(), 0.5);
    show(<LetteringPanel view={viewOf([a])} lines={[a]} />);
    const slider = screen.getByLabelText(/Opacity/) as HTMLInputElement;
    expect(slider.value).toBe("50");
    fireEvent.pointerUp(slider);
    fireEvent.change(slider, { target: { value: "75" } });
    fireEvent.pointerUp(slider);
    fireEvent.blur(slider);
    await waitFor(() => expect(fake.named("set_visibility")).toHaveLength(1));
    expect(fake.named("set_visibility")[0].args).toEqual({ layers: ["a"], visible: null, opacity: 0.75 });
  });
});

describe("the colour field", () => {
  beforeEach(async () => {
    await resetApp();
  });

  it("keeps a grey's hue, takes a colour from the page through the store's sampler, and commits only a new colour", async () => {
    const changes: number[][] = [];
    const view = show(<ColourField id="c" label="Colour" value={[255, 0, 0, 255]} onChange={(c) => changes.push(c)} />);
    const rerender = (ui: React.ReactElement) => view.rerender(
        <QueryClientProvider client={queryClient}>
          <I18nextProvider i18n={messages}>{ui}</I18nextProvider>
        </QueryClientProvider>,
      );
    fireEvent.click(screen.getByLabelText("Pick the Colour colour"));
    const hue = screen.getByLabelText("Hue") as HTMLInputElement;
    fireEvent.change(hue, { target: { value: "120" } });
    expect(changes).toEqual([[0, 255, 0, 255]]);
    // The value comes back as a grey from outside: the hue stays at 120.
    rerender(<ColourField id="c" label="Colour" value={[128, 128, 128, 255]} onChange={(c) => changes.push(c)} />);
    expect(hue.value).toBe("120");
    fireEvent.click(screen.getByRole("button", { name: "Take a colour from the page" }));
    expect(screen.getByText("Click the page to take its colour · Esc to stop")).toBeTruthy();
    const sampler = useLurafeStore.getState().sampling!;
    expect(sampler).toBeTypeOf("function");
    act(() => sampler([10, 20, 30, 200]));
    expect(changes.at(-1)).toEqual([10, 20, 30, 255]);
    expect(useLurafeStore.getState().sampling).toBeNull();
    // The same colour again is not a change.
    fireEvent.click(screen.getByLabelText("#7A7A7A"));
    const before = changes.length;
    rerender(<ColourField id="c" label="Colour" value={[122, 122, 122, 255]} onChange={(c) => changes.push(c)} />);
    fireEvent.click(screen.getByLabelText("#7A7A7A"));
    expect(changes.length).toBe(before);
    // Escape stops sampling first, then closes.
    fireEvent.click(screen.getByRole("button", { name: "Take a colour from the page" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useLurafeStore.getState().sampling).toBeNull();
    expect(screen.getByLabelText("Hue")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByLabelText("Hue")).toBeNull();
    // The swatch toggles it; a press outside closes it.
    const swatch = screen.getByLabelText("Pick the Colour colour");
    fireEvent.pointerDown(swatch);
    fireEvent.click(swatch);
    expect(screen.getByLabelText("Hue")).toBeTruthy();
    fireEvent.pointerDown(swatch);
    fireEvent.click(swatch);
    expect(screen.queryByLabelText("Hue")).toBeNull();
    fireEvent.click(swatch);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByLabelText("Hue")).toBeNull();
  });

  it("takes six hex digits with or without #, restoring anything else", async () => {
    const changes: number[][] = [];
    show(<ColourField id="c" label="Colour" value={[0, 0, 0, 255]} onChange={(c) => changes.push(c)} />);
    const text = screen.getByRole("textbox", { name: "Colour" }) as HTMLInputElement;
    const user = userEvent.setup();
    await user.clear(text);
    await user.type(text, "nope{Enter}");
    expect(text.value).toBe("#000000");
    await user.clear(text);
    await user.type(text, "f2c200{Enter}");
    expect(changes).toEqual([[242, 194, 0, 255]]);
  });
});
