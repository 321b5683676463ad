/**
 * The security page's decisions, free of the DOM: the tab taken from the
 * route, the backup size in megabytes, the deletion dialog's steps (an
 * optional verified backup first, then the deletion), the restore form's
 * action and what a backup's choice leaves on screen. The steps take the
 * command call as a parameter.
 */
import { normalizeSecurityError, SecurityError } from "../../security/securityErrors";

export type SecurityTab = "password" | "backup";

/** The first route segment names the tab; anything else shows the password tab. */
export function securityTab(segments: readonly string[]): SecurityTab {
  return segments[0] === "backup" ? "backup" : "password";
}

/** `size_bytes` / 1,048,576 with one decimal and English grouping. */
export function megabytes(sizeBytes: number): string {
  return new Intl.NumberFormat("en-US", { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(sizeBytes / 1048576);
}

export interface BackupResult {
  file_name: string;
  size_bytes: number;
  created_at: string;
  verified: boolean;
}

export interface BackupCheck {
  transactions: number;
  contacts: number;
  imports: number;
}

export interface RestoreSummary extends BackupCheck {
  safety_backup_file_name: string | null;
  password_from: "backup" | "new";
}

export interface ChosenBackup {
  handle: string;
  file_name: string;
  created_at: string;
}

/** The restore section's chosen backup and what it shows of it. */
export interface ChoiceState {
  chosen: ChosenBackup | null;
  chooseError: SecurityError | null;
  /** The verify result, of the chosen file. */
  checked: BackupCheck | null;
  confirming: boolean;
}

export type ChoiceAnswer = { kind: "chosen"; backup: ChosenBackup } | { kind: "closed" } | { kind: "refused"; error: SecurityError };

/**
 * What the answer of `backup_choose` leaves. A new file is chosen afresh: no
 * refusal, no verify result, no confirmation. A closed dialog changes
 * nothing. A refused file leaves the earlier choice chosen but takes its
 * verify result away, which would otherwise stand beside the refusal as if
 * it spoke of the file just refused.
 */
export function afterChoice(state: ChoiceState, answer: ChoiceAnswer): ChoiceState {
  switch (answer.kind) {
    case "chosen":
      return { chosen: answer.backup, chooseError: null, checked: null, confirming: false };
    case "closed":
      return state;
    case "refused":
      return { ...state, chooseError: answer.error, checked: null };
  }
}

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface DeletionInput {
  password: string;
  phrase: string;
  backupTicked: boolean;
  /** A verified backup was written from this dialog already. */
  verifiedBackup: boolean;
}

/** What a submission of the deletion dialog came to. */
export type DeletionOutcome =
  | { kind: "backup-failed" } // nothing deleted; the backup-failure note
  | { kind: "backup-closed" } // the save dialog was closed: stop silently
  | { kind: "backup-unverified"; backup: BackupResult } // shown, nothing deleted
  | { kind: "deleted"; incomplete: boolean; backup: BackupResult | null }
  | { kind: "refused"; error: SecurityError; backup: BackupResult | null };

/** The deletion dialog's submission after its own checks passed: the backup
 * step when the box is ticked and no verified backup was written yet, then
 * `workspace_delete` with the password and the phrase as typed. */
export async function runDeletion(invoke: Invoke, input: DeletionInput, onBackupDone?: (backup: BackupResult) => void): Promise<DeletionOutcome> {
  let backup: BackupResult | null = null;
  if (input.backupTicked && !input.verifiedBackup) {
    let reply: unknown;
    try {
      reply = await invoke("backup_create");
    } catch {
      return { kind: "backup-failed" };
    }
    if (reply === null || reply === undefined) return { kind: "backup-closed" };
    backup = reply as BackupResult;
    onBackupDone?.(backup);
    if (backup.verified !== true) return { kind: "backup-unverified", backup };
  }
  try {
    await invoke("workspace_delete", { password: input.password, phrase: input.phrase });
    return { kind: "deleted", incomplete: false, backup };
  } catch (failure) {
    const error = normalizeSecurityError(failure);
    if (error.code === "DELETE_INCOMPLETE") return { kind: "deleted", incomplete: true, backup };
    return { kind: "refused", error, backup };
  }
}

export type RestoreAction = "restore" | "verify";

/** Restore when the confirmation block is shown and the form was not sent
 * by "Verify only" (Enter in a field of the confirmation restores). */
export function restoreAction(confirmationShown: boolean, submitter: "verify" | "other"): RestoreAction {
  return confirmationShown && submitter !== "verify" ? "restore" : "verify";
}

export interface RestoreInput {
  handle: string;
  kind: "password" | "recovery_key";
  secret: string;
  newPassword: string;
}

/** The arguments of `backup_verify` or `backup_restore_current`; the new
 * password only for a restore with the recovery key. */
export function restoreArguments(action: RestoreAction, input: RestoreInput): Record<string, unknown> {
  const base = { handle: input.handle, kind: input.kind, secret: input.secret };
  return action === "restore" && input.kind === "recovery_key" ? { ...base, newPassword: input.newPassword } : base;
}
