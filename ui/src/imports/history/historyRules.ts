/**
 * The import history's rules that need no screen: the rows and replies it
 * reads (leniently, as they are only shown), the history filter and its
 * form, the statement period, the deletion's outcome by code, the names of
 * occurrence classes, the labels of original values and the place of a
 * history finding.
 */
import type { Language } from "../../shell/preferences";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const whole = (value: unknown): number | null => (typeof value === "number" && Number.isSafeInteger(value) ? value : null);
const list = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.filter(isObject) : []);

export class MalformedHistoryReply extends Error {
  // No `code`: the screens show it as HOST_UNAVAILABLE.
  constructor(what: string) {
    super(`malformed ${what}`);
    this.name = "MalformedHistoryReply";
  }
}

// ----- rows -----

export interface ImportRow {
  import_id: number;
  source_kind: string;
  file_name: string;
  committed_at: string;
  records_read: number;
  new_transactions: number;
  new_contacts: number;
  duplicate_records: number;
  in_file_duplicates: number;
  empty_rows: number;
  empty_cards: number;
  voided_at: string | null;
  earliest_at: string | null;
  latest_at: string | null;
  transaction_count: number;
  is_latest_statement: boolean;
}

export function isStatement(row: Pick<ImportRow, "source_kind">): boolean {
  return row.source_kind === "TransactionsXlsx";
}

export function parseImportRow(row: Record<string, unknown>): ImportRow {
  return {
    import_id: whole(row.import_id) ?? 0,
    source_kind: text(row.source_kind) ?? "",
    file_name: text(row.file_name) ?? "",
    committed_at: text(row.committed_at) ?? "",
    records_read: count(row.records_read),
    new_transactions: count(row.new_transactions),
    new_contacts: count(row.new_contacts),
    duplicate_records: count(row.duplicate_records),
    in_file_duplicates: count(row.in_file_duplicates),
    empty_rows: count(row.empty_rows),
    empty_cards: count(row.empty_cards),
    voided_at: text(row.voided_at),
    earliest_at: text(row.earliest_at),
    latest_at: text(row.latest_at),
    transaction_count: count(row.transaction_count),
    is_latest_statement: row.is_latest_statement === true,
  };
}

/** "Added": new transactions of a statement, new contacts of a contact file. */
export function addedCount(row: ImportRow): number {
  return isStatement(row) ? row.new_transactions : row.new_contacts;
}

export function emptyCount(row: ImportRow): number {
  return isStatement(row) ? row.empty_rows : row.empty_cards;
}

/** An offset page of the history's paged commands. */
export function parseOffsetPage<Row>(value: unknown, parse: (row: Record<string, unknown>) => Row): { rows: Row[]; next_offset: number | null; revision: string | number | null; count?: number } {
  if (!isObject(value) || !Array.isArray(value.rows)) throw new MalformedHistoryReply("page");
  const page: { rows: Row[]; next_offset: number | null; revision: string | number | null; count?: number } = {
    rows: list(value.rows).map(parse),
    next_offset: whole(value.next_offset),
    revision: typeof value.revision === "string" || typeof value.revision === "number" ? value.revision : null,
  };
  if (typeof value.count === "number") page.count = count(value.count);
  return page;
}

export interface HistoricalSummary {
  account_id: number | null;
  account: string;
  role: string;
  classification: string;
  transaction_type: string;
  direction: string;
  status: string;
  conflict_state: string;
  record_count: number;
  earliest_at: string;
  latest_at: string;
  amount_sum: string;
  total_sum: string;
  fee_sum: string;
  total_present_count: number;
  fee_present_count: number;
}

export interface ImportDetail extends ImportRow {
  size_bytes: number;
  sha256: string;
  started_at: string;
  previewed_at: string;
  rule_version: string;
  hidden_rows: number;
  hidden_columns: number;
  ignored_trailing_header_cells: number;
  acknowledgements: Array<{ code: string; acknowledged_at: string }>;
  finding_counts: Array<{ severity: string; code: string; findings: number; items: number }>;
  finding_counts_truncated: boolean;
  historical_summaries: HistoricalSummary[];
  historical_summaries_truncated: boolean;
  phone_summaries: Array<{ owner_kind: string; state: string; reason: string; entry_count: number }>;
  revision: string | number | null;
}

const shown = (value: unknown): string => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");

export function parseImportDetail(value: unknown): ImportDetail {
  if (!isObject(value) || whole(value.import_id) === null) throw new MalformedHistoryReply("import detail");
  return {
    ...parseImportRow(value),
    size_bytes: count(value.size_bytes),
    sha256: text(value.sha256) ?? "",
    started_at: text(value.started_at) ?? "",
    previewed_at: text(value.previewed_at) ?? "",
    rule_version: shown(value.rule_version),
    hidden_rows: count(value.hidden_rows),
    hidden_columns: count(value.hidden_columns),
    ignored_trailing_header_cells: count(value.ignored_trailing_header_cells),
    acknowledgements: list(value.acknowledgements).map((a) => ({ code: text(a.code) ?? "", acknowledged_at: text(a.acknowledged_at) ?? "" })),
    finding_counts: list(value.finding_counts).map((f) => ({ severity: text(f.severity) ?? "", code: text(f.code) ?? "", findings: count(f.findings), items: count(f.items) })),
    finding_counts_truncated: value.finding_counts_truncated === true,
    historical_summaries: list(value.historical_summaries).map((s) => ({
      account_id: whole(s.account_id),
      account: text(s.account) ?? "",
      role: text(s.role) ?? "",
      classification: text(s.classification) ?? "",
      transaction_type: text(s.transaction_type) ?? "",
      direction: text(s.direction) ?? "",
      status: text(s.status) ?? "",
      conflict_state: text(s.conflict_state) ?? "",
      record_count: count(s.record_count),
      earliest_at: text(s.earliest_at) ?? "",
      latest_at: text(s.latest_at) ?? "",
      amount_sum: shown(s.amount_sum),
      total_sum: shown(s.total_sum),
      fee_sum: shown(s.fee_sum),
      total_present_count: count(s.total_present_count),
      fee_present_count: count(s.fee_present_count),
    })),
    historical_summaries_truncated: value.historical_summaries_truncated === true,
    phone_summaries: list(value.phone_summaries).map((p) => ({ owner_kind: text(p.owner_kind) ?? "", state: text(p.state) ?? "", reason: text(p.reason) ?? "", entry_count: count(p.entry_count) })),
    revision: typeof value.revision === "string" || typeof value.revision === "number" ? value.revision : null,
  };
}

export interface Occurrence {
  occurrence_id: number;
  position: number;
  classification: string;
  transaction_number: string | null;
  contact_id: number | null;
  contact_name: string | null;
  physical_line_start: number | null;
  property_count: number | null;
  source_kind: string;
  raw: string[] | null;
}

export function parseOccurrence(row: Record<string, unknown>): Occurrence {
  return {
    occurrence_id: whole(row.occurrence_id) ?? 0,
    position: count(row.position),
    classification: text(row.classification) ?? "",
    transaction_number: text(row.transaction_number),
    contact_id: whole(row.contact_id),
    contact_name: text(row.contact_name),
    physical_line_start: whole(row.physical_line_start),
    property_count: whole(row.property_count),
    source_kind: text(row.source_kind) ?? "",
    raw: Array.isArray(row.raw) ? row.raw.map((cell) => (typeof cell === "string" ? cell : "")) : null,
  };
}

export interface HistoryFinding {
  finding_id: number;
  code: string;
  severity: string;
  source_position: number | null;
  card_ordinal: number | null;
  expected: string | null;
  actual: string | null;
  item_count: number;
}

export function parseHistoryFinding(row: Record<string, unknown>): HistoryFinding {
  return {
    finding_id: whole(row.finding_id) ?? 0,
    code: text(row.code) ?? "",
    severity: text(row.severity) ?? "",
    source_position: whole(row.source_position),
    card_ordinal: whole(row.card_ordinal),
    expected: text(row.expected),
    actual: text(row.actual),
    item_count: count(row.item_count),
  };
}

export interface VoidPreview {
  import_id: number;
  file_name: string;
  committed_at: string;
  earliest_at: string | null;
  latest_at: string | null;
  transactions_hidden: number;
  transactions_kept_shared: number;
  kept_shared_by: Array<{ import_id: number; file_name: string }>;
  kept_shared_by_more: number;
  notes_hidden: number;
  resolutions_hidden: number;
  is_latest_statement: boolean;
  preview_token: string;
}

export function parseVoidPreview(value: unknown): VoidPreview {
  if (!isObject(value) || typeof value.preview_token !== "string") throw new MalformedHistoryReply("deletion preview");
  return {
    import_id: whole(value.import_id) ?? 0,
    file_name: text(value.file_name) ?? "",
    committed_at: text(value.committed_at) ?? "",
    earliest_at: text(value.earliest_at),
    latest_at: text(value.latest_at),
    transactions_hidden: count(value.transactions_hidden),
    transactions_kept_shared: count(value.transactions_kept_shared),
    kept_shared_by: list(value.kept_shared_by).map((s) => ({ import_id: whole(s.import_id) ?? 0, file_name: text(s.file_name) ?? "" })),
    kept_shared_by_more: count(value.kept_shared_by_more),
    notes_hidden: count(value.notes_hidden),
    resolutions_hidden: count(value.resolutions_hidden),
    is_latest_statement: value.is_latest_statement === true,
    preview_token: value.preview_token,
  };
}

/** Nothing shared, no notes and no decisions: the impact is one quiet line. */
export function quietImpact(preview: VoidPreview): boolean {
  return preview.transactions_kept_shared === 0 && preview.notes_hidden === 0 && preview.resolutions_hidden === 0;
}

// ----- the history filter -----

export type KindFilter = "TransactionsXlsx" | "ContactsVcf" | null;

export interface HistoryFilterState {
  search: string;
  kind: KindFilter;
  sort: "newest" | "oldest";
  includeVoided: boolean;
  from: string;
  to: string;
}

export const INITIAL_FILTER: HistoryFilterState = { search: "", kind: null, sort: "newest", includeVoided: true, from: "", to: "" };

/** The `filter` argument: sort and include_voided always, the others only
 * when set (the search trimmed). */
export function historyFilter(state: HistoryFilterState): Record<string, unknown> {
  const filter: Record<string, unknown> = { sort: state.sort, include_voided: state.includeVoided };
  const search = state.search.trim();
  if (search !== "") filter.file_name_contains = search;
  if (state.kind !== null) filter.source_kind = state.kind;
  if (state.from !== "") filter.committed_from = state.from;
  if (state.to !== "") filter.committed_to = state.to;
  return filter;
}

/** The number of active "more filters": applied dates, and deleted
 * statements hidden. */
export function moreFilterCount(state: HistoryFilterState): number {
  return (state.from !== "" ? 1 : 0) + (state.to !== "" ? 1 : 0) + (state.includeVoided ? 0 : 1);
}

/** Whether any filter narrows the list (the empty list's text). */
export function filtersNarrow(state: HistoryFilterState): boolean {
  return state.kind !== null || state.search.trim() !== "" || moreFilterCount(state) > 0;
}

const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;

/** The "Saved from" – "Saved to" form: the range to apply, or null when a
 * filled date is not written YYYY-MM-DD (the old range stays). */
export function dateRange(from: string, to: string): { from: string; to: string } | null {
  const f = from.trim();
  const t = to.trim();
  if ((f !== "" && !DATE_FORM.test(f)) || (t !== "" && !DATE_FORM.test(t))) return null;
  return { from: f, to: t };
}

/** Pressing a kind selects it; pressing the selected one clears it. */
export function toggleKind(current: KindFilter, pressed: Exclude<KindFilter, null>): KindFilter {
  return current === pressed ? null : pressed;
}

// ----- displays -----

const DATE_PART = /^(\d{4})-(\d{2})-(\d{2})/;

/** A timestamp's day as day/month/year; null when it has none. */
export function dayText(timestamp: string | null): string | null {
  if (timestamp === null) return null;
  const match = DATE_PART.exec(timestamp);
  return match ? `${match[3]}/${match[2]}/${match[1]}` : null;
}

/** The statement period "first - last" ("?" for a missing end); null for
 * contacts or when both ends are missing. */
export function periodText(row: Pick<ImportRow, "source_kind" | "earliest_at" | "latest_at">): string | null {
  if (!isStatement(row)) return null;
  const first = dayText(row.earliest_at);
  const last = dayText(row.latest_at);
  if (first === null && last === null) return null;
  return `${first ?? "?"} - ${last ?? "?"}`;
}

type Names = Record<string, Record<Language, string>>;

const OCCURRENCE_CLASSES: Names = {
  New: { en: "Added", ar: "أُضيفت" },
  Duplicate: { en: "Already present", ar: "موجودة مسبقًا" },
  InFileDuplicate: { en: "Repeated in the file", ar: "مكررة في الملف" },
  EmptyRow: { en: "Empty row", ar: "صف فارغ" },
  EmptyCard: { en: "Empty card", ar: "بطاقة فارغة" },
};

export const OCCURRENCE_CLASS_VALUES = Object.keys(OCCURRENCE_CLASSES);

export function occurrenceClassName(value: string, language: Language): string {
  return OCCURRENCE_CLASSES[value]?.[language] ?? value;
}

/** The spreadsheet name of a 0-based column: A to Z, then AA, AB and so
 * on without limit. */
export function spreadsheetColumn(index: number): string {
  let name = "";
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

/** The labels of an occurrence's original values: column letters for a
 * statement, 1-based positions for contacts. */
export function rawLabels(occurrence: Pick<Occurrence, "source_kind" | "raw">): string[] {
  const statement = occurrence.source_kind === "TransactionsXlsx";
  return (occurrence.raw ?? []).map((_, index) => (statement ? spreadsheetColumn(index) : String(index + 1)));
}

/** Where a history finding was found; never with a column. */
export function historyFindingPlace(finding: Pick<HistoryFinding, "source_position" | "card_ordinal">, language: Language): string {
  const en = language === "en";
  if (finding.source_position !== null) return en ? `Row ${finding.source_position}` : `الصف ${finding.source_position}`;
  if (finding.card_ordinal !== null) return en ? `Card ${finding.card_ordinal}` : `البطاقة ${finding.card_ordinal}`;
  return en ? "The file as a whole" : "الملف كله";
}

/** The filter of a finding group's rows: its code, and its severity for a
 * Warning or Info group. */
export function groupFindingsFilter(group: { code: string; severity: string }): Record<string, unknown> {
  return group.severity === "Warning" || group.severity === "Info" ? { code: group.code, severity: group.severity } : { code: group.code };
}

// ----- the deletion -----

/** Codes after which the deletion's outcome is not known: the gateway or
 * the persistence layer answered while the write may have been made. */
export const UNCONFIRMED_CODES = ["PERSISTENCE_UNAVAILABLE", "WORKSPACE_LOCKED", "APP_CLOSING"] as const;

export type DeletionFailure = "stale" | "busy" | "already" | "notVoidable" | "notFound" | "unconfirmed" | "other";

export function deletionFailure(code: string): DeletionFailure {
  switch (code) {
    case "PREVIEW_STALE":
      return "stale";
    case "WORKSPACE_BUSY":
      return "busy";
    case "ALREADY_VOIDED":
      return "already";
    case "IMPORT_NOT_VOIDABLE":
      return "notVoidable";
    case "IMPORT_NOT_FOUND":
      return "notFound";
    default:
      return (UNCONFIRMED_CODES as readonly string[]).includes(code) ? "unconfirmed" : "other";
  }
}

/** Closing the dialog after these reloads the history. */
export function reloadsOnClose(code: string | null): boolean {
  return code === "ALREADY_VOIDED" || code === "IMPORT_NOT_FOUND";
}

export function isDeletionError(value: unknown): value is { code: string } {
  return isObject(value) && typeof value.code === "string";
}
