// What every screen shares about translation models and credits: the model in force, a model's prices
// and how credit amounts are written.

import type { TranslationModel, TranslationModels } from "../bindings/types.gen";
import messages from "../i18n/messages";

/** The list's own default: the reader's choice, else the service's. */
export function defaultModel(list: TranslationModels | null | undefined): string | null {
  return list?.reader_default ?? list?.default ?? null;
}

/** The project's model, else the list's default. */
export function modelInForce(
  projectModel: string | null | undefined,
  list: TranslationModels | null | undefined,
): string | null {
  return projectModel ?? defaultModel(list);
}

/** The entry of the list with that id; none when it is not listed or the list is not loaded. */
export function modelRecord(
  id: string | null | undefined,
  list: TranslationModels | null | undefined,
): TranslationModel | null {
  if (id == null || !list) return null;
  return list.models.find((m) => m.id === id) ?? null;
}

/** A page read and translated: the record's price, 1 when the model is not known. */
export function readPrice(id: string | null | undefined, list: TranslationModels | null | undefined): number {
  return modelRecord(id, list)?.read_page_price ?? 1;
}

/** A page translated again; none without a record. */
export function pagePrice(id: string | null | undefined, list: TranslationModels | null | undefined): number | null {
  return modelRecord(id, list)?.page_price ?? null;
}

// Float products like 4.35 × 10 land just below the half; twelve significant digits take that noise away
// before the rounding.
export function tenthsOf(amount: number): number {
  return Math.floor(Number((amount * 10).toPrecision(12)) + 0.5);
}

/** An amount rounded half up to tenths. */
export function roundCredits(amount: number): number {
  return tenthsOf(amount) / 10;
}

/**
 * A cost of several groups of pages, each group (count × price) rounded to tenths on its own, then
 * added: [[6, 0.5], [4, 1]] is 3 + 4 = 7.
 */
export function sumInTenths(groups: ReadonlyArray<readonly [count: number, price: number]>): number {
  return groups.reduce((tenths, [count, price]) => tenths + tenthsOf(count * price), 0) / 10;
}

/** Credits as the interface language writes them: tenths, at most one fraction digit, no grouping. */
export function formatCredits(amount: number, locale: string = messages.language): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 1, useGrouping: false }).format(roundCredits(amount));
}
