import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setInvoke } from "../../bindings/commands";
import type { Job, PageSummary, ProjectSummary } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { minutesLeft, runningJob } from "../../state/jobs";
import { queryClient, setRevealer } from "../../state/queries";
import { initialState, useLurafeStore } from "../../state/store";
import { Shelf } from "./Shelf";
import {
  compactBadge,
  filterCounts,
  largeBadge,
  layoutFor,
  liveCounts,
  matching,
  pageButtons,
  pageCount,
  progressRatio,
  progressStatus,
  renameAction,
  sorted,
  statusLine,
  type Summary,
} from "./shelf";

const summary = (name: string, over: Partial<ProjectSummary> = {}): ProjectSummary => ({
  name,
  pages: 10,
  done: 0,
  blocked: 0,
  bytes: 2_500_000,
  target_lang: "en",
  glossary: null,
  editions: [],
  opened: 0,
  created: 0,
  webtoon: false,
  ...over,
});

const job = (over: Partial<Job> = {}): Job =>
  ({ id: "j1", state: "running", completed: 0, total: 10, page: null, stage: null, model: null, pages: [], error: null, blocked: [], over: [], failed: [], ...over }) as Job;

describe("page buttons", () => {
  it.each([
    [5, 10, "1 … 4 5 6 … 10"],
    [4, 10, "1 2 3 4 5 … 10"],
    [1, 10, "1 2 3 … 10"],
    [9, 10, "1 … 8 9 10"],
    [10, 10, "1 … 8 9 10"],
    [3, 10, "1 2 3 4 … 10"],
    [7, 10, "1 … 6 7 8 9 10"],
    [1, 1, "1"],
    [2, 2, "1 2"],
    [3, 5, "1 2 3 4 5"],
  ])("page %i of %i reads %s", (current, last, want) => {
    expect(pageButtons(current, last).map((b) => (b === "gap" ? "…" : b)).join(" ")).toBe(want);
  });

  it.each([
    [0, 1],
    [24, 1],
    [25, 2],
    [48, 2],
    [49, 3],
  ])("%i matches make %i pages", (n, pages) => expect(pageCount(n)).toBe(pages));
});

describe("finding and ordering", () => {
  const shelf = [summary("Vol 2"), summary("vol 10"), summary("Ärger"), summary("Another  Story")];
  it.each([
    ["vol２", ["Vol 2"]],
    ["VOL1", ["vol 10"]],
    ["   ", ["Vol 2", "vol 10", "Ärger", "Another  Story"]],
    ["", ["Vol 2", "vol 10", "Ärger", "Another  Story"]],
    ["other st", ["Another  Story"]],
    ["arger", []],
  ])("%j finds %j", (q, want) => expect(matching(shelf, q, "all", null).map((p) => p.name)).toEqual(want));

  it("orders names numerically without case, newest first by time, and by progress with ties by name", () => {
    expect(sorted([summary("vol 10"), summary("Vol 2"), summary("vol 1")], "name").map((p) => p.name)).toEqual(["vol 1", "Vol 2", "vol 10"]);
    const timed = [summary("a", { opened: 1, created: 3 }), summary("b", { opened: 3, created: 1 }), summary("c", { opened: 2, created: 2 })];
    expect(sorted(timed, "opened").map((p) => p.name)).toEqual(["b", "c", "a"]);
    expect(sorted(timed, "created").map((p) => p.name)).toEqual(["a", "c", "b"]);
    const progress = [summary("Vol 10", { done: 5 }), summary("empty", { pages: 0 }), summary("Vol 2", { done: 4, blocked: 1 }), summary("all", { done: 10 })];
    expect(sorted(progress, "progress").map((p) => p.name)).toEqual(["all", "Vol 2", "Vol 10", "empty"]);
    expect(progressRatio(summary("x", { pages: 0 }))).toBe(0);
  });

  it("filters by progress status and counts every project whatever the search", () => {
    const all = [summary("fresh"), summary("none", { pages: 0 }), summary("half", { done: 3 }), summary("skipped", { blocked: 1 }), summary("done", { done: 8, blocked: 2 }), summary("running")];
    expect(filterCounts(all, "running")).toEqual({ all: 6, progress: 3, finished: 1, fresh: 2 });
    expect(matching(all, "", "fresh", "running").map((p) => p.name)).toEqual(["fresh", "none"]);
    expect(matching(all, "n", "progress", "running").map((p) => p.name)).toEqual(["running"]);
  });
});

describe("what a card says", () => {
  const s = (over: Partial<Summary>) => summary("P", over);
  it.each([
    ["running", s({ done: 3 }), "P", 2, { kind: "running", figures: [3, 10] }, "progress"],
    ["failed run", s({ done: 3 }), null, 2, { kind: "failed", line: { key: "lurafe.home.failed", count: 2 } }, "progress"],
    ["no pages", s({ pages: 0 }), null, 0, { kind: "queued", line: { key: "lurafe.home.empty" } }, "fresh"],
    ["all skipped or done", s({ done: 7, blocked: 3 }), null, 0, { kind: "blocked", line: { key: "lurafe.project.skipped", count: 3 } }, "finished"],
    ["all done", s({ done: 10 }), null, 0, { kind: "done", line: { key: "lurafe.status.done" } }, "finished"],
    ["partly", s({ blocked: 1 }), null, 0, { kind: "queued", figures: [0, 10] }, "progress"],
    ["untouched", s({}), null, 0, { kind: "queued", line: { key: "lurafe.home.notStarted" } }, "fresh"],
  ] as const)("%s", (_, p, running, failed, badge, status) => {
    expect(compactBadge(p, running, failed)).toEqual(badge);
    expect(progressStatus(p, running)).toBe(status);
  });

  it.each([
    [s({}), "P", null, { key: "lurafe.run.translating" }, "lurafe.run.translating"],
    [s({}), "P", 4, { key: "lurafe.run.translatingEta", count: 4 }, "lurafe.run.translating"],
    [s({ pages: 0 }), null, null, { key: "lurafe.home.empty" }, null],
    [s({ done: 9, blocked: 1 }), null, null, { key: "lurafe.status.done" }, "lurafe.status.done"],
    [s({ done: 4, blocked: 1 }), null, null, { key: "lurafe.home.notTranslated", count: 5 }, null],
  ] as const)("status of %j while %j runs", (p, running, minutes, line, large) => {
    expect(statusLine(p, running, minutes)).toEqual(line);
    expect(largeBadge(p, running)?.key ?? null).toBe(large);
  });

  it("takes the open project's counts from its pages", () => {
    const page = (over: Partial<PageSummary>) => ({ translated: false, detected: false, texts: 0, blocked: false, ...over });
    expect(liveCounts([page({ translated: true }), page({ detected: true }), page({ detected: true, texts: 2 }), page({ blocked: true }), page({})])).toEqual({ pages: 5, done: 2, blocked: 1 });
  });

  it.each([
    [8, "grid"],
    [9, "list"],
    [0, "grid"],
  ] as const)("%i projects use the %s", (n, layout) => expect(layoutFor(n)).toBe(layout));

  it("estimates the minutes left from the progress since the job was first seen", () => {
    const timing = { startedAt: 0, updatedAt: 120_000, startCompleted: 2 };
    expect(minutesLeft(job({ completed: 6, total: 16 }), timing)).toBe(5);
    expect(minutesLeft(job({ completed: 2, total: 16 }), timing)).toBeNull();
    expect(minutesLeft(job({ completed: 15, total: 16 }), { startedAt: 0, updatedAt: 1000, startCompleted: 0 })).toBe(1);
    expect(minutesLeft(job({ completed: 5 }), undefined)).toBeNull();
    const jobs = new Map([["a", job({ id: "a" as never, state: "finished" })], ["b", job({ id: "b" as never })]]);
    expect(runningJob(jobs, new Map())?.job.id).toBe("b");
  });
});

describe("renaming", () => {
  const shelf = [summary("Vol 1"), summary("Vol 2")];
  it.each([
    ["vol 1", { send: "vol 1" }],
    ["VOL 2", "taken"],
    ["  vol 2 ", "taken"],
    [" Vol 1 ", "close"],
    ["   ", "close"],
    [" Vol 3 ", { send: "Vol 3" }],
  ] as const)("Vol 1 → %j: %j", (input, want) => expect(renameAction(input, "Vol 1", shelf)).toEqual(want));
});

// ---- the screen ------------------------------------------------------------------------------------

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
let calls: { name: string; args: Record<string, unknown> }[] = [];
let revealed: string[] = [];

function answer(answers: Record<string, Answer>) {
  calls = [];
  setInvoke(async <T,>(name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    const a = name in answers ? answers[name] : null;
    const value = typeof a === "function" ? await (a as (args: Record<string, unknown>) => unknown)(args) : a;
    if (value instanceof Error) throw value.message;
    return value as T;
  });
}
const named = (name: string) => calls.filter((c) => c.name === name);

function show(projects: ProjectSummary[], extra: Record<string, Answer> = {}) {
  answer({ list_projects: () => projects, get_project: null, get_pages: [], get_project_cover: new Uint8Array(), ...extra });
  return render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>
        <Shelf />
      </I18nextProvider>
    </QueryClientProvider>,
  );
}

const many = (n: number) => Array.from({ length: n }, (_, i) => summary(`Vol ${i + 1}`, { opened: n - i }));
const cardNames = () => [...document.querySelectorAll("[data-project]")].map((e) => e.getAttribute("data-project"));

beforeEach(() => {
  queryClient.clear();
  useLurafeStore.setState(initialState());
  revealed = [];
  setRevealer(async (path) => void revealed.push(path));
});
afterEach(() => queryClient.clear());

// Typed input under a loaded test run is slow: these get more than the default time.
describe("the shelf", { timeout: 20_000 }, () => {
  it("shows only the new-project tile for an empty library", async () => {
    show([]);
    await screen.findByTestId("shelf-new");
    expect(screen.queryByTestId("shelf-continue")).toBeNull();
    expect(cardNames()).toEqual([]);
    await userEvent.click(screen.getByTestId("shelf-new"));
    expect(useLurafeStore.getState().view).toBe("import");
  });

  it("uses the grid for 8 projects and the list for 9, with a bar only past one page", async () => {
    const { unmount } = show(many(8));
    await screen.findByTestId("shelf-grid");
    expect(cardNames()).toHaveLength(8);
    expect(screen.getByTestId("shelf-continue").textContent).toContain("Vol 1");
    unmount();
    queryClient.clear();
    const nine = show(many(9));
    await screen.findByTestId("shelf-list");
    expect(cardNames()).toHaveLength(9);
    expect(screen.queryByTestId("shelf-pagination")).toBeNull();
    nine.unmount();
    queryClient.clear();
    show(many(25));
    await screen.findByTestId("shelf-pagination");
    expect(screen.getByTestId("shelf-range").textContent).toBe("1–24 of 25 projects");
    expect(cardNames()).toHaveLength(24);
    await userEvent.click(screen.getByRole("button", { name: "Page 2" }));
    expect(screen.getByTestId("shelf-range").textContent).toBe("25–25 of 25 projects");
    expect(cardNames()).toEqual(["Vol 25"]);
    expect(screen.getByRole("button", { name: "Next page" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Page 2" }).getAttribute("aria-current")).toBe("page");
  });

  it("finds by normalised name, goes back to page 1, and Escape empties the field", async () => {
    show(many(30));
    await screen.findByTestId("shelf-list");
    await userEvent.click(screen.getByRole("button", { name: "Page 2" }));
    const field = screen.getByRole("textbox", { name: "Find a project" });
    await userEvent.type(field, "vol２");
    expect(cardNames()).toEqual(["Vol 2", "Vol 20", "Vol 21", "Vol 22", "Vol 23", "Vol 24", "Vol 25", "Vol 26", "Vol 27", "Vol 28", "Vol 29"]);
    expect(screen.queryByTestId("shelf-pagination")).toBeNull();
    await userEvent.type(field, "x");
    expect(screen.getByTestId("shelf-empty").textContent).toContain("No project matches “vol２x”");
    await userEvent.keyboard("{Escape}");
    expect((field as HTMLInputElement).value).toBe("");
    expect(cardNames()).toHaveLength(24);
    expect(screen.getByTestId("shelf-range").textContent).toBe("1–24 of 30 projects");
  });

  it("shows 'Show all' for a filter holding nothing", async () => {
    show(many(9));
    await screen.findByTestId("shelf-list");
    const finished = screen.getByRole("radio", { name: /Finished/ });
    expect(finished.closest("label")!.textContent).toBe("Finished0");
    await userEvent.click(finished);
    expect(screen.getByTestId("shelf-empty").textContent).toContain("No project here yet");
    await userEvent.click(screen.getByRole("button", { name: "Show all" }));
    expect(cardNames()).toHaveLength(9);
    expect(screen.getByRole("radio", { name: /All/ })).toHaveProperty("checked", true);
  });

  it("opens one project at a time, with the opening card after a while", async () => {
    let finish: () => void = () => {};
    show(many(3), { open_project: () => new Promise<void>((r) => (finish = r)) });
    await screen.findByTestId("shelf-grid");
    const card = (name: string) => document.querySelector(`[data-project="${name}"] .shelf-card-open`) as HTMLElement;
    await userEvent.click(card("Vol 2"));
    await userEvent.click(card("Vol 3"));
    await userEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(named("open_project").map((c) => c.args)).toEqual([{ name: "Vol 2" }]);
    expect(await screen.findByTestId("shelf-opening", undefined, { timeout: 1000 })).toHaveProperty("textContent", expect.stringContaining("Opening Vol 2…"));
    answer({ list_projects: many(3), get_project: { name: "Vol 2" }, get_pages: [], get_page: null, get_project_cover: new Uint8Array() });
    await act(async () => finish());
    await waitFor(() => expect(useLurafeStore.getState().view).toBe("project"));
    expect(screen.queryByTestId("shelf-opening")).toBeNull();
    expect(named("get_project")).toHaveLength(1);
  });

  it("stays on the shelf when opening fails, and shows the open project at once", async () => {
    show(many(2), { open_project: new Error("the project is locked by another window"), get_project: { name: "Vol 2" } });
    await screen.findByTestId("shelf-grid");
    await userEvent.click(document.querySelector('[data-project="Vol 1"] .shelf-card-open')!);
    await waitFor(() => expect(named("open_project")).toHaveLength(1));
    expect(useLurafeStore.getState().view).toBe("home");
    await userEvent.click(document.querySelector('[data-project="Vol 2"] .shelf-card-open')!);
    expect(named("open_project")).toHaveLength(1);
    expect(useLurafeStore.getState().view).toBe("project");
  });

  it("shows the open project's live counts, its running state and a failed run", async () => {
    const pages = [{ translated: true }, { translated: true }, { blocked: true }, {}].map((p, i) => ({ id: `p${i}`, translated: false, detected: false, texts: 0, blocked: false, ...p }));
    const projects = [...many(8), summary("Open one", { pages: 1, done: 0 })];
    useLurafeStore.setState({ jobs: new Map([["j1", job({ completed: 2, total: 4 })]]) });
    show(projects, { get_project: { name: "Open one" }, get_pages: pages });
    await waitFor(() => expect(screen.getByTestId("shelf-continue").textContent).toContain("2 / 4"));
    const badge = () => within(document.querySelector('[data-project="Open one"]') as HTMLElement).getByTestId("shelf-badge").textContent;
    expect(badge()).toBe("2 / 4");
    expect(screen.getByTestId("shelf-status").textContent).toBe("Translating");
    expect(screen.getByRole("progressbar", { name: "Pages translated" }).getAttribute("aria-busy")).toBe("true");
    act(() => useLurafeStore.setState({ jobs: new Map([["j1", job({ state: "failed", failed: ["p3"] as never })]]) }));
    expect(badge()).toBe("1 failed");
    expect(screen.getByTestId("shelf-status").textContent).toBe("1 page left");
    expect(screen.getByRole("radio", { name: /In progress/ }).closest("label")!.textContent).toBe("In progress1");
  });

  it("runs the card menu: focus, Escape, the toggle, and Show in folder", async () => {
    show(many(2), { project_folder: "/home/r/Documents/Lurafe/Vol 1" });
    await screen.findByTestId("shelf-grid");
    const more = within(document.querySelector('[data-project="Vol 1"]') as HTMLElement).getByRole("button", { name: "More for this project" });
    await userEvent.click(more);
    expect(more.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement?.textContent).toBe("Show in folder");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(more);
    await userEvent.click(more);
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(more);
    await userEvent.click(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(more);
    await userEvent.click(screen.getByRole("menuitem", { name: "Show in folder" }));
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(revealed).toEqual(["/home/r/Documents/Lurafe/Vol 1"]));
    expect(named("project_folder").map((c) => c.args)).toEqual([{ name: "Vol 1" }]);
  });

  it("renames: taken names, a case-only change, unchanged names, and a failure inside the dialog", async () => {
    let fail = true;
    show([summary("Vol 1"), summary("Vol 2")], {
      rename_project: ({ newName }: Record<string, unknown>) => (fail ? new Error("the folder could not be renamed: Permission denied") : newName),
    });
    await screen.findByTestId("shelf-grid");
    const menu = async () => {
      await userEvent.click(within(document.querySelector('[data-project="Vol 1"]') as HTMLElement).getByRole("button", { name: "More for this project" }));
      await userEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
      return screen.getByRole("textbox", { name: "Project name" }) as HTMLInputElement;
    };
    let field = await menu();
    expect(document.activeElement).toBe(field);
    expect(field.value).toBe("Vol 1");
    await userEvent.clear(field);
    await userEvent.type(field, "VOL 2{Enter}");
    expect(screen.getByRole("alert").textContent).toBe("A project with this name already exists");
    expect(screen.getByRole("button", { name: "Rename" })).toHaveProperty("disabled", true);
    await userEvent.clear(field);
    await userEvent.type(field, "  Vol 1 {Enter}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(named("rename_project")).toHaveLength(0);

    field = await menu();
    await userEvent.clear(field);
    await userEvent.type(field, "vol 1{Enter}");
    expect((await screen.findByTestId("shelf-dialog-error")).textContent).toBe("the folder could not be renamed: Permission denied");
    expect(screen.getByRole("button", { name: "Rename" })).toHaveProperty("disabled", false);
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(named("rename_project").map((c) => c.args)).toEqual([
      { name: "Vol 1", newName: "vol 1" },
      { name: "Vol 1", newName: "vol 1" },
    ]);
    expect(named("list_projects").length).toBeGreaterThan(1);
  });

  it("deletes with the freed size, says a running translation stops, and keeps failures in the dialog", async () => {
    let fail = true;
    useLurafeStore.setState({ jobs: new Map([["j1", job()]]) });
    show([summary("Vol 1", { bytes: 1_500_000_000, pages: 12 }), summary("Vol 2")], {
      get_project: { name: "Vol 1" },
      delete_project: () => (fail ? new Error("the project could not be removed") : null),
      get_pages: Array.from({ length: 12 }, (_, i) => ({ id: `p${i}`, translated: false, detected: false, texts: 0, blocked: false })),
    });
    await screen.findByTestId("shelf-grid");
    const remove = async (name: string) => {
      await userEvent.click(within(document.querySelector(`[data-project="${name}"]`) as HTMLElement).getByRole("button", { name: "More for this project" }));
      await userEvent.click(screen.getByRole("menuitem", { name: "Delete project" }));
    };
    await remove("Vol 2");
    expect(screen.getByRole("dialog").textContent).not.toContain("Its translation is running");
    expect(screen.getByTestId("shelf-freed").textContent).toBe("10 pages · 3 MB freed");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await remove("Vol 1");
    const dialog = screen.getByRole("dialog", { name: "Delete Vol 1?" });
    expect(screen.getByTestId("shelf-freed").textContent).toBe("12 pages · 1.5 GB freed");
    expect(dialog.textContent).toContain("Its translation is running and will be stopped.");
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete project" }));
    expect((await screen.findByRole("alert")).textContent).toBe("the project could not be removed");
    fail = false;
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete project" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(named("delete_project").map((c) => c.args)).toEqual([{ name: "Vol 1" }, { name: "Vol 1" }]);
  });
});

// jsdom has no object addresses: numbered ones, and a record of those given back.
const created: string[] = [];
const revoked: string[] = [];
URL.createObjectURL = () => {
  created.push(`blob:cover-${created.length}`);
  return created.at(-1)!;
};
URL.revokeObjectURL = (url: string) => void revoked.push(url);

describe("covers", { timeout: 20_000 }, () => {
  it("loads the grid's covers at once, none for a project without pages, and gives a renamed one's address back", async () => {
    const webp = new Uint8Array([82, 73, 70, 70]);
    show([summary("A"), summary("B", { pages: 0 })], {
      get_project_cover: ({ name }: Record<string, unknown>) => (name === "B" ? new Uint8Array() : webp),
      rename_project: "C",
    });
    await waitFor(() => expect(document.querySelectorAll('[data-project="A"] img')).toHaveLength(1));
    const url = document.querySelector('[data-project="A"] img')!.getAttribute("src")!;
    expect(url).toMatch(/^blob:cover-/);
    expect(document.querySelector('[data-project="B"] img')).toBeNull();
    expect(new Set(named("get_project_cover").map((c) => c.args.name))).toEqual(new Set(["A", "B"]));
    await userEvent.click(within(document.querySelector('[data-project="A"]') as HTMLElement).getByRole("button", { name: "More for this project" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Project name" }), "2{Enter}");
    await waitFor(() => expect(revoked).toContain(url));
  });
});
