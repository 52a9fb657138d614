import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { ProjectInfo, Story } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { useLurafeStore } from "../../state/store";
import { fakeCore, resetApp, show } from "../../testing/fakeCore";
import { ContextCard } from "./ContextCard";
import { completeStory } from "./context";
import { ProjectSettings } from "./ProjectSettings";

const project = (over: Partial<ProjectInfo> = {}) =>
  ({ name: "vol", source_language: "ja", target_language: "en", editions: ["en", "de"], model: null, translate_in_order: true, notes: "", webtoon: null, ...over }) as unknown as ProjectInfo;
const size = { story: 0, characters: 0, glossary: 0, notes: 0, total: 12, limit: 4000 };

function core(story: Partial<Story> = {}, notes = "") {
  let stored = { story: completeStory(story), notes, size };
  return fakeCore({
    get_project: project(),
    get_pages: [],
    get_page: null,
    list_projects: [{ name: "vol", editions: [] }, { name: "Taken", editions: [] }],
    list_glossaries: [],
    get_models: { models: [], default: null, reader_default: null },
    get_project_cover: new Uint8Array(),
    get_project_context: () => stored,
    set_translator_notes: ({ notes: n }: Record<string, unknown>) => {
      stored = { ...stored, notes: n as string };
      return null;
    },
    set_project_context: ({ story: s }: Record<string, unknown>) => {
      stored = { ...stored, story: s as Story };
      return stored;
    },
    rename_project: ({ newName }: Record<string, unknown>) => newName,
  });
}

describe("project settings", () => {
  beforeEach(async () => {
    await resetApp();
    useLurafeStore.setState({ view: "projectSettings", settingsTab: "story" });
  });

  it("blocks Done while the background is over 800 characters", async () => {
    core();
    show(<ProjectSettings />);
    const background = await screen.findByLabelText("Background");
    const done = screen.getByRole("button", { name: "Done" });
    fireEvent.change(background, { target: { value: "x".repeat(801) } });
    expect(done.hasAttribute("disabled")).toBe(true);
    expect(screen.getByTestId("context-too-long")).toBeTruthy();
    fireEvent.change(background, { target: { value: "x".repeat(800) } });
    expect(done.hasAttribute("disabled")).toBe(false);
  });

  it("Done saves the notes, the story with its characters and the new name, then shows the project", async () => {
    const c = core();
    show(<ProjectSettings />);
    await userEvent.type(await screen.findByLabelText("Series"), "Saga");
    await userEvent.type(screen.getByLabelText("Notes for the translator"), "Keep it short.");
    await userEvent.click(screen.getByRole("tab", { name: "Characters" }));
    // With none yet, the form is open at once.
    await userEvent.type(await screen.findByLabelText("Name as written"), "太郎");
    await userEvent.type(screen.getByLabelText("In the translation"), "Taro");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await userEvent.click(screen.getByRole("button", { name: /Add character/ }));
    await userEvent.type(screen.getByLabelText("Name as written"), "花子");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(within(screen.getByTestId("characters")).getAllByRole("row")).toHaveLength(3);
    expect(within(screen.getByTestId("context-sizes")).getByText("Characters").nextSibling?.textContent).toBe(String("Characters:\n- 太郎 = Taro\n- 花子".length));
    await userEvent.click(screen.getByRole("tab", { name: "General" }));
    const name = screen.getByLabelText("Project name");
    await userEvent.clear(name);
    await userEvent.type(name, "taken");
    expect(screen.getByText("A project with this name already exists")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Done" }).hasAttribute("disabled")).toBe(true);
    await userEvent.clear(name);
    await userEvent.type(name, "Vol");
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(c.calls.map((x) => x.name).filter((n) => ["set_translator_notes", "set_project_context", "rename_project"].includes(n))).toEqual([
      "set_translator_notes",
      "set_project_context",
      "rename_project",
    ]);
    expect(c.named("set_project_context")[0].args.story).toMatchObject({ series: "Saga", characters: [{ name: "太郎", translation: "Taro" }, { name: "花子" }] });
    expect(c.named("rename_project")[0].args).toEqual({ name: "vol", newName: "Vol" });
  });

  it("a refused context keeps the working copies and shows the message; the notes stay saved", async () => {
    const c = core();
    c.answers.set_project_context = new Error("The context is too long.");
    show(<ProjectSettings />);
    await userEvent.type(await screen.findByLabelText("Notes for the translator"), "n");
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect((await screen.findByTestId("project-settings-error")).textContent).toBe("The context is too long.");
    expect(c.named("set_translator_notes")).toHaveLength(1);
    expect((screen.getByLabelText("Notes for the translator") as HTMLTextAreaElement).value).toBe("n");
    expect(useLurafeStore.getState().view).toBe("projectSettings");
  });
});

describe("the context card", () => {
  beforeEach(resetApp);

  it("is empty with nothing said; otherwise lists four characters and the line for more", async () => {
    core();
    show(<ContextCard />);
    expect((await screen.findByTestId("context-card")).dataset.empty).toBe("");
    cleanup();
    await resetApp();
    const names = ["一", "二", "三", "四", "五"];
    core({ genre: "comedy", characters: [{ name: "", reading: "only" }, ...names.map((n) => ({ name: n, translation: n === "一" ? "One" : "" }))] as never }, "see");
    show(<ContextCard />);
    const block = await screen.findByTestId("card-characters");
    expect(within(block).getByRole("heading").textContent).toBe("Characters · 5");
    expect(within(block).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["一 → One", "二 → —", "三 → —", "四 → —", "+1 more"]);
    expect(screen.getByTestId("story-summary").textContent).toBe("comedyNote: see");
    expect(screen.getByTestId("card-size").textContent).toBe("12 / 4,000");
  });

  it("writes the sizes as the interface language writes numbers, whatever the browser's", async () => {
    await messages.changeLanguage("de-DE");
    core({ genre: "comedy" });
    show(<ContextCard />);
    expect((await screen.findByTestId("card-size")).textContent).toBe("12 / 4.000");
    cleanup();
    useLurafeStore.setState({ view: "projectSettings", settingsTab: "story" });
    show(<ProjectSettings />);
    expect((await screen.findByTestId("context-sizes")).textContent).toMatch(/Gesamt\d+ \/ 4.000 Zeichen$/);
  });
});
