// The script runs started since the page loaded: per job id, the script file and how many of the
// volume's pages it has no lines for. An entry outlives its job, so an ended or stopped run is still
// known as a script run (its status, its resume).
import { create } from "zustand";
import { call, commands } from "../bindings/commands";
import { pagesKey, projectKey, refresh } from "../state/queries";

export interface ScriptRun {
  path: string;
  missing: number;
}

export const useScriptRuns = create<{ runs: Map<string, ScriptRun> }>()(() => ({ runs: new Map() }));

export function recordScriptRun(job: string | number, run: ScriptRun): void {
  const runs = new Map(useScriptRuns.getState().runs);
  runs.set(String(job), run);
  useScriptRuns.setState({ runs });
}

/** The reader's local date as month and day, two digits each: the 7th of March is "03-07". */
export function scriptDay(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

/**
 * Starts a script run: the file is lettered into the open project's pages. Its job gets an entry;
 * a failure (shown as a toast) records nothing. Resolves with the job id, or null on a failure.
 */
export async function startScript(path: string, missing: number, now: Date = new Date()): Promise<string | null> {
  try {
    const job = await call(commands.importScript, path, scriptDay(now));
    recordScriptRun(job, { path, missing });
    return String(job);
  } catch {
    return null;
  } finally {
    refresh(projectKey, pagesKey).catch(() => {});
  }
}
