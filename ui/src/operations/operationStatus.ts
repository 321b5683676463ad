/**
 * The backend's background-operation records as the client reads them: an
 * operation status, its outcome, and the re-evaluation rule state. Replies
 * that do not have the shape are refused (null), so a malformed answer is
 * handled like a failed read.
 */

export type OperationPhase = "running" | "cancelling" | "publishing" | "finalizing" | "completed" | "cancelled" | "failed";
export const OPERATION_PHASES: readonly OperationPhase[] = ["running", "cancelling", "publishing", "finalizing", "completed", "cancelled", "failed"];

export interface OperationOutcome {
  phase: "completed" | "cancelled" | "failed";
  code: string;
}

export interface OperationStatus {
  handle: string;
  kind: string;
  phase: OperationPhase;
  done: number;
  total: number | null;
  cancel_requested: boolean;
  elapsed_ms: number;
  outcome: OperationOutcome | null;
}

export interface ReevaluationState {
  running_rule_version: string;
  active_rule_version: string;
  reevaluation_required: boolean;
  adoption_available: boolean;
  revision: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

export function parseOperationOutcome(value: unknown): OperationOutcome | null {
  if (!isObject(value) || typeof value.code !== "string") return null;
  if (value.phase !== "completed" && value.phase !== "cancelled" && value.phase !== "failed") return null;
  return { phase: value.phase, code: value.code };
}

export function parseOperationStatus(value: unknown): OperationStatus | null {
  if (!isObject(value)) return null;
  const { handle, kind, phase, done, total, cancel_requested, elapsed_ms, outcome } = value;
  if (typeof handle !== "string" || typeof kind !== "string") return null;
  if (typeof phase !== "string" || !(OPERATION_PHASES as readonly string[]).includes(phase)) return null;
  if (!isCount(done) || (total !== null && !isCount(total)) || typeof cancel_requested !== "boolean" || !isCount(elapsed_ms)) return null;
  const parsedOutcome = outcome === null ? null : parseOperationOutcome(outcome);
  if (outcome !== null && parsedOutcome === null) return null;
  return { handle, kind, phase: phase as OperationPhase, done, total, cancel_requested, elapsed_ms, outcome: parsedOutcome };
}

export function parseReevaluationState(value: unknown): ReevaluationState | null {
  if (!isObject(value)) return null;
  const { running_rule_version, active_rule_version, reevaluation_required, adoption_available, revision } = value;
  if (typeof running_rule_version !== "string" || typeof active_rule_version !== "string" || typeof revision !== "string") return null;
  if (typeof reevaluation_required !== "boolean" || typeof adoption_available !== "boolean") return null;
  return { running_rule_version, active_rule_version, reevaluation_required, adoption_available, revision };
}

/** The status a newly followed operation shows until its first reply. */
export function initialStatus(handle: string, kind: string): OperationStatus {
  return { handle, kind, phase: "running", done: 0, total: null, cancel_requested: false, elapsed_ms: 0, outcome: null };
}
