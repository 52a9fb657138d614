import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nextProvider } from "react-i18next";
import messages from "../i18n/messages";
import { setInvoke } from "../bindings/commands";
import { blockPageZoom, decide, SLOW_AFTER_MS } from "./App";
import { declinedText } from "./SignIn";
import { StartScreen } from "./StartScreen";
import { onNotesClick, progressText, readAutoUpdate, ReleaseNotes } from "../updates/UpdateDialog";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("what the root shows", () => {
  const base = { accountLoaded: true, signedIn: true, offline: false, projectAnswered: true, projectOpen: false, view: "home" as const };
  it.each([
    [{ accountLoaded: false }, { show: "start", step: "signingIn" }],
    [{ accountLoaded: false, offline: true, projectAnswered: false }, { show: "start", step: "opening" }],
    [{ projectAnswered: false }, { show: "start", step: "opening" }],
    [{ signedIn: false }, { show: "signIn" }],
    [{ signedIn: false, offline: true }, { show: "signIn" }],
    [{ accountLoaded: false, offline: true }, { show: "app" }],
    [{ view: "editor" }, { show: "app" }],
    [{ view: "editor", projectOpen: true }, { show: "editor" }],
  ] as const)("%j gives %j", (over, want) => expect(decide({ ...base, ...over })).toEqual(want));
});

describe("sign-in reasons", () => {
  it.each([
    ["expired access_denied", "lurafe.firstRun.denied"],
    ["expired_token", "lurafe.firstRun.expired"],
    ["could not reach the service", "lurafe.firstRun.unreachable"],
  ])("%j tells %s", (reason, key) => expect(declinedText(reason)).toBe(key));
});

describe("the start screen", () => {
  it("shows the step's percentage, the version and the domain", async () => {
    setInvoke(async () => null as never);
    vi.spyOn(window, "fetch").mockResolvedValue(new Response(JSON.stringify("1.0.21"), { headers: { "Content-Type": "application/json" } }));
    render(
      <I18nextProvider i18n={messages}>
        <StartScreen step="opening" />
      </I18nextProvider>,
    );
    expect(screen.getByTestId("start-percent").textContent).toBe("80%");
    expect(screen.getByRole("progressbar", { name: "Starting Lurafe" }).getAttribute("aria-valuenow")).toBe("80");
    expect(screen.getByTestId("start-domain").textContent).toBe("lurafe.invalid");
    await screen.findByText("Lurafe 1.0.21");
    expect(SLOW_AFTER_MS).toBe(8000);
  });
});

describe("page zoom", () => {
  it("cancels Control with the wheel in the capture phase, leaving other wheels alone", () => {
    const stop = blockPageZoom();
    const seen: boolean[] = [];
    const late = (e: Event) => seen.push(e.defaultPrevented);
    document.body.addEventListener("wheel", late);
    const ctrl = new WheelEvent("wheel", { ctrlKey: true, cancelable: true, bubbles: true });
    const plain = new WheelEvent("wheel", { cancelable: true, bubbles: true });
    act(() => {
      document.body.dispatchEvent(ctrl);
      document.body.dispatchEvent(plain);
    });
    expect(seen).toEqual([true, false]);
    stop();
    document.body.removeEventListener("wheel", late);
  });
});

describe("updates", () => {
  it.each([
    [0, null, null, "…"],
    [500, 1000, 50, "50%"],
    [1500, 1000, 100, "100%"],
    [1, 3, (1 / 3) * 100, "33%"],
  ])("%i of %j bytes", (done, total, value, text) => expect(progressText(done, total)).toEqual({ value, text }));

  it("never installs by itself: the setting is on only when stored as true and readable", () => {
    expect(readAutoUpdate()).toBe(false);
    localStorage.setItem("lurafe.autoUpdate", "yes");
    expect(readAutoUpdate()).toBe(false);
    localStorage.setItem("lurafe.autoUpdate", "true");
    expect(readAutoUpdate()).toBe(true);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readAutoUpdate()).toBe(false);
  });

  it.each([
    ["https://lurafe.invalid/notes", ["https://lurafe.invalid/notes"]],
    ["HTTP://example.test/", ["HTTP://example.test/"]],
    ["mailto:team@example.test", []],
    ["relative/page", []],
    ["javascript:alert(1)", []],
  ])("a click on %s is prevented and opens %j", (href, opened) => {
    const a = document.createElement("a");
    a.setAttribute("href", href);
    const got: string[] = [];
    const e = { target: a, preventDefault: vi.fn() };
    onNotesClick(e as never, (url) => got.push(url));
    expect(e.preventDefault).toHaveBeenCalled();
    expect(got).toEqual(opened);
  });
});

describe("release notes", () => {
  it("render GitHub-flavoured Markdown once the renderer is loaded, without raw HTML", async () => {
    const body = "Fixes\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ <img src=x onerror=alert(1)> [notes](https://lurafe.invalid/n)";
    const { container } = render(<ReleaseNotes body={body} />);
    // The renderer is a chunk of its own, loaded on first use (slow on a busy machine).
    await screen.findByRole("table", {}, { timeout: 10_000 });
    expect(container.querySelector("del")?.textContent).toBe("old");
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("link", { name: "notes" }).getAttribute("href")).toBe("https://lurafe.invalid/n");
  });
});
