/**
 * The replies the transactions page and its inspector read, as the client
 * reads them: the results page, the status counts, a transaction's detail
 * and occurrences, and the instant-sale commands. A reply that does not
 * have its shape is refused: the page and detail readers fail with
 * HOST_UNAVAILABLE; the instant-sale replies, which are checked field by
 * field, fail with INVALID_RESPONSE, as if the command had failed so.
 */
import type { OffsetPage } from "../client/pager";
import type { ConflictSubTab, ResultRow, StatusTab } from "./filterState";

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";
const textOrNull = (value: unknown): string | null => (isText(value) ? value : null);
const isId = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export const MALFORMED = { code: "HOST_UNAVAILABLE" };
export const INVALID_RESPONSE = { code: "INVALID_RESPONSE" };

// ----- the results page -----

function resultRow(value: unknown): ResultRow | null {
  if (!isObject(value) || !isId(value.transaction_id) || !isId(value.account_id) || !isText(value.transaction_number)) return null;
  if (!isText(value.timestamp) || !isText(value.direction) || !isText(value.amount) || typeof value.current !== "boolean") return null;
  const save = isObject(value.save_contact) && value.save_contact.eligible === true;
  return {
    transaction_id: value.transaction_id,
    account_id: value.account_id,
    transaction_number: value.transaction_number,
    timestamp: value.timestamp,
    direction: value.direction,
    amount: value.amount,
    current: value.current,
    status: textOrNull(value.status),
    conflict_state: textOrNull(value.conflict_state),
    attributed_contact: textOrNull(value.attributed_contact),
    phone_key: textOrNull(value.phone_key),
    source_name: textOrNull(value.source_name),
    source_phone: textOrNull(value.source_phone),
    review_state: isText(value.review_state) ? value.review_state : "NoReview",
    operational_classification: isText(value.operational_classification) ? value.operational_classification : "NotCurrent",
    save_contact: { eligible: save },
  };
}

export interface ResultsPage extends OffsetPage<ResultRow> {
  revision: string;
  count: number;
  has_stale: boolean;
  /** A number search looked in every statement of the account. */
  every_statement: boolean;
}

export function parseResultsPage(value: unknown): ResultsPage {
  if (!isObject(value) || !Array.isArray(value.rows) || !isText(value.revision) || !isCount(value.count)) throw MALFORMED;
  const next = value.next_offset;
  if (next !== null && !isCount(next)) throw MALFORMED;
  const rows: ResultRow[] = [];
  for (const item of value.rows) {
    const row = resultRow(item);
    if (!row) throw MALFORMED;
    rows.push(row);
  }
  return { rows, next_offset: next, revision: value.revision, count: value.count, has_stale: value.has_stale === true, every_statement: value.every_statement === true };
}

// ----- the status counts -----

export const COUNT_NAMES = ["all", "matched", "unmatched", "conflict", "unresolved", "needs_review", "resolved", "not_matchable", "not_applicable"] as const;
export type CountName = (typeof COUNT_NAMES)[number];
export type StatusCounts = Record<CountName, number>;

export interface CountsReply {
  revision: string;
  counts: StatusCounts;
  sections: { matching: StatusCounts | null; outgoing: number | null; instant_sale: number | null };
}

function statusCounts(value: unknown): StatusCounts | null {
  if (!isObject(value)) return null;
  const out = {} as StatusCounts;
  for (const name of COUNT_NAMES) {
    if (!isCount(value[name])) return null;
    out[name] = value[name];
  }
  return out;
}

export function parseCountsReply(value: unknown): CountsReply {
  if (!isObject(value) || !isText(value.revision)) throw MALFORMED;
  const counts = statusCounts(value.counts);
  if (!counts) throw MALFORMED;
  const sections = isObject(value.sections) ? value.sections : {};
  return {
    revision: value.revision,
    counts,
    sections: {
      matching: statusCounts(sections.matching),
      outgoing: isCount(sections.outgoing) ? sections.outgoing : null,
      instant_sale: isCount(sections.instant_sale) ? sections.instant_sale : null,
    },
  };
}

/** The twelve numbers of the tabs; null is unavailable. */
export interface TabCounts {
  all: number | null;
  Incoming: number | null;
  Outgoing: number | null;
  InstantSale: number | null;
  Matched: number | null;
  Unmatched: number | null;
  Conflict: number | null;
  Unresolved: number | null;
  NeedsReview: number | null;
  Resolved: number | null;
  NotMatchable: number | null;
  NotApplicable: number | null;
}

export const NO_COUNTS: TabCounts = {
  all: null,
  Incoming: null,
  Outgoing: null,
  InstantSale: null,
  Matched: null,
  Unmatched: null,
  Conflict: null,
  Unresolved: null,
  NeedsReview: null,
  Resolved: null,
  NotMatchable: null,
  NotApplicable: null,
};

/** The number a status tab shows (under Conflict, its sub-tab's), or null
 * while unknown. */
export function countOfTab(counts: TabCounts, tab: StatusTab, subTab: ConflictSubTab): number | null {
  return tab === "Conflict" && subTab !== "all" ? counts[subTab] : counts[tab];
}

/** The tabs' numbers from the counts reply and, when it was asked, the
 * reply of the same filter limited to incoming transactions. */
export function tabCounts(first: CountsReply, incoming: CountsReply | null): TabCounts {
  const matching = first.sections.matching ?? first.counts;
  return {
    all: first.counts.all,
    Incoming: incoming !== null && incoming.revision === first.revision ? incoming.counts.all : null,
    Outgoing: first.sections.outgoing,
    InstantSale: first.sections.instant_sale,
    Matched: matching.matched,
    Unmatched: matching.unmatched,
    Conflict: matching.conflict,
    Unresolved: matching.unresolved,
    NeedsReview: matching.needs_review,
    Resolved: matching.resolved,
    NotMatchable: matching.not_matchable,
    NotApplicable: matching.not_applicable,
  };
}

// ----- a transaction's detail -----

export interface HolderEntry {
  raw: string;
  parameters: string;
}

export interface Holder {
  contact_id: number;
  display_name: string;
  additional: boolean;
  entries: HolderEntry[];
  entries_truncated: boolean;
}

export interface Explanation {
  current: boolean;
  status: string | null;
  conflict_state: string | null;
  raw_value: string | null;
  phone_state: string | null;
  phone_reason: string | null;
  normalized_key: string | null;
  attributed_contact: string | null;
  holder_count: number | null;
  holders: Holder[];
  holders_truncated: boolean;
  resolution: { selected_contact: string; selected_contact_id: number; activated_at: string } | null;
  rule_version: string | null;
  matching_fingerprint: string | null;
  key_generation_id: string | null;
}

export interface TransactionDetail {
  transaction_id: number;
  transaction_number: string;
  account_id: number;
  account: string;
  role: string;
  introduced_import_id: number;
  timestamp: string;
  transaction_type: string;
  direction: string;
  /** The 37 source cells, A to AK. */
  raw: string[];
  interpreted: { amount: string; fee: string | null; balance_before: string | null; balance_after: string | null; rule_version: string };
  findings_truncated: boolean;
  occurrence_count: number;
  revision: string;
  save_contact: { eligible: boolean };
  explanation: Explanation;
  review: { review_state: string; operational_classification: string; head_event_id: number | null };
}

export const SOURCE_COLUMNS = 37;

const textOrNumber = (value: unknown): string | null => (isText(value) ? value : Number.isSafeInteger(value) ? String(value) : null);

function holder(value: unknown): Holder | null {
  if (!isObject(value) || !Number.isSafeInteger(value.contact_id) || !isText(value.display_name)) return null;
  const entries: HolderEntry[] = [];
  for (const entry of Array.isArray(value.entries) ? value.entries : []) {
    if (!isObject(entry) || !isText(entry.raw)) return null;
    entries.push({ raw: entry.raw, parameters: isText(entry.parameters) ? entry.parameters : "" });
  }
  return { contact_id: value.contact_id as number, display_name: value.display_name, additional: value.additional === true, entries, entries_truncated: value.entries_truncated === true };
}

function explanation(value: unknown): Explanation | null {
  if (!isObject(value) || typeof value.current !== "boolean") return null;
  const holders: Holder[] = [];
  for (const item of Array.isArray(value.holders) ? value.holders : []) {
    const parsed = holder(item);
    if (!parsed) return null;
    holders.push(parsed);
  }
  const r = value.resolution;
  const resolution =
    isObject(r) && isText(r.selected_contact) && Number.isSafeInteger(r.selected_contact_id)
      ? { selected_contact: r.selected_contact, selected_contact_id: r.selected_contact_id as number, activated_at: isText(r.activated_at) ? r.activated_at : "" }
      : null;
  return {
    current: value.current,
    status: textOrNull(value.status),
    conflict_state: textOrNull(value.conflict_state),
    raw_value: textOrNull(value.raw_value),
    phone_state: textOrNull(value.phone_state),
    phone_reason: textOrNull(value.phone_reason),
    normalized_key: textOrNull(value.normalized_key),
    attributed_contact: textOrNull(value.attributed_contact),
    holder_count: isCount(value.holder_count) ? value.holder_count : null,
    holders,
    holders_truncated: value.holders_truncated === true,
    resolution,
    rule_version: textOrNull(value.rule_version),
    matching_fingerprint: textOrNull(value.matching_fingerprint),
    key_generation_id: textOrNumber(value.key_generation_id),
  };
}

export function parseTransactionDetail(value: unknown): TransactionDetail {
  if (!isObject(value) || !isId(value.transaction_id) || !isText(value.transaction_number) || !isId(value.account_id)) throw MALFORMED;
  if (!isText(value.account) || !isText(value.role) || !Number.isSafeInteger(value.introduced_import_id) || !isText(value.timestamp)) throw MALFORMED;
  if (!isText(value.transaction_type) || !isText(value.direction) || !isText(value.revision) || !Array.isArray(value.raw)) throw MALFORMED;
  const interpreted = value.interpreted;
  const review = value.review;
  const explained = explanation(value.explanation);
  if (!isObject(interpreted) || !isText(interpreted.amount) || !isObject(review) || !explained) throw MALFORMED;
  const raw = Array.from({ length: SOURCE_COLUMNS }, (_, index) => {
    const cell = (value.raw as unknown[])[index];
    return isText(cell) ? cell : "";
  });
  const head = review.head_event_id;
  return {
    transaction_id: value.transaction_id,
    transaction_number: value.transaction_number,
    account_id: value.account_id,
    account: value.account,
    role: value.role,
    introduced_import_id: value.introduced_import_id as number,
    timestamp: value.timestamp,
    transaction_type: value.transaction_type,
    direction: value.direction,
    raw,
    interpreted: {
      amount: interpreted.amount,
      fee: textOrNull(interpreted.fee),
      balance_before: textOrNull(interpreted.balance_before),
      balance_after: textOrNull(interpreted.balance_after),
      rule_version: isText(interpreted.rule_version) ? interpreted.rule_version : "",
    },
    findings_truncated: value.findings_truncated === true,
    occurrence_count: isCount(value.occurrence_count) ? value.occurrence_count : 0,
    revision: value.revision,
    save_contact: { eligible: isObject(value.save_contact) && value.save_contact.eligible === true },
    explanation: explained,
    review: {
      review_state: isText(review.review_state) ? review.review_state : "NoReview",
      operational_classification: isText(review.operational_classification) ? review.operational_classification : "NotCurrent",
      head_event_id: Number.isSafeInteger(head) ? (head as number) : null,
    },
  };
}

export interface OccurrenceRow {
  occurrence_id: number;
  import_id: number;
  file_name: string;
  position: number;
  classification: string;
}

export interface OccurrencesPage {
  rows: OccurrenceRow[];
  next_offset: number | null;
  count: number | null;
  revision: string;
}

export function parseOccurrencesPage(value: unknown): OccurrencesPage {
  if (!isObject(value) || !Array.isArray(value.rows) || !isText(value.revision)) throw MALFORMED;
  const next = value.next_offset;
  if (next !== null && !isCount(next)) throw MALFORMED;
  const rows: OccurrenceRow[] = [];
  for (const row of value.rows) {
    if (!isObject(row) || !Number.isSafeInteger(row.occurrence_id) || !Number.isSafeInteger(row.import_id) || !isText(row.file_name) || !Number.isSafeInteger(row.position)) throw MALFORMED;
    rows.push({
      occurrence_id: row.occurrence_id as number,
      import_id: row.import_id as number,
      file_name: row.file_name,
      position: row.position as number,
      classification: isText(row.classification) ? row.classification : "",
    });
  }
  return { rows, next_offset: next, count: isCount(value.count) ? value.count : null, revision: value.revision };
}

// ----- instant sales -----

export const CLASSIFICATIONS = [
  "ContactMatched",
  "ResolvedByDecision",
  "ConflictUnresolved",
  "ConflictNeedsReview",
  "CompletedInstantSale",
  "AwaitingDecision",
  "NotMatchableNeutral",
  "NoMatchingNeeded",
  "NotCurrent",
] as const;

const MAX_REVISION = "9223372036854775807";

/** A decimal text without leading zeros not above 2^63 - 1. */
export function isRevisionText(value: unknown): value is string {
  if (!isText(value) || !/^(0|[1-9][0-9]*)$/.test(value)) return false;
  return value.length < MAX_REVISION.length || (value.length === MAX_REVISION.length && value <= MAX_REVISION);
}

const isLowerHex = (value: unknown, length: number): value is string => isText(value) && value.length === length && /^[0-9a-f]+$/.test(value);
const inRange = (value: unknown, low: number, high: number): value is number => Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;

export interface ReviewOutcomeReply {
  transaction_id: number;
  review_state: "Approved" | "Revoked";
  operational_classification: string;
  revision: string;
}

export function checkReviewReply(value: unknown, expected: "Approved" | "Revoked"): ReviewOutcomeReply {
  if (!isObject(value) || !isId(value.transaction_id) || value.review_state !== expected) throw INVALID_RESPONSE;
  if (!(CLASSIFICATIONS as readonly unknown[]).includes(value.operational_classification) || !isRevisionText(value.revision)) throw INVALID_RESPONSE;
  return { transaction_id: value.transaction_id, review_state: expected, operational_classification: value.operational_classification as string, revision: value.revision };
}

export interface BulkSummary {
  count: number;
  total_amount_minor: string;
  revision: string;
  membership_digest: string;
  eligible: boolean;
  ineligible: { not_eligible: number; already_approved: number; stale: number; unknown_transaction: number };
}

export function checkBulkSummary(value: unknown): BulkSummary {
  if (!isObject(value) || !inRange(value.count, 1, 200) || !isText(value.total_amount_minor) || !/^[0-9]+$/.test(value.total_amount_minor)) throw INVALID_RESPONSE;
  if (!isRevisionText(value.revision) || !isLowerHex(value.membership_digest, 64) || typeof value.eligible !== "boolean" || !isObject(value.ineligible)) throw INVALID_RESPONSE;
  const ineligible = value.ineligible;
  const names = ["not_eligible", "already_approved", "stale", "unknown_transaction"] as const;
  for (const name of names) if (!inRange(ineligible[name], 0, 200)) throw INVALID_RESPONSE;
  return {
    count: value.count,
    total_amount_minor: value.total_amount_minor,
    revision: value.revision,
    membership_digest: value.membership_digest,
    eligible: value.eligible,
    ineligible: {
      not_eligible: ineligible.not_eligible as number,
      already_approved: ineligible.already_approved as number,
      stale: ineligible.stale as number,
      unknown_transaction: ineligible.unknown_transaction as number,
    },
  };
}

export interface BulkConfirmation {
  batch_id: string;
  approved: number[];
  revision: string;
  already_applied: boolean;
}

export function checkBulkConfirmation(value: unknown): BulkConfirmation {
  if (!isObject(value) || !isLowerHex(value.batch_id, 32) || !Array.isArray(value.approved) || !isRevisionText(value.revision) || typeof value.already_applied !== "boolean") throw INVALID_RESPONSE;
  const approved = value.approved;
  if (approved.length < 1 || approved.length > 200 || !approved.every(isId) || new Set(approved).size !== approved.length) throw INVALID_RESPONSE;
  return { batch_id: value.batch_id, approved: approved as number[], revision: value.revision, already_applied: value.already_applied };
}

export interface HistoryEvent {
  event_id: number;
  kind: "Approved" | "Revoked";
  reason: string;
  decided_at: string;
}

export interface HistoryPage {
  transaction_id: number;
  events: HistoryEvent[];
  review_state: string;
  revision: string;
  next_offset: number | null;
}

const REASONS = ["ManualApproval", "BulkApproval", "ManualRevocation"];
const nullOrText = (value: unknown) => value === null || isText(value);

export function checkHistoryPage(value: unknown): HistoryPage {
  if (!isObject(value) || !isId(value.transaction_id) || !Array.isArray(value.events) || value.events.length > 100) throw INVALID_RESPONSE;
  if (!["Approved", "Revoked", "NoReview"].includes(value.review_state as string) || !isRevisionText(value.revision)) throw INVALID_RESPONSE;
  if (!(value.next_offset === null || isCount(value.next_offset))) throw INVALID_RESPONSE;
  const events: HistoryEvent[] = [];
  for (const event of value.events) {
    if (!isObject(event) || !isId(event.event_id) || (event.kind !== "Approved" && event.kind !== "Revoked") || !REASONS.includes(event.reason as string)) throw INVALID_RESPONSE;
    if (!isText(event.decided_at) || event.decided_at.length !== 29) throw INVALID_RESPONSE;
    if (!isText(event.underlying_status) || !isText(event.underlying_reason) || !isText(event.rule_version)) throw INVALID_RESPONSE;
    if (!nullOrText(event.batch_id) || !nullOrText(event.request_id) || !nullOrText(event.underlying_conflict_state) || !nullOrText(event.phone_key)) throw INVALID_RESPONSE;
    events.push({ event_id: event.event_id, kind: event.kind, reason: event.reason as string, decided_at: event.decided_at });
  }
  return { transaction_id: value.transaction_id, events, review_state: value.review_state as string, revision: value.revision, next_offset: value.next_offset };
}
