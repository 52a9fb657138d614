// What the screens read from the store's jobs: the running job with its time estimate, and the
// newest job.
import { useMemo } from "react";
import type { Job } from "../bindings/types.gen";
import { useLurafeStore, type JobTiming } from "./store";

export interface RunningJob {
  job: Job;
  /** Whole minutes left, at least 1; null while there is no estimate. */
  minutes: number | null;
}

/**
 * Minutes left of a job from its progress since it was first seen: none without a timing record or
 * before any progress was made in that time.
 */
export function minutesLeft(job: Job, timing: JobTiming | undefined): number | null {
  if (!timing) return null;
  const progress = job.completed - timing.startCompleted;
  if (!(progress > 0)) return null;
  const perUnit = (timing.updatedAt - timing.startedAt) / progress;
  const minutes = Math.round(((job.total - job.completed) * perUnit) / 60_000);
  return Number.isFinite(minutes) ? Math.max(1, minutes) : null;
}

/** The first job whose state is running, with its id; none when nothing runs. */
export function firstRunning(jobs: ReadonlyMap<string, Job>): [string, Job] | null {
  for (const entry of jobs) if (entry[1].state === "running") return entry;
  return null;
}

/** The first job whose state is running, with its estimate; none when nothing runs. */
export function runningJob(jobs: ReadonlyMap<string, Job>, timing: ReadonlyMap<string, JobTiming>): RunningJob | null {
  const running = firstRunning(jobs);
  if (!running) return null;
  const [id, job] = running;
  return { job, minutes: minutesLeft(job, timing.get(id)) };
}

/** The job received first most recently (the map keeps the order jobs were first seen). */
export function newestJob(jobs: ReadonlyMap<string, Job>): Job | null {
  let last: Job | null = null;
  for (const job of jobs.values()) last = job;
  return last;
}

/**
 * The jobs of one project, in the order they were first seen. A job of no known project (seen while
 * none was open; the next project known takes it) counts as the project's.
 */
export function projectJobs(
  jobs: ReadonlyMap<string, Job>,
  owners: ReadonlyMap<string, string | null>,
  project: string | null | undefined,
): Map<string, Job> {
  const out = new Map<string, Job>();
  if (project == null) return out;
  for (const [id, job] of jobs) {
    const owner = owners.get(id);
    if (owner == null || owner === project) out.set(id, job);
  }
  return out;
}

/** The open project's jobs; the same map while neither the jobs nor their owners change. */
export function useProjectJobs(project: string | null | undefined): Map<string, Job> {
  const jobs = useLurafeStore((s) => s.jobs);
  const owners = useLurafeStore((s) => s.jobProjects);
  return useMemo(() => projectJobs(jobs, owners, project), [jobs, owners, project]);
}
