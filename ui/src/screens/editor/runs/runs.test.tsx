import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Job, JobNote, Layer, Page, PageBlock, PageSummary, ProjectInfo, TranslationModels } from "../../../bindings/types.gen";
import { fakeCore, resetApp, show } from "../../../testing/fakeCore";
import { ended, failed, resetNotices, retryOf, started, useNotices } from "../../../state/notices";
import { queryClient } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import { useEditorView } from "../view";
import { PageCard, ReadAgainButton, RetouchCard, RunNoticeCard, WorkingCard } from "./cards";
import { pageCardCase, retouchPercent, retouchSteps, workingStep } from "./logic";
import { RunMarks } from "./marks";
import { useRunChoices } from "./state";

vi.setConfig({ testTimeout: 20_000 });

const MODELS: TranslationModels = {
  models: [
    { id: "standard", read_page_price: 1, page_price: 0.5, line_price: 0.1, base: true },
    { id: "pro", read_page_price: 3, page_price: 1.5, line_price: 0.3, base: false },
  ],
  default: "standard",
  reader_default: null,
};

const PROJECT: ProjectInfo = {
  name: "Vol 1",
  revision: 4,
  active_page: "p1",
  can_undo: false,
  can_redo: false,
  target_language: "en",
  editions: ["en"],
  source_language: "ja",
  model: null,
  notes: "",
  translate_in_order: true,
  webtoon: null,
} as ProjectInfo;

const summary = (id: string, over: Partial<PageSummary> = {}): PageSummary =>
  ({
    id,
    label: id,
    size: { width: 1000, height: 1500 },
    source_asset: `a-${id}`,
    layer_count: 1,
    translated: false,
    detected: false,
    texts: 0,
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
  }) as PageSummary;

const line = (id: string, model: string | null, typed = false): Layer =>
  ({
    type: "text",
    id,
    parent: null,
    geometry: null,
    angle_degrees: null,
    visibility: { visible: true, opacity: 1 },
    content: {
      id: `c-${id}`,
      source: typed ? { text: "", language: null } : { text: "こんにちは", language: "ja" },
      translation: { text: "Hello", language: "en", model },
      role: null,
      source_region: typed ? null : `r-${id}`,
    },
    typography: null,
    layout: "paragraph",
    automatic_region: null,
    manual: false,
    to_retouch: false,
  }) as unknown as Layer;

const pageOf = (id: string, layers: Layer[] = [], masks = 0): Page => ({
  id,
  label: id,
  size: { width: 1000, height: 1500 },
  layers,
  regions: Array.from({ length: masks }, (_, i) => ({ id: `m${i}`, parent: null, geometry: { points: [] }, kind: "dev.lurafe.region.mask", label: null })) as unknown as Page["regions"],
});

const job = (over: Partial<Job> = {}): Job =>
  ({ id: "j1", state: "running", completed: 0, total: 1, page: null, stage: null, model: null, pages: [], error: null, blocked: [], over: [], failed: [], changes: 0, notes: [], blocks: null, follows: null, ...over }) as Job;

const BLOCKS: PageBlock[] = [
  { region: "b1", area: [10, 10, 110, 60], source: "ドン", retouched: false },
  { region: "b2", area: [200, 300, 260, 400], source: "", retouched: true },
  { region: "b3", area: [500, 500, 600, 520], source: "ゴゴゴ", retouched: false },
];

interface World {
  pages: PageSummary[];
  page: Page;
  blocks: PageBlock[];
  credits: number | null;
}
let world: World;
let core: ReturnType<typeof fakeCore>;

function startCore(answers: Record<string, unknown> = {}) {
  core = fakeCore({
    get_project: () => PROJECT,
    get_pages: () => world.pages,
    get_page: () => world.page,
    get_models: MODELS,
    get_account: () => ({ signed_in: true, email: null, credits: world.credits, base_only_credits: 0, device: null }),
    page_blocks: () => world.blocks,
    set_project_model: null,
    translate_pages: "job-again",
    retranslate_page: "job-read",
    agree_page: "job-agree",
    retouch_page: "job-retouch",
    stop_job: null,
    set_source_language: null,
    set_target_language: null,
    ...answers,
  });
}

function Screen({ compact = false }: { compact?: boolean }) {
  const view = useEditorView();
  if (!view) return null;
  return (
    <>
      <ReadAgainButton view={view} compact={compact} />
      <RunNoticeCard view={view} />
      <PageCard view={view} />
      <RetouchCard view={view} />
      <WorkingCard view={view} />
      <div style={{ position: "relative" }}>
        <RunMarks view={view} />
      </div>
    </>
  );
}

/** The screen on the second of three pages, `p1`, once its data is in. */
async function open(pageOver: Partial<PageSummary> = {}, layers: Layer[] = [], opts: { masks?: number; others?: Partial<PageSummary>; compact?: boolean } = {}) {
  world.pages = [summary("p0", { detected: true, translated: true, texts: 1, ...opts.others }), summary("p1", pageOver), summary("p2", opts.others)];
  world.page = pageOf("p1", layers, opts.masks);
  queryClient.clear();
  const r = show(<Screen compact={opts.compact} />);
  await screen.findByRole("button", { name: /Read and translate this page/ });
  return r;
}

const calls = (name: string) => core.named(name).map((c) => c.args);

beforeEach(async () => {
  await resetApp();
  resetNotices();
  useRunChoices.setState({ again: null, read: null });
  useLurafeStore.setState({ view: "editor", canvasPage: "p1" });
  world = { pages: [], page: pageOf("p1"), blocks: BLOCKS, credits: 20 };
  startCore();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the page card: the first case that holds", () => {
  it.each<[string, Partial<PageSummary>, ReturnType<typeof pageCardCase>]>([
    ["over the allowance beats translated", { over_what: "page", over_price: 3.4, translated: true, script: { file: "s.txt", day: "1" } as never }, "over"],
    ["a translation over the allowance is not the over card", { over_what: "translation", over_price: 2, translated: true }, "translated"],
    ["a script page", { script: { file: "s.txt", day: "1" } as never, translated: true }, "script"],
    ["translated", { translated: true }, "translated"],
    ["anything else", { detected: true }, "untranslated"],
  ])("%s", (_, over, expected) => {
    expect(pageCardCase(summary("p", over))).toBe(expected);
  });

  it("a refused page has no page card; an over page says so with the read-again label and the project's picker", async () => {
    await open({ blocked: true });
    expect(screen.queryByTestId("page-card")).toBeNull();
    expect(screen.queryByTestId("retouch-card")).toBeNull();
    cleanup();
    await open({ detected: true, texts: 4, over_price: 3.4, over_what: "page" });
    const card = await screen.findByTestId("page-card");
    expect(card.dataset.case).toBe("over");
    expect(within(card).getByText("Over the allowance, handle by hand")).toBeTruthy();
    expect(card.textContent).toContain("Read and translate this page again, in the toolbar: Lurafe says what this page costs first.");
    await waitFor(() => expect(within(card).getByRole("button", { name: "Translation model" }).textContent).toContain("1 credit a page"));
  });

  it.each<[string, Layer[], string]>([
    ["names each model once, leaving out typed boxes and lurafe's own", [line("l1", "pro"), line("l2", "lurafe"), line("l3", "pro"), line("l4", "mini", true), line("l5", "standard")], "Translated with pro and standard."],
    ["every line typed by the reader", [line("l1", null, true), line("l2", "pro", true)], "Translated."],
  ])("a translated page %s", async (_, layers, text) => {
    await open({ detected: true, translated: true, texts: layers.length }, layers);
    expect((await screen.findByTestId("page-models")).textContent).toBe(text);
  });

  it.each<[string, Partial<PageSummary>, string, boolean]>([
    ["not read yet", {}, "This page has not been translated yet: use Read and translate this page, in the toolbar.", true],
    ["read, no text found", { detected: true, texts: 0 }, "This page has no lines: use Read and translate this page again, in the toolbar.", false],
    ["lines deleted", { detected: true, texts: 0, lines_deleted: true }, "This page has no lines: use Read and translate this page again, in the toolbar.", false],
    ["read, not translated", { detected: true, texts: 3 }, "This page has not been translated yet: use Read and translate this page again, in the toolbar.", true],
  ])("an untranslated page, %s", async (_, over, text, badge) => {
    await open(over);
    const card = await screen.findByTestId("page-card");
    expect(card.dataset.case).toBe("untranslated");
    expect(card.textContent).toContain(text);
    expect(within(card).queryByText("Not translated") !== null).toBe(badge);
  });

  it("choosing a model in an over or untranslated card sets the project's model", async () => {
    await open({});
    const card = await screen.findByTestId("page-card");
    const picker = within(card).getByRole("button", { name: "Translation model" });
    await waitFor(() => expect((picker as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(picker);
    fireEvent.click(within(card).getByRole("option", { name: /pro/ }));
    await waitFor(() => expect(calls("set_project_model")).toEqual([{ model: "pro" }]));
  });
});

describe("re-translating the page", () => {
  it("without an asked price: the dialog with the model's page price, then translate_pages without agree", async () => {
    await open({ detected: true, translated: true, texts: 1 }, [line("l1", "standard")]);
    const card = await screen.findByTestId("page-card");
    // The card's own choice of model is what the dialog sends.
    const picker = within(card).getByRole("button", { name: "Translation model" });
    await waitFor(() => expect((picker as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(picker);
    fireEvent.click(within(card).getByRole("option", { name: /pro/ }));
    expect(calls("set_project_model")).toEqual([]);
    fireEvent.click(within(card).getByRole("button", { name: "Re-translate this page" }));
    const dialog = await screen.findByRole("dialog", { name: "Re-translate this page (page 2)?" });
    expect(dialog.textContent).toContain("Every line of page 2 is translated again with pro, the ones you edited too.");
    expect(within(dialog).getByTestId("again-cost").textContent).toBe("1.5 credit");
    expect(within(dialog).getByTestId("again-after").textContent).toBe("18.5 credits");
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-translate this page" }));
    await waitFor(() => expect(calls("translate_pages")).toEqual([{ pages: ["p1"], model: "pro", agree: null }]));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useNotices.getState().runs.get("job-again")).toMatchObject({ action: "translateAgain", page: "p1" });
  });

  it("with an asked price: the badge, the price dialog, then translate_pages agreeing to that price", async () => {
    await open({ detected: true, translated: true, texts: 1, over_price: 2.5, over_what: "translation" }, [line("l1", "standard")]);
    const card = await screen.findByTestId("page-card");
    expect(within(card).getByText("This page needs 2.5 credits")).toBeTruthy();
    await waitFor(() => expect((within(card).getByRole("button", { name: "Re-translate this page" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(card).getByRole("button", { name: "Re-translate this page" }));
    const dialog = await screen.findByRole("dialog", { name: "This page needs 2.5 credits" });
    expect(dialog.textContent).toContain("Page 2, with its notes and the glossary sent with it, holds more than 0.5 credit covers with standard.");
    expect(within(dialog).getByTestId("price-cost").textContent).toBe("2.5 credit");
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-translate this page" }));
    await waitFor(() => expect(calls("translate_pages")).toEqual([{ pages: ["p1"], model: "standard", agree: 2.5 }]));
  });

  it("the button waits for a listed model and for the running job", async () => {
    PROJECT.model = "gone";
    try {
      await open({ detected: true, translated: true, texts: 1 }, [line("l1", "standard")]);
      const button = within(await screen.findByTestId("page-card")).getByRole("button", { name: "Re-translate this page" }) as HTMLButtonElement;
      await waitFor(() => expect(core.named("get_models").length).toBe(1));
      expect(button.disabled).toBe(true);
    } finally {
      PROJECT.model = null;
    }
  });
});

describe("reading the page (again)", () => {
  it("over the allowance: the price dialog asks over_price and agree_page sends exactly it", async () => {
    await open({ detected: true, texts: 4, over_price: 3.4, over_what: "page" });
    fireEvent.click(screen.getByRole("button", { name: "Read and translate this page again" }));
    const dialog = await screen.findByRole("dialog", { name: "This page needs 3.4 credits" });
    expect(dialog.textContent).toContain("Page 2 holds more text than its price covers. Reading it and translating it with standard is 3.4 credits");
    expect(within(dialog).getByTestId("price-after").textContent).toBe("20 → 16.6");
    fireEvent.click(within(dialog).getByRole("button", { name: "Read and translate this page again" }));
    await waitFor(() => expect(calls("agree_page")).toEqual([{ page: "p1", credits: 3.4 }]));
    expect(calls("retranslate_page")).toEqual([]);
    expect(useNotices.getState().runs.get("job-agree")).toMatchObject({ action: "readAgain", page: "p1" });
  });

  it("the volume's first read confirms the languages and starts; the choice is forgotten after", async () => {
    await open({}, [], { others: { detected: false, translated: false, texts: 0 } });
    fireEvent.click(screen.getByRole("button", { name: "Read and translate this page" }));
    const dialog = await screen.findByRole("dialog", { name: "Confirm the languages" });
    await waitFor(() => expect(dialog.querySelector("#read-again-source")).not.toBeNull());
    expect(dialog.textContent).toContain("Page 2 is read from its image, then translated with standard.");
    expect(within(dialog).getByTestId("read-cost").textContent).toBe("1 credit");
    fireEvent.click(within(dialog).getByRole("button", { name: "Translation model" }));
    fireEvent.click(within(dialog).getByRole("option", { name: /pro/ }));
    expect(within(dialog).getByTestId("read-cost").textContent).toBe("3 credits");
    expect(within(dialog).getByTestId("read-after").textContent).toBe("17 credits");
    fireEvent.click(within(dialog).getByRole("button", { name: "Start" }));
    await waitFor(() => expect(calls("retranslate_page")).toEqual([{ page: "p1", model: "pro" }]));
    expect(useNotices.getState().runs.get("job-read")).toMatchObject({ action: "readFirst" });
    expect(useRunChoices.getState().read).toBeNull();
  });

  it.each<[string, Partial<PageSummary>, string, string]>([
    ["a page not read yet, others read", {}, "Read and translate page 2?", "Read and translate this page"],
    ["a read page", { detected: true, translated: true, texts: 2 }, "Read and translate page 2 again?", "Read and translate this page again"],
  ])("%s: its title and confirm label", async (_, over, title, confirm) => {
    await open(over);
    fireEvent.click(screen.getByRole("button", { name: /^Read and translate this page/ }));
    const dialog = await screen.findByRole("dialog", { name: title });
    expect(dialog.querySelector("#read-again-source")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: confirm }));
    await waitFor(() => expect(calls("retranslate_page")).toEqual([{ page: "p1", model: "standard" }]));
  });

  it.each<[string, Partial<PageSummary>, number, boolean, boolean, string | null]>([
    ["a job runs", { detected: true, translated: true }, 0, true, true, null],
    ["refused, no mask", { blocked: true }, 0, false, true, "The content check refused this page. Mask what must not be sent first."],
    ["refused, masked", { blocked: true }, 1, false, false, null],
    ["plain", { detected: true, translated: true }, 0, false, false, null],
  ])("the header button: %s", async (_, over, masks, running, disabled, title) => {
    if (running) useLurafeStore.setState({ jobs: new Map([["j9", job({ id: "j9", pages: ["p2"] })]]) });
    await open(over, [], { masks });
    const button = screen.getByRole("button", { name: /Read and translate this page/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    expect(button.getAttribute("title")).toBe(title);
  });

  it("compact, the button is its icon named by its label", async () => {
    await open({ detected: true, translated: true }, [], { compact: true });
    const button = screen.getByRole("button", { name: "Read and translate this page again" });
    expect(button.textContent).toBe("");
  });

  it("a refused start leaves the failed notice whose retry opens the dialog again", async () => {
    startCore({ retranslate_page: new Error("could not reach api.lurafe.invalid") });
    await open({ detected: true, translated: true, texts: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Read and translate this page again" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Read and translate this page again" }));
    const card = await screen.findByTestId("run-notice");
    expect(within(card).getByText("Page 2 was not read again")).toBeTruthy();
    expect(card.textContent).toContain("Lurafe could not reach lurafe.invalid.");
    expect(useLurafeStore.getState().readAgainAsking).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Try again" }));
    expect(screen.queryByTestId("run-notice")).toBeNull();
    expect(await screen.findByRole("dialog", { name: "Read and translate page 2 again?" })).toBeTruthy();
  });
});

describe("the working and busy cards", () => {
  type Case = [string, Partial<Job> | null, Partial<ReturnType<typeof useLurafeStore.getState>>, "working-card" | "busy-card" | null];
  it.each<Case>([
    ["no job", null, {}, null],
    ["a job with the page in hand", { pages: ["p1"], stage: "ocr" }, {}, "working-card"],
    ["a job whose latest stage was the page's", { page: "p1" }, {}, "working-card"],
    ["a job on another page", { pages: ["p2"], page: "p2" }, {}, "busy-card"],
    ["the page's add-line job", { pages: ["p1"] }, { adding: [{ id: "a", page: "p1", box: { x: 0, y: 0, width: 1, height: 1 }, job: "j1" }] }, null],
    ["a finished add-line entry", { pages: ["p1"] }, { adding: [{ id: "a", page: "p1", box: { x: 0, y: 0, width: 1, height: 1 }, job: "j0", finished: true }] }, "working-card"],
    ["the page's retouch job", { pages: ["p1"] }, { retouching: { page: "p1", blocks: ["b1"], job: "j1" } }, null],
  ])("%s", async (_, running, state, card) => {
    useLurafeStore.setState({ ...state, jobs: running ? new Map([["j1", job(running)]]) : new Map() });
    await open({ detected: true, translated: true, texts: 1 });
    expect(screen.queryByTestId("working-card")?.dataset.testid ?? screen.queryByTestId("busy-card")?.dataset.testid ?? null).toBe(card);
  });

  it.each<[Job["stage"], number, string, number]>([
    [null, 1, "detection", 12.5],
    ["detection", 1, "detection", 12.5],
    ["ocr", 2, "ocr", 37.5],
    ["translation", 3, "translation", 62.5],
    ["inpainting", 4, "inpainting", 87.5],
  ])("stage %s is step %i", (stage, step, name, percent) => {
    expect(workingStep(stage)).toEqual({ step, stage: name, percent });
  });

  it("the working card names the step and stage", async () => {
    useLurafeStore.setState({ jobs: new Map([["j1", job({ pages: ["p1"], stage: "ocr" })]]) });
    await open({ detected: true });
    const card = screen.getByTestId("working-card");
    expect(card.textContent).toContain("Step 2 of 4 · Reading the Japanese");
    expect(within(card).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("38");
  });

  it("Pause sends stop_job for the running job and holds while pausing; a refusal lets it go", async () => {
    useLurafeStore.setState({ jobs: new Map([["j7", job({ id: "j7", pages: ["p2"] })]]) });
    await open({ detected: true, translated: true, texts: 1 });
    fireEvent.click(within(screen.getByTestId("busy-card")).getByRole("button", { name: "Pause" }));
    await waitFor(() => expect(calls("stop_job")).toEqual([{ job: "j7" }]));
    const pausing = within(screen.getByTestId("busy-card")).getByRole("button", { name: "Pausing…" }) as HTMLButtonElement;
    expect(pausing.disabled).toBe(true);
    expect(screen.getByTestId("busy-card").textContent).toContain("Pausing: the pages in hand are finished first");

    cleanup();
    startCore({ stop_job: new Error("no such job") });
    useLurafeStore.setState({ pausing: null });
    await open({ detected: true, translated: true, texts: 1 });
    fireEvent.click(within(screen.getByTestId("busy-card")).getByRole("button", { name: "Pause" }));
    await waitFor(() => expect(calls("stop_job")).toEqual([{ job: "j7" }]));
    await waitFor(() => expect(useLurafeStore.getState().pausing).toBeNull());
    expect(within(screen.getByTestId("busy-card")).getByRole("button", { name: "Pause" })).toBeTruthy();
  });
});

describe("retouching", () => {
  it.each(["outline", "mask", "brush", "eraser", "picker"] as const)("the card steps aside for the %s tool", async (tool) => {
    useLurafeStore.setState({ tool });
    await open({ detected: true, translated: true, texts: 3 });
    expect(screen.queryByTestId("retouch-card")).toBeNull();
  });

  it.each<[string, PageBlock[], Partial<PageSummary>, string, boolean]>([
    ["blocks to retouch", BLOCKS, {}, "3 blocks of text on art on this page. 2 bought credits a block; you choose the blocks. Undo brings the page back.", false],
    ["one block", BLOCKS.slice(0, 1), {}, "1 block of text on art on this page. 2 bought credits a block; you choose the blocks. Undo brings the page back.", false],
    ["no block", [], {}, "No text on the art here: nothing to retouch. Text in balloons is cleaned already, free.", false],
    ["retouched", BLOCKS, { retouched: true }, "Lines turned off, deleted or added keep this clean page, free.", true],
  ])("the card's foot: %s", async (_, blocks, over, foot, badge) => {
    world.blocks = blocks;
    await open({ detected: true, translated: true, texts: 3, ...over });
    const card = await screen.findByTestId("retouch-card");
    await waitFor(() => expect(card.textContent).toContain(foot));
    expect(within(card).queryByText("Retouched") !== null).toBe(badge);
    expect((within(card).getByRole("button", { name: "Retouch this page" }) as HTMLButtonElement).disabled).toBe(blocks.length === 0);
  });

  it("the chooser starts with every block, counts the cost, refuses none, and retouch_page gets the chosen blocks in order", async () => {
    await open({ detected: true, translated: true, texts: 3 });
    const card = await screen.findByTestId("retouch-card");
    await waitFor(() => expect((within(card).getByRole("button", { name: "Retouch this page" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(card).getByRole("button", { name: "Retouch this page" }));
    const chooser = await screen.findByTestId("retouch-chooser");
    expect(within(chooser).getByTestId("retouch-chosen").textContent).toBe("3 of 3");
    expect(within(chooser).getByTestId("retouch-cost").textContent).toBe("6 credits, bought");
    expect(chooser.textContent).toContain("No source text");
    expect([...chooser.querySelectorAll(".rn-number")].map((e) => e.textContent)).toEqual(["1", "✓", "3"]);
    // While the chooser is open every block is marked, on when chosen.
    const marks = () => [...document.querySelectorAll(".rn-mark")].map((m) => `${m.textContent}:${(m as HTMLElement).dataset.state}`);
    expect(marks()).toEqual(["1:on", "2:on", "3:on"]);
    for (const n of [1, 2, 3]) fireEvent.click(within(chooser).getByLabelText(`Block ${n}`));
    expect(marks()).toEqual(["1:off", "2:off", "3:off"]);
    const none = within(chooser).getByRole("button", { name: "Retouch · choose a block" }) as HTMLButtonElement;
    expect(none.disabled).toBe(true);
    fireEvent.click(within(chooser).getByLabelText("Block 3"));
    fireEvent.click(within(chooser).getByLabelText("Block 1"));
    expect(within(chooser).getByTestId("retouch-cost").textContent).toBe("4 credits, bought");
    fireEvent.click(within(chooser).getByRole("button", { name: "Retouch 2 blocks" }));
    await waitFor(() => expect(calls("retouch_page")).toEqual([{ page: "p1", blocks: ["b1", "b3"] }]));
    await waitFor(() => expect(useLurafeStore.getState().retouching).toEqual({ page: "p1", blocks: ["b1", "b3"], job: "job-retouch" }));
    expect(useNotices.getState().runs.get("job-retouch")).toMatchObject({ action: "retouch", blocks: ["b1", "b3"] });
    // Running: the card says so, the blocks in hand are marked, the progress card follows the job.
    expect(within(await screen.findByTestId("retouch-card")).getByRole("button", { name: "Retouching…" })).toBeTruthy();
    expect(marks()).toEqual(["1:on", "3:on"]);
    const progress = screen.getByTestId("retouch-progress");
    expect(progress.textContent).toContain("Retouching 2 blocks…");
    expect(progress.textContent).toContain("Block 1 of 2 · removing the text");
    expect(progress.textContent).toContain("Then block 2, then typesetting.");
    act(() => useLurafeStore.setState({ jobs: new Map([["job-retouch", job({ id: "job-retouch", page: "p1", blocks: { done: 1, total: 2 } })]]) }));
    expect(progress.textContent).toContain("Block 2 of 2 · removing the text");
    expect(progress.textContent).toContain("Then typesetting.");
    expect(within(progress).getByRole("progressbar").getAttribute("aria-valuenow")).toBe(String(retouchPercent(1, 2)));
    act(() => useLurafeStore.setState({ jobs: new Map([["job-retouch", job({ id: "job-retouch", page: "p1", state: "finished", changes: 1, blocks: { done: 2, total: 2 } })]]) }));
    const done = await screen.findByText("2 blocks retouched");
    expect(done.parentElement!.textContent).toContain("Blocks 1 and 3 are cleaned and their lines typeset as the original was. 4 credits used.");
    fireEvent.click(within(done.parentElement!).getByRole("button", { name: "Close" }));
    expect(useLurafeStore.getState().retouching).toBeNull();
  });

  it.each<[string, Partial<Job>, boolean]>([
    ["with block notes", { state: "finished", changes: 1, notes: [{ page: "p1", line: "b3", reason: "block_refunded", detail: null }] }, true],
    ["failed", { state: "failed", error: "the retouch failed" }, true],
    ["stopped", { state: "stopped" }, true],
    ["without block notes", { state: "finished", changes: 1 }, false],
  ])("a retouch that ends %s: the progress card goes (the notice takes over) unless it is done", async (_, end, gone) => {
    useLurafeStore.setState({ retouching: { page: "p1", blocks: ["b1", "b3"], job: "jr" }, jobs: new Map([["jr", job({ id: "jr", page: "p1" })]]) });
    await open({ detected: true, translated: true, texts: 3 });
    expect((await screen.findByTestId("retouch-progress")).dataset.state).toBe("working");
    const before = core.named("get_pages").length;
    act(() => useLurafeStore.setState({ jobs: new Map([["jr", job({ id: "jr", page: "p1", ...end })]]) }));
    await waitFor(() => expect(core.named("get_pages").length).toBeGreaterThan(before));
    expect(useLurafeStore.getState().retouching === null).toBe(gone);
    expect(screen.queryByTestId("retouch-progress")?.dataset.state ?? null).toBe(gone ? null : "done");
  });

  it("a refused retouch clears the progress and leaves the failed notice, whose retry reopens the same blocks", async () => {
    startCore({ retouch_page: new Error("the retouch failed: provider") });
    await open({ detected: true, translated: true, texts: 3 });
    const card = await screen.findByTestId("retouch-card");
    await waitFor(() => expect((within(card).getByRole("button", { name: "Retouch this page" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(card).getByRole("button", { name: "Retouch this page" }));
    fireEvent.click(within(await screen.findByTestId("retouch-chooser")).getByLabelText("Block 2"));
    fireEvent.click(screen.getByRole("button", { name: "Retouch 2 blocks" }));
    const notice = await screen.findByTestId("run-notice");
    expect(useLurafeStore.getState().retouching).toBeNull();
    expect(within(notice).getByText("The page was not retouched")).toBeTruthy();
    expect(notice.textContent).toContain("All the credits of this retouch came back.");
    fireEvent.click(within(notice).getByRole("button", { name: "Try again" }));
    expect(useLurafeStore.getState()).toMatchObject({ retouchAsking: "p1", retouchChosen: ["b1", "b3"] });
  });

  it.each<[number, number, number]>([
    [0, 3, 9],
    [1, 3, 39],
    [2, 3, 70],
    [3, 3, 100],
    [0, 0, 30],
    [0, 1, 23],
  ])("the meter at %i of %i is %i %%", (done, total, percent) => {
    expect(retouchPercent(done, total)).toBe(percent);
  });

  it.each<[number, number, number | null, ReturnType<typeof retouchSteps>["next"]]>([
    [0, 3, 1, { block: 2 }],
    [1, 3, 2, { block: 3 }],
    [2, 3, 3, "typesetting"],
    [3, 3, null, null],
  ])("at %i of %i the block in hand is %s", (done, total, block, next) => {
    const s = retouchSteps(job({ blocks: { done, total } }), 9);
    expect([s.block, s.next]).toEqual([block, next]);
  });
});

describe("the run notice card", () => {
  const note = (reason: string, lineId: string | null, detail: string | null = null): JobNote => ({ page: "p1", line: lineId, reason, detail });

  /** A run of the page recorded as started, then its job's end as the store hands it on. */
  async function endWith(action: string, outcome: "finished" | "failed", over: Partial<Job> = {}, record: { blocks?: string[] } = {}) {
    const id = `n-${action}`;
    started({ action, page: "p1", ...record, retry: () => useLurafeStore.setState({ readAgainAsking: "p1" }) })(id);
    act(() => ended(job({ id, state: outcome, page: "p1", ...over })));
    return screen.findByTestId("run-notice");
  }

  it("a failed re-translation: title, badge, why with the raw error, what to do, the page's credit back with the balance", async () => {
    await open({ detected: true, translated: true, texts: 1 });
    const card = await endWith("translateAgain", "failed", { error: "pipeline translation failed: socket exploded" });
    const rows = [...card.querySelectorAll("dl > div")].map((d) => [d.querySelector("dt")!.textContent, d.querySelector("dd")!.textContent]);
    expect(within(card).getByText("Page 2 was not translated again")).toBeTruthy();
    expect(within(card).getByText("Failed")).toBeTruthy();
    expect(rows).toEqual([
      ["What happened", "The page keeps the translations it had."],
      ["Why", "Lurafe does not know this error. It came while Translating:pipeline translation failed: socket exploded"],
      ["What to do", "Try again. If it fails again, copy the error and send it to us."],
      ["Credits", "What this page was charged came back. Balance: 20 credits."],
    ]);
    expect(card.querySelector("pre")!.textContent).toBe("pipeline translation failed: socket exploded");
    expect(within(card).getByRole("button", { name: "Copy error" })).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("run-notice")).toBeNull();
  });

  it.each<[string, Partial<Job>, string, string, string[], string[]]>([
    ["unchanged without notes", { changes: 0 }, "Nothing changed on page 2", "No change", ["Read and translate this page again ran, and page 2 is as it was.", "The page already was as this makes it."], ["Nothing to do. If the page looks wrong, use Read and translate this page again.", "Nothing was charged."]],
    [
      "partial with notes",
      { changes: 2, notes: [note("no_area", "l2"), note("no_area", null), note("no_text", null)] },
      "Not everything was done on page 2",
      "Not all",
      ["Read and translate this page again ran, and part of page 2 was left as it was.", "Line 2 found no room", "Line 0 found no room", "Lurafe found no text to clean"],
      ["Select the line and give it a larger box", "Nothing to do. If the page has text", "The page's credit is used: the page was checked. Balance: 20 credits."],
    ],
  ])("a read again that ends %s", async (_, over, title, badge, whys, rest) => {
    await open({ detected: true, translated: true, texts: 2 }, [line("l1", "standard"), line("l2", "standard")]);
    const card = await endWith("readAgain", "finished", over);
    expect(within(card).getByText(title)).toBeTruthy();
    expect(within(card).getByText(badge)).toBeTruthy();
    for (const w of [...whys, ...rest]) expect(card.textContent).toContain(w);
    expect(card.textContent!.split("Select the line").length - 1).toBeLessThanOrEqual(1);
    expect(within(card).queryByRole("button", { name: "Copy error" })).toBeNull();
  });

  it("is hidden while the running job works on the page, and Try again waits for no job", async () => {
    useLurafeStore.setState({ jobs: new Map([["j1", job({ pages: ["p1"] })]]) });
    await open({ detected: true, translated: true, texts: 1 });
    act(() => failed({ action: "translateAgain", page: "p1", retry: () => undefined })("could not reach api.lurafe.invalid"));
    expect(screen.queryByTestId("run-notice")).toBeNull();
    act(() => useLurafeStore.setState({ jobs: new Map([["j1", job({ pages: ["p2"] })]]) }));
    const card = await screen.findByTestId("run-notice");
    expect((within(card).getByRole("button", { name: "Try again" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a retouch that left blocks: the retouch form, its marks, and retouching only the failed blocks", async () => {
    await open({ detected: true, translated: true, texts: 3 });
    await waitFor(() => expect(core.named("page_blocks").length).toBeGreaterThan(0));
    const card = await endWith(
      "retouch",
      "finished",
      { changes: 1, notes: [note("block_refunded", "b3", "HTTP 500 from the image model"), note("block_used", "b2")] },
      { blocks: ["b1", "b2", "b3"] },
    );
    await waitFor(() => expect(card.textContent).toContain("Blocks 2 and 3 on page 2 were not retouched"));
    const rows = [...card.querySelectorAll("dl > div")].map((d) => [d.querySelector("dt")!.textContent, [...d.querySelectorAll("dd > *")].map((e) => e.textContent)]);
    expect(rows).toEqual([
      ["What happened", ["Block 1 is retouched.", "Blocks 2 and 3 are as they were."]],
      ["Why", ["The image model failed on block 3.", "HTTP 500 from the image model", "The image model did not answer in time on block 2."]],
      ["What to do", ["Retouch blocks 2 and 3 again in a few minutes."]],
      ["Credits", ["Block 1's 2 credits are used. Block 3's 2 credits came back. Block 2's 2 credits are used: the image model was paid. Balance: 20 credits."]],
    ]);
    const marks = [...document.querySelectorAll(".rn-mark")].map((m) => `${(m as HTMLElement).dataset.state}:${m.textContent}`);
    expect(marks).toEqual(["done:✓", "failed:!", "failed:!"]);
    fireEvent.click(within(card).getByRole("button", { name: "Retouch blocks 2 and 3" }));
    expect(screen.queryByTestId("run-notice")).toBeNull();
    expect(useLurafeStore.getState()).toMatchObject({ retouchAsking: "p1", retouchChosen: ["b3", "b2"] });
    expect(retryOf({ id: 1 })).toBeNull();
  });
});
