import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Job, JobNote } from "../bindings/types.gen";
import messages from "../i18n/messages";
import { chargeText, dismiss, ended, failed, owns, resetNotices, retryOf, SECOND_LOOK_MS, started, starting, useNotices, type Notice } from "./notices";

const job = (over: Partial<Job>): Job =>
  ({ id: "j", state: "finished", completed: 1, total: 1, page: null, stage: null, model: null, pages: [], error: null, blocked: [], over: [], failed: [], changes: 1, notes: [], blocks: null, follows: null, ...over }) as Job;
const note = (reason: string, page = "p"): JobNote => ({ page, line: null, reason, detail: null });
const notice = (page = "p") => useNotices.getState().notices.get(page);

beforeEach(() => {
  vi.useFakeTimers();
  resetNotices();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("notices from job ends", () => {
  it("an unrecorded whole-volume run that fails gives a run notice on its last page after the second look", () => {
    ended(job({ id: "v", state: "failed", error: "could not reach api.lurafe.invalid", page: "p9" }));
    expect(notice("p9")).toBeUndefined();
    vi.advanceTimersByTime(SECOND_LOOK_MS);
    expect(notice("p9")).toMatchObject({ action: "run", outcome: "failed", kind: "network", charge: "free" });
  });

  it("a job that ends before its reply is handled with its run record when the reply comes in time", () => {
    const retry = vi.fn();
    ended(job({ id: "r", state: "failed", error: "the retouch took too long", page: "other" }));
    started({ action: "retouch", page: "p", retry })("r");
    vi.advanceTimersByTime(SECOND_LOOK_MS);
    const n = notice()!;
    expect(n).toMatchObject({ action: "retouch", charge: "retouch", kind: "retouchSlow" });
    expect(retryOf(n)).toBe(retry);
    expect(messages.t(chargeText(n))).toBe("This retouch's credits are used.");
    expect(notice("other")).toBeUndefined();
  });

  it.each([
    ["a stopped job", "translateAgain", { state: "stopped", changes: 0 }, null],
    ["an owned job", "owned", { state: "failed", error: "x" }, null],
    ["translateAgain without a change", "translateAgain", { changes: 0 }, "unchanged"],
    ["translateAgain with a page note", "translateAgain", { notes: [note("no_text")] }, "partial"],
    ["swapLines without a change nor a no_area note", "swapLines", { changes: 0, notes: [note("no_text")] }, null],
    ["swapLines with a no_area note", "swapLines", { notes: [note("no_area")] }, "partial"],
  ] as const)("%s gives the outcome %s", (_what, action, over, outcome) => {
    if (action === "owned") owns("k");
    else started({ action, page: "p" })("k");
    ended(job({ id: "k", ...(over as Partial<Job>) }));
    expect(notice()?.outcome ?? null).toBe(outcome);
    // Known jobs are handled at once: no second look is waiting.
    vi.advanceTimersByTime(SECOND_LOOK_MS);
    expect(useNotices.getState().runs.size + useNotices.getState().owned.size).toBe(0);
  });
});

describe("notices from failures", () => {
  it("a second failure on the page replaces the first and its retry; starting and dismiss remove them", () => {
    const first = vi.fn();
    failed({ action: "readAgain", page: "p", retry: first })("not enough credits");
    const one = notice()!;
    expect(retryOf(one)).toBe(first);
    failed({ action: "swapLines", page: "p", values: { line: 2 } })(new Error("patch conflict"));
    expect(notice()).toMatchObject({ action: "swapLines", kind: "changed", values: { line: 2 }, error: "patch conflict" });
    expect(retryOf(one)).toBeNull();
    expect(console.error).toHaveBeenLastCalledWith("[lurafe] swapLines failed: patch conflict");
    starting("p");
    expect(notice()).toBeUndefined();
    failed({ action: "x" })("no page, no notice");
    expect(useNotices.getState().notices.size).toBe(0);
    failed({ action: "x", page: "q" })("");
    expect(notice("q")?.error).toBeNull();
    dismiss("q");
    expect(notice("q")).toBeUndefined();
  });
});

describe("what the charge came to", () => {
  const n = (over: Partial<Notice>) => messages.t(chargeText({ outcome: "failed", charge: "free", kind: "unknown", notes: [], ...over }));
  it.each([
    [{ outcome: "partial", charge: "page", notes: [note("no_text")] }, "The page's credit is used: the page was checked."],
    [{ outcome: "unchanged", charge: "page" }, "Nothing was charged."],
    [{ charge: "free", kind: "blocked" }, "Nothing was charged."],
    [{ charge: "page", kind: "credits" }, "Nothing was charged."],
    [{ charge: "page", kind: "blocked" }, "The page's credit came back."],
    [{ charge: "page", kind: "blockedUsed" }, "The page's credit is used."],
    [{ charge: "page", kind: "network" }, "What this page was charged came back."],
    [{ charge: "retouch", kind: "retouchSlow" }, "This retouch's credits are used."],
    [{ charge: "retouch", kind: "retouchFailed" }, "All the credits of this retouch came back."],
  ] as const)("%j: %s", (over, text) => {
    expect(n(over as Partial<Notice>)).toBe(text);
  });
});
