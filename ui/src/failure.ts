// Sorting the core's failure messages into the kinds the reader is told about. The phrases are the
// core's own wording; the first pattern that matches decides.
import { SERVICE_HOST } from "./service";

export type FailureKind =
  | "signedOut"
  | "credits"
  | "price"
  | "paidCredits"
  | "retouchFailed"
  | "retouchSlow"
  | "blockedUsed"
  | "blocked"
  | "busy"
  | "expired"
  | "noText"
  | "running"
  | "diskFull"
  | "imageMissing"
  | "saveFailed"
  | "font"
  | "ownership"
  | "changed"
  | "network"
  | "unknown";

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export function kindTable(host: string): ReadonlyArray<readonly [FailureKind, RegExp]> {
  const h = escapeRegExp(host);
  return [
    ["signedOut", /not signed in/i],
    ["credits", /not enough credits/i],
    ["price", /this needs [\d.]+ credits/i],
    ["paidCredits", /free pages cover (Standard pages|the base model) only/i],
    ["retouchFailed", /the retouch failed/i],
    ["retouchSlow", /the retouch took too long/i],
    ["blockedUsed", /blocked by the content check.*its credit is used/i],
    ["blocked", /blocked by the content check/i],
    ["busy", new RegExp(`is busy|temporarily unavailable|too many requests|${h} returned 503`, "i")],
    ["expired", /page expired/i],
    ["noText", /no text was found on the page/i],
    ["running", /another process is already running/i],
    ["diskFull", /no space left on device|os error 28\b|disk (is )?full/i],
    ["imageMissing", /blob \S+ was not found|failed to decode image blob|has no source image/i],
    [
      "saveFailed",
      /permission denied|read-only file system|os error (5|13|30)\b|input\/output error|project is already open for writing|state generation conflict|invalid storage data|failed to (write|save)/i,
    ],
    ["font", /font resolution failed|font resource operation failed/i],
    ["ownership", /authorship conflict/i],
    ["changed", /patch conflict|expected revision/i],
    [
      "network",
      new RegExp(
        `could not reach ${h}|error sending request|connection (closed|reset|refused)|timed? ?out|dns error|tcp connect|decoding response body|network`,
        "i",
      ),
    ],
  ];
}

const KINDS = kindTable(SERVICE_HOST);

/** Kinds whose own texts say everything: the raw message is neither shown nor offered for copying. */
export const CLEAR: readonly FailureKind[] = ["signedOut", "credits", "price", "paidCredits", "running", "diskFull"];

export function failureKind(message: string | null | undefined): FailureKind {
  if (!message) return "unknown";
  for (const [kind, pattern] of KINDS) if (pattern.test(message)) return kind;
  return "unknown";
}

export interface FailureText {
  kind: FailureKind;
  title: string;
  hint: string;
}

export function failureText(message: string | null | undefined): FailureText {
  const kind = failureKind(message);
  return { kind, title: `lurafe.failure.${kind}`, hint: `lurafe.failure.${kind}Hint` };
}

/** The pipeline stage a failure names, as written in the message; null when it names none. */
export function failedStage(message: string | null | undefined): string | null {
  const m = /pipeline (detection|ocr|translation|inpainting) failed/i.exec(message ?? "");
  return m ? m[1] : null;
}

/** The credits the core asked for in a price refusal; null when the message holds none. */
export function priceAsked(message: string | null | undefined): number | null {
  const m = /this needs ([\d.]+) credits/i.exec(message ?? "");
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isFinite(n) ? n : null;
}
