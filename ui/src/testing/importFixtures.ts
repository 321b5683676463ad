/** An import attempt's status for the unit tests: processing, staging,
 * with nothing known yet, changed by `change`. */
import type { AttemptStatus } from "../imports/importTypes";

export function attemptStatus(change: Partial<AttemptStatus> = {}): AttemptStatus {
  return {
    attempt_handle: "attempt-1",
    state: "processing",
    phase: "staging",
    done: 0,
    total: null,
    records_read: 0,
    elapsed_ms: 0,
    cancel_requested: false,
    preview_handle: null,
    cleanup_pending: false,
    restoration_required: false,
    error: null,
    ...change,
  };
}
