import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ACTIONS, DEFAULT_KEYS, keyLabel, keyString, parseKeyMap, useKeys, withKey } from "../../editor/keys";
import messages from "../../i18n/messages";
import { fakeCore, resetApp, show } from "../../testing/fakeCore";
import { readTheme, setTheme, startTheme } from "../../theme";
import { useLurafeStore } from "../../state/store";
import { capped, requestOptions } from "./TranslationTab";
import { Settings, type SettingsShell } from "./Settings";
import { systemLanguageName } from "./InterfaceTab";

const MODELS = {
  models: [
    { id: "standard", read_page_price: 1, page_price: 0.5, line_price: 0.1, base: true },
    { id: "careful", read_page_price: 1.5, page_price: 0.8, line_price: 0.2, base: false },
  ],
  default: "standard",
  reader_default: null,
};
const shell = (over: Partial<SettingsShell> = {}): SettingsShell => ({ version: async () => "1.2.3", check: async () => null, ...over });

function mount(tab: string, answers: Record<string, unknown> = {}, s = shell()) {
  useLurafeStore.setState({ appSettingsTab: tab as never, view: "settings" });
  const core = fakeCore({
    get_account: { signed_in: true, email: "reader@example.org", credits: 1, base_only_credits: 0, device: "desk" },
    get_models: MODELS,
    list_glossaries: [],
    get_keep_sound_effects: false,
    set_keep_sound_effects: null,
    get_concurrency: { requests: 5, max: 5, server_limit: 3 },
    set_concurrency: ({ requests }: Record<string, unknown>) => ({ requests, max: 5, server_limit: 3 }),
    set_default_model: null,
    sign_out: null,
    ...answers,
  });
  show(<Settings shell={s} />);
  return core;
}

describe("requests at once", () => {
  it.each([
    [0, []],
    [3, [1, 2, 3]],
  ])("max %i offers %j", (max, want) => expect(requestOptions(max)).toEqual(want));
  it.each([
    [{ requests: 5, max: 5, server_limit: 3 }, true],
    [{ requests: 3, max: 5, server_limit: 3 }, false],
    [{ requests: 2, max: 5, server_limit: 3 }, false],
    [{ requests: 5, max: 5, server_limit: null }, false],
  ])("%j names the service's limit: %s", (c, want) => expect(capped(c)).toBe(want));
});

describe("settings", () => {
  beforeEach(resetApp);

  it("account: the email and a balance of one credit; offline, the offline text and 0", async () => {
    mount("account");
    expect((await screen.findByTestId("account-email")).textContent).toBe("reader@example.org");
    expect(screen.getByTestId("account-balance").textContent).toBe("1 credit · from 1 credit a page");
    cleanup();
    await resetApp();
    mount("account", { get_account: { signed_in: true, email: null, credits: null, base_only_credits: null, device: null } });
    expect((await screen.findAllByTestId("account-offline")).at(-1)!.textContent).toMatch(/can't be reached$/);
    expect(screen.getAllByTestId("account-balance").at(-1)!.textContent).toBe("0 credits · from 1 credit a page");
  });

  it("Sign out calls sign_out, then reads the account again; a refusal reads nothing", async () => {
    let signedIn = true;
    const account = () => ({ signed_in: signedIn, email: signedIn ? "reader@example.org" : null, credits: 1, base_only_credits: 0, device: "desk" });
    const core = mount("account", { get_account: account, sign_out: () => ((signedIn = false), null) });
    await screen.findByTestId("account-email");
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(core.named("get_account")).toHaveLength(2));
    expect(core.named("sign_out")).toHaveLength(1);
    cleanup();
    await resetApp();
    const refused = mount("account", { sign_out: new Error("could not reach the service") });
    await screen.findByTestId("account-email");
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(refused.named("sign_out")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(refused.named("get_account")).toHaveLength(1);
  });

  it("a stored target that is not a target language shows English and is not rewritten", async () => {
    window.localStorage.setItem("lurafe.targetLanguage", "xx");
    mount("translation");
    const select = (await screen.findByLabelText("New projects translate into")) as HTMLSelectElement;
    expect(select.value).toBe("en");
    expect(window.localStorage.getItem("lurafe.targetLanguage")).toBe("xx");
    await userEvent.selectOptions(select, "de");
    expect(window.localStorage.getItem("lurafe.targetLanguage")).toBe("de");
  });

  it("a deleted default glossary shows None and keeps its key until a choice", async () => {
    window.localStorage.setItem("lurafe.defaultGlossary", "gone");
    mount("translation", { list_glossaries: [{ id: "g1", name: "Series", source_lang: "ja", target_lang: "en", terms: [] }] });
    const select = (await screen.findByLabelText("Default glossary")) as HTMLSelectElement;
    await within(select).findByText(/Series/);
    expect(select.value).toBe("");
    expect(window.localStorage.getItem("lurafe.defaultGlossary")).toBe("gone");
    await userEvent.selectOptions(select, "g1");
    expect(window.localStorage.getItem("lurafe.defaultGlossary")).toBe("g1");
    await userEvent.selectOptions(select, "");
    expect(window.localStorage.getItem("lurafe.defaultGlossary")).toBeNull();
  });

  it("sound effects: disabled until read; a refusal shows the opposite of the value sent", async () => {
    const core = mount("translation", { set_keep_sound_effects: new Error("disk full") });
    const box = (await screen.findByLabelText("Leave sound effects untouched")) as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    await userEvent.click(box);
    await waitFor(() => expect(core.named("set_keep_sound_effects")).toEqual([{ name: "set_keep_sound_effects", args: { keep: true } }]));
    await waitFor(() => expect(box.checked).toBe(false));
  });

  it("requests: the capped sentence, the returned record, and the old number back after a refusal", async () => {
    let refuse = false;
    mount("translation", {
      set_concurrency: ({ requests }: Record<string, unknown>) => (refuse ? new Error("refused") : { requests, max: 5, server_limit: null }),
    });
    const select = (await screen.findByLabelText("Requests at once")) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("5"));
    expect(screen.getByTestId("concurrency-capped").textContent).toMatch(/allows 3 at once for this account\.$/);
    await userEvent.selectOptions(select, "4");
    // The answer has no limit: the sentence goes.
    await waitFor(() => expect(screen.queryByTestId("concurrency-capped")).toBeNull());
    refuse = true;
    await userEvent.selectOptions(select, "2");
    await waitFor(() => expect(select.value).toBe("4"));
  });

  it("max 0 gives a select without options", async () => {
    mount("translation", { get_concurrency: { requests: 5, max: 0, server_limit: 9 } });
    const select = (await screen.findByLabelText("Requests at once")) as HTMLSelectElement;
    await waitFor(() => expect(select.disabled).toBe(false));
    expect(select.options).toHaveLength(0);
    expect(screen.queryByTestId("concurrency-capped")).toBeNull();
  });

  it("a default model choice is stored, then the list read again", async () => {
    const core = mount("translation");
    await userEvent.click(await screen.findByRole("button", { name: "Default translation model" }));
    await userEvent.click(await screen.findByRole("option", { name: /careful/ }));
    await waitFor(() => expect(core.named("set_default_model")).toEqual([{ name: "set_default_model", args: { model: "careful" } }]));
    await waitFor(() => expect(core.named("get_models")).toHaveLength(2));
  });

  it("interface: system names what it resolves to; a choice switches the language without a reload", async () => {
    window.localStorage.setItem("lurafe.language", "de-DE");
    mount("interface");
    const select = (await screen.findByLabelText("Language")) as HTMLSelectElement;
    expect(select.value).toBe("de-DE");
    expect(select.options[0].textContent).toBe(`Same as the system (${systemLanguageName()})`);
    await userEvent.selectOptions(select, "ja-JP");
    expect(messages.language).toBe("ja-JP");
    expect(window.localStorage.getItem("lurafe.language")).toBe("ja-JP");
    await userEvent.selectOptions(screen.getByLabelText("言語"), "system");
    expect(window.localStorage.getItem("lurafe.language")).toBeNull();
    expect(messages.language).toBe("en-US");
    expect(systemLanguageName(["fr-CA"])).toBe("Français");
    expect(systemLanguageName([])).toBe("English");
  });

  it("updates: the version and the check's badge; a failed check shows none; the box reads only \"true\" as on", async () => {
    mount("updates", {}, shell({ check: async () => ({ version: "2.0.0", currentVersion: "1.2.3", date: null, body: null }) }));
    expect((await screen.findByTestId("app-version")).textContent).toBe("Lurafe 1.2.3");
    await screen.findByText("Update available");
    expect((screen.getByLabelText("Install updates automatically") as HTMLInputElement).checked).toBe(false);
    cleanup();
    await resetApp();
    window.localStorage.setItem("lurafe.autoUpdate", "yes");
    mount("updates", {}, shell({ check: () => Promise.reject(new Error("offline")) }));
    await waitFor(() => expect(screen.getAllByTestId("update-check").at(-1)!.dataset.check).toBe("failed"));
    expect(screen.getAllByTestId("update-check").at(-1)!.textContent).toBe("");
    const box = screen.getAllByLabelText("Install updates automatically").at(-1) as HTMLInputElement;
    expect(box.checked).toBe(false);
    await userEvent.click(box);
    expect(window.localStorage.getItem("lurafe.autoUpdate")).toBe("true");
  });

  it("the open tab lives in the store", async () => {
    mount("account");
    await userEvent.click(await screen.findByRole("tab", { name: "Shortcuts" }));
    expect(useLurafeStore.getState().appSettingsTab).toBe("shortcuts");
    expect(await screen.findByTestId("shortcuts")).toBeTruthy();
  });
});

describe("theme", () => {
  let listeners: (() => void)[] = [];
  let dark = false;
  let stop = () => {};
  beforeEach(() => {
    listeners = [];
    dark = false;
    window.localStorage.clear();
    window.matchMedia = ((q: string) => ({
      get matches() {
        return dark && q === "(prefers-color-scheme: dark)";
      },
      addEventListener: (_: string, f: () => void) => listeners.push(f),
      removeEventListener: (_: string, f: () => void) => (listeners = listeners.filter((x) => x !== f)),
    })) as never;
  });
  afterEach(() => stop());
  const root = () => [document.documentElement.className, document.documentElement.style.colorScheme];
  const systemTurns = (to: boolean) => {
    dark = to;
    listeners.forEach((f) => f());
  };

  it("starts from the stored theme, light without one or for another value", () => {
    for (const [stored, want] of [
      [null, "light"],
      ["dark", "dark"],
      ["sepia", "light"],
    ] as const) {
      if (stored) window.localStorage.setItem("lurafe.theme", stored);
      stop();
      stop = startTheme();
      expect(root()).toEqual([want, want]);
      expect(readTheme()).toBe(want === "dark" ? "dark" : "light");
    }
  });

  it("Match system follows the system both ways while running; a fixed theme does not", () => {
    stop = startTheme();
    systemTurns(true);
    setTheme("system");
    expect(root()).toEqual(["dark", "dark"]);
    systemTurns(false);
    expect(root()).toEqual(["light", "light"]);
    systemTurns(true);
    expect(root()).toEqual(["dark", "dark"]);
    setTheme("light");
    expect(window.localStorage.getItem("lurafe.theme")).toBe("light");
    systemTurns(false);
    systemTurns(true);
    expect(root()).toEqual(["light", "light"]);
  });

  it("the radio group applies a choice at once", async () => {
    await resetApp();
    stop = startTheme();
    mount("interface");
    await userEvent.click(await screen.findByRole("radio", { name: "Dark" }));
    expect(root()).toEqual(["dark", "dark"]);
    await userEvent.click(screen.getByRole("radio", { name: "Match system" }));
    expect(root()).toEqual(["light", "light"]);
    act(() => systemTurns(true));
    expect(root()).toEqual(["dark", "dark"]);
  });
});

describe("key map", () => {
  beforeEach(() => {
    window.localStorage.clear();
    useKeys.getState().reset();
  });

  it("assigning a key in use swaps: v to Brush gives Select b", () => {
    expect(withKey(DEFAULT_KEYS, "brush", "v")).toMatchObject({ brush: "v", select: "b" });
    useKeys.getState().assign("brush", "v");
    expect(JSON.parse(window.localStorage.getItem("lurafe.shortcuts")!)).toMatchObject({ brush: "v", select: "b" });
  });

  it("loads only string entries of known actions", () => {
    const keys = parseKeyMap(JSON.stringify({ fit: 5, zap: "z", undo: "Mod+y" }));
    expect(keys).toEqual({ ...DEFAULT_KEYS, undo: "Mod+y" });
    expect(parseKeyMap("not json")).toEqual(DEFAULT_KEYS);
    expect(parseKeyMap("[1]")).toEqual(DEFAULT_KEYS);
  });

  it.each([
    [{ key: "Z", shiftKey: true, ctrlKey: true }, false, "Shift+Mod+z", "Shift Ctrl Z"],
    [{ key: "z", metaKey: true }, true, "Mod+z", "⌘ Z"],
    [{ key: "z", metaKey: true }, false, "z", "Z"],
    [{ key: "ArrowLeft" }, false, "ArrowLeft", "←"],
    [{ key: "Escape", altKey: true }, true, "Alt+Escape", "⌥ Esc"],
    [{ key: " " }, false, " ", "Space"],
    [{ key: "Shift", shiftKey: true }, false, null, null],
  ] as const)("%j (mac %s) is %j, read %j", (press, mac, key, label) => {
    const k = keyString({ shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...press }, mac);
    expect(k).toBe(key);
    if (k !== null) expect(keyLabel(k, mac)).toBe(label);
  });

  it("the settings list captures a key, swapping, and Escape keeps the old one", async () => {
    await resetApp();
    mount("shortcuts");
    const list = await screen.findByTestId("shortcuts");
    expect(within(list).getAllByRole("list").map((l) => within(l).getAllByRole("listitem").length)).toEqual([7, 7]);
    const brush = within(list).getByRole("button", { name: "Change the key for Brush" });
    await userEvent.click(brush);
    expect(brush.textContent).toBe("Press a key…");
    await userEvent.keyboard("{Shift>}");
    expect(brush.textContent).toBe("Press a key…");
    await userEvent.keyboard("{/Shift}v");
    expect(useKeys.getState().keys).toMatchObject({ brush: "v", select: "b" });
    await userEvent.click(brush);
    await userEvent.keyboard("{Escape}");
    expect(useKeys.getState().keys.brush).toBe("v");
    await userEvent.click(within(list).getByRole("button", { name: "Reset all" }));
    expect(useKeys.getState().keys).toEqual(DEFAULT_KEYS);
    expect(ACTIONS).toHaveLength(14);
  });
});
