// The values the core sends, written as literals and checked against the generated types: when a type
// drifts from what the core writes, this file stops compiling.
import { describe, expectTypeOf, test } from "vitest";
import { Transport } from "./transport";
import type {
  Channel,
  CommandArgs,
  CommandResult,
  EntityId,
  Job,
  Layer,
  Operation,
  PageImportSource,
  PageSummary,
  Result,
  Scope,
  SignInEvent,
  Typography,
} from "./types.gen";

const id: EntityId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const visibility = { visible: true, opacity: 0.5 };
const geometry = { points: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }] };
const typography = {
  preferred_font: null,
  font_weight: null,
  font_style: null,
  size: null,
  auto_fit: true,
  color: [255, 255, 255, 255],
  stroke_color: null,
  stroke_width: null,
  alignment: "Justify",
  writing_mode: "Vertical",
  line_height: null,
  letter_spacing: null,
} satisfies Typography;

describe("generated bindings", () => {
  test("every layer kind", () => {
    const layers = [
      { type: "group", id, parent: null, visibility, name: "Text · en", role: "text" },
      { type: "group", id, parent: id, visibility, name: "plain", role: null },
      {
        type: "text",
        id,
        parent: id,
        geometry: null,
        angle_degrees: null,
        visibility,
        content: {
          id,
          source: { text: "やあ", language: "ja", edited: false },
          translation: { text: "hey", language: "en", model: null },
          role: null,
          source_region: null,
        },
        typography,
        layout: "point",
        automatic_region: null,
        manual: true,
        to_retouch: false,
      },
      { type: "raster", id, parent: null, visibility, image: null, name: "paint 1", kind: "paint" },
      { type: "image", id, parent: null, geometry, visibility, image: "ab".repeat(32) },
      { type: "artwork", id, parent: null, geometry, visibility, image: "cd".repeat(32) },
    ] satisfies Layer[];
    expectTypeOf(layers).toMatchTypeOf<Layer[]>();
    // @ts-expect-error a raster layer has no geometry
    ({ type: "raster", id, parent: null, geometry, visibility, image: null, name: "p", kind: "paint" }) satisfies Layer;
    // @ts-expect-error the alignment keeps its capitals
    ({ ...typography, alignment: "justify" }) satisfies Typography;
  });

  test("sign-in events", () => {
    const events = [
      { type: "code", user_code: "ABCD-EFGH", url: "https://example.invalid/device" },
      { type: "signed_in", account: { signed_in: true, email: null, credits: 12.3, base_only_credits: null, device: null } },
      { type: "failed", reason: "denied" },
    ] satisfies SignInEvent[];
    expectTypeOf(events[2]).toMatchTypeOf<SignInEvent>();
  });

  test("scopes, operations and import sources", () => {
    const scopes = [
      { scope: "project" },
      { scope: "pages", value: [id] },
      { scope: "region", value: { page: id, bounds: { x: 1, y: 2, width: 3, height: 4 } } },
      { scope: "entities", value: [id] },
    ] satisfies Scope[];
    const operations = [
      { operation: "full" },
      { operation: "through", stage: "ocr" },
      { operation: "stages", stages: ["detection", "inpainting"] },
    ] satisfies Operation[];
    const sources = ["files", "folder", { dropped: ["/a.cbz", "/b"] }] satisfies PageImportSource[];
    expectTypeOf(scopes).toMatchTypeOf<Scope[]>();
    expectTypeOf(operations).toMatchTypeOf<Operation[]>();
    expectTypeOf(sources).toMatchTypeOf<PageImportSource[]>();
    // @ts-expect-error a region needs its bounds
    ({ scope: "region", value: { page: id } }) satisfies Scope;
  });

  test("a page summary has its 18 keys", () => {
    const summary = {
      id,
      label: "1",
      size: { width: 1000, height: 1500 },
      source_asset: null,
      layer_count: 3,
      translated: false,
      detected: true,
      texts: 0,
      retouched: false,
      lines_deleted: false,
      blocked: false,
      blocked_refunded: true,
      over_price: null,
      over_what: null,
      to_retouch: 0,
      script: { file: "s.txt", day: "2026-01-01" },
      check_order: null,
      not_placed: [{ text: "line", sfx: true }],
    } satisfies PageSummary;
    expectTypeOf(summary).toMatchTypeOf<PageSummary>();
    expectTypeOf<keyof PageSummary>().toEqualTypeOf<keyof typeof summary>();
    // @ts-expect-error no key may be left out
    ({ ...summary, not_placed: undefined }) satisfies PageSummary;
  });

  test("commands, results and channels", () => {
    const job = {
      id,
      state: "running",
      completed: 0,
      total: 2,
      page: null,
      stage: null,
      model: null,
      pages: [],
      error: null,
      blocked: [],
      over: [],
      failed: [],
      changes: 0,
      notes: [],
      blocks: null,
      follows: null,
    } satisfies Job;
    expectTypeOf<CommandResult["process"]>().toEqualTypeOf<string>();
    expectTypeOf<CommandResult["get_project"]>().toMatchTypeOf<object | null>();
    expectTypeOf<CommandResult["report_timing"]>().toEqualTypeOf<null>();
    expectTypeOf<Result<Job, string>>().toMatchTypeOf<{ ok: Job } | { err: string }>();
    const transport = new Transport({ fetch: () => Promise.reject(new Error("none")), socket: () => null as never, base: "" });
    const onJob = transport.channel<Job>();
    onJob satisfies Channel<Job>;
    ({ onEvent: transport.channel<SignInEvent>() }) satisfies CommandArgs["sign_in"];
    // @ts-expect-error a channel of jobs is not a channel of sign-in events
    ({ onEvent: onJob }) satisfies CommandArgs["sign_in"];
    expectTypeOf(job).toMatchTypeOf<Job>();
  });
});
