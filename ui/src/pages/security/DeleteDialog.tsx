/**
 * The deletion dialog: what deletion removes (counted when the dialog
 * opens), an encrypted backup first when the box is ticked, the workspace
 * password and the confirmation phrase. While a step runs the dialog cannot
 * be closed. A deletion rebuilds the application on the start screen.
 */
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../client/invoke";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Notice } from "../../components/Notice";
import { Placeholder } from "../../components/ProgressBar";
import { Count, FileName } from "../../components/Values";
import { useTexts } from "../../shell/texts";
import { BackupProgress } from "../../security/BackupProgress";
import { ErrorLine, PhraseField, SecretField } from "../../security/formParts";
import { phraseMatches } from "../../security/phrase";
import { normalizeSecurityError, SecurityError } from "../../security/securityErrors";
import { useSecurity } from "../../security/SecurityProvider";
import { BackupCheck, BackupResult, runDeletion } from "./logic";
import { securityPageTexts } from "./texts";

export function DeleteDialog({ onClose }: { onClose: () => void }) {
  const t = useTexts(securityPageTexts);
  const { workspaceDeleted } = useSecurity();
  const [counts, setCounts] = useState<BackupCheck | null>(null);
  const [countsError, setCountsError] = useState<SecurityError | null>(null);
  const [counting, setCounting] = useState(true);
  const [backupTicked, setBackupTicked] = useState(true);
  const [backup, setBackup] = useState<BackupResult | null>(null);
  const [backupFailed, setBackupFailed] = useState(false);
  const [step, setStep] = useState<"backup" | "delete" | null>(null);
  const [password, setPassword] = useState("");
  const [phrase, setPhrase] = useState("");
  const [error, setError] = useState<SecurityError | null>(null);
  const [invalid, setInvalid] = useState<"password" | "phrase" | null>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const count = () => {
    setCounting(true);
    setCountsError(null);
    invokeCommand<BackupCheck>("workspace_delete_preview").then(
      (reply) => {
        if (!mounted.current) return;
        setCounts(reply);
        setCounting(false);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setCountsError(normalizeSecurityError(failure));
        setCounting(false);
      },
    );
  };
  useEffect(count, []); // eslint-disable-line react-hooks/exhaustive-deps

  const verifiedBackup = backup?.verified === true;
  const ready = counts !== null && step === null && phraseMatches(phrase) && password !== "";

  const submit = async () => {
    if (!ready) return;
    setError(null);
    setBackupFailed(false);
    setInvalid(null);
    setStep(backupTicked && !verifiedBackup ? "backup" : "delete");
    const outcome = await runDeletion(invokeCommand, { password, phrase, backupTicked, verifiedBackup }, (written) => {
      if (!mounted.current) return;
      setBackup(written);
      if (written.verified) setStep("delete");
    });
    if (!mounted.current) return;
    if (outcome.kind === "deleted") {
      workspaceDeleted(outcome.incomplete);
      return;
    }
    if (outcome.kind === "backup-failed") setBackupFailed(true);
    if (outcome.kind === "refused") {
      setError(outcome.error);
      if (outcome.error.code === "WRONG_SECRET") setInvalid("password");
      if (outcome.error.code === "PHRASE_MISMATCH") setInvalid("phrase");
    }
    setPassword("");
    setStep(null);
    setTimeout(() => passwordRef.current?.focus(), 0);
  };

  const working = step !== null;
  return (
    <Dialog
      open
      closable={!working}
      onOpenChange={(open) => {
        if (!open && !working) onClose();
      }}
      title={t.dialogTitle}
      footer={
        <>
          <Button disabled={working} onClick={onClose}>
            {t.cancel}
          </Button>
          <Button variant="danger" disabled={!ready} aria-busy={working || undefined} onClick={() => void submit()}>
            {step === "backup" ? t.savingBackup : step === "delete" ? t.deleting : t.deleteSubmit}
          </Button>
        </>
      }
    >
      <form
        noValidate
        className="space-y-4"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {counting && (
          <div className="grid grid-cols-3 gap-3" role="status" aria-label={t.counting}>
            <Placeholder className="h-14" label={t.counting} />
            <Placeholder className="h-14" label={t.counting} />
            <Placeholder className="h-14" label={t.counting} />
          </div>
        )}
        {!counting && countsError && (
          <div className="space-y-2">
            <ErrorLine error={countsError} />
            <Button size="small" onClick={count}>
              {t.tryAgain}
            </Button>
          </div>
        )}
        {counts && (
          <div>
            <h3 className="text-sm font-semibold text-danger">{t.permanentlyDeleted}</h3>
            <dl className="mt-2 grid grid-cols-3 gap-3">
              {(
                [
                  ["transactions", t.transactions, counts.transactions],
                  ["contacts", t.contacts, counts.contacts],
                  ["imports", t.importedFiles, counts.imports],
                ] as const
              ).map(([key, label, value]) => (
                <div key={key} data-count={key} className="rounded-md border border-line bg-surface p-3">
                  <dt className="text-xs text-ink-muted">{label}</dt>
                  <dd className="text-2xl font-bold">
                    <Count value={value} />
                  </dd>
                </div>
              ))}
            </dl>
          </div>
        )}
        <p className="text-sm">{t.afterDelete}</p>
        <label className="flex items-start gap-3 text-sm">
          <input
            type="checkbox"
            className="mt-1"
            checked={backupTicked}
            disabled={working || verifiedBackup}
            onChange={(event) => setBackupTicked(event.target.checked)}
            aria-describedby="backup-first-hint"
          />
          <span>
            <span className="font-medium">{t.backupFirst}</span>
            <span id="backup-first-hint" className="mt-0.5 block text-ink-muted">
              {t.backupFirstHint}
            </span>
          </span>
        </label>
        <BackupProgress operation="create" active={step === "backup"} />
        {backupFailed && <Notice tone="danger" compact detail={t.backupFailed} />}
        {backup && (
          <Notice
            tone={backup.verified ? "success" : "warning"}
            compact
            detail={
              <>
                {backup.verified ? t.backupSaved : t.backupUnverified} <FileName value={backup.file_name} />
              </>
            }
          />
        )}
        <SecretField
          ref={passwordRef}
          id="delete-password"
          name="password"
          label={t.workspacePassword}
          value={password}
          onChange={setPassword}
          autoComplete="current-password"
          invalid={invalid === "password"}
          disabled={working}
          autoFocus
        />
        <PhraseField id="delete-dialog-phrase" value={phrase} onChange={setPhrase} invalid={invalid === "phrase"} disabled={working} />
        <ErrorLine error={error} />
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </form>
    </Dialog>
  );
}
