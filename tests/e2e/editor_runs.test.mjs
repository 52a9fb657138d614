// A page's runs in the editor, on the real core beside the local stand-in service: a translated page
// re-translated through its page card (the service asks a price first, the reader agrees, the run
// shows its progress and the page is translated again), a run on another page paused from the busy
// card, and the notice a failed re-translation leaves, whose Try again opens the dialog again.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { drawLetteredPages, importFiles, suiteApp, waitFor } from "./fixtures.mjs";

const SEGMENTATION = new URL("../../tools/standin/comic-segmentation.json", import.meta.url).pathname;

/** Opens page `n` of the project shown in the editor, from its tile; resolves once its page card is there. */
async function openInEditor(page, n) {
  await page.getByRole("button", { name: `Open page ${n} in the editor` }).click();
  await page.getByTestId("page-card").waitFor({ timeout: 20000 });
}

/** The core's page summaries, as the interface reads them. */
const pagesOf = (page) => page.evaluate(async () => (await fetch("/ipc/get_pages", { method: "POST", body: "{}" })).json());

describe("page runs in the editor, on the stand-in", () => {
  const app = suiteApp({ standin: true });

  it("re-translates a page at the price the service asks, pauses a run on another page, and shows a failed run's notice", async () => {
    const { page, standin } = app;
    const sent = [];
    page.on("request", (r) => {
      const m = /^\/ipc\/(translate_pages|stop_job|retranslate_page|agree_page)$/.exec(new URL(r.url()).pathname);
      if (m) sent.push([m[1], JSON.parse(r.postData() || "{}")]);
    });
    await standin.control("segmentation", JSON.parse(readFileSync(SEGMENTATION, "utf8")));
    await importFiles(app, "Runs", drawLetteredPages(join(app.home, "Runs"), 2));
    await page.getByRole("button", { name: "Read and translate 2 pages" }).click();
    await page.getByRole("dialog", { name: "Confirm the languages" }).getByRole("button", { name: "Start" }).click();
    await waitFor(async () => (await pagesOf(page)).every((p) => p.translated), 60000).catch(async (e) => {
      const status = await page.getByTestId("run-status").textContent().catch(() => "?");
      const alert = await page.getByRole("alert").allTextContents().catch(() => []);
      throw new Error(`${e.message}: ${status} ${JSON.stringify(alert)} ${JSON.stringify(await pagesOf(page))}`);
    });
    const [first, second] = await pagesOf(page);
    await page.getByTestId("progress-figures").filter({ hasText: "2 / 2" }).waitFor({ timeout: 20000 });

    await openInEditor(page, 1);
    const card = page.getByTestId("page-card");
    await card.getByText("Translated with standard.").waitFor();

    // The service finds the re-translation larger than its price: the page is marked with what it asks.
    await standin.control("script", {
      route: "POST /api/v1/translate",
      replies: [{ status: 402, body: JSON.stringify({ error: "price", credits: 2.5 }) }],
    });
    await card.getByRole("button", { name: "Re-translate this page" }).click();
    const plain = page.getByRole("dialog", { name: "Re-translate this page (page 1)?" });
    await plain.waitFor();
    await plain.getByRole("button", { name: "Re-translate this page" }).click();
    await card.getByText("This page needs 2.5 credits").waitFor({ timeout: 30000 });
    assert.deepEqual(sent.shift(), ["translate_pages", { pages: [first.id], model: "standard", agree: null }]);

    // Asked again, the price dialog says the price and the run goes with it agreed; slow enough to watch.
    await standin.control("account", { latency_ms: 1000 });
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await card.getByRole("button", { name: "Re-translate this page" }).click();
    const priced = page.getByRole("dialog", { name: "This page needs 2.5 credits" });
    await priced.waitFor();
    assert.equal(await priced.getByTestId("price-cost").textContent(), "2.5 credit");
    await priced.getByRole("button", { name: "Re-translate this page" }).click();
    await page.getByTestId("working-card").waitFor({ timeout: 15000 });
    assert.match(await page.getByTestId("working-card").textContent(), /Working on this page.*Step \d of 4 · /);
    await page.getByTestId("working-card").waitFor({ state: "detached", timeout: 60000 });
    assert.deepEqual(sent.shift(), ["translate_pages", { pages: [first.id], model: "standard", agree: 2.5 }]);
    const log = await (await fetch(`${standin.url}/_standin/log`)).json();
    // The service was asked with the price agreed, in tenths; the page is no longer over the allowance.
    assert.equal(log.filter((l) => l.path === "/api/v1/translate").map((l) => JSON.parse(l.body).agree).at(-1), 25);
    await waitFor(async () => {
      const [p] = await pagesOf(page);
      return p.translated && p.over_price === null && p.over_what === null;
    }, 20000);
    await card.getByText("This page needs 2.5 credits").waitFor({ state: "detached", timeout: 15000 });
    await card.getByText("Translated with standard.").waitFor();

    // A run on the other page holds the editor: the busy card pauses it.
    await standin.control("account", { latency_ms: 1500 });
    const job = await page.evaluate(async (id) => {
      const r = await fetch("/ipc/translate_pages", { method: "POST", body: JSON.stringify({ pages: [id], model: null, agree: null }) });
      return r.json();
    }, second.id);
    const busy = page.getByTestId("busy-card");
    await busy.waitFor({ timeout: 15000 });
    assert.equal(await page.getByRole("button", { name: "Read and translate this page again" }).isDisabled(), true);
    sent.length = 0;
    await busy.getByRole("button", { name: "Pause" }).click();
    await waitFor(() => sent.length === 1);
    assert.deepEqual(sent.shift(), ["stop_job", { job }]);
    await busy.waitFor({ state: "detached", timeout: 30000 });
    await standin.control("account", { latency_ms: 0 });
    assert.equal(await page.getByRole("button", { name: "Read and translate this page again" }).isDisabled(), false);

    // The service refuses the next re-translation outright: the page's notice says so and offers a retry.
    await standin.control("script", {
      route: "POST /api/v1/translate",
      replies: [{ status: 400, body: JSON.stringify({ error: "bad_request", detail: "the stand-in refuses this page" }) }],
    });
    await card.getByRole("button", { name: "Re-translate this page" }).click();
    await page.getByRole("dialog", { name: "Re-translate this page (page 1)?" }).getByRole("button", { name: "Re-translate this page" }).click();
    const notice = page.getByTestId("run-notice");
    await notice.waitFor({ timeout: 30000 });
    await notice.getByText("Page 1 was not translated again").waitFor();
    assert.equal(await notice.getByText("Failed", { exact: true }).count(), 1);
    assert.match(await notice.textContent(), /The page keeps the translations it had\./);
    assert.match(await notice.locator("pre").textContent(), /the stand-in refuses this page/);
    await notice.getByRole("button", { name: "Try again" }).click();
    await notice.waitFor({ state: "detached" });
    const again = page.getByRole("dialog", { name: "Re-translate this page (page 1)?" });
    await again.waitFor();
    await again.getByRole("button", { name: "Cancel" }).click();
    await again.waitFor({ state: "detached" });
  });
});
