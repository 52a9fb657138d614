import { describe, expect, it } from "vitest";

import type { CanvasHandle } from "./handle";
import { loadFrame, SUPERSEDED, type FrameSource } from "./loader";

function fakeHandle(missing: string[], options: { active?: Uint8Array; activate?: boolean } = {}) {
  const log: string[] = [];
  const handle = {
    hasActiveManifest: (b: Uint8Array) => options.active !== undefined && b.join() === options.active.join(),
    stageManifest: () => {
      log.push("stage");
      return { token: 7, missing };
    },
    installResource: async (id: string) => {
      log.push(`install ${id}`);
    },
    activateFrame: (t: number) => {
      log.push(`activate ${t}`);
      return options.activate ?? true;
    },
    textures: () => "pages=1",
  } as unknown as CanvasHandle;
  return { handle, log };
}

function source(log: string[], onResource?: (id: string) => void): FrameSource & { reports: string[] } {
  const reports: string[] = [];
  return {
    reports,
    manifest: async (g) => {
      log.push(`manifest ${g}`);
      return new Uint8Array([1, 2, 3]);
    },
    resource: async (_g, id) => {
      log.push(`fetch ${id}`);
      onResource?.(id);
      return new Uint8Array([9]);
    },
    report: async (t) => {
      reports.push(`${t.generation} ${t.missing} ${t.textures}`);
      throw new Error("ignored");
    },
  };
}

describe("loading the shown frame", () => {
  it("fetches the missing resources four at a time, installing each group after it arrived, then activates", async () => {
    const ids = ["a", "b", "c", "d", "e", "f"];
    const { handle, log } = fakeHandle(ids);
    const src = source(log);
    expect(await loadFrame(handle, 3, () => true, src)).toBe(true);
    expect(log).toEqual([
      "manifest 3", "stage",
      "fetch a", "fetch b", "fetch c", "fetch d", "install a", "install b", "install c", "install d",
      "fetch e", "fetch f", "install e", "install f",
      "activate 7",
    ]);
    expect(src.reports).toEqual(["3 6 pages=1"]);
  });

  it("stops at the shown bytes without staging", async () => {
    const { handle, log } = fakeHandle(["a"], { active: new Uint8Array([1, 2, 3]) });
    expect(await loadFrame(handle, 3, () => true, source(log))).toBe(true);
    expect(log).toEqual(["manifest 3"]);
  });

  it("stops without installing or activating once the load is stale", async () => {
    let current = true;
    const { handle, log } = fakeHandle(["a", "b", "c", "d", "e"]);
    const src = source(log, (id) => {
      if (id === "b") current = false;
    });
    expect(await loadFrame(handle, 3, () => current, src)).toBe(false);
    expect(log).toEqual(["manifest 3", "stage", "fetch a", "fetch b", "fetch c", "fetch d"]);
  });

  it("fails when the staged frame was superseded", async () => {
    const { handle, log } = fakeHandle([], { activate: false });
    await expect(loadFrame(handle, 3, () => true, source(log))).rejects.toThrow(SUPERSEDED);
  });
});
