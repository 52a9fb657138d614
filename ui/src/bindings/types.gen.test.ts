// The command table of the generated bindings: the catalogue's 96 commands in order, with their keys.
import { describe, expect, test } from "vitest";
import { COMMANDS } from "./types.gen";

describe("COMMANDS", () => {
  test("holds the catalogue in order", () => {
    expect(COMMANDS).toHaveLength(96);
    expect(COMMANDS[0].name).toBe("get_account");
    expect(COMMANDS[95].name).toBe("import_script");
    expect(new Set(COMMANDS.map((c) => c.name)).size).toBe(96);
  });

  test("binding names are lower camel case, import and export kept", () => {
    const byName = new Map<string, (typeof COMMANDS)[number]>(COMMANDS.map((c) => [c.name, c]));
    expect(byName.get("get_canvas_page_resource")?.binding).toBe("getCanvasPageResource");
    expect(byName.get("import")?.binding).toBe("import");
    expect(byName.get("export")?.binding).toBe("export");
    expect(byName.get("subscribe")?.args).toEqual([
      { key: "onCanvas", channel: true },
      { key: "onJob", channel: true },
      { key: "onProject", channel: true },
    ]);
    expect(byName.get("rename_project")?.args.map((a) => a.key)).toEqual(["name", "newName"]);
    expect(byName.get("report_timing")?.result).toBeNull();
    expect(byName.get("get_page")?.result).toBe("Page | null");
  });
});
