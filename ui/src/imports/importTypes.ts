/**
 * The import attempt's records as the wizard reads them: the attempt
 * status, the statement preview with its acknowledgement state, a findings
 * page, the commit replies of statements and contacts, the confirmation
 * read before a statement is saved, and the import error body.
 *
 * Replies are read leniently where a field is only shown (a missing count
 * shows as unavailable), and strictly where the wizard decides on it: a
 * status without a text `attempt_handle` and a known `state`, or a preview
 * without its handle and acknowledgement state, is a malformed reply and is
 * handled like a failed read (HOST_UNAVAILABLE).
 */
import type { AccountSummary } from "../accounts/accountTypes";
import type { CommandError } from "../client/errors";

export type ImportKind = "transactions" | "contacts";

export const ATTEMPT_STATES = [
  "processing",
  "duplicate_source",
  "preview",
  "acknowledged",
  "committing",
  "committed",
  "rolled_back",
  "stale",
  "unknown",
  "cancelling",
  "cancelled",
  "failed",
  "closed",
] as const;
export type AttemptState = (typeof ATTEMPT_STATES)[number];

export const ATTEMPT_PHASES = ["identifying", "staging", "classifying", "sealing", "committing"] as const;
export type AttemptPhase = (typeof ATTEMPT_PHASES)[number];

/** The states in which the status is read again 300 ms after each reply. */
export const POLLED_STATES: readonly AttemptState[] = ["processing", "committing", "cancelling"];
/** The states in which a sealed statement's preview can be read. */
export const PREVIEW_STATES: readonly AttemptState[] = ["preview", "acknowledged", "rolled_back"];

export interface ErrorFinding {
  severity?: string | null;
  location?: string | null;
  row?: number | null;
  column?: number | null;
  count?: number | null;
}

/** The import error body; every field but `code` may be absent or null. */
export interface ImportError extends CommandError {
  code: string;
  message?: string | null;
  cause?: string | null;
  step?: string | null;
  reason?: string | null;
  finding?: ErrorFinding | null;
  /** Why a folder of Tovren's own could not be used (ANCHOR_ROOT_UNPROTECTED),
   * as the security commands say it, and the folder. */
  detail?: string | null;
  folder?: string | null;
}

export interface AttemptStatus {
  attempt_handle: string;
  state: AttemptState;
  phase: AttemptPhase | string;
  done: number;
  total: number | null;
  /** The records the check's reading reached so far: once the reading has
   * ended, the count it reached, kept through the later phases (whose own
   * counts are units of their work, not records). */
  records_read: number;
  elapsed_ms: number;
  cancel_requested: boolean;
  preview_handle: string | null;
  cleanup_pending: boolean;
  restoration_required: boolean;
  error: ImportError | null;
}

export interface AckState {
  required: string[];
  acknowledged: string[];
  complete: boolean;
}

export interface PreviewSource {
  file_name: string;
  byte_size: number;
  sha256: string;
  kind: string;
  raw_title: string | null;
  duplicate_source: boolean;
}

export interface StatementCounts {
  records_read: number;
  new_transactions: number;
  duplicate_records: number;
  in_file_duplicates: number;
  empty_rows: number;
  collision_records: number;
  invalid_records: number;
}

export interface ContactCounts {
  records_read: number;
  new_cards: number;
  duplicate_cards: number;
  empty_cards: number;
  invalid_cards: number;
}

export interface StatementPreview {
  preview_handle: string;
  source: PreviewSource;
  commit_eligible: boolean;
  counts: StatementCounts;
  acks: AckState;
}

/** The contact attempt's summary: the same shape with card counts. */
export interface ContactSummary {
  preview_handle: string;
  source: PreviewSource;
  commit_eligible: boolean;
  counts: ContactCounts;
  acks: AckState;
}

export interface RestorationOptions {
  candidate_count: number;
  restore_all_within_limit: boolean;
  keep_removed_within_limit: boolean;
}

export interface FindingRow {
  code: string;
  severity: string;
  location: string;
  row: number | null;
  column: number | null;
  count: number;
}

export interface FindingsPage {
  rows: FindingRow[];
  next_cursor_handle: string | null;
}

/** The commit reply of a statement or a contact attempt; the done screen
 * tells them apart by `counts.new_transactions`. */
export interface CommitReply {
  committed_at: string;
  cleanup_pending: boolean;
  counts: Partial<StatementCounts> & Partial<ContactCounts>;
}

export type AccountCheckKind = "NoAccountRows" | "Same" | "Establish" | "Replace" | string;

export interface AccountCheck {
  kind: AccountCheckKind;
  current: Pick<AccountSummary, "account_id" | "account" | "label" | "latest_balance"> | null;
  incoming: Pick<AccountSummary, "account_id" | "account" | "label" | "latest_balance"> | null;
  incoming_raw_d: string | null;
  head_activation_id: number | null;
}

/** The part of `import_txn_confirmation` the save reads. */
export interface TxnConfirmation {
  new_total?: number;
  account_check: AccountCheck;
  [field: string]: unknown;
}

/** What `import_confirm` carries after the user confirmed a replacement. */
export interface TransitionAck {
  kind: "Replace";
  head_activation_id: number;
  incoming_raw_d: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);

export class MalformedReply extends Error {
  constructor(what: string) {
    super(`malformed ${what}`);
    this.name = "MalformedReply";
  }
}

export function parseImportError(value: unknown): ImportError | null {
  if (!isObject(value) || typeof value.code !== "string") return null;
  return value as ImportError;
}

export function parseAttemptStatus(value: unknown): AttemptStatus {
  if (!isObject(value) || typeof value.attempt_handle !== "string") throw new MalformedReply("attempt status");
  const state = value.state;
  if (typeof state !== "string" || !(ATTEMPT_STATES as readonly string[]).includes(state)) throw new MalformedReply("attempt status");
  return {
    attempt_handle: value.attempt_handle,
    state: state as AttemptState,
    phase: typeof value.phase === "string" ? value.phase : "identifying",
    done: count(value.done),
    total: typeof value.total === "number" && value.total >= 0 ? value.total : null,
    records_read: count(value.records_read),
    elapsed_ms: count(value.elapsed_ms),
    cancel_requested: value.cancel_requested === true,
    preview_handle: textOrNull(value.preview_handle),
    cleanup_pending: value.cleanup_pending === true,
    restoration_required: value.restoration_required === true,
    error: parseImportError(value.error),
  };
}

export function parseAckState(value: unknown): AckState {
  if (!isObject(value) || typeof value.complete !== "boolean") throw new MalformedReply("acknowledgement state");
  return { required: texts(value.required), acknowledged: texts(value.acknowledged), complete: value.complete };
}

function parseSource(value: unknown): PreviewSource {
  const source = isObject(value) ? value : {};
  return {
    file_name: typeof source.file_name === "string" ? source.file_name : "",
    byte_size: count(source.byte_size),
    sha256: typeof source.sha256 === "string" ? source.sha256 : "",
    kind: typeof source.kind === "string" ? source.kind : "",
    raw_title: textOrNull(source.raw_title),
    duplicate_source: source.duplicate_source === true,
  };
}

function parseCounts<K extends string>(value: unknown, keys: readonly K[]): Record<K, number> {
  const counts = isObject(value) ? value : {};
  return Object.fromEntries(keys.map((key) => [key, count(counts[key])])) as Record<K, number>;
}

export const STATEMENT_COUNT_KEYS = ["records_read", "new_transactions", "duplicate_records", "in_file_duplicates", "empty_rows", "collision_records", "invalid_records"] as const;
export const CONTACT_COUNT_KEYS = ["records_read", "new_cards", "duplicate_cards", "empty_cards", "invalid_cards"] as const;

export function parseStatementPreview(value: unknown): StatementPreview {
  if (!isObject(value) || typeof value.preview_handle !== "string" || typeof value.commit_eligible !== "boolean") throw new MalformedReply("preview");
  return {
    preview_handle: value.preview_handle,
    source: parseSource(value.source),
    commit_eligible: value.commit_eligible,
    counts: parseCounts(value.counts, STATEMENT_COUNT_KEYS),
    acks: parseAckState(value.acks),
  };
}

export function parseContactSummary(value: unknown): ContactSummary {
  if (!isObject(value) || typeof value.preview_handle !== "string" || typeof value.commit_eligible !== "boolean") throw new MalformedReply("contact summary");
  return {
    preview_handle: value.preview_handle,
    source: parseSource(value.source),
    commit_eligible: value.commit_eligible,
    counts: parseCounts(value.counts, CONTACT_COUNT_KEYS),
    acks: parseAckState(value.acks),
  };
}

export function parseRestorationOptions(value: unknown): RestorationOptions {
  if (!isObject(value)) throw new MalformedReply("restoration options");
  return {
    candidate_count: count(value.candidate_count),
    restore_all_within_limit: value.restore_all_within_limit === true,
    keep_removed_within_limit: value.keep_removed_within_limit === true,
  };
}

export function parseFindingsPage(value: unknown): FindingsPage {
  if (!isObject(value) || !Array.isArray(value.rows)) throw new MalformedReply("findings page");
  const rows = value.rows.filter(isObject).map((row) => ({
    code: typeof row.code === "string" ? row.code : "",
    severity: typeof row.severity === "string" ? row.severity : "",
    location: typeof row.location === "string" ? row.location : "file",
    row: typeof row.row === "number" ? row.row : null,
    column: typeof row.column === "number" ? row.column : null,
    count: count(row.count),
  }));
  return { rows, next_cursor_handle: textOrNull(value.next_cursor_handle) };
}

export function parseCommitReply(value: unknown): CommitReply {
  if (!isObject(value) || typeof value.committed_at !== "string") throw new MalformedReply("commit reply");
  const counts = isObject(value.counts) ? value.counts : {};
  const parsed: Record<string, number> = {};
  for (const key of new Set<string>([...STATEMENT_COUNT_KEYS, ...CONTACT_COUNT_KEYS])) {
    if (key in counts) parsed[key] = count(counts[key]);
  }
  return { committed_at: value.committed_at, cleanup_pending: value.cleanup_pending === true, counts: parsed };
}

function parseAccountSide(value: unknown): AccountCheck["current"] {
  if (!isObject(value) || typeof value.account !== "string") return null;
  return {
    account_id: typeof value.account_id === "number" ? value.account_id : 0,
    account: value.account,
    label: textOrNull(value.label),
    latest_balance: isObject(value.latest_balance) ? (value.latest_balance as unknown as AccountSummary["latest_balance"]) : null,
  };
}

export function parseTxnConfirmation(value: unknown): TxnConfirmation {
  if (!isObject(value) || !isObject(value.account_check) || typeof value.account_check.kind !== "string") throw new MalformedReply("confirmation");
  const check = value.account_check;
  return {
    ...value,
    account_check: {
      kind: check.kind as string,
      current: parseAccountSide(check.current),
      incoming: parseAccountSide(check.incoming),
      incoming_raw_d: textOrNull(check.incoming_raw_d),
      head_activation_id: typeof check.head_activation_id === "number" && Number.isSafeInteger(check.head_activation_id) ? check.head_activation_id : null,
    },
  };
}
