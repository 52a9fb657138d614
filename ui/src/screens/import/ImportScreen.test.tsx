import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../../bindings/commands";
import type { ImportPreview, TaskProgress } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { queryClient } from "../../state/queries";
import { initialState, useLurafeStore } from "../../state/store";
import { ImportScreen } from "./ImportScreen";

// ---- a recording core -------------------------------------------------------------------------------

type Args = Record<string, unknown> & { onProgress?: { onmessage: (m: TaskProgress) => void } };
type Handler = (args: Args) => unknown;
interface Call {
  name: string;
  args: Args;
}

const MODELS = {
  models: [
    { id: "standard", read_page_price: 1, page_price: 0.5, line_price: 0.1, base: true },
    { id: "careful", read_page_price: 1.5, page_price: 0.8, line_price: 0.2, base: false },
  ],
  default: "standard",
  reader_default: null as string | null,
};

function preview(pages: number, name = "Vol 1", label = `${name}.cbz`): ImportPreview {
  return {
    label,
    name,
    pages,
    bytes: 2_400_000,
    images: Array.from({ length: pages }, (_, i) => ({ name: `${i + 1}.png`, width: 800, height: 1200 })),
  };
}

/** A promise resolved from outside. */
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function core(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const all: Record<string, Handler> = {
    get_account: () => ({ signed_in: true, email: "r@example.org", credits: 120, base_only_credits: 0, device: "t" }),
    get_models: () => MODELS,
    list_glossaries: () => [],
    list_projects: () => [],
    find_import_language: () => null,
    get_import_thumbnail: (a) => new Uint8Array([1, 2, 3, Number(a.index)]),
    create_project_from_import: () => null,
    set_project_context: () => ({}),
    get_project: () => ({ name: "x" }),
    get_pages: () => [],
    get_page: () => null,
    ...handlers,
  };
  setInvoke(async <T,>(name: string, args: Record<string, unknown>) => {
    calls.push({ name, args: args as Args });
    const h = all[name];
    if (!h) throw `no answer for ${name}`;
    return (await h(args as Args)) as T;
  });
  return {
    calls,
    named: (name: string) => calls.filter((c) => c.name === name),
  };
}

let urls = 0;
beforeEach(() => {
  urls = 0;
  URL.createObjectURL = vi.fn(() => `blob:tile-${++urls}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  queryClient.clear();
  useLurafeStore.setState(initialState());
  localStorage.clear();
});

function show() {
  return render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>
        <ImportScreen />
      </I18nextProvider>
    </QueryClientProvider>,
  );
}

const click = (name: string | RegExp) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
const select = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
const nameInput = () => screen.getByLabelText("Project name") as HTMLInputElement;
const createButtons = () => [screen.getByRole("button", { name: "Create only" }), screen.getByRole("button", { name: "Create and translate" })];
const direction = () => within(screen.getByRole("radiogroup", { name: "Reading direction" })).getByRole("radio", { checked: true }).textContent;
async function pick(label: string, value: string) {
  await act(async () => fireEvent.change(select(label), { target: { value } }));
}
async function chooseFiles() {
  await click("Choose files");
  await screen.findByTestId("import-summary");
}

// ---- choosing --------------------------------------------------------------------------------------

describe("choosing a volume", () => {
  it("shows the reading progress, then the summary, the name and the tiles", async () => {
    const reading = later<ImportPreview | null>();
    const c = core({
      choose_import: (a) => {
        a.onProgress!.onmessage({ label: "Vol 1.cbz", done: 3, total: 9, writing: false });
        return reading.promise;
      },
    });
    show();
    await click("Choose files");
    expect(c.named("choose_import")[0].args.source).toBe("files");
    expect(await screen.findByText("Reading pages… 3 of 9")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Reading the volume" }).getAttribute("aria-valuenow")).toBe("33");
    expect((screen.getByRole("button", { name: "Choose a volume" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => reading.resolve(preview(9)));
    expect(screen.getByTestId("import-summary").textContent).toBe("9 pages · 2 MB · pages sorted by file name");
    expect(nameInput().value).toBe("Vol 1");
    expect(screen.queryByRole("progressbar")).toBeNull();
    await waitFor(() => expect(c.named("get_import_thumbnail").map((x) => x.args.index)).toEqual([0, 1, 2, 3, 4, 5]));
    expect(screen.getAllByRole("img").map((i) => i.getAttribute("alt"))).toEqual(["Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6"]);
  });

  it("keeps the volume, the name and the settings when the dialog is cancelled, and clears the progress", async () => {
    let answer: ImportPreview | null = preview(3);
    let channel: Args["onProgress"];
    core({
      choose_import: (a) => {
        channel = a.onProgress;
        a.onProgress!.onmessage({ label: "other", done: 1, total: 0, writing: false });
        return answer;
      },
    });
    show();
    await chooseFiles();
    await pick("Translate to", "de");
    await act(async () => fireEvent.click(screen.getByLabelText("Translate in order")));
    await act(async () => fireEvent.change(nameInput(), { target: { value: "Mine" } }));
    answer = null;
    await click("Choose another");
    expect(screen.getByTestId("import-summary").textContent).toBe("3 pages · 2 MB · pages sorted by file name");
    expect(nameInput().value).toBe("Mine");
    expect(select("Translate to").value).toBe("de");
    expect((screen.getByLabelText("Translate in order") as HTMLInputElement).checked).toBe(false);
    expect(screen.queryByRole("progressbar")).toBeNull();
    // A record that comes after the end is not shown.
    await act(async () => channel!.onmessage({ label: "late", done: 2, total: 5, writing: false }));
    expect(screen.queryByText("Reading pages… 2 of 5")).toBeNull();
  });

  it("keeps the previous volume when a choice fails", async () => {
    let fail = false;
    core({ choose_import: () => (fail ? Promise.reject("no supported images, archives or PDFs were found in the selection") : preview(2)) });
    show();
    await chooseFiles();
    fail = true;
    await click("Choose another");
    expect(screen.getByTestId("import-summary").textContent).toBe("2 pages · 2 MB · pages sorted by file name");
    expect((screen.getByRole("button", { name: "Choose another" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("suggests a free name and tells a taken one, whatever the case", async () => {
    core({ choose_import: () => preview(2, "Vol 1"), list_projects: () => [{ name: "vol 1", editions: [] }, { name: "VOL 1 2", editions: [] }] });
    show();
    await chooseFiles();
    expect(nameInput().value).toBe("Vol 1 3");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(createButtons().map((b) => b.disabled)).toEqual([false, false]);
    await act(async () => fireEvent.change(nameInput(), { target: { value: " VOL 1 " } }));
    expect(screen.getByRole("alert").textContent).toBe("A project with this name already exists");
    expect(createButtons().map((b) => b.disabled)).toEqual([true, true]);
  });

  it("replaces a typed name with the new volume's", async () => {
    let n = 0;
    core({ choose_import: () => preview(2, `Vol ${++n}`) });
    show();
    await chooseFiles();
    await act(async () => fireEvent.change(nameInput(), { target: { value: "typed" } }));
    await click("Choose another");
    await waitFor(() => expect(nameInput().value).toBe("Vol 2"));
  });

  it("reads a drop that comes while a volume is being read once that reading ends", async () => {
    const first = later<ImportPreview | null>();
    const c = core({ choose_import: (a) => (a.source === "files" ? first.promise : preview(4, "Dropped")) });
    show();
    await click("Choose files");
    await act(async () => useLurafeStore.getState().setDroppedPaths(["/drops/1/x"]));
    expect(c.named("choose_import")).toHaveLength(1);
    await act(async () => first.resolve(preview(2, "Chosen")));
    await waitFor(() => expect(nameInput().value).toBe("Dropped"));
    expect(c.named("choose_import").map((x) => x.args.source)).toEqual(["files", { dropped: ["/drops/1/x"] }]);
  });

  it("takes dropped paths from the store and clears them", async () => {
    useLurafeStore.setState({ droppedPaths: ["/drops/1/Vol 3.cbz"] });
    const c = core({ choose_import: () => preview(4, "Vol 3") });
    show();
    await screen.findByTestId("import-summary");
    expect(c.named("choose_import").map((x) => x.args.source)).toEqual([{ dropped: ["/drops/1/Vol 3.cbz"] }]);
    expect(useLurafeStore.getState().droppedPaths).toBeNull();
    await act(async () => useLurafeStore.getState().setDroppedPaths(["/drops/2/b"]));
    await waitFor(() => expect(c.named("choose_import")).toHaveLength(2));
    expect(c.named("choose_import")[1].args.source).toEqual({ dropped: ["/drops/2/b"] });
  });
});

// ---- languages -------------------------------------------------------------------------------------

describe("the languages", () => {
  it.each([
    [null, "en"],
    ["ja", "en"],
    ["de", "de"],
    ["xx", "en"],
  ])("a stored default target %j starts at %j", async (stored, want) => {
    if (stored) localStorage.setItem("lurafe.targetLanguage", stored);
    core({ choose_import: () => preview(1) });
    show();
    await chooseFiles();
    expect(select("Source language").value).toBe("ja");
    expect(select("Translate to").value).toBe(want);
    expect([...select("Translate to").options].map((o) => o.value)).not.toContain("ja");
  });

  // The guess answers once the test lets it; `before` is what the reader does meanwhile.
  it.each<[string, unknown, ((s: string) => Promise<void>) | null, string, string, string]>([
    ["a first guess sets source, direction and target", "ko", null, "ko", "Left to right", "en"],
    ["a guess of zh-Hant reads right to left", "zh-Hant", null, "zh-Hant", "Right to left", "ko"],
    ["a hand-picked source wins", "ko", () => pick("Source language", "zh-Hans"), "zh-Hans", "Left to right", "ko"],
    ["an unknown code changes nothing", "fr", null, "ja", "Right to left", "ko"],
    ["no guess changes nothing", null, null, "ja", "Right to left", "ko"],
    ["a direction change is no choice of the source", "ja", () => act(async () => fireEvent.click(screen.getByRole("radio", { name: "Left to right" }))), "ja", "Right to left", "ko"],
  ])("%s", async (_, guess, before, source, dir, target) => {
    localStorage.setItem("lurafe.targetLanguage", "ko");
    const answer = later<unknown>();
    core({ choose_import: () => preview(2), find_import_language: () => answer.promise });
    show();
    await chooseFiles();
    if (before) await before("");
    await act(async () => answer.resolve(guess));
    expect(select("Source language").value).toBe(source);
    expect(direction()).toBe(dir);
    expect(select("Translate to").value).toBe(target);
  });

  it("a failed guess is no guess", async () => {
    core({ choose_import: () => preview(2), find_import_language: () => Promise.reject("choose a volume first") });
    show();
    await chooseFiles();
    await act(async () => {});
    expect(select("Source language").value).toBe("ja");
  });

  it("drops a guess for a volume that is no longer shown", async () => {
    const guesses = [later<unknown>(), later<unknown>()];
    let n = 0;
    core({ choose_import: () => preview(2, `Vol ${n + 1}`), find_import_language: () => guesses[n++].promise });
    show();
    await chooseFiles();
    await click("Choose another");
    await waitFor(() => expect(nameInput().value).toBe("Vol 2"));
    await act(async () => guesses[1].resolve(null));
    await act(async () => guesses[0].resolve("ko"));
    expect(select("Source language").value).toBe("ja");
    expect(direction()).toBe("Right to left");
  });

  it("a new volume forgets the hand-picked source", async () => {
    const guesses = [later<unknown>(), later<unknown>()];
    let n = 0;
    core({ choose_import: () => preview(2), find_import_language: () => guesses[n++].promise });
    show();
    await chooseFiles();
    await pick("Source language", "en");
    await click("Choose another");
    await act(async () => guesses[1].resolve("ko"));
    expect(select("Source language").value).toBe("ko");
  });
});

// ---- tiles -----------------------------------------------------------------------------------------

describe("the tiles", () => {
  it.each([
    [5, 5, null],
    [6, 6, null],
    [7, 6, "+1 more page · drag to reorder in the editor later"],
    [300, 6, "+294 more pages · drag to reorder in the editor later"],
  ])("%i pages show %i tiles and %j", async (pages, tiles, more) => {
    const c = core({ choose_import: () => preview(pages) });
    show();
    await chooseFiles();
    expect(screen.getAllByTestId("import-tile")).toHaveLength(tiles);
    expect(screen.queryByTestId("import-more")?.textContent ?? null).toBe(more);
    await waitFor(() => expect(c.named("get_import_thumbnail")).toHaveLength(tiles));
  });

  it("removes an image and loads the tiles again by position", async () => {
    const c = core({
      choose_import: () => preview(8),
      remove_import_images: () => preview(7),
    });
    show();
    await chooseFiles();
    await waitFor(() => expect(c.named("get_import_thumbnail")).toHaveLength(6));
    await act(async () => fireEvent.change(nameInput(), { target: { value: "Kept" } }));
    const second = screen.getAllByTestId("import-tile")[1];
    await act(async () => fireEvent.click(within(second).getByRole("button", { name: "Remove this image" })));
    expect(c.named("remove_import_images").map((x) => x.args.indices)).toEqual([[1]]);
    expect(screen.getByTestId("import-summary").textContent).toMatch(/^7 pages/);
    await waitFor(() => expect(c.named("get_import_thumbnail").slice(6).map((x) => x.args.index)).toEqual([0, 1, 2, 3, 4, 5]));
    expect(screen.getByTestId("import-more").textContent).toBe("+1 more page · drag to reorder in the editor later");
    expect(nameInput().value).toBe("Kept");
  });

  it("shows a toned box, never the earlier volume's page, until a tile's new thumbnail is in", async () => {
    const second = later<Uint8Array>();
    let n = 0;
    core({ choose_import: () => preview(2), get_import_thumbnail: () => (n++ < 2 ? new Uint8Array([1]) : second.promise) });
    show();
    await chooseFiles();
    await waitFor(() => expect(screen.getAllByRole("img")).toHaveLength(2));
    await click("Choose another");
    expect(screen.queryAllByRole("img")).toHaveLength(0);
    await act(async () => second.resolve(new Uint8Array([2])));
    await waitFor(() => expect(screen.getAllByRole("img")).toHaveLength(2));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:tile-1");
  });

  it("asks nothing again for a position the smaller volume no longer has", async () => {
    const c = core({ choose_import: () => preview(3), remove_import_images: () => preview(2) });
    show();
    await chooseFiles();
    await waitFor(() => expect(c.named("get_import_thumbnail")).toHaveLength(3));
    const last = screen.getAllByTestId("import-tile")[2];
    await act(async () => fireEvent.click(within(last).getByRole("button", { name: "Remove this image" })));
    await waitFor(() => expect(c.named("get_import_thumbnail")).toHaveLength(5));
    expect(c.named("get_import_thumbnail").slice(3).map((x) => x.args.index)).toEqual([0, 1]);
    expect(screen.getAllByTestId("import-tile")).toHaveLength(2);
  });

  it("keeps the volume when a removal fails", async () => {
    core({ choose_import: () => preview(3), remove_import_images: () => Promise.reject("that page is not in the chosen volume") });
    show();
    await chooseFiles();
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Remove this image" })[0]));
    expect(screen.getAllByTestId("import-tile")).toHaveLength(3);
  });
});

// ---- cost ------------------------------------------------------------------------------------------

describe("the cost box", () => {
  it.each([
    [120, "37.5 credits", "You have 120 credits · 82.5 credits left after this volume"],
    [10, "37.5 credits", "You have 10 credits · 0 credits left after this volume"],
    [null, "37.5 credits", "1.5 credits per page"],
  ])("25 pages at 1.5 with %j credits", async (credits, amount, line) => {
    core({
      choose_import: () => preview(25),
      get_models: () => ({ ...MODELS, reader_default: "careful" }),
      get_account: () => ({ signed_in: true, email: "", credits, base_only_credits: 0, device: "t" }),
    });
    show();
    await chooseFiles();
    await waitFor(() => expect(screen.getByTestId("import-cost-hint").textContent).toBe(line));
    expect(screen.getByTestId("import-cost-amount").textContent).toBe(amount);
  });

  it("prices a page at 1 credit when the model is not listed", async () => {
    core({ choose_import: () => preview(1), get_models: () => ({ models: [], default: "gone", reader_default: null }), get_account: () => ({ credits: null }) });
    show();
    await chooseFiles();
    await waitFor(() => expect(screen.getByTestId("import-cost-hint").textContent).toBe("1 credit per page"));
    expect(screen.getByTestId("import-cost-amount").textContent).toBe("1 credit");
  });
});

// ---- creating --------------------------------------------------------------------------------------

describe("creating", () => {
  const glossaries = [
    { id: "g1", name: "Saga", source_lang: "ja", target_lang: "en", terms: [{ source: "a", target: "b", kind: "name", note: "" }] },
    { id: "g2", name: "Other", source_lang: "", target_lang: "de", terms: [] },
  ];

  it("sends the trimmed name and the settings, then opens the project", async () => {
    const c = core({ choose_import: () => preview(3) });
    show();
    await chooseFiles();
    await act(async () => fireEvent.change(nameInput(), { target: { value: "   " } }));
    expect(createButtons().map((b) => b.disabled)).toEqual([true, true]);
    await act(async () => fireEvent.change(nameInput(), { target: { value: "  My Vol  " } }));
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Left to right" })));
    await act(async () => fireEvent.click(screen.getByLabelText("Translate in order")));
    await click("Create only");
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(c.named("create_project_from_import").map((x) => x.args)).toEqual([
      { name: "My Vol", sourceLanguage: "ja", targetLanguage: "en", rightToLeft: false, inOrder: false, webtoon: false },
    ]);
    expect(c.named("set_project_context")).toHaveLength(0);
    expect(useLurafeStore.getState().confirmTranslation).toBe(false);
  });

  it("asks the project page for the run confirmation with Create and translate", async () => {
    core({ choose_import: () => preview(3) });
    show();
    await chooseFiles();
    await click("Create and translate");
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(useLurafeStore.getState().confirmTranslation).toBe(true);
  });

  it("shows the working button and keeps both disabled until the command ends", async () => {
    const made = later<null>();
    core({ choose_import: () => preview(3), create_project_from_import: () => made.promise });
    show();
    await chooseFiles();
    await click("Create and translate");
    expect(screen.getByRole("button", { name: "Creating the project…" })).toBeTruthy();
    expect(screen.getAllByRole("button").filter((b) => /Create|Creating/.test(b.textContent ?? "")).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => made.resolve(null));
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
  });

  it("stays with everything as it was when creating fails", async () => {
    useLurafeStore.setState({ view: "import" });
    core({ choose_import: () => preview(3), create_project_from_import: () => Promise.reject("the name is taken") });
    show();
    await chooseFiles();
    await click("Create only");
    expect(useLurafeStore.getState().view).toBe("import");
    expect(createButtons().map((b) => b.disabled)).toEqual([false, false]);
    expect(nameInput().value).toBe("Vol 1");
  });

  it("applies the default glossary while it fits, and shows None when it no longer does", async () => {
    localStorage.setItem("lurafe.defaultGlossary", "g1");
    const c = core({ choose_import: () => preview(3), list_glossaries: () => glossaries });
    show();
    await chooseFiles();
    await waitFor(() => expect(select("Glossary").value).toBe("g1"));
    expect([...select("Glossary").options].map((o) => o.textContent)).toEqual(["None", "Saga · Japanese → English · 1 terms"]);
    await pick("Translate to", "de");
    // A glossary saved without a source language is a Japanese one.
    expect([...select("Glossary").options].map((o) => o.textContent)).toEqual(["None", "Other · Japanese → German · 0 terms"]);
    expect(select("Glossary").value).toBe("");
    await click("Create only");
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(c.named("set_project_context")).toHaveLength(0);
  });

  it("sets the chosen glossary in the new project's story", async () => {
    const c = core({ choose_import: () => preview(3), list_glossaries: () => glossaries });
    show();
    await chooseFiles();
    await waitFor(() => expect(select("Glossary").options).toHaveLength(2));
    await pick("Glossary", "g1");
    await click("Create only");
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(c.named("set_project_context").map((x) => x.args.story)).toEqual([
      { series: "", genre: "", setting: "", background: "", tone: "", honorifics: "", characters: [], glossary: "g1" },
    ]);
  });

  it("opens the project when the glossary cannot be set, since the project exists", async () => {
    localStorage.setItem("lurafe.defaultGlossary", "g1");
    core({ choose_import: () => preview(3), list_glossaries: () => glossaries, set_project_context: () => Promise.reject("no project is open") });
    show();
    await chooseFiles();
    await waitFor(() => expect(select("Glossary").value).toBe("g1"));
    await click("Create and translate");
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(useLurafeStore.getState().confirmTranslation).toBe(true);
  });
});

// ---- the webtoon kind ------------------------------------------------------------------------------

describe("the webtoon kind", () => {
  const strip = (widths: number[], name = "Strip"): ImportPreview => ({
    label: name,
    name,
    pages: widths.length,
    bytes: 5_000_000,
    images: widths.map((w, i) => ({ name: `${i + 1}.png`, width: w, height: w * 4 })),
  });
  const kindRadio = (name: string) => act(async () => fireEvent.click(screen.getByRole("radio", { name })));

  it("sets the source by hand, charges the cut's pages and creates a webtoon", async () => {
    localStorage.setItem("lurafe.targetLanguage", "ko");
    const cutting = later<{ pages: number; ratios: number[]; gutter: boolean }>();
    const guess = later<unknown>();
    const c = core({
      choose_import: () => strip([800, 800]),
      find_import_language: () => guess.promise,
      cut_import_webtoon: () => cutting.promise,
      get_webtoon_thumbnail: () => new Uint8Array([9]),
    });
    show();
    await chooseFiles();
    await kindRadio("Webtoon");
    expect(select("Source language").value).toBe("ko");
    expect(select("Translate to").value).toBe("en");
    // No cut yet: nothing to charge, nothing to create.
    expect(screen.getByTestId("import-cost-amount").textContent).toBe("—");
    expect(createButtons().map((b) => b.disabled)).toEqual([true, true]);
    // The kind switch is a choice by hand: a late guess leaves it.
    await act(async () => guess.resolve("ja"));
    expect(select("Source language").value).toBe("ko");
    await act(async () => cutting.resolve({ pages: 5, ratios: [1, 1, 1, 1, 1], gutter: true }));
    await waitFor(() => expect(screen.getByTestId("import-cost-amount").textContent).toBe("5 credits"));
    // The direction shown for pages does not count for a strip: the source decides.
    await pick("Source language", "zh-Hant");
    await click("Create only");
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(c.named("create_project_from_import").map((x) => x.args)).toEqual([
      { name: "Strip", sourceLanguage: "zh-Hant", targetLanguage: "en", rightToLeft: true, inOrder: true, webtoon: true },
    ]);
  });

  it("goes back to pages with ja and right to left", async () => {
    core({ choose_import: () => strip([800, 720]) });
    show();
    await chooseFiles();
    await kindRadio("Webtoon");
    expect(screen.getByRole("alert").textContent).toMatch(/all have different widths/);
    await kindRadio("Pages");
    expect(select("Source language").value).toBe("ja");
    expect(screen.getByRole("radio", { name: "Right to left" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByTestId("import-cost-amount").textContent).toBe("2 credits");
  });

  it("shows the other widths again after every new preview", async () => {
    let n = 0;
    core({
      choose_import: () => strip([800, 800, 800, 720, 700]),
      remove_import_images: () => strip([800, 800, 800, 720].slice(0, 4 - n++)),
    });
    show();
    await chooseFiles();
    await kindRadio("Webtoon");
    expect(screen.getAllByTestId("import-tile")).toHaveLength(2);
    await kindRadio("All 5");
    expect(screen.getAllByTestId("import-tile")).toHaveLength(5);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Remove this image" })[4]));
    expect(screen.getByRole("radio", { name: "Another width 1" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getAllByTestId("import-tile")).toHaveLength(1);
  });
});
