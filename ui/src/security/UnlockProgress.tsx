/**
 * What the unlock shows while it brings an older workspace up to date. The
 * backend reports each stage of each migration (how far the checkpoint got,
 * and the rows of the long migration) as "unlock-progress" events; while an unlock runs the screen follows
 * them and shows the step, the stage, how far it got, and that Tovren must
 * stay open (and what happens when it is closed).
 */
import { useEffect, useState } from "react";
import { bridgeListen } from "../bridge/bridge";
import { Notice } from "../components/Notice";
import { ProgressBar } from "../components/ProgressBar";
import { Count } from "../components/Values";
import { fillNodes } from "../shell/texts";
import { useSecurityTexts } from "./formParts";

export const UNLOCK_PROGRESS_EVENT = "unlock-progress";

export type MigrationStage = "checkpoint" | "migration" | "verification";

export interface UnlockProgress {
  step: number;
  steps: number;
  version: number;
  stage: MigrationStage;
  done: number;
  total: number;
}

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;

/** The event's payload, or null when it does not have the shape. */
export function parseUnlockProgress(value: unknown): UnlockProgress | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { step, steps, version, stage, done, total } = value as Record<string, unknown>;
  if (!isCount(step) || !isCount(steps) || !isCount(version) || !isCount(done) || !isCount(total)) return null;
  if (stage !== "checkpoint" && stage !== "migration" && stage !== "verification") return null;
  if (step < 1 || step > steps) return null;
  return { step, steps, version, stage, done, total };
}

/** The last progress reported while `active` (an unlock runs); null before
 * the first report and whenever no unlock runs. */
export function useUnlockProgress(active: boolean): UnlockProgress | null {
  const [progress, setProgress] = useState<UnlockProgress | null>(null);
  useEffect(() => {
    setProgress(null);
    if (!active) return;
    return bridgeListen(UNLOCK_PROGRESS_EVENT, (payload) => {
      const parsed = parseUnlockProgress(payload);
      if (parsed) setProgress(parsed);
    });
  }, [active]);
  return active ? progress : null;
}

export function UnlockProgressPanel({ progress }: { progress: UnlockProgress }) {
  const t = useSecurityTexts();
  const counted = progress.stage === "migration" && progress.total > 0;
  const stage = counted
    ? t.migrationRows
    : progress.stage === "checkpoint"
      ? t.migrationCheckpoint
      : progress.stage === "verification"
        ? t.migrationChecking
        : t.migrationChanging;
  return (
    <section data-unlock-progress={progress.stage} aria-label={t.migrationTitle} className="mb-6 space-y-3">
      <Notice tone="warning" title={t.migrationTitle} detail={t.migrationLead}>
        <p className="mt-1 text-ink">{t.migrationClosing}</p>
      </Notice>
      <p className="text-sm font-medium" data-migration-step>
        {fillNodes(t.migrationStep, { n: <Count value={progress.step} />, total: <Count value={progress.steps} /> })}
      </p>
      <ProgressBar label={stage} done={progress.done} total={progress.total} announce />
      {counted && (
        <p className="text-sm text-ink-muted" data-migration-rows>
          {fillNodes(t.migrationRowsCount, { done: <Count value={progress.done} />, total: <Count value={progress.total} /> })}
        </p>
      )}
    </section>
  );
}
