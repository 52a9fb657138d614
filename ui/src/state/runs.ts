// Starting, resuming and pausing a project's run: what the project page, the shelf, the rail and
// the editor share.
import { call, commands } from "../bindings/commands";
import { startScript, type ScriptRun } from "../script/runs";
import { toRun } from "./pages";
import { pagesKey, queryClient } from "./queries";
import { receiveError, useLurafeStore } from "./store";

/**
 * Starts a run over the pages to run, counted afresh at the moment of the call (a page settled,
 * refused or priced over the allowance meanwhile is not sent). Resolves with the job id, or null when
 * nothing was started (nothing to run, or a failure the wrapper reported).
 */
export async function startRun(): Promise<string | null> {
  try {
    const pages = await queryClient.fetchQuery({ queryKey: pagesKey, queryFn: () => call(commands.getPages), staleTime: 0 });
    const ids = pages.filter(toRun).map((p) => p.id);
    if (!ids.length) return null;
    return String(await call(commands.process, { scope: "pages", value: ids }, { operation: "full" }));
  } catch {
    return null;
  }
}

/** Goes on with a stopped run: a script run letters its file again, any other starts a run. */
export function resumeRun(script: ScriptRun | null): Promise<string | null> {
  return script ? startScript(script.path, script.missing) : startRun();
}

/** Asks the running job to stop; a refusal clears the pausing state and is shown as a toast. */
export async function pauseJob(job: string): Promise<void> {
  useLurafeStore.setState({ pausing: job });
  try {
    await commands.stopJob(job);
  } catch (e) {
    if (useLurafeStore.getState().pausing === job) useLurafeStore.setState({ pausing: null });
    receiveError(e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
  }
}
