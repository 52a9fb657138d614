// The interface root on the real core: start-up, sign-in, the window's behaviour and the update
// dialog. Commands the core does not answer yet are scripted with page.route; channel messages are
// injected into the real channel socket.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";

const json = (value) => ({ status: 200, contentType: "application/json", body: JSON.stringify(value) });
const failure = (message) => ({ status: 400, contentType: "application/json", body: JSON.stringify(message) });
const SIGNED_IN = { signed_in: true, email: "reader@example.test", credits: 12, base_only_credits: 0, device: "this" };
const SIGNED_OUT = { signed_in: false, email: null, credits: null, base_only_credits: null, device: null };
const ipc = (name) => new RegExp(`/ipc/${encodeURIComponent(name).replace(/[|]/g, "\\|")}$`);
const channelOf = (request, key) => Number(/__CHANNEL__:(\d+)/.exec(JSON.parse(request.postData() ?? "{}")[key] ?? "")?.[1]);

describe("the interface root", () => {
  let core, browser, home, entry;

  before(async () => {
    const h = privateHome();
    home = h.home;
    core = new Core(h.env);
    entry = await core.entryUrl();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    const { code } = await core.stop();
    assert.equal(code, 0);
    rmSync(home, { recursive: true, force: true });
  });

  // A fresh page in the session: the entry address is used once, so later pages open the origin.
  let first = true;
  async function open({ account, locale, update, clock } = {}) {
    const context = await browser.newContext(locale ? { locale } : {});
    if (!first) await context.addCookies(await sessionCookies());
    const page = await context.newPage();
    if (clock) await page.clock.install();
    const sockets = [];
    await page.routeWebSocket(/\/ws$/, (ws) => {
      ws.connectToServer();
      sockets.push(ws);
    });
    if (account !== undefined) await page.route(ipc("get_account"), (route) => route.fulfill(typeof account === "function" ? account() : json(account)));
    await page.route(ipc("plugin:updater|check"), (route) => route.fulfill(update ? json(update) : failure("no feed is configured")));
    await page.goto(first ? entry : new URL(entry).origin + "/");
    if (first) {
      first = false;
      cookieJar = await context.cookies();
    }
    const inject = (ch, msg) => sockets[sockets.length - 1].send(JSON.stringify({ ch, msg }));
    return { page, context, inject };
  }
  let cookieJar = [];
  const sessionCookies = async () => cookieJar;

  it("steps through start-up and shows the slow panel after 8 s; offline shows the shelf", async () => {
    const { page, context } = await open({ account: () => failure("could not reach api.lurafe.invalid"), clock: true });
    const start = page.getByTestId("start-screen");
    await start.and(page.locator('[data-step="signingIn"]')).waitFor();
    assert.equal(await page.getByTestId("start-percent").innerText(), "45%");
    await page.getByTestId("start-version").getByText("Lurafe 1.0.21", { exact: true }).waitFor();
    assert.equal(await page.getByTestId("start-domain").innerText(), "lurafe.invalid");
    await page.clock.fastForward(7000);
    assert.equal(await page.getByText("Continue offline").count(), 0);
    await page.clock.fastForward(1100);
    await page.getByText("Continue offline").click();
    await page.getByTestId("rail").waitFor();
    await page.getByTestId("view-home").waitFor();
    await context.close();
  });

  it("signs in: a code event shows the code; a declined attempt says so", async () => {
    const { page, context, inject } = await open({ account: SIGNED_OUT });
    let channel = 0;
    await page.route(ipc("sign_in"), (route) => {
      channel = channelOf(route.request(), "onEvent");
      return route.fulfill(json(null));
    });
    await page.getByTestId("sign-in").waitFor();
    // Signed in or not, the system frame keeps the window's own buttons.
    assert.equal(await page.getByRole("button", { name: "Minimize" }).count(), 0);
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    for (let i = 0; i < 50 && !channel; i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(channel > 0);
    inject(channel, { type: "code", user_code: "4711-0815", url: "https://lurafe.invalid/device" });
    assert.equal(await page.getByTestId("sign-in-code").innerText(), "4711-0815");
    inject(channel, { type: "failed", reason: "expired access_denied" });
    await page.getByText("The sign-in was declined in the browser. Sign in again to start.").waitFor();
    inject(channel, { type: "signed_in", account: SIGNED_IN });
    await page.getByTestId("view-home").waitFor();
    await context.close();
  });

  it("never zooms the page with Control and the wheel, and follows the language", async () => {
    const { page, context } = await open({ account: SIGNED_IN, locale: "ja-JP" });
    await page.getByTestId("view-home").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ja-JP");
    await page.keyboard.down("Control");
    await page.mouse.move(200, 200);
    await page.mouse.wheel(0, -500);
    await page.keyboard.up("Control");
    assert.equal(await page.evaluate(() => window.visualViewport.scale), 1);
    const cancelled = await page.evaluate(() => {
      const e = new WheelEvent("wheel", { ctrlKey: true, cancelable: true, bubbles: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(cancelled, true);
    await context.close();
  });

  it("shows the fatal page when rendering fails, and Try again renders the page again", async () => {
    const { page, context, inject } = await open({ account: SIGNED_OUT });
    let channel = 0;
    await page.route(ipc("sign_in"), (route) => {
      channel = channelOf(route.request(), "onEvent");
      return route.fulfill(json(null));
    });
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    for (let i = 0; i < 50 && !channel; i++) await new Promise((r) => setTimeout(r, 20));
    // A malformed event: the reason is not a text.
    inject(channel, { type: "failed", reason: 42 });
    await page.getByTestId("fatal").waitFor();
    assert.equal(await page.getByRole("heading").innerText(), "Lurafe could not continue");
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByTestId("sign-in").waitFor();
    await context.close();
  });

  it("offers an update, downloads it without a length showing …, and ends downloaded", async () => {
    const update = { version: "1.0.22", currentVersion: "1.0.21", date: null, body: "**Faster** pages. [site](https://lurafe.invalid/notes)" };
    const { page, context, inject } = await open({ account: SIGNED_IN, update });
    let finish;
    const finished = new Promise((r) => (finish = r));
    let channel = 0;
    await page.route(ipc("plugin:updater|download_and_install"), async (route) => {
      channel = channelOf(route.request(), "onEvent");
      await finished;
      await route.fulfill(json({ path: "/tmp/lurafe-1.0.22.pkg" }));
    });
    const opened = [];
    await page.route(ipc("plugin:opener|open_url"), (route) => {
      opened.push(JSON.parse(route.request().postData()).url);
      return route.fulfill(json(null));
    });
    const dialog = page.getByTestId("update-dialog");
    await dialog.and(page.locator('[data-state="available"]')).waitFor();
    await page.getByRole("link", { name: "site" }).click();
    assert.equal(new URL(page.url()).pathname, "/");
    for (let i = 0; i < 50 && !opened.length; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(opened, ["https://lurafe.invalid/notes"]);
    await page.getByRole("button", { name: "Update" }).click();
    await dialog.and(page.locator('[data-state="downloading"]')).waitFor();
    for (let i = 0; i < 100 && !channel; i++) await new Promise((r) => setTimeout(r, 20));
    inject(channel, { event: "Started", data: {} });
    inject(channel, { event: "Progress", data: { chunkLength: 1000 } });
    assert.equal(await page.getByTestId("update-progress").innerText(), "…");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 1);
    inject(channel, { event: "Finished", data: {} });
    finish();
    await page.getByText("Update downloaded").waitFor();
    await page.getByText("Lurafe 1.0.22 is downloaded and checked. Install it with your system's package manager.").waitFor();
    await page.getByRole("button", { name: "Show in folder" }).waitFor();
    await page.getByRole("button", { name: "Close", exact: true }).last().click();
    assert.equal(await dialog.count(), 0);
    await context.close();
  });
});
