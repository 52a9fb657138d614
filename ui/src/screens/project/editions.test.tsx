import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setInvoke, type Invoke } from "../../bindings/commands";
import type { Job, LurafeAccount, PageSummary, ProjectInfo, TranslationModels } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { accountKey, modelsKey, pagesKey, projectKey, queryClient } from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import { AddEditionDialog, EditionSwitch, LanguageSelects } from "./editions";

const project = (over: Partial<ProjectInfo> = {}): ProjectInfo => ({
  name: "Vol 1",
  revision: 1,
  active_page: null,
  can_undo: false,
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

const page = (i: number, detected: boolean) => ({ id: `p${i}`, label: `${i + 1}`, detected }) as unknown as PageSummary;
const pagesOf = (all: number, read: number) => Array.from({ length: all }, (_, i) => page(i, i < read));

const MODELS: TranslationModels = {
  models: [
    { id: "standard", read_page_price: 1, page_price: 0.5, line_price: 0.1, base: true },
    { id: "fine", read_page_price: 3, page_price: 2, line_price: 0.2, base: false },
  ],
  default: "standard",
  reader_default: null,
};

interface World {
  project: ProjectInfo;
  pages: PageSummary[];
  models: TranslationModels;
  account: LurafeAccount;
}
let world: World;
let sent: [string, Record<string, unknown>][];
let previous: Invoke | null = null;

beforeEach(() => {
  world = {
    project: project(),
    pages: pagesOf(10, 0),
    models: MODELS,
    account: { signed_in: true, email: "r@example.invalid", credits: 10, base_only_credits: 0, device: null },
  };
  sent = [];
  previous = setInvoke((async (command: string, args: Record<string, unknown>) => {
    sent.push([command, args]);
    switch (command) {
      case "get_project":
        return world.project;
      case "get_pages":
        return world.pages;
      case "get_models":
        return world.models;
      case "get_account":
        return world.account;
      case "add_edition":
        return new Promise(() => {});
      default:
        return null;
    }
  }) as Invoke);
});
afterEach(() => {
  // Unmounted first: a mounted query would ask the restored transport again.
  cleanup();
  queryClient.clear();
  if (previous) setInvoke(previous);
  useLurafeStore.setState({ jobs: new Map() });
});

const ui = (node: React.ReactNode) =>
  render(
    <I18nextProvider i18n={messages}>
      <QueryClientProvider client={queryClient}>{node}</QueryClientProvider>
    </I18nextProvider>,
  );
/** Renders once every query the components use has its answer. */
async function loaded() {
  await waitFor(() => expect([projectKey, pagesKey, modelsKey, accountKey].map((k) => queryClient.getQueryState(k)?.status)).toEqual(["success", "success", "success", "success"]));
  await act(async () => {});
}
const optionTexts = (select: HTMLElement) => [...(select as HTMLSelectElement).options].map((o) => o.textContent);
const commandsSent = () => sent.map(([c]) => c).filter((c) => !c.startsWith("get_"));

describe("the language selects", () => {
  it("offers a Japanese volume the ten other targets, English first", async () => {
    ui(<LanguageSelects idPrefix="project" />);
    const target = await screen.findByLabelText("Translate to");
    expect(target.id).toBe("project-target");
    expect(optionTexts(target)).toEqual([
      "English",
      "Simplified Chinese",
      "Traditional Chinese",
      "Korean",
      "Spanish (Latin America)",
      "Portuguese (Brazil)",
      "French",
      "Italian",
      "German",
      "Indonesian",
    ]);
    expect((target as HTMLSelectElement).value).toBe("en");
  });

  it("offers no source equal to the target, and sends a change at once", async () => {
    world.project = project({ target_language: "ko", editions: ["ko"] });
    ui(<LanguageSelects idPrefix="run" />);
    const source = await screen.findByLabelText("Source language");
    expect(source.id).toBe("run-source");
    expect([...(source as HTMLSelectElement).options].map((o) => o.value)).toEqual(["ja", "zh-Hans", "zh-Hant", "en"]);
    const before = sent.filter(([c]) => c === "get_project").length;
    fireEvent.change(source, { target: { value: "en" } });
    await waitFor(() => expect(sent.filter(([c]) => c === "get_project").length).toBe(before + 1));
    expect(sent.find(([c]) => c === "set_source_language")?.[1]).toEqual({ sourceLanguage: "en" });
    expect(sent.filter(([c]) => c === "get_pages").length).toBe(2);
  });

  it("shows nothing once a page is read", async () => {
    world.pages = pagesOf(3, 1);
    const { container } = ui(<LanguageSelects idPrefix="project" />);
    await waitFor(() => expect(queryClient.getQueryData(pagesKey)).toBeDefined());
    await act(async () => {});
    expect(container.innerHTML).toBe("");
  });
});

describe("the edition switch", () => {
  it("selects another edition and leaves the shown one alone", async () => {
    world.project = project({ editions: ["en", "de"] });
    ui(<EditionSwitch />);
    const group = await screen.findByRole("radiogroup", { name: "Edition" });
    const radios = within(group).getAllByRole("radio");
    expect(radios.map((r) => [r.textContent, r.getAttribute("aria-checked")])).toEqual([
      ["English", "true"],
      ["German", "false"],
    ]);
    fireEvent.click(radios[0]);
    fireEvent.click(radios[1]);
    await waitFor(() => expect(sent.filter(([c]) => c === "get_project").length).toBe(2));
    expect(sent.filter(([c]) => c === "select_edition")).toEqual([["select_edition", { language: "de" }]]);
    expect(screen.getByRole("button", { name: "Translate into another language" })).toBeTruthy();
  });

  it.each([
    [true, ["en"], 0],
    [true, ["en", "de"], 2],
    [false, ["en"], 1],
  ])("compact %s with %j shows %i buttons", async (compact, editions, count) => {
    world.project = project({ editions });
    const { container } = ui(<EditionSwitch compact={compact} />);
    await waitFor(() => expect(queryClient.getQueryData(projectKey)).toBeDefined());
    await act(async () => {});
    expect(screen.queryAllByRole("radio").length).toBe(count);
    if (count === 0) expect(container.innerHTML).toBe("");
    if (compact) expect(screen.queryByRole("button", { name: "Translate into another language" })).toBeNull();
  });

  it("disables every button while a job runs", async () => {
    world.project = project({ editions: ["en", "de"] });
    useLurafeStore.setState({ jobs: new Map([["7", { id: 7, state: "running" } as unknown as Job]]) });
    ui(<EditionSwitch />);
    await screen.findByRole("radiogroup", { name: "Edition" });
    const buttons = screen.getAllByRole("button").concat(screen.getAllByRole("radio"));
    expect(buttons.length).toBe(3);
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe("the add-edition dialog", () => {
  const translateButton = () => screen.findByRole("button", { name: /^Translate \d+ pages?$/ });

  it("charges read pages the page price and unread ones the read price", async () => {
    world.pages = pagesOf(10, 6);
    world.project = project({ editions: ["en", "de"] });
    ui(<AddEditionDialog onClose={() => {}} />);
    await loaded();
    expect(screen.getByTestId("edition-cost").textContent).toBe("7 credits");
    expect(screen.getByTestId("edition-read").textContent).toBe("6");
    expect(screen.getByTestId("edition-unread").textContent).toBe("4");
    expect(screen.getByTestId("edition-after").textContent).toBe("3 credits");
    expect((await translateButton()).textContent).toBe("Translate 10 pages");
    const language = screen.getByLabelText("Language") as HTMLSelectElement;
    expect(language.id).toBe("edition-language");
    expect(language.value).toBe("zh-Hans");
    expect(optionTexts(language)).not.toContain("English");
    expect(optionTexts(language)).not.toContain("German");
    expect(screen.getByRole("button", { name: "Translation model" }).textContent).toContain("0.5 credits a page");
  });

  it("takes the model in force, and another from the picker", async () => {
    world.pages = pagesOf(10, 10);
    world.models = { ...MODELS, reader_default: "fine" };
    ui(<AddEditionDialog onClose={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("edition-cost").textContent).toBe("20 credits"));
    expect(screen.queryByTestId("edition-unread")).toBeNull();
    expect(screen.getByTestId("edition-after").textContent).toBe("0 credits");
    const picker = screen.getByRole("button", { name: "Translation model" });
    // The chosen model again: the list closes and nothing changes.
    fireEvent.click(picker);
    fireEvent.click(within(screen.getByRole("listbox")).getByText("fine"));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByTestId("edition-cost").textContent).toBe("20 credits");
    fireEvent.click(picker);
    expect(picker.getAttribute("aria-expanded")).toBe("true");
    const list = screen.getByRole("listbox", { name: "Translation model" });
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual(["standard0.5 credits a page · the base model", "fine2 credits a page"]);
    fireEvent.click(within(list).getByText("standard"));
    expect(screen.getByTestId("edition-cost").textContent).toBe("5 credits");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("shows no cost and no way on without the model's record", async () => {
    world.project = project({ model: "retired" });
    ui(<AddEditionDialog onClose={() => {}} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "Translation model" }).textContent).toContain("retired"));
    expect(screen.getByTestId("edition-cost").textContent).toBe("—");
    expect(screen.getByTestId("edition-after").textContent).toBe("—");
    expect(((await translateButton()) as HTMLButtonElement).disabled).toBe(true);
  });

  it("has no language to offer when every target is an edition", async () => {
    world.project = project({ source_language: "", editions: ["en", "zh-Hans", "zh-Hant", "ko", "es-419", "pt-BR", "fr", "it", "de", "id"] });
    ui(<AddEditionDialog onClose={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("edition-cost").textContent).toBe("10 credits"));
    expect(optionTexts(screen.getByLabelText("Language"))).toEqual([]);
    expect(((await translateButton()) as HTMLButtonElement).disabled).toBe(true);
  });

  it("sends the choice and closes without waiting for the reply", async () => {
    world.project = project({ editions: ["en"], model: "fine" });
    let closed = 0;
    ui(<AddEditionDialog onClose={() => closed++} />);
    await loaded();
    expect(screen.getByTestId("edition-cost").textContent).toBe("30 credits");
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "de" } });
    fireEvent.click(await translateButton());
    expect(closed).toBe(1);
    await waitFor(() => expect(commandsSent()).toEqual(["add_edition"]));
    expect(sent.find(([c]) => c === "add_edition")?.[1]).toEqual({ language: "de", model: "fine" });
  });

  it("keeps the dialog open when Escape closes the model list", async () => {
    let closed = 0;
    ui(<AddEditionDialog onClose={() => closed++} />);
    await waitFor(() => expect(screen.getByTestId("edition-cost").textContent).toBe("10 credits"));
    fireEvent.click(screen.getByRole("button", { name: "Translation model" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(closed).toBe(0);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toBe(1);
  });
});
