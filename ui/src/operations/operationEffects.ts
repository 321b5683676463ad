/**
 * What the operation store's step means elsewhere: the re-evaluation entry
 * of the operations indicator, and the refresh of cached reads and of the
 * current account once a re-evaluation has published (or may have).
 */
import type { CacheEvent } from "../client/queryCache";
import type { OperationOutcome } from "./operationStatus";
import type { OperationStep } from "./operationStore";

export type OperationEntryPhase = "running" | "waiting" | "attention";

export interface OperationEntry {
  kind: "import" | "export" | "reevaluation";
  phase: OperationEntryPhase;
  area: "imports" | "transactions" | "maintenance";
  progress?: { done: number; total: number | null };
}

function currentOutcome(step: OperationStep): OperationOutcome | null {
  if (step.name === "outcome") return step.outcome;
  if (step.name === "running") return step.status.outcome;
  return null;
}

/** The re-evaluation's entry in the operations indicator; null while idle. */
export function reevaluationEntry(step: OperationStep): OperationEntry | null {
  if (step.name === "idle") return null;
  const base = { kind: "reevaluation", area: "maintenance" } as const;
  if (step.name === "unobserved") return { ...base, phase: "attention" };
  const outcome = currentOutcome(step);
  if (step.name === "running" && outcome === null) {
    return { ...base, phase: "running", progress: { done: step.status.done, total: step.status.total } };
  }
  return { ...base, phase: outcome?.phase === "completed" || outcome?.phase === "cancelled" ? "waiting" : "attention" };
}

export interface RefreshTargets {
  invalidate: (event: CacheEvent) => void;
  refreshAccount: () => void;
}

/** Runs the refresh once per pair of handle and outcome phase, when the
 * outcome completed or its publication is in doubt. */
export class CompletionRefresh {
  private readonly seen = new Set<string>();

  constructor(private readonly targets: RefreshTargets) {}

  observe(step: OperationStep): void {
    const outcome = currentOutcome(step);
    if (!outcome || step.name === "idle" || step.name === "unobserved") return;
    if (outcome.phase !== "completed" && outcome.code !== "COMMIT_OUTCOME_UNKNOWN") return;
    const key = `${step.handle}|${outcome.phase}`;
    if (this.seen.has(key)) return;
    this.seen.add(key);
    this.targets.invalidate(step.kind === "adoption" ? "adoption" : "reevaluation");
    this.targets.refreshAccount();
  }
}
