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

/** The handlers of the three channels, with the state they keep between messages. */
export function feedHandlers(now: () => number = Date.now) {
  const completed = new Map<string, number>();
  let accountAt: number | null = null;
  const refreshProject = () => refresh(projectKey, pagesKey, pageKey).catch(() => {});
  return {
    job(job: Job) {
      const id = String(job.id);
      const before = completed.get(id) ?? 0;
      completed.set(id, job.completed);
      receiveJob(job);
      const running = job.state === "running";
      if (job.completed > before || !running) {
        void refreshProject();
        const t = now();
        if (accountAt === null || t - accountAt > ACCOUNT_EVERY_MS) {
          accountAt = t;
          void queryClient.invalidateQueries({ queryKey: accountKey });
        }
      }
      if (!running) {
        void queryClient.invalidateQueries({ queryKey: projectsKey });
        void queryClient.invalidateQueries({ queryKey: accountKey });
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
