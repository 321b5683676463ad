/**
 * The banner strip above every page: which banners stand, in their order,
 * built from the current states on every render, and the retry offered by
 * the failed re-evaluation banner.
 */
import type { Invoker } from "../client/invoke";
import { formatCount } from "../components/format";
import { arabicCount } from "../components/plural";
import { parseReevaluationState, ReevaluationState } from "../operations/operationStatus";
import type { OperationSnapshot, OperationStore } from "../operations/operationStore";
import type { RuleStateSnapshot } from "../operations/ruleStateWatch";

export type HealthState = "pending" | "healthy" | "unhealthy" | "failed";

export const DISCARDED_IMPORT_NOTICE = "unfinished_import_discarded";

export type Banner =
  | { kind: "health-unhealthy" }
  | { kind: "health-failed" }
  | { kind: "reevaluation-failed" }
  | { kind: "notice"; id: string }
  | { kind: "rule-state-unverified" }
  | { kind: "automatic-reevaluation"; progress: { done: number; total: number } | null };

export interface BannerInputs {
  health: HealthState;
  operations: OperationSnapshot;
  ruleState: RuleStateSnapshot;
  /** The last retry from the failed re-evaluation banner failed. */
  retryFailed: boolean;
  notices: readonly string[];
}

/** The banners in their order. The automatic re-evaluation's progress line
 * comes right after the health banners, so that the work actually running
 * is never folded away behind the other notices. */
export function collectBanners({ health, operations, ruleState, retryFailed, notices }: BannerInputs): Banner[] {
  const banners: Banner[] = [];
  if (health === "unhealthy") banners.push({ kind: "health-unhealthy" });
  if (health === "failed") banners.push({ kind: "health-failed" });

  const step = operations.step;
  const failedOutcome = step.name === "outcome" && step.outcome.phase === "failed";
  const required = ruleState.state?.reevaluation_required === true;
  if (step.name === "running") {
    const { done, total } = step.status;
    banners.push({ kind: "automatic-reevaluation", progress: total === null ? null : { done, total } });
  } else if (required && step.name === "idle" && !failedOutcome) {
    banners.push({ kind: "automatic-reevaluation", progress: null });
  }
  if (failedOutcome || retryFailed || (operations.error !== null && required && step.name === "idle")) {
    banners.push({ kind: "reevaluation-failed" });
  }
  for (const id of notices) if (id === DISCARDED_IMPORT_NOTICE) banners.push({ kind: "notice", id });
  // Only a read that failed says so: before the first answer (as the
  // application appears at every unlock) the check is under way, not failed.
  if (ruleState.failed) banners.push({ kind: "rule-state-unverified" });
  return banners;
}

/** The toggle of the further banners. The plus is the ASCII one in both
 * languages: the interface's font has no full-width plus. */
export function moreNoticesText(language: "ar" | "en", count: number): string {
  const n = formatCount(count) ?? String(count);
  if (language === "en") return `+${n} more notice${count === 1 ? "" : "s"}`;
  return arabicCount(count, { zero: `+${n} إشعار آخر`, one: "+إشعار واحد آخر", two: "+إشعاران آخران", few: `+${n} إشعارات أخرى`, many: `+${n} إشعارًا آخر`, other: `+${n} إشعار آخر` });
}

/**
 * The retry of the failed re-evaluation banner: release a held outcome,
 * adopt an operation the backend already runs, and otherwise start a rules
 * re-evaluation when the rule state asks for one. Resolves to false when a
 * step failed (the banner then stays with its retry).
 */
export async function retryReevaluation(store: OperationStore, invoke: Invoker): Promise<boolean> {
  if (store.snapshot.step.name === "outcome" && !(await store.releaseOutcome())) return false;
  if (store.snapshot.step.name !== "idle") return true;
  let state: ReevaluationState | null;
  try {
    const listed = await invoke("operation_list", {});
    if (Array.isArray(listed) && listed.length > 0) {
      store.adoptListed(listed);
      return true;
    }
    state = parseReevaluationState(await invoke("reevaluation_state", {}));
  } catch {
    return false;
  }
  if (state === null) return false;
  if (!state.reevaluation_required) return true;
  await store.start("rules", state.revision);
  return store.snapshot.error === null;
}
