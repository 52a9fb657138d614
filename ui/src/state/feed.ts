// The live feed: the one subscription of a page load. It hands the core three channels and turns
// every message into store and cache updates.
import { commands } from "../bindings/commands";
import type { CanvasState, Job, ProjectInfo } from "../bindings/types.gen";
import { accountKey, pageKey, pagesKey, projectKey, projectsKey, queryClient, refresh } from "./queries";
import { receiveCanvas, receiveJob, receiveStartupState, useLurafeStore } from "./store";

export const ACCOUNT_EVERY_MS = 10_000;

export interface Feed {
  active: boolean;
  stop(): void;
}

/** Runs a function once the current task is over, so a push's handler returns at once. */
export type Defer = (f: () => void) => void;
const nextTask: Defer = (f) => void setTimeout(f, 0);

/**
 * The handlers of the three channels, with the state they keep between messages. A job message
 * only updates the store at once; the refreshes it calls for run in a later task, and a burst of
 * messages leaves one of each. A refresh of the project's queries never overlaps another: one asked
 * for while one is under way runs when that one is done, so a quick run's messages cannot keep
 * cancelling each other's reloads and the last reload always follows the last message.
 */
export function feedHandlers(now: () => number = Date.now, defer: Defer = nextTask) {
  const completed = new Map<string, number>();
  let accountAt: number | null = null;
  let pending: { project: boolean; account: boolean; ended: boolean } | null = null;
  let refreshing = false;
  let refreshAgain = false;
  const refreshProject = () => {
    if (refreshing) {
      refreshAgain = true;
      return;
    }
    refreshing = true;
    refresh(projectKey, pagesKey, pageKey)
      .catch(() => {})
      .finally(() => {
        refreshing = false;
        if (refreshAgain) {
          refreshAgain = false;
          refreshProject();
        }
      });
  };
  const flush = () => {
    const p = pending;
    pending = null;
    if (!p) return;
    if (p.project) refreshProject();
    if (p.ended) void queryClient.invalidateQueries({ queryKey: projectsKey });
    if (p.account) void queryClient.invalidateQueries({ queryKey: accountKey });
  };
  const schedule = (project: boolean, account: boolean, ended: boolean) => {
    if (!pending) {
      pending = { project: false, account: false, ended: false };
      defer(flush);
    }
    pending.project ||= project;
    pending.account ||= account;
    pending.ended ||= ended;
  };
  return {
    job(job: Job) {
      const id = String(job.id);
      const before = completed.get(id) ?? 0;
      completed.set(id, job.completed);
      receiveJob(job);
      const running = job.state === "running";
      if (job.completed > before || !running) {
        // The throttle is decided when the message comes, not when the refresh runs.
        const t = now();
        let account = !running;
        if (accountAt === null || t - accountAt > ACCOUNT_EVERY_MS) {
          accountAt = t;
          account = true;
        }
        schedule(true, account, !running);
      }
    },
    project(project: ProjectInfo | null) {
      const previous = queryClient.getQueryData<ProjectInfo | null>(projectKey);
      queryClient.setQueryData(projectKey, project);
      if ((previous?.name ?? null) !== (project?.name ?? null)) useLurafeStore.getState().selectLayers([]);
      void queryClient.invalidateQueries({ queryKey: projectsKey });
      if (project) {
        refresh(pagesKey, pageKey).catch(() => {});
      } else {
        queryClient.setQueryData(pagesKey, []);
        queryClient.setQueryData(pageKey, null);
      }
    },
    canvas(canvas: CanvasState) {
      receiveCanvas(canvas);
    },
  };
}

let current: (Feed & { subscribed: boolean; onSubscribed: () => void }) | null = null;

/**
 * Starts the feed once per page load: `subscribe` is called in a microtask, just after
 * `onSubscribed`. Taking the root down makes the channels inert; mounting it again makes them live
 * and reports the subscription at once when it was made already.
 */
export function startFeed(onSubscribed: () => void): Feed {
  if (current) {
    current.active = true;
    current.onSubscribed = onSubscribed;
    if (current.subscribed) queueMicrotask(() => current?.active && current.onSubscribed());
    return current;
  }
  const feed = {
    active: true,
    subscribed: false,
    onSubscribed,
    stop() {
      feed.active = false;
    },
  };
  current = feed;
  const h = feedHandlers();
  const guard =
    <T>(f: (m: T) => void) =>
    (m: T) => {
      if (feed.active) f(m);
    };
  queueMicrotask(() => {
    feed.subscribed = true;
    if (feed.active) feed.onSubscribed();
    commands
      .subscribe({ onmessage: guard(h.canvas) } as never, { onmessage: guard(h.job) } as never, { onmessage: guard(h.project) } as never)
      .then(
        (state) => {
          if (feed.active) receiveStartupState(state);
        },
        () => {},
      );
  });
  return feed;
}

/** For tests: lets the feed start again. */
export function resetFeed(): void {
  current = null;
}
