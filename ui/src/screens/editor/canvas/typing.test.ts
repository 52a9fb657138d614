// Typing a text box: previews one at a time (the newest waiting), none while composing, and the three
// ways a commit ends; and where an add-line entry stands and what a boxed line costs.
import { beforeEach, describe, expect, it } from "vitest";
import type { Job, Layer, Page } from "../../../bindings/types.gen";
import { deferred, fakeCore, resetApp } from "../../../testing/fakeCore";
import { resetNotices, useNotices } from "../../../state/notices";
import { useLurafeStore } from "../../../state/store";
import { addState, boxPrice, manualLineAt } from "./adding";
import { changeTyping, commitTyping, resetTyping, startTyping } from "./typing";

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const refreshes = { get_project: null, get_pages: [], get_page: null };

beforeEach(async () => {
  await resetApp();
  resetNotices();
  resetTyping();
  useLurafeStore.setState({ view: "editor", canvasPage: "page1" });
});

describe("typing", () => {
  it("sends one preview at a time, then only the newest text", async () => {
    const first = deferred<null>();
    let n = 0;
    const core = fakeCore({ preview_translation: () => (n++ === 0 ? first.promise : null) });
    startTyping("box", "", "canvas");
    changeTyping("H");
    changeTyping("Hi");
    changeTyping("Hi!");
    await settle();
    expect(core.named("preview_translation").map((c) => c.args)).toEqual([{ layer: "box", text: "H" }]);
    first.resolve(null);
    await settle();
    expect(core.named("preview_translation").map((c) => c.args.text)).toEqual(["H", "Hi!"]);
  });

  it("sends nothing while an input method composes, and the composed text once it is done", async () => {
    const core = fakeCore({ preview_translation: null });
    startTyping("box", "", "canvas");
    changeTyping("k", true);
    changeTyping("か", true);
    await settle();
    expect(core.calls).toEqual([]);
    expect(useLurafeStore.getState().typing?.text).toBe("か");
    changeTyping("か");
    await settle();
    expect(core.named("preview_translation").map((c) => c.args.text)).toEqual(["か"]);
  });

  it("commits a cleared box by deleting it, a changed text by saving it trimmed", async () => {
    const core = fakeCore({ preview_translation: null, delete_layers: null, set_translation: null, ...refreshes });
    startTyping("box", "Old", "canvas");
    changeTyping("   ");
    await commitTyping();
    expect(core.named("delete_layers").map((c) => c.args)).toEqual([{ layers: ["box"] }]);
    expect(useLurafeStore.getState().typing).toBeNull();
    startTyping("box2", "Old", "panel");
    changeTyping("  New  ");
    await commitTyping();
    expect(core.named("set_translation").map((c) => c.args)).toEqual([{ layer: "box2", text: "New" }]);
  });

  it("commits a text typed back to what it was with a preview of none and no save", async () => {
    const core = fakeCore({ preview_translation: null, ...refreshes });
    startTyping("box", "Hello", "canvas");
    changeTyping("Hello!");
    changeTyping("Hello ");
    await commitTyping();
    const previews = core.named("preview_translation").map((c) => c.args.text);
    expect(previews[previews.length - 1]).toBeNull();
    expect(core.named("set_translation")).toEqual([]);
  });

  it("commits nothing for a box left as it was without a preview, and commits the other box on a new start", async () => {
    const core = fakeCore({ set_translation: null, preview_translation: null, ...refreshes });
    startTyping("a", "Same", "canvas");
    await commitTyping();
    expect(core.calls).toEqual([]);
    startTyping("a", "One", "canvas");
    changeTyping("Two", true);
    startTyping("a", "ignored", "panel");
    expect(useLurafeStore.getState().typing).toEqual({ layer: "a", text: "Two", saved: "One", from: "panel" });
    startTyping("b", "", "canvas");
    await settle();
    expect(core.named("set_translation").map((c) => c.args)).toEqual([{ layer: "a", text: "Two" }]);
    expect(useLurafeStore.getState().typing?.layer).toBe("b");
  });

  it("raises the typing notice when the commit fails", async () => {
    fakeCore({ set_translation: new Error("disk full") });
    startTyping("a", "", "canvas");
    changeTyping("x", true);
    await commitTyping();
    expect(useNotices.getState().notices.get("page1")).toMatchObject({ action: "typing", error: "disk full" });
  });
});

// ---- Box, read and translate ------------------------------------------------------------------------

const job = (id: string, state: Job["state"], extra: Partial<Job> = {}): Job => ({
  id,
  state,
  completed: 0,
  total: 1,
  page: "page1",
  stage: null,
  model: null,
  pages: [],
  error: null,
  blocked: [],
  over: [],
  failed: [],
  changes: 0,
  notes: [],
  blocks: null,
  follows: null,
  ...extra,
});
const box = { x: 100, y: 200, width: 80, height: 40 };
function pageWith(translation: string | null, regionBox = box): Page {
  const { x, y, width: w, height: h } = regionBox;
  const line: Layer = {
    type: "text",
    id: "manual",
    parent: null,
    geometry: null,
    angle_degrees: null,
    visibility: { visible: true, opacity: 1 },
    content: { id: "c", source: { text: "文", language: null, edited: false }, translation: translation === null ? null : { text: translation, language: null, model: null }, role: null, source_region: "r" },
    typography: null,
    layout: "paragraph",
    automatic_region: null,
    manual: true,
    to_retouch: false,
  };
  const points = [
    { x, y },
    { x: x + w, y },
    { x: x + w, y: y + h },
    { x, y: y + h },
  ];
  return { id: "page1", label: "1", size: { width: 1000, height: 1000 }, layers: [line], regions: [{ id: "r", parent: null, geometry: { points }, kind: "text", label: null }] };
}

describe("Box, read and translate", () => {
  it("prices a box at 0.2 plus the line price, to one decimal", () => {
    expect(boxPrice(0.33)).toBe(0.5);
    expect(boxPrice(0.1)).toBe(0.3);
    expect(boxPrice(0.35)).toBe(0.6);
  });

  it("finds the manual line within 2 page pixels of the box on every side", () => {
    expect(manualLineAt(pageWith("Hi", { x: 102, y: 198, width: 78, height: 44 }), box)?.id).toBe("manual");
    expect(manualLineAt(pageWith("Hi", { x: 103, y: 200, width: 80, height: 40 }), box)).toBeNull();
  });

  it("follows an entry from its price through both runs to the line it made", () => {
    const entry = { id: "1", page: "page1", box };
    const jobs = (...list: Job[]) => new Map(list.map((j) => [j.id, j] as const));
    const table: [string, Parameters<typeof addState>, string, object?][] = [
      ["not asked", [entry, jobs(), null, 0.3], "confirm"],
      ["reading", [{ ...entry, job: "a" }, jobs(job("a", "running")), null, 0.3], "working", { step: 1 }],
      ["read, follow-up not seen", [{ ...entry, job: "a" }, jobs(job("a", "finished")), null, 0.3], "working", { step: 2 }],
      ["lettering", [{ ...entry, job: "a" }, jobs(job("a", "finished"), job("b", "running", { follows: "a" })), null, 0.3], "working", { step: 2 }],
      ["done", [{ ...entry, job: "a" }, jobs(job("a", "finished"), job("b", "finished", { follows: "a" })), pageWith("Hello"), 0.3], "done"],
      ["read nothing", [{ ...entry, job: "a" }, jobs(job("a", "finished"), job("b", "finished", { follows: "a" })), pageWith(" "), 0.3], "empty"],
      ["no line", [{ ...entry, job: "a" }, jobs(job("a", "finished"), job("b", "finished", { follows: "a" })), pageWith("Hi", { x: 0, y: 0, width: 5, height: 5 }), 0.3], "empty"],
      ["price refused", [{ ...entry, job: "a" }, jobs(job("a", "failed", { error: "this needs 1.2 credits" })), pageWith(null), 0.3], "paid", { credits: 1.2 }],
      ["lettering failed", [{ ...entry, job: "a" }, jobs(job("a", "finished"), job("b", "failed", { follows: "a", error: "boom" })), null, 0.3], "failed", { error: "boom" }],
      ["call failed", [{ ...entry, error: "offline" }, jobs(), null, 0.3], "failed", { error: "offline" }],
    ];
    for (const [name, args, kind, extra] of table) expect(addState(...args), name).toMatchObject({ kind, ...extra });
  });
});
