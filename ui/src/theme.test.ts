import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

// The inline theme script of the page document, run as the browser runs it before the first paint.
const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
const script = /<script>([\s\S]*?)<\/script>/.exec(html)![1];

function runWith(stored: string | null, prefersDark = false, storageFails = false) {
  const root = document.documentElement;
  root.className = "";
  root.style.colorScheme = "";
  Object.defineProperty(window, "localStorage", {
    configurable: true,
    get() {
      if (storageFails) throw new Error("denied");
      return { getItem: (k: string) => (k === "lurafe.theme" ? stored : null) };
    },
  });
  window.matchMedia = ((q: string) => ({ matches: prefersDark && q === "(prefers-color-scheme: dark)" })) as never;
  new Function(script)();
  return { cls: root.className, scheme: root.style.colorScheme };
}

describe("theme script", () => {
  beforeEach(() => {
    document.documentElement.className = "";
  });
  it.each([
    [null, false, "light", "light"],
    ["dark", false, "dark", "dark"],
    ["light", true, "light", "light"],
    ["system", true, "dark", "dark"],
    ["system", false, "light", "light"],
    ["sepia", false, "sepia", ""],
  ])("stored %s (dark system: %s) gives class %s", (stored, dark, cls, scheme) => {
    expect(runWith(stored as string | null, dark as boolean)).toEqual({ cls, scheme });
  });
  it("falls back to no class when storage is unavailable", () => {
    expect(runWith("dark", false, true)).toEqual({ cls: "", scheme: "" });
  });
});
