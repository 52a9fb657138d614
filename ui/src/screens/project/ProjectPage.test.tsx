import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type Invoke } from "../../bindings/commands";
import type { Job, LurafeAccount, PageSummary, ProjectInfo, TranslationModels } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { resetNotices } from "../../state/notices";
import { accountKey, queryClient } from "../../state/queries";
import * as store from "../../state/store";
import { receiveJob, useLurafeStore } from "../../state/store";
import { ProjectPage, resetAutoResume } from "./ProjectPage";
import { jobOf, summary } from "./fixtures";

// Whole screens on a shared machine: the first render of a file can take seconds.
vi.setConfig({ testTimeout: 20_000 });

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

const MODELS: TranslationModels = {
  models: [{ id: "standard", read_page_price: 1, page_price: 0.5, line_price: 0.1, base: true }],
  default: "standard",
  reader_default: null,
};

const pageList = (n: number, over: (i: number) => Partial<PageSummary> = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ ...summary(`p${i}`, over(i)), label: String(i + 1), not_placed: [] }) as unknown as PageSummary);

interface World {
  project: ProjectInfo;
  pages: PageSummary[];
  account: LurafeAccount;
}
let world: World;
let sent: [string, Record<string, unknown>][];
let previous: Invoke | null = null;
const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

beforeEach(() => {
  world = { project: project(), pages: pageList(3), account: { signed_in: true, email: null, credits: 100, base_only_credits: 0, device: null } };
  sent = [];
  previous = setInvoke((async (command: string, args: Record<string, unknown>) => {
    sent.push([command, args]);
    if (answers[command]) return answers[command](args);
    switch (command) {
      case "get_project":
        return world.project;
      case "get_pages":
        return world.pages;
      case "get_models":
        return MODELS;
      case "get_account":
        return world.account;
      case "get_thumbnail":
        return new Uint8Array();
      case "process":
        return "j-new";
      default:
        return null;
    }
  }) as Invoke);
  useLurafeStore.setState({ ...store.initialState(), view: "project" });
  resetNotices();
  resetAutoResume();
});
afterEach(() => {
  cleanup();
  queryClient.clear();
  for (const k of Object.keys(answers)) delete answers[k];
  if (previous) setInvoke(previous);
  vi.restoreAllMocks();
});

function show() {
  return render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>
        <ProjectPage />
      </I18nextProvider>
    </QueryClientProvider>,
  );
}

/** A job of the open project, as the live feed hands it on. */
const push = (job: Job) => act(() => receiveJob(job, Date.now(), "Vol 1"));
const calls = (name: string) => sent.filter(([c]) => c === name).map(([, a]) => a);
const tiles = () => screen.getAllByTestId("page-tile");

describe("a project just imported", () => {
  it("shows plain tiles, the start box, the target select and a secondary Open editor", async () => {
    show();
    await screen.findByTestId("start-box");
    expect(screen.queryByRole("radiogroup", { name: "Show" })).toBeNull();
    expect(tiles()).toHaveLength(3);
    for (const tile of tiles()) {
      expect(tile.querySelector(".lk-badge")).toBeNull();
      expect(tile.querySelector(".pp-dim")).toBeNull();
    }
    expect(screen.getByLabelText("Translate to")).toHaveProperty("value", "en");
    expect(screen.getByRole("button", { name: "Open editor" }).className).toContain("lk-secondary");
    expect(screen.getByTestId("project-meta").textContent).toBe("3 pages · Japanese → English");
    expect(screen.getByTestId("start-box").textContent).toContain("3 pages · 3 credits to go · 97 left after this volume");
  });

  it("confirms, then starts a run over the pages counted again at that moment", async () => {
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Read and translate 3 pages" }));
    const dialog = await screen.findByRole("dialog", { name: "Confirm the languages" });
    expect(within(dialog).getByTestId("confirm-cost").textContent).toBe("3 × 1 = 3 credits");
    expect(within(dialog).getByTestId("confirm-after").textContent).toBe("97 credits");
    // One page got translated meanwhile: it is not sent.
    world.pages = pageList(3, (i) => (i === 0 ? { translated: true } : {}));
    fireEvent.click(within(dialog).getByRole("button", { name: "Start" }));
    await waitFor(() => expect(calls("process")).toHaveLength(1));
    expect(calls("process")[0]).toEqual({ scope: { scope: "pages", value: ["p1", "p2"] }, operation: { operation: "full" } });
  });

  it("opens the confirmation asked for by the import screen once, and forgets the ask on leaving", async () => {
    useLurafeStore.setState({ confirmTranslation: true });
    const view = show();
    await screen.findByRole("dialog", { name: "Confirm the languages" });
    expect(useLurafeStore.getState().confirmTranslation).toBe(false);
    view.unmount();
    useLurafeStore.setState({ confirmTranslation: true });
    show().unmount();
    expect(useLurafeStore.getState().confirmTranslation).toBe(false);
  });

  it("asks no picture for pages without a source image", async () => {
    world.pages = pageList(3, (i) => ({ source_asset: i === 1 ? `a${i}` : null }));
    show();
    await screen.findByTestId("start-box");
    await waitFor(() => expect(calls("get_thumbnail")).toEqual([{ page: "p1" }]));
  });

  it("ignores another project's stopped run", async () => {
    act(() => receiveJob(jobOf({ id: "x", state: "stopped" }), 0, "Vol 2"));
    show();
    await screen.findByTestId("start-box");
    expect(screen.queryByText("Resume")).toBeNull();
    expect(screen.getByRole("button", { name: "Import a script" })).toBeTruthy();
  });
});

describe("a run on the page", () => {
  it("pauses the running job and resumes the stopped one without a dialog", async () => {
    show();
    await screen.findByTestId("start-box");
    push(jobOf({ id: "j1", pages: ["p0"] }));
    expect(screen.getByTestId("progress-card")).toBeTruthy();
    expect(tiles()[0].dataset.state).toBe("running");
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(calls("stop_job")).toEqual([{ job: "j1" }]);
    expect(screen.getByRole("button", { name: "Pausing…" })).toHaveProperty("disabled", true);
    expect(screen.getByTestId("run-status").textContent).toMatch(/^Pausing:/);
    push(jobOf({ id: "j1", state: "stopped" }));
    expect(useLurafeStore.getState().pausing).toBeNull();
    expect(screen.getByTestId("run-status").textContent).toBe("Paused");
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    await waitFor(() => expect(calls("process")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a refused pause clears the pausing state and says why", async () => {
    answers.stop_job = () => Promise.reject("the job is not running");
    const toast = vi.spyOn(store, "receiveError").mockImplementation(() => {});
    show();
    await screen.findByTestId("start-box");
    push(jobOf({ id: "j1" }));
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("the job is not running"));
    expect(useLurafeStore.getState().pausing).toBeNull();
  });

  it("numbers pages in the whole list, filters them, and a filter at 0 shows all until it holds pages again", async () => {
    world.pages = pageList(14, (i) => (i === 11 || i === 3 ? { detected: true, texts: 2 } : { translated: true }));
    show();
    await screen.findByTestId("progress-card");
    push(jobOf({ id: "j1", state: "failed", error: "could not reach api.lurafe.invalid", failed: ["p3", "p11"] }));
    const group = screen.getByRole("radiogroup", { name: "Show" });
    expect(within(group).getAllByRole("radio").map((r) => r.textContent)).toEqual(["All 14", "Done 12", "Failed 2"]);
    fireEvent.click(within(group).getByRole("radio", { name: /Failed/ }));
    expect(tiles()).toHaveLength(2);
    expect(within(tiles()[1]).getByRole("button", { name: "Open page 12 in the editor" })).toBeTruthy();
    expect(screen.getByTestId("run-status").textContent).toBe("2 pages failed · lurafe.invalid could not be reached");
    expect(within(screen.getByRole("alert")).getByRole("button", { name: "Try again" })).toBeTruthy();
    // The retry from a failed tile runs at once; it succeeds: the failed filter is gone, all shows.
    fireEvent.click(within(tiles()[0]).getByRole("button", { name: "Failed · retry" }));
    await waitFor(() => expect(calls("process")).toHaveLength(1));
    push(jobOf({ id: "j2", state: "running" }));
    push(jobOf({ id: "j2", state: "finished" }));
    await waitFor(() => expect(within(screen.getByRole("radiogroup", { name: "Show" })).queryByRole("radio", { name: /Failed/ })).toBeNull());
    expect(within(screen.getByRole("radiogroup", { name: "Show" })).getByRole("radio", { name: /All/ }).getAttribute("aria-checked")).toBe("true");
    expect(tiles()).toHaveLength(14);
  });

  it("out of credits: the dialog opens once; 3 base-only credits keep it; one bought credit closes it and resumes once", async () => {
    world.account = { ...world.account, credits: 3, base_only_credits: 3 };
    show();
    await screen.findByTestId("start-box");
    push(jobOf({ id: "j1", state: "running" }));
    push(jobOf({ id: "j1", state: "failed", error: "Your free pages cover the base model only" }));
    const dialog = await screen.findByRole("dialog", { name: "This needs bought credits" });
    expect(within(dialog).getByTestId("credits-left").textContent).toBe("Paused at page 0 of 3. 3 pages left in this volume.");
    expect(within(dialog).getAllByText(/^\$/).map((e) => e.textContent)).toEqual(["$5.99", "$24.99", "$59.99"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Not now" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    world.account = { ...world.account, credits: 4 };
    await act(() => queryClient.invalidateQueries({ queryKey: accountKey }));
    await waitFor(() => expect(calls("process")).toHaveLength(1));
    await act(() => queryClient.invalidateQueries({ queryKey: accountKey }));
    expect(calls("process")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the result notes in order and a Show button that filters the pages to check", async () => {
    world.pages = pageList(4, (i) => ({ translated: i < 3, to_retouch: i === 0 ? 1 : 0, check_order: i === 1 ? { lines: 4, boxes: 3 } : null, blocked: i === 3 }));
    show();
    await screen.findByTestId("progress-card");
    push(jobOf({ id: "j1", state: "running" }));
    push(jobOf({ id: "j1", state: "finished", over: ["p2"], blocked: ["p3"] }));
    const notes = screen.getByTestId("result-notes");
    expect([...notes.querySelectorAll("[data-note]")].map((n) => (n as HTMLElement).dataset.note)).toEqual(["over", "retouch", "order", "blocked"]);
    fireEvent.click(within(notes).getByRole("button", { name: "Show" }));
    expect(tiles()).toHaveLength(1);
    expect(within(tiles()[0]).getByText("Check the order")).toBeTruthy();
  });
});

describe("re-translating the volume", () => {
  it("prices the translated pages, leaves out refused and scripted ones, and sends them with the model", async () => {
    world.pages = pageList(6, (i) =>
      i === 3 ? { translated: true, blocked: true } : i === 4 ? { translated: true, script: { file: "s.txt", day: "03-07" } } : i === 5 ? { blocked: true } : { translated: true },
    );
    show();
    await screen.findByTestId("progress-card");
    expect(screen.getByTestId("progress-card").textContent).toContain("3 pages × 0.5 credit: their lines translated again with this model.");
    fireEvent.click(screen.getByRole("button", { name: "With standard" }));
    const dialog = await screen.findByRole("dialog", { name: "Re-translate the volume" });
    expect(within(dialog).getByTestId("again-pages").textContent).toBe("3 · 2 refused pages are left out");
    expect(within(dialog).getByTestId("again-cost").textContent).toBe("3 × 0.5 = 1.5 credits");
    expect(within(dialog).getByTestId("again-after").textContent).toBe("98.5 credits");
    // Cancelled: nothing is sent.
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("translate_pages")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "With standard" }));
    const again = await screen.findByRole("dialog", { name: "Re-translate the volume" });
    fireEvent.click(within(again).getByRole("button", { name: "Re-translate the volume" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(calls("translate_pages")).toEqual([{ pages: ["p0", "p1", "p2"], model: "standard", agree: null }]));
  });

  it("a refused re-translation says why, and the balance left is never below 0", async () => {
    world.pages = pageList(3, () => ({ translated: true }));
    world.account = { ...world.account, credits: 1 };
    answers.translate_pages = () => Promise.reject("another process is already running");
    const toast = vi.spyOn(store, "receiveError").mockImplementation(() => {});
    show();
    await screen.findByTestId("progress-card");
    fireEvent.click(screen.getByRole("button", { name: "With standard" }));
    const dialog = await screen.findByRole("dialog", { name: "Re-translate the volume" });
    expect(within(dialog).getByTestId("again-pages").textContent).toBe("3");
    expect(within(dialog).getByTestId("again-after").textContent).toBe("0 credits");
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-translate the volume" }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("another process is already running"));
  });
});
