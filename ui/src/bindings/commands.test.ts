import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { call, commands, reportTiming, setInvoke, UNKNOWN_ERROR, type Invoke } from "./commands";
import { COMMANDS } from "./types.gen";
import { useLurafeStore } from "../state/store";
import { resetNotices, useNotices } from "../state/notices";
import * as store from "../state/store";

type Sent = { command: string; args: Record<string, unknown> };

function recorder(answer: (command: string) => unknown = () => null) {
  const sent: Sent[] = [];
  const invoke: Invoke = async <T,>(command: string, args: Record<string, unknown>) => {
    sent.push({ command, args });
    const a = answer(command);
    if (a instanceof Promise) return a as Promise<T>;
    return a as T;
  };
  return { sent, invoke };
}

let previous: Invoke;
afterEach(() => {
  setInvoke(previous);
  useLurafeStore.setState(store.initialState());
  resetNotices();
  vi.restoreAllMocks();
});

describe("the bindings", () => {
  beforeEach(() => {
    previous = setInvoke(recorder().invoke);
  });

  it("has one binding per command, sending exactly its keys in order", async () => {
    expect(COMMANDS.length).toBe(96);
    expect(Object.keys(commands).sort()).toEqual(COMMANDS.map((c) => c.binding).sort());
    const r = recorder((c) => (c === "subscribe" ? { jobs: [], canvas: { texts: [] } } : null));
    setInvoke(r.invoke);
    for (const entry of COMMANDS) {
      const params = entry.args.map((a, i) => (a.channel ? { onmessage() {} } : [`v${i}`]));
      const binding = commands[entry.binding] as unknown as (...a: unknown[]) => Promise<unknown>;
      await binding(...params).catch(() => {});
      const last = r.sent[r.sent.length - 1];
      expect(last.command).toBe(entry.name);
      expect(Object.keys(last.args)).toEqual(entry.args.map((a) => a.key));
      entry.args.forEach((a, i) => {
        // set_typography rebuilds each update (covered below)
        if (!a.channel && entry.name !== "set_typography") expect(last.args[a.key]).toEqual([`v${i}`]);
      });
    }
    expect(r.sent.length).toBe(96);
  });

  it("copies results without converting numbers, and passes null through", async () => {
    const big = 2 ** 53 + 1; // not exact as a double; the copy must keep the same number
    const page = {
      id: "p",
      label: "1",
      size: [1, 1],
      layers: [{ type: "text", id: "l", geometry: { points: [[1, 2]] } }],
      regions: [{ id: "r", geometry: { points: [[3, 4]] } }],
    };
    const answers: Record<string, unknown> = {
      get_project: { name: "A", revision: big, webtoon: null },
      get_page: page,
      prepare_canvas_page: null,
      select_page: { project: { name: "A", revision: big, webtoon: { pages: 2 } }, page },
    };
    setInvoke(recorder((c) => answers[c]).invoke);
    const project = await commands.getProject();
    expect(project).toEqual(answers.get_project);
    expect(project).not.toBe(answers.get_project);
    expect(project!.revision).toBe(big);
    const p = await commands.getPage();
    expect(p).toEqual(page);
    expect(p!.layers).not.toBe(page.layers);
    expect((p!.regions[0].geometry as { points: unknown }).points).not.toBe(page.regions[0].geometry.points);
    expect(await commands.prepareCanvasPage("p")).toBeNull();
    const sel = await commands.selectPage("p");
    expect(sel.project.webtoon).toEqual({ pages: 2 });
    expect(sel.project.webtoon).not.toBe((answers.select_page as { project: { webtoon: unknown } }).project.webtoon);
  });

  it("copies what goes out for typography and strokes", async () => {
    const r = recorder();
    setInvoke(r.invoke);
    const updates = [{ layer: "l", typography: { size: 12, stroke_width: 2, line_height: 1.2, letter_spacing: 0 } }];
    await commands.setTypography(updates as never);
    expect(r.sent[0].args.updates).toEqual(updates);
    expect((r.sent[0].args.updates as typeof updates)[0].typography).not.toBe(updates[0].typography);
    const points = [[1, 2]];
    await commands.commitPaint(3 as never, "l", points as never, { diameter: 2, color: [0, 0, 0, 255] } as never);
    expect(r.sent[1].args.points).toEqual(points);
    expect(r.sent[1].args.points).not.toBe(points);
  });

  it("wraps subscribe's channels and copies each message; a null project stays null", async () => {
    const r = recorder(() => ({ jobs: [{ id: 1, blocks: { done: 1 } }], canvas: { revision: 2 ** 53 + 1, texts: [] } }));
    setInvoke(r.invoke);
    const got: unknown[] = [];
    const mine = (tag: string) => ({ onmessage: (m: unknown) => got.push([tag, m]) });
    const result = await commands.subscribe(mine("canvas") as never, mine("job") as never, mine("project") as never);
    expect(result.canvas.revision).toBe(2 ** 53 + 1);
    const args = r.sent[0].args as Record<string, { onmessage(m: unknown): void }>;
    expect(args.onJob).not.toHaveProperty("onmessage", mine("job").onmessage);
    const job = { id: 1, blocks: { done: 2 } };
    args.onJob.onmessage(job);
    args.onProject.onmessage(null);
    expect(got).toEqual([
      ["job", job],
      ["project", null],
    ]);
    expect((got[0] as [string, unknown])[1]).not.toBe(job);
  });

  it("passes other channels through unchanged", async () => {
    const r = recorder();
    setInvoke(r.invoke);
    const channel = { onmessage() {} };
    await commands.signIn(channel as never);
    expect(r.sent[0].args.onEvent).toBe(channel);
  });
});

describe("call", () => {
  beforeEach(() => {
    previous = setInvoke(recorder().invoke);
  });

  it.each([
    ["an error object", new Error("boom"), "boom"],
    ["a string", "not signed in", "not signed in"],
    ["anything else", { code: 1 }, UNKNOWN_ERROR],
  ])("reports %s as a toast and rethrows an error", async (_what, rejection, message) => {
    const toast = vi.spyOn(store, "receiveError").mockImplementation(() => {});
    const failing = () => Promise.reject(rejection);
    const err = await call(failing).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(message);
    if (rejection instanceof Error) expect(err).toBe(rejection);
    expect(toast).toHaveBeenCalledWith(message);
    expect(useNotices.getState().notices.size).toBe(0);
  });

  it("in the editor with a page shown records a notice for the page instead", async () => {
    const toast = vi.spyOn(store, "receiveError").mockImplementation(() => {});
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    useLurafeStore.setState({ view: "editor", canvasPage: "page-1" });
    await call(() => Promise.reject("no space left on device")).catch(() => {});
    expect(toast).not.toHaveBeenCalled();
    expect([...useNotices.getState().notices.values()]).toEqual([
      expect.objectContaining({ page: "page-1", action: "run", outcome: "failed", error: "no space left on device", kind: "diskFull", charge: "free" }),
    ]);
    expect(log).toHaveBeenCalledWith("[lurafe] run failed: no space left on device");
  });

  it("in the editor with no page shown shows a toast", async () => {
    const toast = vi.spyOn(store, "receiveError").mockImplementation(() => {});
    useLurafeStore.setState({ view: "editor", canvasPage: null });
    await call(() => Promise.reject("x")).catch(() => {});
    expect(toast).toHaveBeenCalledWith("x");
  });

  it("resolves with the binding's result", async () => {
    await expect(call((a: number, b: number) => Promise.resolve(a + b), 2, 3)).resolves.toBe(5);
  });
});

describe("reportTiming", () => {
  it("writes its detail rounded and ignores a failure", async () => {
    const r = recorder(() => Promise.reject("the core is gone"));
    previous = setInvoke(r.invoke);
    vi.spyOn(store, "receiveError").mockImplementation(() => {});
    await expect(
      reportTiming({ generation: 7, manifestMs: 1.6, missing: 3, loadMs: 10.4, activateMs: 0.5, textures: "textures=4" }),
    ).resolves.toBeUndefined();
    expect(r.sent[0]).toEqual({
      command: "report_timing",
      args: { label: "canvas frame", detail: "generation=7 manifest=2ms resources=3 load=10ms activate=1ms textures=4" },
    });
  });

  it("names the drawing path in its label", async () => {
    const r = recorder(() => Promise.resolve(null));
    previous = setInvoke(r.invoke);
    const timing = { generation: 1, manifestMs: 0, missing: 0, loadMs: 0, activateMs: 0, textures: "t" };
    await reportTiming(timing, "2d");
    await reportTiming(timing, "webgpu");
    expect(r.sent.map((s) => (s.args as { label: string }).label)).toEqual(["canvas frame (Canvas 2D)", "canvas frame (WebGPU)"]);
  });
});
