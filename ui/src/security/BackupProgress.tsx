/**
 * The progress of a backup being written, a chosen backup being checked or
 * restored: the backend tells each stage as it begins ("backup-progress":
 * {operation, stage, step, steps}); while the task runs its bar fills stage
 * by stage under the name of the stage that runs. Each of these tasks reads
 * and checks the whole workspace more than once, seconds on a large one.
 */
import { useEffect, useState } from "react";
import { bridgeListen } from "../bridge/bridge";
import { ProgressBar } from "../components/ProgressBar";
import { Dictionary, useTexts } from "../shell/texts";

export const BACKUP_PROGRESS_EVENT = "backup-progress";

export type BackupOperation = "create" | "verify" | "restore";

export interface BackupProgressReport {
  operation: BackupOperation;
  stage: string;
  step: number;
  steps: number;
}

const OPERATIONS: readonly string[] = ["create", "verify", "restore"];

export function parseBackupProgress(payload: unknown): BackupProgressReport | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const body = payload as Record<string, unknown>;
  const { operation, stage, step, steps } = body;
  if (typeof operation !== "string" || !OPERATIONS.includes(operation) || typeof stage !== "string") return null;
  if (!Number.isSafeInteger(step) || !Number.isSafeInteger(steps) || (step as number) < 1 || (step as number) > (steps as number)) return null;
  return { operation: operation as BackupOperation, stage, step: step as number, steps: steps as number };
}

interface ProgressTexts {
  titles: Record<BackupOperation, string>;
  stages: Record<string, string>;
  stepOf: (step: number, steps: number) => string;
}

const texts: Dictionary<ProgressTexts> = {
  en: {
    titles: { create: "Creating the backup", verify: "Checking the backup", restore: "Restoring the backup" },
    stages: {
      "checking-workspace": "Checking the workspace",
      copying: "Copying the data",
      "checking-copy": "Checking the copy",
      packaging: "Writing the backup file",
      "reading-back": "Reading the file back to verify it",
      "reading-package": "Reading the backup file",
      opening: "Opening the backup with its key",
      "checking-package": "Checking the backup's data",
      "checking-again": "Checking the data a second time",
      "safety-backup": "Saving a safety copy of the current data",
      staging: "Preparing the restored files",
      replacing: "Putting the backup's data in place",
      "opening-restored": "Opening the restored workspace",
    },
    stepOf: (step, steps) => `Step ${step} of ${steps}`,
  },
  ar: {
    titles: { create: "جارٍ إنشاء النسخة الاحتياطية", verify: "جارٍ التحقق من النسخة الاحتياطية", restore: "جارٍ استعادة النسخة الاحتياطية" },
    stages: {
      "checking-workspace": "جارٍ فحص مساحة العمل",
      copying: "جارٍ نسخ البيانات",
      "checking-copy": "جارٍ فحص النسخة",
      packaging: "جارٍ كتابة ملف النسخة",
      "reading-back": "جارٍ قراءة الملف للتحقق منه",
      "reading-package": "جارٍ قراءة ملف النسخة",
      opening: "جارٍ فتح النسخة بمفتاحها",
      "checking-package": "جارٍ فحص بيانات النسخة",
      "checking-again": "جارٍ فحص البيانات مرة ثانية",
      "safety-backup": "جارٍ حفظ نسخة أمان من البيانات الحالية",
      staging: "جارٍ تجهيز الملفات المستعادة",
      replacing: "جارٍ وضع بيانات النسخة مكان البيانات الحالية",
      "opening-restored": "جارٍ فتح مساحة العمل المستعادة",
    },
    stepOf: (step, steps) => `الخطوة ${step} من ${steps}`,
  },
};

/** While `active`, the task's bar and the stage that runs (nothing until
 * the first stage is told: the save or open dialog may still be up). */
export function BackupProgress({ operation, active }: { operation: BackupOperation; active: boolean }) {
  const t = useTexts(texts);
  const [report, setReport] = useState<BackupProgressReport | null>(null);
  useEffect(() => {
    setReport(null);
    if (!active) return;
    return bridgeListen(BACKUP_PROGRESS_EVENT, (payload) => {
      const told = parseBackupProgress(payload);
      if (told && told.operation === operation) setReport(told);
    });
  }, [active, operation]);
  if (!active || report === null) return null;
  const stage = t.stages[report.stage] ?? t.titles[operation];
  return (
    <div className="space-y-1" data-backup-progress={report.stage} data-backup-step={report.step}>
      <ProgressBar label={t.titles[operation]} done={report.step - 1} total={report.steps} announce />
      <p role="status" className="text-sm text-ink-muted">
        {stage} · {t.stepOf(report.step, report.steps)}
      </p>
    </div>
  );
}
