/**
 * A screen's contact change request: one `ChangeRun` made with the screen
 * and left when it goes away, with the effects every end of a change has.
 * An outcome shown as Applied or Unknown marks the cached reads stale
 * ("contact-change"); any known end reads the rule state again, so that
 * the next preview carries the workspace's new revision. A change completed
 * in the background (its screen went away) marks the reads stale unless it
 * changed nothing, reads the rule state again and says how it ended in a
 * toast. The screen's own `onOutcome` hears every outcome, shown or
 * learned in the background.
 */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { invokeCommand } from "../../client/invoke";
import { useQueryCache } from "../../client/QueryCacheProvider";
import { ToastRequest, useNotify } from "../../components/Toasts";
import { useRuleStateRefresh } from "../../operations/OperationsProvider";
import { ChangeClient, ChangeOutcome } from "./changeClient";
import { ChangeRun, RunOptions, RunSnapshot } from "./changeRun";

export interface ChangeEndEffects {
  /** Marks the cached reads stale ("contact-change"). */
  invalidate: boolean;
  /** Reads the rule state (and so the workspace's revision) again. */
  refreshRules: boolean;
}

/** What the end of a change shown on screen does. */
export function shownOutcomeEffects(outcome: ChangeOutcome): ChangeEndEffects {
  return { invalidate: outcome.state === "Applied" || outcome.state === "Unknown", refreshRules: outcome.state !== "Unknown" };
}

/** What the end of a change completed in the background does (null: its
 * end could not be learned). */
export function settledEffects(outcome: ChangeOutcome | null): ChangeEndEffects {
  return {
    invalidate: outcome === null || (outcome.state !== "NoChange" && outcome.state !== "Cancelled"),
    refreshRules: outcome !== null && outcome.state !== "Unknown",
  };
}

export interface ChangeRunSetup extends Pick<RunOptions, "previewFailure" | "openConfirmation"> {
  /** The toast of a change completed in the background (null: its end
   * could not be learned). */
  settledToast: (outcome: ChangeOutcome | null) => ToastRequest;
  /** Each outcome as it is shown, and the end of a completion in the
   * background that learned one. */
  onOutcome?: (outcome: ChangeOutcome) => void;
}

export function useChangeRun(setup: ChangeRunSetup): { run: ChangeRun; snapshot: RunSnapshot } {
  const cache = useQueryCache();
  const notify = useNotify();
  const refreshRules = useRuleStateRefresh();
  // The latest setup, so that a toast made after the screen went away
  // still speaks its language.
  const latest = useRef(setup);
  latest.current = setup;
  const [run] = useState(
    () =>
      new ChangeRun({
        client: new ChangeClient(invokeCommand),
        previewFailure: setup.previewFailure,
        openConfirmation: setup.openConfirmation,
        onOutcome: (outcome) => {
          const effects = shownOutcomeEffects(outcome);
          if (effects.invalidate) cache.invalidateFor("contact-change");
          if (effects.refreshRules) refreshRules();
          latest.current.onOutcome?.(outcome);
        },
        onSettled: (outcome) => {
          const effects = settledEffects(outcome);
          if (effects.invalidate) cache.invalidateFor("contact-change");
          if (effects.refreshRules) refreshRules();
          if (outcome !== null) latest.current.onOutcome?.(outcome);
          notify(latest.current.settledToast(outcome));
        },
      }),
  );
  useEffect(() => () => run.leave(), [run]);
  const snapshot = useSyncExternalStore(
    (listener) => run.subscribe(listener),
    () => run.snapshot,
  );
  return { run, snapshot };
}
