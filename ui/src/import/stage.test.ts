import { describe, expect, it } from "vitest";

import { STAGE_PARALLEL, stageDrop, type StageFetch } from "./stage";

// A dropped tree as the browser's entry interface shows it; folders hand out their children in
// batches of `batch`, as real readers do.
type Tree = { [name: string]: string | Tree };

function entryOf(name: string, node: string | Tree, batch: number): FileSystemEntry {
  if (typeof node === "string") {
    return {
      name,
      isFile: true,
      isDirectory: false,
      file: (ok: (f: File) => void) => ok(new File([node], name)),
    } as unknown as FileSystemEntry;
  }
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader: () => {
      const children = Object.entries(node).map(([n, v]) => entryOf(n, v, batch));
      let at = 0;
      return {
        readEntries: (ok: (e: FileSystemEntry[]) => void) => {
          const out = children.slice(at, at + batch);
          at += out.length;
          setTimeout(() => ok(out), 0);
        },
      };
    },
  } as unknown as FileSystemEntry;
}

function dataTransfer(tree: Tree, batch = 2): DataTransfer {
  const items = Object.entries(tree).map(([name, node]) => {
    const entry = entryOf(name, node, batch);
    return { kind: "file", webkitGetAsEntry: () => entry, getAsFile: () => null };
  });
  return { items, files: [] } as unknown as DataTransfer;
}

// jsdom's files have no text(); a reader does the same.
function textOf(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

// The core's side: records every request, answers like the staging routes.
function fakeCore(refuse?: (path: string) => string | null) {
  const puts: { path: string; body: string }[] = [];
  let running = 0;
  let most = 0;
  const fetchFn: StageFetch = async (input, init) => {
    if (init.method === "POST" && input === "/__lurafe/drop") return Response.json({ drop: 7 });
    if (init.method === "POST" && input === "/__lurafe/drop/7/done") {
      const tops = [...new Set(puts.map((p) => decodeURIComponent(p.path.split("/")[4])))];
      return Response.json({ paths: tops.map((t) => `/staged/7/${t}`) });
    }
    running++;
    most = Math.max(most, running);
    const body = await textOf(init.body as File);
    await new Promise((r) => setTimeout(r, 2));
    running--;
    const why = refuse?.(input);
    if (why) return new Response(JSON.stringify(why), { status: 400 });
    puts.push({ path: input, body });
    return Response.json(null);
  };
  return { fetchFn, puts, most: () => most };
}

describe("stageDrop", () => {
  it("uploads every file of the dropped folders under its encoded names and answers the top entries", async () => {
    const pages: Tree = {};
    for (let i = 1; i <= 9; i++) pages[`p ${i}.png`] = `page ${i}`;
    const core = fakeCore();
    const paths = await stageDrop(
      dataTransfer({ "Vol 1": { ...pages, "extra/": { "café#?.png": "x" } }, "b.cbz": "zip" }),
      core.fetchFn,
    );
    expect(paths).toEqual(["/staged/7/Vol 1", "/staged/7/b.cbz"]);
    const byPath = Object.fromEntries(core.puts.map((p) => [p.path, p.body]));
    expect(Object.keys(byPath)).toHaveLength(11);
    expect(byPath["/__lurafe/drop/7/Vol%201/p%209.png"]).toBe("page 9");
    expect(byPath["/__lurafe/drop/7/Vol%201/extra%2F/caf%C3%A9%23%3F.png"]).toBe("x");
    expect(byPath["/__lurafe/drop/7/b.cbz"]).toBe("zip");
    expect(core.most()).toBe(STAGE_PARALLEL);
  });

  it("stages nothing without files", async () => {
    const core = fakeCore();
    expect(await stageDrop(null, core.fetchFn)).toEqual([]);
    expect(await stageDrop(dataTransfer({ empty: {} }), core.fetchFn)).toEqual([]);
    expect(core.puts).toEqual([]);
  });

  it("fails with the core's refusal", async () => {
    const core = fakeCore((path) => (path.endsWith("bad.png") ? "a dropped name is longer than 255 bytes" : null));
    await expect(stageDrop(dataTransfer({ "bad.png": "x" }), core.fetchFn)).rejects.toThrow(
      "a dropped name is longer than 255 bytes",
    );
  });
});
