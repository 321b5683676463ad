/**
 * The records query of the statement preview and the rules around it: the
 * filter form's edits, what "Apply filters" makes of the form, the filters
 * the summary's "Show records" opens, and the lines of a side-by-side
 * comparison.
 */
import { columnLetters } from "./findingTexts";
import type { SideBySideRow } from "./previewTypes";

export const FILTER_KEYS = [
  "classification",
  "transaction_type",
  "unknown_type_label",
  "direction",
  "currency",
  "currency_label",
  "match_status",
  "conflict_state",
  "phone_state",
  "phone_reason",
  "account",
  "number",
] as const;
export type FilterKey = (typeof FILTER_KEYS)[number];

/** Only the keys that have values. */
export type RecordFilter = Partial<Record<FilterKey, string>>;
export type RecordSort = "row" | "time";

export interface RecordsQuery {
  filter: RecordFilter;
  sort: RecordSort;
}

export const INITIAL_QUERY: RecordsQuery = { filter: {}, sort: "row" };

/** The filter without its empty keys, in the order of the keys. */
export function cleanFilter(filter: RecordFilter): RecordFilter {
  const clean: RecordFilter = {};
  for (const key of FILTER_KEYS) {
    const value = filter[key];
    if (value !== undefined && value !== "") clean[key] = value;
  }
  return clean;
}

/** One edit of the form: an empty value removes its key; a new type drops
 * the unknown type's name, a new currency the other currency's name. */
export function editFilter(filter: RecordFilter, key: FilterKey, value: string): RecordFilter {
  const next: RecordFilter = { ...filter };
  if (value === "") delete next[key];
  else next[key] = value;
  if (key === "transaction_type") delete next.unknown_type_label;
  if (key === "currency") delete next.currency_label;
  return next;
}

/** While a transaction number is entered the records follow the file's
 * rows: the sort is "row" and cannot be changed. */
export function sortLocked(filter: RecordFilter): boolean {
  return filter.number !== undefined && filter.number !== "";
}

/** The query "Apply filters" makes of the form. */
export function applyForm(filter: RecordFilter, sort: RecordSort): RecordsQuery {
  const clean = cleanFilter(filter);
  return { filter: clean, sort: sortLocked(clean) ? "row" : sort };
}

export type Drill =
  | { kind: "result"; value: string }
  | { kind: "type"; value: string }
  | { kind: "unknownType"; label: string }
  | { kind: "direction"; value: string }
  | { kind: "currency"; value: string }
  | { kind: "otherCurrency"; label: string }
  | { kind: "match"; value: string }
  | { kind: "conflict"; value: string }
  | { kind: "phone"; state: string; reason: string };

/** The query "Show records" of a summary row opens (always by row). */
export function drillQuery(drill: Drill): RecordsQuery {
  const filter: RecordFilter = (() => {
    switch (drill.kind) {
      case "result":
        return { classification: drill.value };
      case "type":
        return { transaction_type: drill.value };
      case "unknownType":
        return { transaction_type: "Unknown", unknown_type_label: drill.label };
      case "direction":
        return { direction: drill.value };
      case "currency":
        return { currency: drill.value };
      case "otherCurrency":
        return { currency: "Other", currency_label: drill.label };
      case "match":
        return { match_status: drill.value };
      case "conflict":
        return { conflict_state: drill.value };
      case "phone":
        return { phone_state: drill.state, phone_reason: drill.reason };
    }
  })();
  return { filter, sort: "row" };
}

export interface ComparisonLine {
  /** 0-based position: 0 is column A. */
  position: number;
  letter: string;
  staged: string;
  committed: string | null;
  differs: boolean;
}

/** The positions up to the longer of the two value lists, without those
 * where both texts are empty and the position does not differ. */
export function comparisonLines(row: SideBySideRow): ComparisonLine[] {
  const saved = row.committed?.values ?? [];
  const length = Math.max(row.staged.length, saved.length);
  const differing = new Set(row.differing);
  const lines: ComparisonLine[] = [];
  for (let position = 0; position < length; position += 1) {
    const staged = row.staged[position] ?? "";
    const committed = row.committed ? (saved[position] ?? "") : null;
    const differs = differing.has(position);
    if (!differs && staged === "" && (committed ?? "") === "") continue;
    lines.push({ position, letter: columnLetters(position + 1), staged, committed, differs });
  }
  return lines;
}

/** "A, D" for the differing positions 0 and 3. */
export function differingLetters(positions: readonly number[]): string {
  return [...positions]
    .sort((a, b) => a - b)
    .map((position) => columnLetters(position + 1))
    .join(", ");
}
