// The interface language taking effect on what is already shown: every screen drawn once follows a
// change, texts and objects made outside a render included; a toast already shown keeps its text.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { Toaster } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../bindings/commands";
import type { ProjectSummary } from "../bindings/types.gen";
import { formatCredits } from "../models/price";
import { NavRail } from "../models/NavRail";
import { FatalPage, TitleBar, useDocumentLanguage } from "../root/App";
import { SignIn } from "../root/SignIn";
import { StartScreen } from "../root/StartScreen";
import { Shelf } from "../screens/shelf/Shelf";
import { sorted } from "../screens/shelf/shelf";
import { noticeValues } from "../state/notices";
import { queryClient } from "../state/queries";
import { initialState, receiveError, useLurafeStore } from "../state/store";
import { INTERFACE_LANGUAGES, LANGUAGE_KEY, readLanguagePreference } from "./languages";
import { englishLeft, gatherTexts, textPattern } from "./leftover-english";
import messages, { CATALOGS, chooseLanguage, perLanguage } from "./messages";

const TAGS = INTERFACE_LANGUAGES.map((l) => l.tag).filter((t) => t !== "en-US");
const text = (tag: string, key: string) => key.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], CATALOGS[tag]) as string;

beforeEach(() => {
  setInvoke(async () => null as never);
  vi.spyOn(window, "fetch").mockResolvedValue(new Response("null", { headers: { "Content-Type": "application/json" } }));
  useLurafeStore.setState(initialState());
  queryClient.clear();
});
afterEach(async () => {
  vi.restoreAllMocks();
  localStorage.clear();
  await act(() => messages.changeLanguage("en-US"));
});

function Lang() {
  useDocumentLanguage();
  return null;
}

const summary = (name: string, over: Partial<ProjectSummary> = {}): ProjectSummary => ({
  name,
  pages: 10,
  done: 3,
  blocked: 0,
  bytes: 2_500_000,
  target_lang: "en",
  glossary: null,
  editions: [],
  opened: 0,
  created: 0,
  webtoon: false,
  ...over,
});

// The screens that draw without a live core, drawn once in English and then switched.
function Screens() {
  return (
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>
        <Lang />
        <TitleBar />
        <NavRail />
        <StartScreen step="signingIn" slow />
        <StartScreen step="opening" />
        <SignIn />
        <FatalPage error={new Error("boom")} onRetry={() => {}} />
        <Shelf />
      </I18nextProvider>
    </QueryClientProvider>
  );
}

describe("a switch of the interface language", () => {
  it("redraws every screen already shown, with no English left, for each language", { timeout: 90_000 }, async () => {
    const projects = Array.from({ length: 3 }, (_, i) => summary(`Vol ${i + 1}`, { opened: 20 - i }));
    setInvoke(async <T,>(name: string) => (name === "list_projects" ? projects : name === "get_pages" ? [] : null) as T);
    const { container } = render(<Screens />);
    await screen.findAllByText("Vol 1");
    // English first: the checker finds the English texts it is to look for.
    expect(englishLeft(gatherTexts(container), "ja-JP").length).toBeGreaterThan(10);
    for (const tag of TAGS) {
      await act(() => messages.changeLanguage(tag));
      expect(document.documentElement.lang).toBe(tag);
      expect(englishLeft(gatherTexts(container), tag), tag).toEqual([]);
      expect(screen.getAllByText(messages.t("startup.slowTitle")).length).toBe(1);
      expect(screen.getByText(messages.t("errors.fatalTitle"))).toBeTruthy();
    }
  });

  it("leaves a toast already shown as it was, while a new one takes the new language", async () => {
    render(
      <I18nextProvider i18n={messages}>
        <Toaster />
      </I18nextProvider>,
    );
    act(() => receiveError("error sending request"));
    const english = messages.t("lurafe.failure.network");
    const before = await screen.findByText(english);
    await act(() => messages.changeLanguage("de-DE"));
    const german = messages.t("lurafe.failure.network");
    expect(german).not.toBe(english);
    expect(before.textContent).toBe(english);
    act(() => receiveError("error sending request"));
    expect(await screen.findByText(german)).toBeTruthy();
    expect(screen.getByText(english)).toBe(before);
  });

  it("remakes kept Intl objects: credits and name order follow the language", async () => {
    expect(formatCredits(1.5)).toBe("1.5");
    const byName = () => sorted([summary("ñu"), summary("nz")], "name").map((p) => p.name);
    expect(byName()).toEqual(["ñu", "nz"]);
    await act(() => messages.changeLanguage("es-419"));
    expect(byName()).toEqual(["nz", "ñu"]);
    await act(() => messages.changeLanguage("de-DE"));
    expect(formatCredits(1.5)).toBe("1,5");
    let made = 0;
    const kept = perLanguage((l) => `${l}#${++made}`);
    expect([kept(), kept()]).toEqual(["de-DE#1", "de-DE#1"]);
    await act(() => messages.changeLanguage("ja-JP"));
    expect(kept()).toBe("ja-JP#2");
  });
});

describe("choosing the language", () => {
  it("keeps a chosen tag and switches to it", async () => {
    expect(await chooseLanguage("it-IT", ["en"])).toBe("it-IT");
    expect(messages.language).toBe("it-IT");
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("it-IT");
  });

  it("resolves system from the browser's languages and forgets the stored tag", async () => {
    localStorage.setItem(LANGUAGE_KEY, "de-DE");
    expect(await chooseLanguage("system", ["nl", "fr-CA"])).toBe("fr-FR");
    expect(messages.t("startup.retry")).toBe(text("fr-FR", "startup.retry"));
    expect(localStorage.getItem(LANGUAGE_KEY)).toBeNull();
    expect(readLanguagePreference()).toBe("system");
  });
});

describe("a line state in a notice", () => {
  it.each(INTERFACE_LANGUAGES.map((l) => l.tag))("is written in %s's words, never as on/off", async (tag) => {
    await messages.changeLanguage(tag);
    const t = (key: string, values?: Record<string, unknown>) => messages.t(key, values);
    for (const used of ["on", "off"] as const) {
      const name = t("lurafe.notice.linesUsed.name", noticeValues(t, { count: 2, line: 3, used }));
      expect(name).toContain(text(tag, `lurafe.notice.linesUsed.${used}`));
      if (tag !== "en-US") expect(name).not.toMatch(/\b(on|off)\b/);
    }
    expect(noticeValues(t, { count: 1, used: 3 })).toEqual({ count: 1, used: 3 });
  });
});

describe("the leftover check", () => {
  it("takes placeholders as wildcards, whole words only, and skips texts with no words", () => {
    expect(textPattern("{{count}} pages")!.test("12 pages")).toBe(true);
    expect(textPattern("All on")!.test("Alle on")).toBe(false);
    expect(textPattern("{{used}} / {{count}}")).toBeNull();
    expect(englishLeft(["Starting Lurafe"], "fr-FR")).toContain("startup.title: Starting Lurafe");
    expect(englishLeft([text("fr-FR", "startup.title")], "fr-FR")).toEqual([]);
  });
});
