// The page-run notices the editor shows. For now a recording port: what was reported is kept in
// order, for the notice store to take over.
import type { Job } from "../bindings/types.gen";
import type { FailureKind } from "../failure";
import { failureKind } from "../failure";

export type NoticeEvent =
  | { type: "failed"; page: string; action: string; message: string; kind: FailureKind }
  | { type: "ended"; job: Job };

export const notices = {
  events: [] as NoticeEvent[],
  /** A page operation failed. */
  failed(page: string, action: string, message: string): void {
    this.events.push({ type: "failed", page, action, message, kind: failureKind(message) });
  },
  /** A job that was running is running no more. */
  ended(job: Job): void {
    this.events.push({ type: "ended", job });
  },
  clear(): void {
    this.events.length = 0;
  },
};
