/**
 * The period filter of the accounts page's cumulative view: the presets
 * (all, this month, last month, a custom range), the range a custom form
 * may apply, the `accounts_page` filter of an account, and the parts of the
 * "Filtered by" summary. Dates travel in the bound encoding of the
 * committed views ("DD/MM/YYYY HH:MM"); a month runs from its first day at
 * 00:00 to its last at 23:59.
 */
import type { CalendarDate } from "../components/format";
import { encodeBound, pickedBound, presetDays, rangeError } from "../components/kit/dateBounds";

export type PeriodPreset = "all" | "thisMonth" | "lastMonth" | "custom";
export const PERIOD_PRESETS: readonly PeriodPreset[] = ["all", "thisMonth", "lastMonth", "custom"];

export interface PeriodFilter {
  directions?: string[];
  from?: string;
  to?: string;
}

/** The filter a preset applies at once (custom applies nothing by itself). */
export function presetFilter(preset: Exclude<PeriodPreset, "custom">, today: CalendarDate): PeriodFilter {
  if (preset === "all") return {};
  const days = presetDays(preset, today);
  return { from: pickedBound(days.from, "from", "display", true), to: pickedBound(days.to, "to", "display", true) };
}

export type CustomCheck = { ok: true; filter: PeriodFilter } | { ok: false; problem: "invalid" | "range" };

/** The filter of a typed range, when it is one: each bound a real date (or
 * empty), From not after To. */
export function customFilter(from: string, to: string): CustomCheck {
  const error = rangeError(from, to);
  if (error === "range") return { ok: false, problem: "range" };
  if (error !== null) return { ok: false, problem: "invalid" };
  const filter: PeriodFilter = {};
  const start = encodeBound(from, "from");
  const end = encodeBound(to, "to");
  if (start.kind === "valid") filter.from = start.text;
  if (end.kind === "valid") filter.to = end.text;
  return { ok: true, filter };
}

export function filterActive(filter: PeriodFilter): boolean {
  return (filter.directions?.length ?? 0) > 0 || filter.from !== undefined || filter.to !== undefined;
}

/** The `filter` of `accounts_page`: the period and the one account. */
export function accountsPageFilter(filter: PeriodFilter, accountId: number): Record<string, unknown> {
  return { ...filter, accounts: [accountId] };
}

export type SummaryPart = { part: "direction"; value: "incoming" | "outgoing" } | { part: "from" | "to"; value: string };

/** The parts of the "Filtered by" line, in order; none without a filter.
 * The dates read as the user typed them (`typed`), else as applied. */
export function summaryParts(filter: PeriodFilter, typed: { from?: string; to?: string } = {}): SummaryPart[] {
  const parts: SummaryPart[] = [];
  const direction = filter.directions?.length === 1 ? filter.directions[0] : undefined;
  if (direction === "دائن") parts.push({ part: "direction", value: "incoming" });
  if (direction === "مدين") parts.push({ part: "direction", value: "outgoing" });
  if (filter.from !== undefined) parts.push({ part: "from", value: typed.from?.trim() || filter.from });
  if (filter.to !== undefined) parts.push({ part: "to", value: typed.to?.trim() || filter.to });
  return parts;
}
