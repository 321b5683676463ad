/**
 * The statement preview's replies as the review reads them: the finding
 * groups, the transaction summary, the staged records (of the records and
 * group pages), the side-by-side rows and the confirmation.
 *
 * They are only shown, so they are read leniently: a missing count reads as
 * 0, a missing text as null; a reply that is not an object with the field
 * the screen lists (`rows`, or the summary's `classification`) is a
 * malformed reply and is shown like a failed read (HOST_UNAVAILABLE).
 */
import { MalformedReply, parseTxnConfirmation, TxnConfirmation } from "./importTypes";
import type { CursorPage } from "../client/cursorList";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const whole = (value: unknown): number | null => (typeof value === "number" && Number.isSafeInteger(value) ? value : null);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** Turns a malformed reply into the failure every screen shows as
 * HOST_UNAVAILABLE. */
export function malformed(what: string): MalformedReply {
  return new MalformedReply(what);
}

// ----- finding groups -----

export interface FindingGroup {
  severity: string;
  code: string;
  findings: number;
  items: number;
}

export function parseFindingGroups(value: unknown): FindingGroup[] {
  if (!Array.isArray(value)) throw malformed("finding groups");
  return value.filter(isObject).map((group) => ({
    severity: text(group.severity) ?? "",
    code: text(group.code) ?? "",
    findings: count(group.findings),
    items: count(group.items),
  }));
}

// ----- transaction summary -----

export const RESULT_KEYS = ["new", "duplicate", "in_file_duplicate", "collision", "invalid"] as const;
export type ResultKey = (typeof RESULT_KEYS)[number];

export type OutcomeCounts = Record<ResultKey | "total", number>;

export interface ValueRow {
  value: string;
  counts: OutcomeCounts;
}

export interface LabelRow {
  label: string;
  label_truncated: boolean;
  counts: OutcomeCounts;
}

export interface LabelRows {
  rows: LabelRow[];
  other: OutcomeCounts;
  truncated: boolean;
}

export interface PhoneCount {
  state: string;
  reason: string;
  count: number;
}

export interface DirectionTotals {
  direction: string;
  count: number;
  amount: string | null;
  total: string | null;
  total_present: number;
  fee: string | null;
  fee_present: number;
}

export interface TxnSummary {
  classification: OutcomeCounts;
  empty_rows: number;
  accounts_total: number;
  types: ValueRow[];
  unknown_type_labels: LabelRows;
  directions: ValueRow[];
  currencies: ValueRow[];
  other_currency_labels: LabelRows;
  match_statuses: ValueRow[];
  conflict_states: ValueRow[];
  phones: PhoneCount[];
  newTotals: { count: number; by_direction: DirectionTotals[] };
}

function parseOutcomeCounts(value: unknown): OutcomeCounts {
  const counts = isObject(value) ? value : {};
  return {
    new: count(counts.new),
    duplicate: count(counts.duplicate),
    in_file_duplicate: count(counts.in_file_duplicate),
    collision: count(counts.collision),
    invalid: count(counts.invalid),
    total: count(counts.total),
  };
}

function parseValueRows(value: unknown): ValueRow[] {
  return list(value)
    .filter(isObject)
    .map((row) => ({ value: text(row.value) ?? "", counts: parseOutcomeCounts(row.counts) }));
}

function parseLabelRows(value: unknown): LabelRows {
  const labels = isObject(value) ? value : {};
  return {
    rows: list(labels.rows)
      .filter(isObject)
      .map((row) => ({ label: text(row.label) ?? "", label_truncated: row.label_truncated === true, counts: parseOutcomeCounts(row.counts) })),
    other: parseOutcomeCounts(labels.other),
    truncated: labels.truncated === true,
  };
}

export function parseTxnSummary(value: unknown): TxnSummary {
  if (!isObject(value) || !isObject(value.classification)) throw malformed("transaction summary");
  const cross = isObject(value.cross_account) ? value.cross_account : {};
  const fresh = isObject(cross.new) ? cross.new : {};
  return {
    classification: parseOutcomeCounts(value.classification),
    empty_rows: count(value.empty_rows),
    accounts_total: count(value.accounts_total),
    types: parseValueRows(value.types),
    unknown_type_labels: parseLabelRows(value.unknown_type_labels),
    directions: parseValueRows(value.directions),
    currencies: parseValueRows(value.currencies),
    other_currency_labels: parseLabelRows(value.other_currency_labels),
    match_statuses: parseValueRows(value.match_statuses),
    conflict_states: parseValueRows(value.conflict_states),
    phones: list(value.phones)
      .filter(isObject)
      .map((row) => ({ state: text(row.state) ?? "", reason: text(row.reason) ?? "", count: count(row.count) })),
    newTotals: {
      count: count(fresh.count),
      by_direction: list(fresh.by_direction)
        .filter(isObject)
        .map((row) => ({
          direction: text(row.direction) ?? "",
          count: count(row.count),
          amount: text(row.amount),
          total: text(row.total),
          total_present: count(row.total_present),
          fee: text(row.fee),
          fee_present: count(row.fee_present),
        })),
    },
  };
}

// ----- staged records -----

export interface StagedInterpretation {
  timestamp: string | null;
  transaction_type: string | null;
  direction: string | null;
  currency_is_ils: boolean;
  amount: string | null;
  total: string | null;
  balance_before: string | null;
  balance_after: string | null;
  commissions: Array<string | null>;
  fee: string | null;
}

export interface StagedMatch {
  status: string;
  conflict_state: string;
  holder_count: number;
  key: string | null;
}

export interface StagedPhone {
  column: string;
  state: string;
  reason: string;
  key: string | null;
}

export interface StagedFinding {
  code: string;
  severity: string;
  column: number | null;
  related_row: number | null;
  count: number;
  expected: string | null;
  actual: string | null;
}

export interface StagedRecord {
  source_row: number;
  classification: string;
  account: string;
  raw: string[];
  raw_truncated: number[];
  interpreted: StagedInterpretation;
  match: StagedMatch | null;
  phones: StagedPhone[];
  findings: StagedFinding[];
  findings_truncated: boolean;
  first_staged_row: number | null;
  related_committed_transaction_id: number | null;
}

function parseStagedRecord(row: Record<string, unknown>): StagedRecord {
  const i = isObject(row.interpreted) ? row.interpreted : {};
  const match = isObject(row.match) ? row.match : null;
  return {
    source_row: count(row.source_row),
    classification: text(row.classification) ?? "",
    account: text(row.account) ?? "",
    raw: list(row.raw).map((cell) => text(cell) ?? ""),
    raw_truncated: list(row.raw_truncated).filter((n): n is number => typeof n === "number"),
    interpreted: {
      timestamp: text(i.timestamp),
      transaction_type: text(i.transaction_type),
      direction: text(i.direction),
      currency_is_ils: i.currency_is_ils === true,
      amount: text(i.amount),
      total: text(i.total),
      balance_before: text(i.balance_before),
      balance_after: text(i.balance_after),
      commissions: list(i.commissions).map(text),
      fee: text(i.fee),
    },
    match: match && {
      status: text(match.status) ?? "",
      conflict_state: text(match.conflict_state) ?? "",
      holder_count: count(match.holder_count),
      key: text(match.key),
    },
    phones: list(row.phones)
      .filter(isObject)
      .map((phone) => ({ column: text(phone.column) ?? "", state: text(phone.state) ?? "", reason: text(phone.reason) ?? "", key: text(phone.key) })),
    findings: list(row.findings)
      .filter(isObject)
      .map((finding) => ({
        code: text(finding.code) ?? "",
        severity: text(finding.severity) ?? "",
        column: whole(finding.column),
        related_row: whole(finding.related_row),
        count: count(finding.count),
        expected: text(finding.expected),
        actual: text(finding.actual),
      })),
    findings_truncated: row.findings_truncated === true,
    first_staged_row: whole(row.first_staged_row),
    related_committed_transaction_id: whole(row.related_committed_transaction_id),
  };
}

function pageOf<Row>(value: unknown, what: string, parse: (row: Record<string, unknown>) => Row): CursorPage<Row> {
  if (!isObject(value) || !Array.isArray(value.rows)) throw malformed(what);
  return { rows: value.rows.filter(isObject).map(parse), next: text(value.next_cursor_handle) };
}

/** A page of `import_txn_records_page` or `import_txn_group_page`. */
export function parseRecordsPage(value: unknown): CursorPage<StagedRecord> {
  return pageOf(value, "records page", parseStagedRecord);
}

// ----- side by side -----

export interface SideBySideRow {
  source_row: number;
  classification: string;
  staged: string[];
  committed: { transaction_id: number | null; values: string[] } | null;
  differing: number[];
}

export function parseSideBySidePage(value: unknown): CursorPage<SideBySideRow> {
  return pageOf(value, "side-by-side page", (row) => {
    const committed = isObject(row.committed) ? row.committed : null;
    return {
      source_row: count(row.source_row),
      classification: text(row.classification) ?? "",
      staged: list(row.staged).map((cell) => text(cell) ?? ""),
      committed: committed && { transaction_id: whole(committed.transaction_id), values: list(committed.values).map((cell) => text(cell) ?? "") },
      differing: list(row.differing).filter((n): n is number => typeof n === "number"),
    };
  });
}

// ----- confirmation -----

export interface ConfirmationView {
  new_total: number;
  new_accounts_total: number;
  new_by_account: Array<{ account: string; count: number }>;
  new_by_account_truncated: boolean;
  recorded_without_adding: { duplicates: number; in_file_duplicates: number; empty_rows: number };
  conflicts: { unresolved: number; needs_review: number; attributed_by_resolution: number };
  acks: { required: string[]; acknowledged: string[] };
  confirmation: TxnConfirmation;
}

export function parseConfirmationView(value: unknown): ConfirmationView {
  const confirmation = parseTxnConfirmation(value);
  const reply = value as Record<string, unknown>;
  const recorded = isObject(reply.recorded_without_adding) ? reply.recorded_without_adding : {};
  const conflicts = isObject(reply.conflicts) ? reply.conflicts : {};
  const acks = isObject(reply.acks) ? reply.acks : {};
  const codes = (v: unknown) => list(v).filter((code): code is string => typeof code === "string");
  return {
    new_total: count(reply.new_total),
    new_accounts_total: count(reply.new_accounts_total),
    new_by_account: list(reply.new_by_account)
      .filter(isObject)
      .map((row) => ({ account: text(row.account) ?? "", count: count(row.count) })),
    new_by_account_truncated: reply.new_by_account_truncated === true,
    recorded_without_adding: { duplicates: count(recorded.duplicates), in_file_duplicates: count(recorded.in_file_duplicates), empty_rows: count(recorded.empty_rows) },
    conflicts: { unresolved: count(conflicts.unresolved), needs_review: count(conflicts.needs_review), attributed_by_resolution: count(conflicts.attributed_by_resolution) },
    acks: { required: codes(acks.required), acknowledged: codes(acks.acknowledged) },
    confirmation,
  };
}
