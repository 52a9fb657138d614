import { describe, expect, it } from "vitest";

import type { TranslationModels } from "../bindings/types.gen";
import { formatCredits, modelInForce, pagePrice, readPrice, roundCredits, sumInTenths } from "./price";

const list: TranslationModels = {
  models: [
    { id: "swift", read_page_price: 1.5, page_price: 0.5, line_price: 0.1, base: true },
    { id: "fine", read_page_price: 3, page_price: 1, line_price: 0.2, base: false },
  ],
  default: "swift",
  reader_default: null,
};

describe("model in force and prices", () => {
  it("takes the project's model, else the reader's default, else the service's", () => {
    expect(modelInForce("fine", list)).toBe("fine");
    expect(modelInForce(null, list)).toBe("swift");
    expect(modelInForce(null, { ...list, reader_default: "fine" })).toBe("fine");
    expect(modelInForce(null, undefined)).toBeNull();
  });
  it("reads 1 and has no page price for an unknown model", () => {
    expect(readPrice("swift", list)).toBe(1.5);
    expect(pagePrice("swift", list)).toBe(0.5);
    expect(readPrice("gone", list)).toBe(1);
    expect(pagePrice("gone", list)).toBeNull();
    expect(readPrice("swift", null)).toBe(1);
  });
});

describe("credit amounts", () => {
  it.each([
    [0.05, "en-US", "0.1"],
    [0.04, "en-US", "0"],
    [12, "en-US", "12"],
    [1500, "en-US", "1500"],
    [2.25, "en-US", "2.3"],
    [4.35, "en-US", "4.4"],
    [2.5, "de-DE", "2,5"],
    [0.2, "de-DE", "0,2"],
    [123456.7, "de-DE", "123456,7"],
  ])("%s in %s is %s", (amount, locale, text) => {
    expect(formatCredits(amount, locale)).toBe(text);
  });
  it("sums groups rounded to tenths each", () => {
    expect(sumInTenths([[6, 0.5], [4, 1]])).toBe(7);
    expect(sumInTenths([[25, 1.5]])).toBe(37.5);
    expect(sumInTenths([[1, 0.05], [1, 0.05]])).toBe(0.2);
    expect(roundCredits(0.15)).toBe(0.2);
  });
});
