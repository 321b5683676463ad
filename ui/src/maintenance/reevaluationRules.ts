/**
 * The maintenance page's rules that need no screen: which heading and
 * which texts the re-evaluation controls show for the job's step and the
 * rule state, when a start is allowed, and the history and detail records
 * (read leniently: they are only shown) with the detail's counts merged
 * into before-and-after rows.
 */
import type { OperationOutcome, ReevaluationState } from "../operations/operationStatus";
import type { OperationStep } from "../operations/operationStore";

// ----- the controls -----

export type HeadingKey = "running" | "outcomeTitle" | "attention" | "required" | "current" | "loading";

export function headingKey(step: OperationStep, state: ReevaluationState | null): HeadingKey {
  if (step.name === "running") return "running";
  if (step.name === "outcome") return "outcomeTitle";
  if (step.name === "unobserved") return "attention";
  if (state === null) return "loading";
  return state.reevaluation_required ? "required" : "current";
}

export type OutcomeKey = "completed" | "cancelled" | "unknownOutcome" | "stale" | "unchanged" | "failed";

/** The status line of an ended job, in the order the phase and codes are
 * looked at. */
export function outcomeKey(outcome: OperationOutcome): OutcomeKey {
  if (outcome.phase === "completed") return "completed";
  if (outcome.phase === "cancelled") return "cancelled";
  if (outcome.code === "COMMIT_OUTCOME_UNKNOWN") return "unknownOutcome";
  if (outcome.code === "VIEW_STALE") return "stale";
  if (outcome.code === "REEVALUATION_RULES_UNCHANGED") return "unchanged";
  return "failed";
}

export type ErrorKey = "busy" | "stale" | "unchanged" | "failed";

/** The danger notice's text for a refused start, cancel or outcome, or a
 * failed read of the rule state. */
export function errorKey(code: string): ErrorKey {
  if (code === "WORKSPACE_BUSY" || code === "JOB_IN_PROGRESS" || code === "JOB_OUTCOME_PENDING") return "busy";
  if (code === "VIEW_STALE") return "stale";
  if (code === "REEVALUATION_RULES_UNCHANGED") return "unchanged";
  return "failed";
}

/** A start needs the rule state, no start in flight and no job shown. */
export function canStart(step: OperationStep, state: ReevaluationState | null, starting: boolean): boolean {
  return state !== null && !starting && step.name === "idle";
}

/** "Adopt equivalent rules" is offered only while idle, with the state
 * read, when no re-evaluation is required and adoption is available. */
export function adoptionOffered(step: OperationStep, state: ReevaluationState | null): boolean {
  return step.name === "idle" && state !== null && !state.reevaluation_required && state.adoption_available;
}

// ----- the history -----

export const TRIGGERS = ["ContactImport", "ResolutionAction", "ExplicitRules", "ExplicitRebuild", "ContactCorrection"] as const;
export type Trigger = (typeof TRIGGERS)[number];

export function isTrigger(value: string): value is Trigger {
  return (TRIGGERS as readonly string[]).includes(value);
}

/** "Any" sends an empty filter. */
export function historyFilter(trigger: Trigger | ""): Record<string, unknown> {
  return trigger === "" ? {} : { trigger };
}

export interface EvaluationRef {
  kind: string;
  id: number;
}

export interface HistoryRow {
  evaluation_ref: EvaluationRef;
  finished_at: string;
  trigger: string;
  transactions_evaluated: number;
  phones_evaluated: number;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);
const whole = (value: unknown): number | null => (Number.isSafeInteger(value) ? (value as number) : null);

export function parseEvaluationRef(value: unknown): EvaluationRef | null {
  if (!isObject(value) || typeof value.kind !== "string" || whole(value.id) === null) return null;
  return { kind: value.kind, id: value.id as number };
}

export function parseHistoryRow(row: Record<string, unknown>): HistoryRow {
  return {
    evaluation_ref: parseEvaluationRef(row.evaluation_ref) ?? { kind: "", id: 0 },
    finished_at: text(row.finished_at) ?? "",
    trigger: text(row.trigger) ?? "",
    transactions_evaluated: count(row.transactions_evaluated) ?? 0,
    phones_evaluated: count(row.phones_evaluated) ?? 0,
  };
}

export const historyRowKey = (row: HistoryRow): string => `${row.evaluation_ref.kind}:${row.evaluation_ref.id}`;

/** The workspace revision the history remembers, and how often it changed
 * since the first one arrived: the list starts again on each change (the
 * first arrival changes nothing, the first page having been read whole). */
export interface RememberedRevision {
  revision: string | null;
  changes: number;
}

/** Only a non-empty revision replaces the one remembered; the same value is
 * given back when nothing changed. */
export function rememberRevision(remembered: RememberedRevision, arrived: string | null | undefined): RememberedRevision {
  if (!arrived || arrived === remembered.revision) return remembered;
  return { revision: arrived, changes: remembered.revision === null ? remembered.changes : remembered.changes + 1 };
}

// ----- the detail -----

export interface PhoneCounts {
  valid: number | null;
  invalid: number | null;
  unsupported: number | null;
  ambiguous: number | null;
  unclassified: number | null;
}
export const PHONE_KINDS = ["valid", "invalid", "unsupported", "ambiguous", "unclassified"] as const;

export interface OutcomeCount {
  account_id: number | null;
  account: string;
  label: string | null;
  role: string;
  status: string;
  conflict_state: string | null;
  side: string;
  record_count: number | null;
}

export interface KeyChange {
  key: string;
  from_generation_id: number | null;
  to_generation_id: number | null;
}

export interface ReevaluationDetail {
  trigger: string;
  started_at: string;
  finished_at: string;
  transaction_change_count: number | null;
  key_change_count: number | null;
  counts: OutcomeCount[];
  counts_truncated: boolean;
  phones_before: PhoneCounts;
  phones_after: PhoneCounts;
  from_rule_version: string;
  to_rule_version: string;
  trigger_import_id: number | null;
  trigger_resolution_event_id: number | null;
  key_changes: KeyChange[];
  key_changes_truncated: boolean;
  from_preview_revision: number | string | null;
  to_preview_revision: number | string | null;
  from_fingerprint: string | null;
  to_fingerprint: string;
}

export class MalformedDetail extends Error {
  constructor() {
    super("malformed re-evaluation detail");
    this.name = "MalformedDetail";
  }
}

function parsePhones(value: unknown): PhoneCounts {
  const source = isObject(value) ? value : {};
  return {
    valid: count(source.valid),
    invalid: count(source.invalid),
    unsupported: count(source.unsupported),
    ambiguous: count(source.ambiguous),
    unclassified: count(source.unclassified),
  };
}

const list = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.filter(isObject) : []);
const revisionOf = (value: unknown): number | string | null => (typeof value === "number" || typeof value === "string" ? value : null);

export function parseReevaluationDetail(value: unknown): ReevaluationDetail {
  if (!isObject(value) || typeof value.trigger !== "string") throw new MalformedDetail();
  return {
    trigger: value.trigger,
    started_at: text(value.started_at) ?? "",
    finished_at: text(value.finished_at) ?? "",
    transaction_change_count: count(value.transaction_change_count),
    key_change_count: count(value.key_change_count),
    counts: list(value.counts).map((row) => ({
      account_id: whole(row.account_id),
      account: text(row.account) ?? "",
      label: text(row.label),
      role: text(row.role) ?? "",
      status: text(row.status) ?? "",
      conflict_state: text(row.conflict_state),
      side: text(row.side) ?? "",
      record_count: count(row.record_count),
    })),
    counts_truncated: value.counts_truncated === true,
    phones_before: parsePhones(value.phones_before),
    phones_after: parsePhones(value.phones_after),
    from_rule_version: text(value.from_rule_version) ?? "",
    to_rule_version: text(value.to_rule_version) ?? "",
    trigger_import_id: whole(value.trigger_import_id),
    trigger_resolution_event_id: whole(value.trigger_resolution_event_id),
    key_changes: list(value.key_changes).map((row) => ({
      key: text(row.key) ?? "",
      from_generation_id: whole(row.from_generation_id),
      to_generation_id: whole(row.to_generation_id),
    })),
    key_changes_truncated: value.key_changes_truncated === true,
    from_preview_revision: revisionOf(value.from_preview_revision),
    to_preview_revision: revisionOf(value.to_preview_revision),
    from_fingerprint: text(value.from_fingerprint),
    to_fingerprint: text(value.to_fingerprint) ?? "",
  };
}

export interface MergedCount {
  account_id: number | null;
  account: string;
  label: string | null;
  role: string;
  status: string;
  conflict_state: string | null;
  /** null where no count was recorded for that side. */
  before: number | null;
  after: number | null;
}

/** The counts merged by account, status and conflict state, in the order
 * first met, each with its "Before" and its "After" count. */
export function mergeCounts(counts: readonly OutcomeCount[]): MergedCount[] {
  const merged = new Map<string, MergedCount>();
  for (const row of counts) {
    const key = JSON.stringify([row.account_id, row.account, row.status, row.conflict_state]);
    let entry = merged.get(key);
    if (!entry) {
      entry = { account_id: row.account_id, account: row.account, label: row.label, role: row.role, status: row.status, conflict_state: row.conflict_state, before: null, after: null };
      merged.set(key, entry);
    }
    if (row.side === "Before") entry.before = (entry.before ?? 0) + (row.record_count ?? 0);
    else if (row.side === "After") entry.after = (entry.after ?? 0) + (row.record_count ?? 0);
  }
  return [...merged.values()];
}

export const mergedCountKey = (row: MergedCount): string => JSON.stringify([row.account_id, row.account, row.status, row.conflict_state]);
