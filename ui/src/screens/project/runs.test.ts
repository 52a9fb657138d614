import { describe, expect, it } from "vitest";
import type { Job, LurafeAccount, TranslationModels } from "../../bindings/types.gen";
import messages from "../../i18n/messages";
import { projectJobs } from "../../state/jobs";
import { costText, creditsNote, statusText } from "./RunCard";
import { jobOf, summary } from "./fixtures";
import { actionOf, deriveRun, filterCounts, mayResumeAlone, shownFilter, tagsOf, tileLabel, tileState, type Page, type RunInputs } from "./runs";

const t = messages.t.bind(messages) as (key: string, options?: Record<string, unknown>) => string;

const MODELS: TranslationModels = {
  models: [
    { id: "standard", read_page_price: 1, page_price: 0.6, line_price: 0.1, base: true },
    { id: "fine", read_page_price: 3, page_price: 2, line_price: 0.2, base: false },
  ],
  default: "standard",
  reader_default: null,
};

const account = (credits: number | null, base = 0): LurafeAccount => ({ signed_in: true, email: null, credits, base_only_credits: base, device: null });

function inputs(over: Partial<RunInputs> = {}): RunInputs {
  return {
    pages: [summary("a"), summary("b"), summary("c")],
    jobs: new Map(),
    timing: new Map(),
    pausing: null,
    models: MODELS,
    projectModel: null,
    account: account(100),
    scriptRuns: new Map(),
    ...over,
  };
}
const jobs = (...list: Job[]) => new Map(list.map((j) => [String(j.id), j]));

describe("tiles", () => {
  const none = new Set<string>();
  it.each([
    ["translated and running", { translated: true }, new Set(["p"]), none, "done", false],
    ["read with no text", { detected: true, texts: 0 }, none, none, "done", true],
    ["in the running job's hands", { detected: true, texts: 2 }, new Set(["p"]), none, "running", false],
    ["over the allowance and blocked", { over_price: 3.4, blocked: true }, none, none, "over", false],
    ["blocked", { blocked: true }, none, new Set(["p"]), "blocked", false],
    ["among the failed pages", {}, none, new Set(["p"]), "failed", false],
    ["nothing else", {}, none, none, "queued", false],
  ] as const)("%s", (_what, facts, running, failed, kind, noText) => {
    const state = tileState(summary("p", facts), false, running, failed);
    expect(state).toEqual({ kind, noText, fresh: false });
  });

  it("are all plain and queued on a fresh project", () => {
    expect(tileState(summary("p", { translated: true }), true, new Set(), new Set())).toEqual({ kind: "queued", noText: false, fresh: true });
  });

  it("label themselves and carry their tags", () => {
    const done = summary("p", { translated: true, to_retouch: 2, check_order: { lines: 3, boxes: 2 } });
    const state = tileState(done, false, new Set(), new Set());
    expect(tagsOf(done, state)).toEqual(["all", "done", "retouch", "order"]);
    expect(tileLabel({ kind: "done", noText: true, fresh: false })).toBe("lurafe.status.noText");
    expect(tileLabel({ kind: "running", noText: false, fresh: false })).toBe("lurafe.run.translating");
    expect(t(tileLabel({ kind: "failed", noText: false, fresh: false }))).toBe("Failed · retry");
    expect(t(tileLabel({ kind: "over", noText: false, fresh: false }))).toBe("Over the allowance, handle by hand");
  });

  it("count per filter; a chosen filter at 0 shows all and comes back", () => {
    const counts = filterCounts([
      ["all", "done"],
      ["all", "failed"],
      ["all", "noText", "retouch"],
    ]);
    expect(counts).toMatchObject({ all: 3, done: 1, failed: 1, noText: 1, retouch: 1, queued: 0 });
    expect(shownFilter("failed", counts)).toBe("failed");
    expect(shownFilter("failed", filterCounts([["all", "done"]]))).toBe("all");
  });
});

describe("a run's figures", () => {
  it("credits to go in tenths: two unread at 1 and one read at the page price 0.6 is 2.6; 0 left with 2", () => {
    const run = deriveRun(inputs({ pages: [summary("a"), summary("b"), summary("c", { detected: true, texts: 3 })], account: account(2) }));
    expect(run.creditsToGo).toBe(2.6);
    expect(creditsNote(t, run)).toBe("2.6 credits to go · 0 left after this volume");
    // Mixed prices: no count × price that would not add up.
    expect(run.onePrice).toBe(false);
    expect(costText(t, run)).toBe("2.6 credits");
    const even = deriveRun(inputs());
    expect(costText(t, even)).toBe("3 × 1 = 3 credits");
    expect(creditsNote(t, deriveRun(inputs({ account: null })))).toBe("3 credits to go");
  });

  it("prices read pages at the read price when the model is not listed", () => {
    const run = deriveRun(inputs({ projectModel: "gone", pages: [summary("a", { detected: true, texts: 1 }), summary("b")] }));
    expect(run).toMatchObject({ model: "gone", hasRecord: false, readPrice: 1, pagePrice: null, creditsToGo: 2, againCost: null });
  });

  it("has no estimate until progress past the first record", () => {
    const running = jobOf({ completed: 4, total: 10 });
    const first = deriveRun(inputs({ jobs: jobs(running), timing: new Map([["j1", { startedAt: 0, updatedAt: 0, startCompleted: 4 }]]) }));
    expect(first.running?.minutes).toBeNull();
    expect(statusText(t, first, 3)).toBe("pages translated");
    const later = deriveRun(inputs({ jobs: jobs({ ...running, completed: 6 }), timing: new Map([["j1", { startedAt: 0, updatedAt: 120_000, startCompleted: 4 }]]) }));
    expect(later.running?.minutes).toBe(4);
    expect(statusText(t, later, 3)).toBe("pages translated · about 4 min left");
  });
});

describe("the status line and the button", () => {
  const script = new Map([["j1", { path: "/s.txt", missing: 2 }]]);
  it.each([
    ["pausing", { jobs: jobs(jobOf()), pausing: "j1" }, /^Pausing: the pages in hand/, "pause"],
    ["a script run running", { jobs: jobs(jobOf()), scriptRuns: script }, /^pages lettered from the script$/, "pause"],
    ["a run running", { jobs: jobs(jobOf()) }, /^pages translated$/, "pause"],
    ["out of credits", { jobs: jobs(jobOf({ state: "failed", error: "not enough credits" })) }, /^Paused · out of credits$/, "resume"],
    ["failed pages", { jobs: jobs(jobOf({ state: "failed", error: "could not reach api.lurafe.invalid", failed: ["a", "b"] })) }, /^2 pages failed · lurafe\.invalid could not be reached$/, "resume"],
    ["failed without pages", { jobs: jobs(jobOf({ state: "failed", error: "the moon fell" })) }, /^Stopped · Something went wrong$/, "resume"],
    ["stopped by the reader", { jobs: jobs(jobOf({ state: "stopped" })) }, /^Paused$/, "resume"],
    ["a script run ended", { jobs: jobs(jobOf({ state: "finished" })), scriptRuns: script, pages: [summary("a", { translated: true })] }, /^pages lettered from the script · 2 not in the script$/, null],
    ["every page settled", { jobs: jobs(jobOf({ state: "finished" })), pages: [summary("a", { translated: true })] }, /^pages translated$/, null],
    ["nothing yet", {}, /^pages translated$/, "translate"],
  ] as const)("%s", (_what, over, text, action) => {
    const run = deriveRun(inputs(over as Partial<RunInputs>));
    expect(statusText(t, run, run.toRun.length + run.settledCount)).toMatch(text);
    expect(actionOf(run)?.kind ?? null).toBe(action);
  });

  it("takes the failed pages from the job's page when its list is empty", () => {
    const run = deriveRun(inputs({ jobs: jobs(jobOf({ state: "failed", error: "x", page: "b" })) }));
    expect(run.failedPages).toEqual(["b"]);
  });
});

describe("the automatic resume", () => {
  const paid = jobOf({ state: "failed", error: "free pages cover the base model only" });
  it("waits while 3 of 3 credits are base-only; one bought credit resumes, once per job", () => {
    const stuck = deriveRun(inputs({ jobs: jobs(paid), account: account(3, 3) }));
    expect(stuck).toMatchObject({ outOfCredits: true, paidNeeded: true, usable: 0 });
    expect(mayResumeAlone(stuck, new Set(), null)).toBe(false);
    const bought = deriveRun(inputs({ jobs: jobs(paid), account: account(4, 3) }));
    expect(mayResumeAlone(bought, new Set(), null)).toBe(true);
    expect(mayResumeAlone(bought, new Set(["j1"]), null)).toBe(false);
    // The balance read before the job stopped is the one it ran out of.
    expect(mayResumeAlone(bought, new Set(), null, false)).toBe(false);
  });

  it("waits for a balance that covers the first page, and not again at the same balance", () => {
    const out = jobOf({ state: "failed", error: "not enough credits" });
    const fine = { projectModel: "fine", jobs: jobs(out) };
    expect(mayResumeAlone(deriveRun(inputs({ ...fine, account: account(2) })), new Set(), null)).toBe(false);
    expect(mayResumeAlone(deriveRun(inputs({ ...fine, account: account(3) })), new Set(), null)).toBe(true);
    // The run went on at 3 and stopped again at once with nothing charged: not at 3 again.
    const again = deriveRun(inputs({ ...fine, jobs: jobs({ ...out, id: "j2" }), account: account(3) }));
    expect(mayResumeAlone(again, new Set(["j1"]), 3)).toBe(false);
    expect(mayResumeAlone({ ...again, usable: 5 }, new Set(["j1"]), 3)).toBe(true);
  });
});

describe("a project's jobs", () => {
  it("are only those first seen while it was open", () => {
    const all = jobs(jobOf({ id: "1", state: "stopped" }), jobOf({ id: "2", state: "running" }), jobOf({ id: "3", state: "finished" }));
    const owners = new Map<string, string | null>([
      ["1", "Vol 1"],
      ["2", "Vol 2"],
      ["3", "Vol 1"],
    ]);
    expect([...projectJobs(all, owners, "Vol 1").keys()]).toEqual(["1", "3"]);
    // Another project's stopped run is no pause here.
    const run = deriveRun(inputs({ jobs: projectJobs(all, owners, "Vol 2") }));
    expect(run.running?.id).toBe("2");
    const other = deriveRun(inputs({ jobs: projectJobs(jobs(jobOf({ id: "1", state: "stopped" })), owners, "Vol 3") }));
    expect(other.paused).toBe(false);
    expect(actionOf(other)?.kind).toBe("translate");
  });
});
