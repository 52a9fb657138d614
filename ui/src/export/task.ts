// The one export task of the interface: the export under way, or the last one's result, until the
// reader closes it or starts another.
import { create } from "zustand";
import { call, commands } from "../bindings/commands";
import { transport } from "../bindings/transport";
import type { ExportFormat, TaskProgress } from "../bindings/types.gen";

export type ExportTask =
  | { state: "running"; progress: TaskProgress }
  | { state: "done"; progress: TaskProgress | null; saved: string }
  | { state: "failed"; progress: TaskProgress | null; error: string };

export const useExportTask = create<{ task: ExportTask | null }>()(() => ({ task: null }));

/** The failure as text: an error object gives its type name, a colon, a blank and its message. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  return typeof e === "string" ? e : String(e);
}

/** Per cent of the meter: full while the file is written or while no page count is known. */
export function exportPercent(p: TaskProgress): number {
  if (p.writing || p.total === 0) return 100;
  return Math.min(100, (p.done / p.total) * 100);
}

export type ProgressChannel = { onmessage: (p: TaskProgress) => void; close?: () => void };
export type MakeChannel = (onmessage: (p: TaskProgress) => void) => ProgressChannel;
const pageChannel: MakeChannel = (onmessage) => transport().channel<TaskProgress>(onmessage);

/**
 * Exports the volume, or one page: the task is cleared, then follows the progress messages until
 * the command ends; messages after that are dropped, so a late one cannot make a finished task run
 * again. A reply without a path (the reader cancelled the file choice) leaves no task.
 */
export async function runExport(format: ExportFormat, page: string | null = null, makeChannel: MakeChannel = pageChannel): Promise<void> {
  const set = (task: ExportTask | null) => useExportTask.setState({ task });
  set(null);
  let over = false;
  let last: TaskProgress | null = null;
  const channel = makeChannel((progress) => {
    if (over) return;
    last = progress;
    set({ state: "running", progress });
  });
  try {
    const saved = await call(commands.export, format, page === null ? null : [page], channel as never);
    over = true;
    set(saved ? { state: "done", progress: last, saved } : null);
  } catch (e) {
    over = true;
    set({ state: "failed", progress: last, error: errorText(e) });
  } finally {
    channel.close?.();
  }
}

export const clearExport = () => useExportTask.setState({ task: null });
