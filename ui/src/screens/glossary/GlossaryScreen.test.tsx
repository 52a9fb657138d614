import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { Glossary, ProjectInfo, Story } from "../../bindings/types.gen";
import { AddTermCard } from "../../glossary/AddTermCard";
import { TermsInLine } from "../../glossary/TermsInLine";
import { useLurafeStore } from "../../state/store";
import { fakeCore, resetApp, show } from "../../testing/fakeCore";
import { completeStory } from "../projectSettings/context";
import { GlossaryScreen } from "./GlossaryScreen";

const g = (id: string, over: Partial<Glossary> = {}): Glossary => ({ id, name: `Glossary ${id}`, source_lang: "ja", target_lang: "en", terms: [], ...over });
const project = { name: "Vol 1", source_language: "ja", target_language: "en", editions: ["en"], model: null, translate_in_order: true, notes: "" } as unknown as ProjectInfo;

function core(glossaries: Glossary[], extra: Record<string, unknown> = {}) {
  let list = glossaries;
  let story: Story = completeStory({});
  let n = 0;
  const c = fakeCore({
    list_glossaries: () => list,
    list_projects: [{ name: "Vol 1", glossary: "g1", editions: [] }, { name: "Vol 2", glossary: "g1", editions: [] }, { name: "Other", glossary: null, editions: [] }],
    get_project: project,
    get_project_context: () => ({ story, notes: "", size: { story: 0, characters: 0, glossary: 0, notes: 0, total: 0, limit: 4000 } }),
    set_project_context: ({ story: s }: Record<string, unknown>) => {
      story = s as Story;
      return { story, notes: "", size: { story: 0, characters: 0, glossary: 0, notes: 0, total: 0, limit: 4000 } };
    },
    save_glossary: ({ glossary }: Record<string, unknown>) => {
      const saved = { ...(glossary as Glossary) };
      if (!saved.id) saved.id = `new${++n}`;
      list = list.some((x) => x.id === saved.id) ? list.map((x) => (x.id === saved.id ? saved : x)) : [...list, saved];
      return saved;
    },
    delete_glossary: ({ id }: Record<string, unknown>) => {
      list = list.filter((x) => x.id !== id);
      return null;
    },
    ...extra,
  });
  return { ...c, list: () => list, story: () => story };
}

describe("the glossary screen", () => {
  beforeEach(resetApp);

  it("lists glossaries with their terms and projects; adds, edits, searches and deletes terms", async () => {
    const c = core([g("g1", { terms: [{ source: "魔王", target: "Demon King", kind: "name", note: "Final boss" }] }), g("g2", { name: "Two", target_lang: "de" })]);
    show(<GlossaryScreen />);
    const list = await screen.findByRole("navigation", { name: "Glossaries" });
    await within(list).findByText("2 projects");
    expect(within(list).getByText("Not used")).toBeTruthy();
    const editor = screen.getByTestId("glossary-editor");
    expect(within(editor).getByText(/used by Vol 1, Vol 2/)).toBeTruthy();

    await userEvent.click(within(editor).getByRole("button", { name: /Add term/ }));
    await userEvent.type(within(editor).getByRole("textbox", { name: "Source" }), "  勇者 ");
    await userEvent.type(within(editor).getByRole("textbox", { name: "Translation" }), " Hero {Enter}");
    await waitFor(() => expect(c.list()[0].terms.map((t) => [t.source, t.target])).toEqual([["勇者", "Hero"], ["魔王", "Demon King"]]));
    await waitFor(() => expect(within(editor).queryByTestId("term-form")).toBeNull());

    await userEvent.type(within(editor).getByPlaceholderText("Find a term"), "boss");
    await waitFor(() => expect(within(editor).getAllByTestId("term-row")).toHaveLength(1));
    await userEvent.click(within(editor).getByRole("button", { name: "Edit 魔王" }));
    const translation = within(editor).getByRole("textbox", { name: "Translation" });
    await userEvent.clear(translation);
    await userEvent.type(translation, "Dark Lord{Enter}");
    await waitFor(() => expect(c.list()[0].terms[1].target).toBe("Dark Lord"));
    await userEvent.clear(within(editor).getByPlaceholderText("Find a term"));
    await userEvent.click(await within(editor).findByRole("button", { name: "Delete 勇者" }));
    await waitFor(() => expect(c.list()[0].terms.map((t) => t.source)).toEqual(["魔王"]));
    // Escape in the form cancels without a save.
    const saves = c.named("save_glossary").length;
    await userEvent.click(within(editor).getByRole("button", { name: /Add term/ }));
    await userEvent.type(within(editor).getByRole("textbox", { name: "Source" }), "x{Escape}");
    expect(within(editor).queryByTestId("term-form")).toBeNull();
    expect(c.named("save_glossary")).toHaveLength(saves);
  });

  it("renames and deletes a glossary, then shows the first", async () => {
    const c = core([g("g1"), g("g2", { name: "Two" })]);
    useLurafeStore.setState({ openGlossary: "g2" });
    show(<GlossaryScreen />);
    const editor = await screen.findByTestId("glossary-editor");
    await within(editor).findByText("Two");
    await userEvent.click(within(editor).getByRole("button", { name: "More for this glossary" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByLabelText("Name");
    await userEvent.clear(field);
    await userEvent.type(field, "Deux");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(c.list()[1].name).toBe("Deux"));
    await userEvent.click(within(screen.getByTestId("glossary-editor")).getByRole("button", { name: "More for this glossary" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Delete glossary" }));
    expect(screen.getByRole("dialog", { name: "Delete Deux?" })).toBeTruthy();
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete glossary" }));
    await waitFor(() => expect(c.list().map((x) => x.id)).toEqual(["g1"]));
    expect(await within(screen.getByTestId("glossary-editor")).findByText("Glossary g1")).toBeTruthy();
  });

  it("a new glossary from another pair takes sources only; Use it for is off for another pair and names the project for its own", async () => {
    const c = core([g("g1", { terms: [{ source: "魔王", target: "Demon King", kind: "name", note: "" }] })]);
    show(<GlossaryScreen />);
    await userEvent.click((await screen.findAllByRole("button", { name: /New glossary/ }))[0]);
    const dialog = await screen.findByTestId("new-glossary");
    await userEvent.type(within(dialog).getByLabelText("Name"), "Deutsch");
    await userEvent.selectOptions(within(dialog).getByLabelText("Translate to"), "de");
    const use = (await within(dialog).findByLabelText(/Use it for Vol 1/)) as HTMLInputElement;
    expect([use.checked, use.disabled]).toEqual([false, true]);
    await userEvent.selectOptions(within(dialog).getByLabelText("Start from"), "g1");
    await userEvent.click(screen.getByRole("button", { name: "Create glossary" }));
    await waitFor(() => expect(c.list()).toHaveLength(2));
    expect(c.list()[1]).toMatchObject({ name: "Deutsch", source_lang: "ja", target_lang: "de", terms: [{ source: "魔王", target: "" }] });
    expect(c.named("set_project_context")).toHaveLength(0);
    expect(useLurafeStore.getState().openGlossary).toBe("new1");

    await userEvent.click(screen.getAllByRole("button", { name: /New glossary/ })[0]);
    const again = await screen.findByTestId("new-glossary");
    await userEvent.type(within(again).getByLabelText("Name"), "English");
    expect((within(again).getByLabelText(/Use it for Vol 1/) as HTMLInputElement).checked).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Create glossary" }));
    await waitFor(() => expect(c.story().glossary).toBe("new2"));
  });
});

describe("the line panel's pieces", () => {
  beforeEach(resetApp);

  it("lists the project's terms found in a line, one chip per source", async () => {
    const c = core([g("g1", { terms: [{ source: "魔王", target: "Demon King", kind: "name", note: "" }, { source: "魔王 ", target: "again", kind: "term", note: "" }, { source: " ", target: "blank", kind: "term", note: "" }] })]);
    c.answers.get_project_context = { story: { ...completeStory({}), glossary: "g1" }, notes: "", size: { story: 0, characters: 0, glossary: 0, notes: 0, total: 0, limit: 4000 } };
    show(<TermsInLine source="魔王が来た" />);
    const piece = await screen.findByTestId("terms-in-line");
    await waitFor(() => expect(within(piece).getAllByRole("listitem")).toHaveLength(1));
    expect(within(piece).getByRole("listitem").textContent).toBe("魔王 → Demon King");
  });

  it("the add-term card replaces the same source, puts it first, and makes the glossary the project's", async () => {
    const c = core([g("g1", { terms: [{ source: "A", target: "a", kind: "term", note: "" }, { source: "魔王", target: "old", kind: "term", note: "x" }] }), g("g2", { target_lang: "de" })]);
    let closed = false;
    show(<AddTermCard text="魔王" onClose={() => (closed = true)} />);
    const card = await screen.findByTestId("add-term");
    const select = within(card).getByLabelText("Glossary") as HTMLSelectElement;
    await waitFor(() => expect(select.options).toHaveLength(2));
    expect(within(card).getByText("Choose a glossary, or make one in Glossary.")).toBeTruthy();
    await userEvent.selectOptions(select, "g1");
    await userEvent.type(within(card).getByLabelText("Translation"), " Demon King {Enter}");
    await waitFor(() => expect(closed).toBe(true));
    expect(c.list()[0].terms).toEqual([
      { source: "魔王", target: "Demon King", kind: "term", note: "" },
      { source: "A", target: "a", kind: "term", note: "" },
    ]);
    expect(c.story().glossary).toBe("g1");
  });
});
