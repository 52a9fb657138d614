// Page summaries and jobs for the project page's tests.
import type { Job, PageSummary } from "../../bindings/types.gen";
import type { Page } from "./runs";

export const summary = (id: string, over: Partial<PageSummary> = {}): Page =>
  ({
    id,
    detected: false,
    translated: false,
    texts: 0,
    blocked: false,
    over_price: null,
    to_retouch: 0,
    check_order: null,
    script: null,
    source_asset: `asset-${id}`,
    size: { width: 800, height: 1200 },
    ...over,
  }) as Page;

export const jobOf = (over: Partial<Job> = {}): Job =>
  ({ id: "j1", state: "running", completed: 0, total: 3, page: null, stage: null, model: null, pages: [], error: null, blocked: [], over: [], failed: [], changes: 0, notes: [], blocks: null, follows: null, ...over }) as Job;

