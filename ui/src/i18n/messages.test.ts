import { afterEach, describe, expect, it } from "vitest";
import { SERVICE_DOMAIN } from "../service";
import messages, { CATALOGS, nameConfiguredService, serviceDomain } from "./messages";
import {
  navigatorLanguages,
  pairLabel,
  readDefaultTarget,
  readLanguagePreference,
  readsRightToLeft,
  resolveLanguage,
  targetsFor,
  writeLanguagePreference,
} from "./languages";

afterEach(async () => {
  localStorage.clear();
  await messages.changeLanguage("en-US");
});

describe("resolveLanguage", () => {
  it.each([
    [["en-GB", "ja"], "en-US"],
    [["nl", "fr-CA"], "fr-FR"],
    [["zh-Hant-HK"], "zh-TW"],
    [["zh-MO"], "zh-TW"],
    [["zh-SG"], "zh-CN"],
    [["zh-Hans"], "zh-CN"],
    [["in-ID"], "id-ID"],
    [["PT"], "pt-BR"],
    [["es-ES"], "es-419"],
    [["ko"], "ko-KR"],
    [[], "en-US"],
    [["nl", "sv"], "en-US"],
  ])("system with %j is %s", (langs, tag) => expect(resolveLanguage("system", langs)).toBe(tag));
  it("uses a chosen language unchanged", () => expect(resolveLanguage("de-DE", ["ja"])).toBe("de-DE"));
  it("reads the browser's list, else its one language", () => {
    expect(navigatorLanguages({ languages: ["fr", "en"], language: "fr" })).toEqual(["fr", "en"]);
    expect(navigatorLanguages({ languages: [], language: "ja" })).toEqual(["ja"]);
    expect(navigatorLanguages({ languages: [], language: "" })).toEqual([]);
  });
});

describe("stored preferences", () => {
  it("reads an unknown stored language as system, and writing system removes it", () => {
    localStorage.setItem("lurafe.language", "xx-YY");
    expect(readLanguagePreference()).toBe("system");
    writeLanguagePreference("ja-JP");
    expect(readLanguagePreference()).toBe("ja-JP");
    writeLanguagePreference("system");
    expect(localStorage.getItem("lurafe.language")).toBeNull();
    localStorage.setItem("lurafe.targetLanguage", "tlh");
    expect(readDefaultTarget()).toBe("en");
  });
});

describe("language helpers", () => {
  const t = (k: string) => messages.t(k);
  it("labels pairs, with English for an unknown target", () => {
    expect(pairLabel(t, "ja", "en")).toBe("Japanese → English");
    expect(pairLabel(t, "ko", "xx")).toBe("Korean → English");
  });
  it("lists targets without the source", () => {
    expect(targetsFor("en").length).toBe(10);
    expect(targetsFor("en").some((l) => l.code === "en")).toBe(false);
    expect(targetsFor("ja")[0].code).toBe("en");
  });
  it.each([
    ["ja", true],
    ["zh-Hant", true],
    ["zh-Hans", false],
    ["ko", false],
  ])("%s reads right to left: %s", (code, rtl) => expect(readsRightToLeft(code)).toBe(rtl));
});

describe("lookups", () => {
  it("holds the eleven catalogs, English complete", () => {
    expect(Object.keys(CATALOGS).length).toBe(11);
    expect(messages.t("startup.title")).toBe("Starting Lurafe");
  });
  it("picks plural forms by the language's rules", async () => {
    const kept = { "fr-FR": structuredClone(CATALOGS["fr-FR"]), "ja-JP": structuredClone(CATALOGS["ja-JP"]) };
    const fr = { lurafe: { home: { pages_one: "{{count}} page", pages_many: "{{count}} de pages", pages_other: "{{count}} pages" } } };
    messages.addResourceBundle("fr-FR", "translation", fr, true, true);
    messages.addResourceBundle("ja-JP", "translation", { lurafe: { home: { pages_other: "{{count}}ページ" } } }, true, true);
    expect(messages.t("lurafe.home.pages", { count: 1 })).toBe("1 page");
    expect(messages.t("lurafe.home.pages", { count: 2 })).toBe("2 pages");
    await messages.changeLanguage("fr-FR");
    expect(messages.t("lurafe.home.pages", { count: 1_000_000 })).toBe("1000000 de pages");
    await messages.changeLanguage("ja-JP");
    expect(messages.t("lurafe.home.pages", { count: 1 })).toBe("1ページ");
    for (const [tag, catalog] of Object.entries(kept)) {
      messages.removeResourceBundle(tag, "translation");
      messages.addResourceBundle(tag, "translation", catalog);
    }
  });
  it("falls back German → English → the key, and inserts values unescaped", async () => {
    // The German catalog is complete: a copy without one text stands in for it.
    const lacking = structuredClone(CATALOGS["de-DE"]) as { startup: Record<string, string> };
    delete lacking.startup.retry;
    messages.removeResourceBundle("de-DE", "translation");
    messages.addResourceBundle("de-DE", "translation", lacking);
    try {
      await messages.changeLanguage("de-DE");
      expect(messages.language).toBe("de-DE");
      expect(messages.t("startup.retry")).toBe("Try again");
      expect(messages.t("startup.offline")).toBe("Offline fortfahren");
      expect(messages.t("lurafe.nothing.here")).toBe("lurafe.nothing.here");
      expect(messages.t("updater.downloading.subtitle", { version: "<b>&" })).toBe("Lurafe <b>&");
    } finally {
      messages.removeResourceBundle("de-DE", "translation");
      messages.addResourceBundle("de-DE", "translation", CATALOGS["de-DE"]);
    }
  });
  it("names the service's domain from the build value", () => {
    expect(messages.t("startup.slowTitle")).toBe("Still reaching lurafe.invalid");
  });
});

describe("the service the texts name", () => {
  it("is the configured one once the shell tells it, and stays when it cannot", async () => {
    let drawn = 0;
    const count = () => drawn++;
    messages.on("languageChanged", count);
    try {
      expect(messages.t("startup.step_signingIn")).toBe(`Signing in to ${SERVICE_DOMAIN}`);
      await nameConfiguredService(async () => "127.0.0.1:41234");
      expect(messages.t("startup.step_signingIn")).toBe("Signing in to 127.0.0.1:41234");
      expect(serviceDomain()).toBe("127.0.0.1:41234");
      expect(drawn).toBe(1);
      await nameConfiguredService(async () => "127.0.0.1:41234");
      expect(drawn).toBe(1);
      await nameConfiguredService(() => Promise.reject(new Error("no shell")));
      expect(serviceDomain()).toBe("127.0.0.1:41234");
      await nameConfiguredService(async () => "api.example.org");
      expect(messages.t("startup.step_signingIn")).toBe("Signing in to example.org");
    } finally {
      await nameConfiguredService(async () => "");
      messages.off("languageChanged", count);
    }
    expect(serviceDomain()).toBe(SERVICE_DOMAIN);
  });
});
