// The canvas host on a fake handle: creation and recovery, the device-loss limit and "Try again", the
// loads of each generation, a stale refusal waiting for the newer generation, and the drawing path named
// in the log line and the timing report.
import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { CanvasHandle } from "./handle";
import { useCanvasHost, type CanvasHostDeps } from "./host";
import type { FrameSource } from "./loader";

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

function fakeHandle(path: "webgpu" | "2d" = "webgpu") {
  const calls: string[] = [];
  let shown: Uint8Array | undefined;
  const handle = {
    path,
    stageManifest: (bytes: Uint8Array) => {
      calls.push(`stage ${bytes[0]}`);
      return { token: bytes[0], missing: [] };
    },
    installResource: async () => {},
    hasActiveManifest: (bytes: Uint8Array) => shown?.[0] === bytes[0],
    activateFrame: (token: number) => {
      calls.push(`activate ${token}`);
      shown = new Uint8Array([token]);
      return true;
    },
    textures: () => "textures",
    clear: () => {
      calls.push("clear");
      shown = undefined;
    },
    dispose: () => calls.push("dispose"),
  } as unknown as CanvasHandle;
  return { handle, calls };
}

function setup(options: { manifest?: (generation: number) => Promise<Uint8Array>; path?: "webgpu" | "2d" } = {}) {
  const made: ReturnType<typeof fakeHandle>[] = [];
  const lost: ((reason: string) => void)[] = [];
  const reports: string[] = [];
  const logs: string[] = [];
  let clock = 0;
  const deps: CanvasHostDeps = {
    create: vi.fn(async (_element: HTMLCanvasElement, onLost: (reason: string) => void) => {
      const fake = fakeHandle(options.path);
      made.push(fake);
      lost.push(onLost);
      return fake.handle;
    }),
    source: (path): FrameSource => ({
      manifest: options.manifest ?? (async (generation) => new Uint8Array([generation])),
      resource: async () => new Uint8Array(),
      report: async (t) => {
        reports.push(`${path} ${t.generation}`);
      },
    }),
    now: () => clock,
    log: (line) => logs.push(line),
  };
  return { deps, made, lost, reports, logs, tick: (ms: number) => (clock += ms) };
}

const element = {} as HTMLCanvasElement;

describe("the canvas host", () => {
  it("loads each generation, switching between frames, and clears when no page is shown", async () => {
    const t = setup({ path: "2d" });
    const { result, rerender } = renderHook(({ revision, generation }) => useCanvasHost(element, revision, generation, t.deps), {
      initialProps: { revision: 3 as number | null, generation: 1 },
    });
    expect(result.current.status).toBe("loading");
    await waitFor(() => expect(result.current.status).toBe("ready"));
    expect(result.current).toMatchObject({ generation: 1, hasFrame: true, error: null });
    expect(t.made[0].calls).toEqual(["stage 1", "activate 1"]);
    expect(t.logs).toEqual(["canvas: drawing on the Canvas 2D path"]);
    expect(t.reports).toEqual(["2d 1"]);

    rerender({ revision: 4, generation: 2 });
    expect(result.current.status).toBe("switching");
    await waitFor(() => expect(result.current.generation).toBe(2));
    expect(result.current.status).toBe("ready");

    rerender({ revision: null, generation: 3 });
    await waitFor(() => expect(result.current.hasFrame).toBe(false));
    expect(result.current).toMatchObject({ status: "ready", generation: 3 });
    expect(t.made[0].calls.at(-1)).toBe("clear");
  });

  it("recreates the canvas after a loss, and after three losses within ten seconds stays in error until Try again", async () => {
    const t = setup();
    const { result } = renderHook(() => useCanvasHost(element, 3, 1, t.deps));
    await waitFor(() => expect(result.current.status).toBe("ready"));

    act(() => t.lost[0]("Destroyed"));
    expect(result.current.status).toBe("recovering");
    await waitFor(() => expect(t.made).toHaveLength(2));
    await waitFor(() => expect(result.current.status).toBe("ready"));
    // Nothing is reused from the lost handle: the frame is loaded again on the new one.
    expect(t.made[0].calls).toContain("dispose");
    expect(t.made[1].calls).toEqual(["stage 1", "activate 1"]);

    t.tick(4000);
    act(() => t.lost[1]("Destroyed"));
    await waitFor(() => expect(t.made).toHaveLength(3));
    t.tick(4000);
    act(() => t.lost[2]("Unknown: GPU process crashed"));
    await settle();
    expect(result.current).toMatchObject({ status: "error", error: "WebGPU device is lost: Unknown: GPU process crashed", canvas: null });
    expect(t.made).toHaveLength(3);

    act(() => result.current.retry());
    await waitFor(() => expect(result.current.status).toBe("ready"));
    expect(t.made).toHaveLength(4);
    // The count starts again: one more loss only recovers.
    act(() => t.lost[3]("Destroyed"));
    await waitFor(() => expect(t.made).toHaveLength(5));
    await waitFor(() => expect(result.current.status).toBe("ready"));
  });

  it("forgets losses older than ten seconds", async () => {
    const t = setup();
    const { result } = renderHook(() => useCanvasHost(element, 3, 1, t.deps));
    for (let i = 0; i < 4; i++) {
      await waitFor(() => expect(result.current.status).toBe("ready"));
      t.tick(6000);
      act(() => t.lost[i]("Destroyed"));
    }
    await waitFor(() => expect(t.made).toHaveLength(5));
    await waitFor(() => expect(result.current.status).toBe("ready"));
  });

  it("keeps its status on a stale refusal and shows the newer generation when it arrives", async () => {
    const t = setup({
      manifest: async (generation) => {
        if (generation === 1) throw new Error("canvas generation 1 is stale; the newest is 2");
        return new Uint8Array([generation]);
      },
    });
    const { result, rerender } = renderHook(({ generation }) => useCanvasHost(element, 3, generation, t.deps), {
      initialProps: { generation: 1 },
    });
    await waitFor(() => expect(t.made).toHaveLength(1));
    await settle();
    expect(result.current).toMatchObject({ status: "loading", error: null });
    rerender({ generation: 2 });
    await waitFor(() => expect(result.current.status).toBe("ready"));
    expect(result.current.generation).toBe(2);
  });

  it("reports other load and creation failures, and Try again reloads on a live handle", async () => {
    let fail = true;
    const t = setup({
      manifest: async (generation) => {
        if (fail) throw new Error("canvas page is not prepared");
        return new Uint8Array([generation]);
      },
    });
    const { result } = renderHook(() => useCanvasHost(element, 3, 1, t.deps));
    await waitFor(() => expect(result.current.status).toBe("error"));
    expect(result.current.error).toBe("canvas page is not prepared");
    fail = false;
    act(() => result.current.retry());
    await waitFor(() => expect(result.current.status).toBe("ready"));
    expect(t.made).toHaveLength(1);

    const broken = setup();
    broken.deps.create = vi.fn(async () => {
      throw { odd: true };
    });
    const other = renderHook(() => useCanvasHost(element, 3, 1, broken.deps));
    await waitFor(() => expect(other.result.current.status).toBe("error"));
    expect(other.result.current.error).toBe("Could not initialize the WebGPU canvas.");
  });
});
