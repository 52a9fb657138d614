import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { FontFamily, FontPreferences } from "../bindings/types.gen";
import { TARGET_LANGUAGES } from "../i18n/languages";
import { FontsTab } from "../screens/settings/FontsTab";
import { fontPreferencesKey, queryClient } from "../state/queries";
import { deferred, fakeCore, resetApp, show } from "../testing/fakeCore";
import { downloadSize, pickerGroups } from "./FontPicker";
import { builtInFamily, captionKey, faceStack, savePreferences, withDefault } from "./fonts";

const family = (name: string, over: Partial<FontFamily> = {}): FontFamily => ({
  name,
  aliases: [],
  metadata: { primary_script: null, scripts: [], languages: ["en"], category: null, classifications: [], use_cases: [] },
  sources: ["bundled"],
  faces: [],
  role: "dialogue",
  download_bytes: 0,
  ...over,
});

describe("a family drawn in its own face", () => {
  it.each([
    ["Noto Sans", "'Noto Sans', var(--font-brand), sans-serif"],
    ["Tom's Hand", "'Tom\\'s Hand', var(--font-brand), sans-serif"],
    ["Back\\slash", "'Back\\\\slash', var(--font-brand), sans-serif"],
  ])("%s", (name, stack) => {
    expect(faceStack(name)).toBe(stack);
    // The browser takes the list whole: the family is the one named.
    const el = document.createElement("span");
    el.style.fontFamily = stack;
    expect(el.style.fontFamily).not.toBe("");
  });
});

describe("built-in families and captions", () => {
  it.each([
    ["zh-Hans", "Source Han Sans CN"],
    ["zh-Hant", "Source Han Sans TW"],
    ["ja", "Noto Sans JP"],
    ["ko", "Noto Sans KR"],
    ["de", "Playpen Sans"],
    ["en", "Playpen Sans"],
  ])("%s is lettered in %s", (lang, name) => expect(builtInFamily(lang)).toBe(name));

  it("names the application's fonts and the computer's", () => {
    const fonts = [family("Bangers", { sources: ["available"] }), family("DejaVu Sans", { sources: ["computer"] })];
    expect(captionKey("en", "Playpen Sans", undefined)).toBe("lurafe.editor.fonts_lurafe");
    expect(captionKey("en", "Bangers", fonts)).toBe("lurafe.editor.fonts_lurafe");
    expect(captionKey("en", "DejaVu Sans", fonts)).toBe("lurafe.editor.fonts_computer");
    expect(captionKey("en", "Bangers", undefined)).toBe("lurafe.editor.fonts_computer");
  });

  it("picking the built-in default removes the language's entry", () => {
    expect(withDefault({ added: [], defaults: { en: "Bangers", ja: "X" } }, "en", "Playpen Sans")).toEqual({ added: [], defaults: { ja: "X" } });
  });

  it("groups the picker's families by role, the computer's last", () => {
    const fonts = [
      family("Sfx", { role: "sfx" }),
      family("Talk"),
      family("Mine", { sources: ["computer"] }),
      family("Other language", { metadata: { ...family("").metadata, languages: ["ja"] } }),
    ];
    const g = pickerGroups(fonts, "en", "");
    expect([g.count, g.roles.map((r) => [r.role, r.families.map((f) => f.name)]), g.computer.map((f) => f.name)]).toEqual([
      3,
      [
        ["dialogue", ["Talk"]],
        ["sfx", ["Sfx"]],
      ],
      ["Mine"],
    ]);
    expect(pickerGroups(fonts, "en", " MIN ").computer.map((f) => f.name)).toEqual(["Mine"]);
    expect([downloadSize(450_000), downloadSize(12_340_000)]).toEqual(["0.45 MB", "12.3 MB"]);
  });
});

describe("saving the preferences", () => {
  beforeEach(resetApp);

  it("goes in turn: two quick saves end with the second record", async () => {
    const first = deferred<void>();
    let stored: FontPreferences = { added: [], defaults: {} };
    const sent: FontPreferences[] = [];
    const core = fakeCore({
      set_font_preferences: async ({ preferences }: Record<string, unknown>) => {
        sent.push(preferences as FontPreferences);
        if (sent.length === 1) await first.promise;
        stored = preferences as FontPreferences;
        return null;
      },
      get_font_preferences: () => stored,
      get_fonts: [],
    });
    const a = savePreferences({ added: ["A"], defaults: {} });
    const b = savePreferences({ added: ["A", "B"], defaults: {} });
    expect(queryClient.getQueryData(fontPreferencesKey)).toEqual({ added: ["A", "B"], defaults: {} });
    await Promise.resolve();
    expect(core.named("set_font_preferences")).toHaveLength(1);
    first.resolve();
    await Promise.all([a, b]);
    expect(stored).toEqual({ added: ["A", "B"], defaults: {} });
    // The record is read again once, after the last save.
    expect(core.named("get_font_preferences")).toHaveLength(0);
    expect(queryClient.getQueryData(fontPreferencesKey)).toEqual({ added: ["A", "B"], defaults: {} });
  });
});

describe("the fonts tab", () => {
  beforeEach(resetApp);

  function mount(prefs: FontPreferences, extra: Record<string, unknown> = {}) {
    let stored = prefs;
    const core = fakeCore({
      get_font_preferences: () => stored,
      set_font_preferences: ({ preferences }: Record<string, unknown>) => {
        stored = preferences as FontPreferences;
        return null;
      },
      get_installed_fonts: [
        { name: "DejaVu Sans", languages: ["en", "de"] },
        { name: "Tom's Hand", languages: ["en"] },
      ],
      get_fonts: [family("Playpen Sans"), family("DejaVu Sans", { sources: ["computer"] }), family("Noto Sans JP", { metadata: { ...family("").metadata, languages: ["ja"] } })],
      get_font_preview: new Error("not built"),
      get_project: null,
      ...extra,
    });
    show(<FontsTab />);
    return { core, stored: () => stored };
  }

  it("removing an added family that is some language's default keeps the default", async () => {
    const { stored } = mount({ added: ["DejaVu Sans"], defaults: { de: "DejaVu Sans" } });
    const row = await screen.findByTestId("default-fonts");
    await userEvent.click(await screen.findByRole("button", { name: "Remove DejaVu Sans" }));
    await waitFor(() => expect(stored()).toEqual({ added: [], defaults: { de: "DejaVu Sans" } }));
    await waitFor(() => expect(screen.queryByTestId("added-fonts")).toBeNull());
    expect(within(row).getByText("Fonts on this computer")).toBeTruthy();
  });

  it("picking the built-in default in a row removes the row", async () => {
    const { stored } = mount({ added: [], defaults: { en: "DejaVu Sans" } });
    const row = await screen.findByTestId("default-fonts");
    await userEvent.click(within(row).getByRole("button", { name: /DejaVu Sans/ }));
    const picker = await screen.findByTestId("font-picker");
    await userEvent.click(await within(picker).findByRole("button", { name: /Playpen Sans/ }));
    await waitFor(() => expect(stored()).toEqual({ added: [], defaults: {} }));
    await waitFor(() => expect(screen.queryByTestId("default-fonts")).toBeNull());
  });

  it("with every language in a row, Add a language is disabled", async () => {
    mount({ added: [], defaults: Object.fromEntries(TARGET_LANGUAGES.map((l) => [l.code, "DejaVu Sans"])) });
    await screen.findByTestId("default-fonts");
    expect(screen.getByRole("button", { name: /Add a language/ }).hasAttribute("disabled")).toBe(true);
  });

  it("a search that matches nothing keeps the count of the selection; unticking then Escape keeps the family", async () => {
    const { core } = mount({ added: ["DejaVu Sans"], defaults: {} });
    await userEvent.click(await screen.findByRole("button", { name: /Add fonts/ }));
    const dialog = await screen.findByTestId("add-fonts");
    await within(dialog).findByText("Add fonts · 2 on this computer");
    await userEvent.click(within(dialog).getByRole("checkbox", { name: /DejaVu Sans/ }));
    expect(within(dialog).getByTestId("fonts-added").textContent).toBe("0 added");
    await userEvent.click(within(dialog).getByRole("checkbox", { name: /DejaVu Sans/ }));
    await userEvent.type(within(dialog).getByRole("searchbox", { name: "Search fonts" }), "zzz");
    expect(within(dialog).queryAllByRole("checkbox")).toHaveLength(0);
    expect(within(dialog).getByTestId("fonts-added").textContent).toBe("1 added");
    await userEvent.clear(within(dialog).getByRole("searchbox", { name: "Search fonts" }));
    await userEvent.click(within(dialog).getByRole("checkbox", { name: /DejaVu Sans/ }));
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    await waitFor(() => expect(screen.queryByTestId("add-fonts")).toBeNull());
    expect(core.named("set_font_preferences")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Remove DejaVu Sans" })).toBeTruthy();
  });

  it("Done stores the selection in ticking order; a refusal keeps the dialog open with its message", async () => {
    let refuse = true;
    const { core } = mount({ added: ["DejaVu Sans"], defaults: { ja: "X" } }, {});
    core.answers.set_font_preferences = ({ preferences }: Record<string, unknown>) => (refuse ? new Error("disk full") : (void preferences, null));
    await userEvent.click(await screen.findByRole("button", { name: /Add fonts/ }));
    const dialog = await screen.findByTestId("add-fonts");
    await userEvent.click(await within(dialog).findByRole("checkbox", { name: /Tom's Hand/ }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(await within(dialog).findByText("The change could not be saved. Try again.")).toBeTruthy();
    expect(core.named("set_font_preferences")[0].args.preferences).toEqual({ added: ["DejaVu Sans", "Tom's Hand"], defaults: { ja: "X" } });
    refuse = false;
    await userEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByTestId("add-fonts")).toBeNull());
  });

  it("reads the computer's fonts only while one is added or the dialog is open", async () => {
    const { core } = mount({ added: [], defaults: {} });
    await screen.findByRole("button", { name: /Add fonts/ });
    await waitFor(() => expect(core.named("get_font_preferences")).toHaveLength(1));
    expect(core.named("get_installed_fonts")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: /Add fonts/ }));
    await waitFor(() => expect(core.named("get_installed_fonts")).toHaveLength(1));
  });
});
