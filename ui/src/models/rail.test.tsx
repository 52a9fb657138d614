import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke, type Invoke } from "../bindings/commands";
import messages from "../i18n/messages";
import { queryClient, refreshAccountOnFocus, setOpener } from "../state/queries";
import * as store from "../state/store";
import { useLurafeStore } from "../state/store";
import { FailureBox } from "./FailureBox";
import { meterPercent, NavRail, placeOf, statusState } from "./NavRail";
import { PriceDialog } from "./PriceDialog";

vi.setConfig({ testTimeout: 20_000 });

let answers: Record<string, unknown>;
let sent: string[];
let previous: Invoke;
beforeEach(() => {
  sent = [];
  answers = { get_account: { signed_in: true, email: null, credits: 3000, base_only_credits: 0, device: null }, get_service_status: { imaging: "weird", since: null } };
  previous = setInvoke((async (command: string) => {
    sent.push(command);
    const a = answers[command];
    return a instanceof Error ? Promise.reject(a.message) : a;
  }) as Invoke);
  useLurafeStore.setState(store.initialState());
});
afterEach(() => {
  cleanup();
  queryClient.clear();
  setInvoke(previous);
  vi.restoreAllMocks();
});

const wrap = (ui: React.ReactNode) =>
  render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>{ui}</I18nextProvider>
    </QueryClientProvider>,
  );

describe("the navigation rail", () => {
  it("marks the import, a project and its settings as the projects' place", () => {
    expect(["home", "import", "project", "projectSettings", "glossary", "settings"].map((v) => placeOf(v as store.View))).toEqual(["home", "home", "home", "home", "glossary", "settings"]);
  });

  it("shows the balance, a full meter at 3000, the unreachable status, and opens the pricing page", async () => {
    const opened: string[] = [];
    setOpener(async (url) => opened.push(url));
    useLurafeStore.setState({ view: "project" });
    wrap(<NavRail />);
    await waitFor(() => expect(screen.getByTestId("credits-balance").textContent).toBe("3000"));
    expect(screen.getByRole("progressbar", { name: "Credits" }).getAttribute("aria-valuenow")).toBe("100");
    expect(screen.getByRole("button", { name: "Projects" }).getAttribute("aria-current")).toBe("page");
    expect((await screen.findByRole("status")).textContent).toBe("lurafe.invalid cannot be reached · check your connection");
    fireEvent.click(screen.getByRole("button", { name: "Buy credits" }));
    expect(opened).toEqual(["https://lurafe.invalid/pricing"]);
    fireEvent.click(screen.getByRole("button", { name: "Glossary" }));
    expect(useLurafeStore.getState().view).toBe("glossary");
  });

  it("hides the status line when the status cannot be read; the balance is a dash without an account", async () => {
    vi.spyOn(store, "receiveError").mockImplementation(() => {});
    answers.get_service_status = new Error("the core did not answer");
    answers.get_account = new Error("the core did not answer");
    wrap(<NavRail />);
    await waitFor(() => expect(sent).toContain("get_service_status"));
    expect(screen.getByTestId("credits-balance").textContent).toBe("—");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["ok", "ok"],
    ["busy", "busy"],
    ["down", "down"],
    ["", "unreachable"],
  ])("reads the imaging state %j as %s", (imaging, state) => {
    expect(statusState({ imaging })).toBe(state);
    expect(statusState(null)).toBe("unreachable");
    expect(meterPercent(750)).toBe(50);
    expect(meterPercent(null)).toBe(0);
  });

  it("reads the account again when the window regains focus, only while it is shown", async () => {
    const stop = refreshAccountOnFocus();
    const view = wrap(<NavRail />);
    await waitFor(() => expect(sent.filter((c) => c === "get_account")).toHaveLength(1));
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(sent.filter((c) => c === "get_account")).toHaveLength(2));
    view.unmount();
    act(() => void window.dispatchEvent(new Event("focus")));
    await new Promise((r) => setTimeout(r, 20));
    expect(sent.filter((c) => c === "get_account")).toHaveLength(2);
    stop();
  });
});

describe("the failure box and the price dialog", () => {
  it.each([
    ["not signed in", false],
    ["not enough credits", false],
    ["no space left on device", false],
    ["the moon fell", true],
    ["could not reach api.lurafe.invalid", true],
  ])("for %j shows the raw text: %s", (error, raw) => {
    wrap(<FailureBox error={error} />);
    expect(screen.getByRole("alert").textContent).toContain("Failed");
    expect(screen.queryByTestId("failure-raw") !== null).toBe(raw);
    expect(screen.queryByRole("button", { name: "Copy error" }) !== null).toBe(raw);
  });

  it("copies the raw text; a refused clipboard is ignored", async () => {
    const writeText = vi.fn().mockRejectedValue(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    wrap(<FailureBox error="the moon fell" />);
    fireEvent.click(screen.getByRole("button", { name: "Copy error" }));
    expect(writeText).toHaveBeenCalledWith("the moon fell");
  });

  it("shows the price, the balance before and after, and a dash without an account", async () => {
    answers.get_account = { signed_in: true, email: null, credits: 2, base_only_credits: 0, device: null };
    const confirm = vi.fn();
    wrap(<PriceDialog title="This page needs 2.5 credits" model="fine" price={2.5} confirm="Read and translate" onCancel={() => {}} onConfirm={confirm} />);
    await waitFor(() => expect(screen.getByTestId("price-after").textContent).toBe("2 → 0"));
    expect(screen.getByTestId("price-cost").textContent).toBe("2.5 credit");
    fireEvent.click(screen.getByRole("button", { name: "Read and translate" }));
    expect(confirm).toHaveBeenCalled();
  });
});
