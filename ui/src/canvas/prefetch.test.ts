// The prefetcher on a fake handle: the candidates by direction, serial preparation stopping at the first
// null, resources four at a time, staleness stopping the run, and failures ignored.
import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { CanvasHandle } from "./handle";
import {
  prefetchCandidates,
  prefetchNeighbours,
  raisePrefetchSerial,
  setPrefetchHandle,
  useCanvasPrefetch,
  type PrefetchInputs,
  type PrefetchSource,
} from "./prefetch";

afterEach(() => setPrefetchHandle(null));

function fakeHandle(missing: Record<string, string[]> = {}) {
  const log: string[] = [];
  const handle = {
    stageManifest: (bytes: Uint8Array) => {
      const page = new TextDecoder().decode(bytes);
      log.push(`stage ${page}`);
      return { token: log.length, missing: missing[page] ?? [] };
    },
    installResource: async (id: string) => {
      log.push(`install ${id}`);
    },
    cacheFrame: (_token: number, page: string) => {
      log.push(`cache ${page}`);
      return page !== "refused";
    },
  } as unknown as CanvasHandle;
  return { handle, log };
}

function source(log: string[], prepared: Record<string, number | null>, hooks: { onResource?: (id: string) => void } = {}): PrefetchSource {
  return {
    prepare: async (page) => {
      log.push(`prepare ${page}`);
      const revision = prepared[page];
      return revision === null || revision === undefined ? null : { page, revision };
    },
    manifest: async (page, revision) => {
      log.push(`manifest ${page}@${revision}`);
      return new TextEncoder().encode(page);
    },
    resource: async (page, revision, id) => {
      log.push(`fetch ${id}`);
      hooks.onResource?.(id);
      return new Uint8Array();
    },
  };
}

describe("the prefetch candidates", () => {
  it.each([
    [4, 3, ["p5", "p6", "p3"]],
    [4, null, ["p5", "p6", "p3"]],
    [4, 5, ["p3", "p2", "p5"]],
    [0, null, ["p1", "p2"]],
    [7, 6, ["p6"]],
    [1, 2, ["p0", "p2"]],
  ])("at %i coming from %s: %j", (index, previous, expected) => {
    const pages = Array.from({ length: 8 }, (_, i) => `p${i}`);
    expect(prefetchCandidates(pages, index, previous)).toEqual(expected);
  });
});

describe("the prefetcher", () => {
  const pages = ["a", "b", "c", "d", "e"];

  it("prepares, stages, installs four at a time and caches each candidate in turn", async () => {
    const fake = fakeHandle({ c: ["1", "2", "3", "4", "5"] });
    setPrefetchHandle(fake.handle);
    const log = fake.log;
    const got = await prefetchNeighbours(pages, 1, 0, source(log, { c: 7, d: 8, a: 9 }));
    expect(got).toEqual([
      { page: "c", revision: 7 },
      { page: "d", revision: 8 },
      { page: "a", revision: 9 },
    ]);
    expect(log).toEqual([
      "prepare c",
      "manifest c@7",
      "stage c",
      "fetch 1",
      "fetch 2",
      "fetch 3",
      "fetch 4",
      "install 1",
      "install 2",
      "install 3",
      "install 4",
      "fetch 5",
      "install 5",
      "cache c",
      "prepare d",
      "manifest d@8",
      "stage d",
      "cache d",
      "prepare a",
      "manifest a@9",
      "stage a",
      "cache a",
    ]);
  });

  it("stops at the first page that cannot be prepared, and leaves out a refused cache", async () => {
    const fake = fakeHandle();
    setPrefetchHandle(fake.handle);
    const got = await prefetchNeighbours(["x", "refused", "y", "z"], 0, null, source(fake.log, { refused: 1, y: null, z: 3 }));
    expect(got).toEqual([]);
    expect(fake.log.filter((l) => l.startsWith("prepare"))).toEqual(["prepare refused", "prepare y"]);
  });

  it("stops between groups when the serial moves on, and without a handle does nothing", async () => {
    const fake = fakeHandle({ c: ["1", "2", "3", "4", "5"] });
    setPrefetchHandle(fake.handle);
    const got = await prefetchNeighbours(pages, 1, 0, source(fake.log, { c: 7, d: 8 }, { onResource: (id) => id === "2" && raisePrefetchSerial() }));
    expect(got).toEqual([]);
    expect(fake.log.some((l) => l.startsWith("install"))).toBe(false);
    expect(fake.log).not.toContain("cache c");
    expect(fake.log).not.toContain("prepare d");

    setPrefetchHandle(null);
    expect(await prefetchNeighbours(pages, 1, 0, source(fake.log, { c: 7 }))).toEqual([]);
  });

  it("ignores a failure, keeping what was prepared", async () => {
    const fake = fakeHandle();
    setPrefetchHandle(fake.handle);
    const failing = source(fake.log, { c: 7, d: 8 });
    const manifest = failing.manifest;
    failing.manifest = async (page, revision) => {
      if (page === "d") throw new Error("canvas page d at revision 8 is not prepared");
      return manifest(page, revision);
    };
    expect(await prefetchNeighbours(pages, 1, 0, failing)).toEqual([{ page: "c", revision: 7 }]);
  });
});

describe("the prefetch hook", () => {
  it("runs once the shown frame is the store's and ready, in the direction of the last move", async () => {
    const fake = fakeHandle();
    setPrefetchHandle(fake.handle);
    const pages = ["a", "b", "c", "d", "e"];
    const prepared = { a: 1, b: 1, c: 1, d: 1, e: 1 };
    const base: PrefetchInputs = { status: "loading", hasFrame: false, shownGeneration: null, page: "c", generation: 5, pages };
    const { rerender } = renderHook((inputs: PrefetchInputs) => useCanvasPrefetch(inputs, source(fake.log, prepared)), {
      initialProps: base,
    });
    // Not ready, or the shown generation not the store's: nothing.
    rerender({ ...base, status: "ready", hasFrame: true, shownGeneration: 4 });
    expect(fake.log).toEqual([]);
    rerender({ ...base, status: "ready", hasFrame: true, shownGeneration: 5 });
    await waitFor(() => expect(fake.log.filter((l) => l.startsWith("cache"))).toHaveLength(3));
    expect(fake.log.filter((l) => l.startsWith("prepare"))).toEqual(["prepare d", "prepare e", "prepare b"]);
    // Back to b: the prefetch now runs backwards.
    fake.log.length = 0;
    rerender({ ...base, status: "ready", hasFrame: true, page: "b", generation: 6, shownGeneration: 6 });
    await waitFor(() => expect(fake.log.filter((l) => l.startsWith("cache"))).toHaveLength(2));
    expect(fake.log.filter((l) => l.startsWith("prepare"))).toEqual(["prepare a", "prepare c"]);
    // A new generation of the same page keeps the direction.
    fake.log.length = 0;
    rerender({ ...base, status: "ready", hasFrame: true, page: "b", generation: 7, shownGeneration: 7 });
    await waitFor(() => expect(fake.log.filter((l) => l.startsWith("cache"))).toHaveLength(2));
    expect(fake.log.filter((l) => l.startsWith("prepare"))).toEqual(["prepare a", "prepare c"]);
  });
});
