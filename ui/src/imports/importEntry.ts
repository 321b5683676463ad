/** The import's entry in the operations indicator, from the same state and
 * flags as the wizard. */
import type { OperationEntry } from "../operations/operationEffects";
import type { ImportSnapshot } from "./importController";
import { POLLED_STATES } from "./importTypes";

export function importEntry({ flow, flags }: Pick<ImportSnapshot, "flow" | "flags">): OperationEntry | null {
  const base = { kind: "import", area: "imports" } as const;
  if (flow.attempt === null) return flow.picking ? { ...base, phase: "running" } : null;
  if (flags.unknown || flags.stale || flags.failure || flags.cleanupPending) return { ...base, phase: "attention" };
  const state = flow.status?.state ?? null;
  if (flow.committed !== null || state === "cancelled" || state === "closed" || state === "committed") return null;
  const counting = state !== null && POLLED_STATES.includes(state);
  if (counting || flow.busy) {
    // Only a running attempt's status counts the work under way: a status
    // of the sealed preview (a save that the backend has not begun yet)
    // carries the counts of the finished check.
    const status = flow.status;
    return status && counting ? { ...base, phase: "running", progress: { done: status.done, total: status.total } } : { ...base, phase: "running" };
  }
  return { ...base, phase: "waiting" };
}
