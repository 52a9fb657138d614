import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type Invoke } from "../bindings/commands";
import type { ProjectInfo, TaskProgress } from "../bindings/types.gen";
import messages from "../i18n/messages";
import { projectKey, queryClient, setRevealer } from "../state/queries";
import * as store from "../state/store";
import { ExportMenu, ExportPanel } from "./ExportMenu";
import { errorText, exportPercent, runExport, useExportTask, type MakeChannel } from "./task";

vi.setConfig({ testTimeout: 20_000 });

const progress = (done: number, total: number, writing = false): TaskProgress => ({ label: "Vol 1.cbz", done, total, writing });

let reply: { resolve(v: string | null): void; reject(e: unknown): void };
let sent: [string, Record<string, unknown>][];
let previous: Invoke;
let push: (p: TaskProgress) => void;
const channel: MakeChannel = (onmessage) => {
  push = onmessage;
  return { onmessage };
};

beforeEach(() => {
  sent = [];
  previous = setInvoke((async (command: string, args: Record<string, unknown>) => {
    sent.push([command, args]);
    if (command === "export") return new Promise((resolve, reject) => (reply = { resolve, reject }));
    return null;
  }) as Invoke);
  useExportTask.setState({ task: null });
});
afterEach(() => {
  cleanup();
  queryClient.clear();
  setInvoke(previous);
  vi.restoreAllMocks();
});

const wrap = (ui: React.ReactNode) =>
  render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>{ui}</I18nextProvider>
    </QueryClientProvider>,
  );

describe("the export task", () => {
  it("follows progress until the command ends, drops late messages, and ends done with the path", async () => {
    const done = runExport("cbz", null, channel);
    expect(useExportTask.getState().task).toBeNull();
    expect(sent[0]).toEqual(["export", expect.objectContaining({ format: "cbz", pages: null })]);
    push(progress(1, 3));
    expect(useExportTask.getState().task).toEqual({ state: "running", progress: progress(1, 3) });
    push(progress(3, 3, true));
    reply.resolve("/home/r/Vol 1.cbz");
    await done;
    push(progress(2, 3));
    expect(useExportTask.getState().task).toEqual({ state: "done", progress: progress(3, 3, true), saved: "/home/r/Vol 1.cbz" });
  });

  it("leaves no task when the file choice was cancelled; a page export sends its page", async () => {
    const done = runExport("png", "page-7", channel);
    expect(sent[0][1]).toMatchObject({ format: "png", pages: ["page-7"] });
    reply.resolve(null);
    await done;
    expect(useExportTask.getState().task).toBeNull();
  });

  it("writes a failure as its type name and message", async () => {
    vi.spyOn(store, "receiveError").mockImplementation(() => {});
    const done = runExport("pdf", null, channel);
    push(progress(1, 2));
    reply.reject("no space left on device");
    await done;
    expect(useExportTask.getState().task).toEqual({ state: "failed", progress: progress(1, 2), error: "Error: no space left on device" });
    expect(errorText(new TypeError("bad"))).toBe("TypeError: bad");
  });

  it.each([
    [progress(0, 0), 100],
    [progress(1, 4), 25],
    [progress(2, 4, true), 100],
  ])("fills the meter for %j to %i %%", (p, percent) => {
    expect(exportPercent(p)).toBe(percent);
  });
});

describe("the panel and the menu", () => {
  it("shows nothing without a task; running, then done with Show in folder", async () => {
    const revealed: string[] = [];
    setRevealer(async (p) => revealed.push(p));
    wrap(<ExportPanel />);
    expect(screen.queryByTestId("export-panel")).toBeNull();
    act(() => useExportTask.setState({ task: { state: "running", progress: progress(0, 0) } }));
    expect(screen.getByRole("status", { name: "Export" }).textContent).toContain("0 of 0 pages");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    act(() => useExportTask.setState({ task: { state: "done", progress: progress(3, 3, true), saved: "/x/Vol 1.cbz" } }));
    expect(screen.getByText("Exported")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    expect(revealed).toEqual(["/x/Vol 1.cbz"]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(useExportTask.getState().task).toBeNull();
  });

  it("a failed task is an alert with its failure box", () => {
    useExportTask.setState({ task: { state: "failed", progress: null, error: "Error: the moon fell" } });
    wrap(<ExportPanel />);
    const alert = screen.getByRole("alert", { name: "Export" });
    expect(alert.textContent).toContain("Export failed");
    expect(screen.getByTestId("failure-raw").textContent).toBe("Error: the moon fell");
  });

  it("names the edition with two, disables slices that no longer fit, and is disabled while exporting", async () => {
    const webtoon: ProjectInfo = { name: "W", revision: 1, active_page: null, can_undo: false, can_redo: false, target_language: "de", editions: ["en", "de"], source_language: "ko", model: null, notes: "", translate_in_order: true, webtoon: { slices_fit: false, slices: 4 } };
    queryClient.setQueryData(projectKey, webtoon);
    wrap(<ExportMenu formats={["long_image", "slices", "cbz"]} label="Export all" />);
    fireEvent.click(screen.getByRole("button", { name: "Export all" }));
    const menu = await screen.findByRole("menu");
    expect(menu.textContent).toContain("Export the German edition");
    expect(screen.getByRole("menuitem", { name: "One long image" })).toHaveProperty("disabled", false);
    const slices = screen.getByRole("menuitem", { name: "As the slices it came in" });
    expect(slices).toHaveProperty("disabled", true);
    expect(slices.getAttribute("aria-describedby") && document.getElementById(slices.getAttribute("aria-describedby")!)?.textContent).toBe(
      "The pages changed: they cannot go back into the slices. Export one long image instead",
    );
    fireEvent.click(screen.getByRole("menuitem", { name: "CBZ" }));
    await waitFor(() => expect(sent.some(([c]) => c === "export")).toBe(true));
    expect(screen.queryByRole("menu")).toBeNull();
    act(() => useExportTask.setState({ task: { state: "running", progress: progress(1, 2) } }));
    expect(screen.getByRole("button", { name: "Exporting…" })).toHaveProperty("disabled", true);
  });
});
