// Signing in through the stand-in service's page, with the real core: the code comes on the page's
// channel, the "browser" (a recording xdg-open) is handed the verification page, approving it there
// signs the reader in, and the sign-in survives a restart.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Core, launchBrowser, privateHome } from "./core.mjs";
import { startStandin } from "./fixtures.mjs";

async function until(what, test, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("signing in", () => {
  let standin, home, env, browser, opened;

  before(async () => {
    standin = await startStandin(["--manual-approval"]);
    await standin.control("account", { interval: 1 });
    const h = privateHome();
    home = h.home;
    // The desktop's opener is xdg-open: this one only notes the address it was given.
    const bin = join(home, "bin");
    mkdirSync(bin);
    opened = join(home, "opened.txt");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    env = { ...h.env, PATH: `${bin}:${h.env.PATH}`, LURAFE_API_URL: standin.url };
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    standin?.child.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  });

  async function openCore() {
    const core = new Core(env);
    const page = await browser.newPage();
    const entry = await core.entryUrl();
    await page.goto(entry);
    // The interface opens its own live feed and signs in by itself; these tests drive the commands
    // alone, from a plain document of the same origin that keeps the session.
    await page.goto(new URL("/locales/en-US/translation.json", entry).href);
    const call = (name, args = {}) =>
      page.evaluate(
        async ([n, a]) => {
          const r = await fetch(`/ipc/${encodeURIComponent(n)}`, { method: "POST", body: JSON.stringify(a) });
          return [r.status, await r.json()];
        },
        [name, args],
      );
    return { core, page, call };
  }

  it("through the service's page, then reads the account and the models", async () => {
    const { core, page, call } = await openCore();
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          window.signInEvents = [];
          const ws = new WebSocket(`ws://${location.host}/ws`);
          ws.onmessage = (m) => {
            const { ch, msg } = JSON.parse(m.data);
            if (ch === 9) window.signInEvents.push(msg);
          };
          ws.onopen = resolve;
        }),
    );
    const [, before] = await call("get_account");
    assert.equal(before.signed_in, false);
    // The texts name the service this run talks to, not the built-in one.
    assert.deepEqual(await call("plugin:app|service_host"), [200, new URL(standin.url).host]);
    assert.deepEqual(await call("sign_in", { onEvent: "__CHANNEL__:9" }), [200, null]);
    const [code] = await until("the code", async () => {
      const e = await page.evaluate(() => window.signInEvents);
      return e.length >= 1 && e;
    });
    assert.equal(code.type, "code");
    assert.equal(code.url, `${standin.url}/device?code=${code.user_code}`);
    // The browser was asked to open the verification page.
    await until("the opener", () => existsSync(opened));
    assert.equal(readFileSync(opened, "utf8"), `${code.url}\n`);
    // The reader approves on the service's page.
    const form = await (await fetch(code.url)).text();
    assert.match(form, /Approve/);
    const approved = await fetch(`${standin.url}/device/approve`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: `code=${encodeURIComponent(code.user_code)}`,
    });
    assert.equal(approved.status, 200);
    const events = await until("signed in", async () => {
      const e = await page.evaluate(() => window.signInEvents);
      return e.length >= 2 && e;
    });
    assert.equal(events[1].type, "signed_in");
    assert.equal(events[1].account.email, "reader@example.invalid");

    const [, account] = await call("get_account");
    assert.deepEqual(Object.keys(account), ["signed_in", "email", "credits", "base_only_credits", "device"]);
    assert.deepEqual([account.signed_in, account.credits, account.base_only_credits], [true, 100, 20]);
    const [status, models] = await call("get_models", { refresh: false });
    assert.equal(status, 200);
    assert.equal(models.models.length, 2);
    assert.equal(models.models.filter((m) => m.base).length, 1);
    assert.equal(models.reader_default, null);
    const token = join(home, "config/net.lurafe.desktop/device-token");
    assert.equal(statSync(token).mode & 0o777, 0o600);
    assert.equal(statSync(join(home, "config/net.lurafe.desktop")).mode & 0o777, 0o700);
    // The token never reaches the log.
    const saved = readFileSync(token, "utf8");
    assert.ok(!core.stderr.includes(saved));
    await page.close();
    assert.equal((await core.stop()).code, 0);
  });

  it("is still signed in after a restart", async () => {
    const { core, page, call } = await openCore();
    const [, account] = await call("get_account");
    assert.equal(account.signed_in, true);
    assert.equal(account.email, "reader@example.invalid");
    assert.deepEqual(await call("sign_out"), [200, null]);
    assert.equal((await call("get_account"))[1].signed_in, false);
    assert.ok(!existsSync(join(home, "config/net.lurafe.desktop/device-token")));
    await page.close();
    assert.equal((await core.stop()).code, 0);
  });
});
