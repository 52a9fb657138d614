import { describe, expect, it } from "vitest";
import { CLEAR, failedStage, failureKind, failureText, kindTable, priceAsked } from "./failure";

describe("failureKind", () => {
  it.each([
    ["", "unknown"],
    [null, "unknown"],
    ["Not Signed In", "signedOut"],
    ["not enough credits: this needs 3 credits", "credits"],
    ["this needs 2.5 credits", "price"],
    ["free pages cover Standard pages only", "paidCredits"],
    ["free pages cover the base model only", "paidCredits"],
    ["the retouch failed: model error", "retouchFailed"],
    ["the retouch took too long", "retouchSlow"],
    ["blocked by the content check after reading: its credit is used", "blockedUsed"],
    ["blocked by the content check", "blocked"],
    ["the service is busy", "busy"],
    ["429 Too Many Requests", "busy"],
    ["api.lurafe.invalid returned 503", "busy"],
    ["apixlurafe.invalid returned 503", "unknown"],
    ["page expired on the service", "expired"],
    ["no text was found on the page", "noText"],
    ["another process is already running", "running"],
    ["failed to write state-a.luf: No space left on device (os error 28)", "diskFull"],
    ["os error 280", "unknown"],
    ["disk is full", "diskFull"],
    ["blob 1a2b was not found", "imageMissing"],
    ["page 3 has no source image", "imageMissing"],
    ["failed to open: project is already open for writing", "saveFailed"],
    ["Permission denied (os error 13)", "saveFailed"],
    ["os error 5", "saveFailed"],
    ["font resolution failed", "font"],
    ["authorship conflict on line 2", "ownership"],
    ["expected revision 4, found 5", "changed"],
    ["could not reach api.lurafe.invalid: dns error", "network"],
    ["error sending request for url", "network"],
    ["operation timed out", "network"],
    ["connection reset by peer", "network"],
    ["something else entirely", "unknown"],
    ["ページが見つかりません", "unknown"],
  ])("%j is %s", (message, kind) => {
    expect(failureKind(message)).toBe(kind);
  });

  it("tests the busy and network host with its dots escaped", () => {
    const table = kindTable("svc.example.test");
    const find = (m: string) => table.find(([, p]) => p.test(m))?.[0];
    expect(find("svc.example.test returned 503")).toBe("busy");
    expect(find("svcxexamplextest returned 503")).toBeUndefined();
    expect(find("could not reach svc.example.test")).toBe("network");
  });

  it("has the kinds in CLEAR and their keys", () => {
    expect(CLEAR).toEqual(["signedOut", "credits", "price", "paidCredits", "running", "diskFull"]);
    expect(failureText("not signed in")).toEqual({ kind: "signedOut", title: "lurafe.failure.signedOut", hint: "lurafe.failure.signedOutHint" });
  });
});

describe("failedStage and priceAsked", () => {
  it.each([
    ["pipeline OCR failed: model", "OCR"],
    ["pipeline inpainting failed", "inpainting"],
    ["pipeline shaping failed", null],
    ["", null],
  ])("stage of %j is %j", (m, stage) => expect(failedStage(m)).toBe(stage));
  it.each([
    ["This needs 2.5 credits", 2.5],
    ["this needs 12 credits: agreed 3", 12],
    ["this needs 1.2.3 credits", null],
    ["not enough credits", null],
  ])("price of %j is %j", (m, n) => expect(priceAsked(m)).toBe(n));
});
