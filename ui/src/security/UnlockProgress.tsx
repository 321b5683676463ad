/**
 * What the unlock shows while it runs. The backend reports, as
 * "unlock-progress" events: that the unlock has begun (the password or
 * recovery key is being proved and the workspace opened), how far its check
 * of the workspace got (the pages and records checked so far and in all,
 * part by part), and, for an older workspace, each stage of each migration
 * (how far the checkpoint got, and the rows of the long migration). While an
 * unlock runs the screen follows them: the check's bar over the pages and
 * records with what it is checking, or the migration's step, stage and how
 * far it got, and that Tovren must stay open (and what happens when it is
 * closed).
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

export interface MigrationProgress {
  step: number;
  steps: number;
  version: number;
  stage: MigrationStage;
  done: number;
  total: number;
}

export type CheckPartName = "pages" | "indexes" | "rows" | "derived";

export interface CheckPart {
  part: CheckPartName;
  done: number;
  total: number;
}

/** The unlock has begun: the secret is proved and the workspace opened. */
export interface KeyProgress {
  stage: "key";
}

/** The check of the workspace: pages and records checked, in all and by part. */
export interface CheckProgress {
  stage: "check";
  done: number;
  total: number;
  parts: CheckPart[];
}

export type UnlockProgress = MigrationProgress | KeyProgress | CheckProgress;

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const PART_NAMES: readonly CheckPartName[] = ["pages", "indexes", "rows", "derived"];

function parseCheckPart(value: unknown): CheckPart | null {
  if (!isObject(value)) return null;
  const { part, done, total } = value;
  if (!PART_NAMES.includes(part as CheckPartName) || !isCount(done) || !isCount(total) || done > total) return null;
  return { part: part as CheckPartName, done, total };
}

/** The event's payload, or null when it does not have one of the shapes. */
export function parseUnlockProgress(value: unknown): UnlockProgress | null {
  if (!isObject(value)) return null;
  if (value.stage === "key") return Object.keys(value).length === 1 ? { stage: "key" } : null;
  if (value.stage === "check") {
    const { done, total, parts } = value;
    if (!isCount(done) || !isCount(total) || done > total || !Array.isArray(parts)) return null;
    const parsed = parts.map(parseCheckPart);
    if (parsed.some((part) => part === null)) return null;
    return { stage: "check", done, total, parts: parsed as CheckPart[] };
  }
  const { step, steps, version, stage, done, total } = value;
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
  if (progress.stage === "key" || progress.stage === "check") return <CheckProgressPanel progress={progress} />;
  return <MigrationProgressPanel progress={progress} />;
}

function CheckProgressPanel({ progress }: { progress: KeyProgress | CheckProgress }) {
  const t = useSecurityTexts();
  const partLabel: Record<CheckPartName, string> = {
    pages: t.checkPages,
    indexes: t.checkIndexes,
    rows: t.checkRows,
    derived: t.checkDerived,
  };
  return (
    <section data-unlock-progress={progress.stage} aria-label={t.checkTitle} className="mb-6 space-y-3">
      <Notice tone="info" title={t.checkTitle} detail={t.checkLead} />
      {progress.stage === "key" ? (
        <ProgressBar label={t.checkKey} done={0} total={0} />
      ) : (
        <>
          <ProgressBar label={t.checkOverall} done={progress.done} total={progress.total} announce />
          <ul className="space-y-1 text-sm text-ink-muted" data-check-parts>
            {progress.parts
              .filter((part) => part.total > 0)
              .map((part) => (
                <li key={part.part} data-check-part={part.part} className="flex justify-between gap-4">
                  <span>{partLabel[part.part]}</span>
                  <span>{fillNodes(t.checkCount, { done: <Count value={part.done} />, total: <Count value={part.total} /> })}</span>
                </li>
              ))}
          </ul>
        </>
      )}
    </section>
  );
}

function MigrationProgressPanel({ progress }: { progress: MigrationProgress }) {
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
          {fillNodes(t.migrationRowsCount(progress.total), { done: <Count value={progress.done} />, total: <Count value={progress.total} /> })}
        </p>
      )}
    </section>
  );
}
