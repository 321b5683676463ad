/**
 * The backup tab: writing a verified backup, and choosing a backup to verify
 * it or to restore it in place of the current data. A restore (or its roll
 * back) rebuilds the application; the provider carries the result across,
 * and this tab shows it.
 */
import { useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { invokeCommand } from "../../client/invoke";
import { Button } from "../../components/Button";
import { Notice } from "../../components/Notice";
import { Count, FileName, Timestamp } from "../../components/Values";
import { useTexts } from "../../shell/texts";
import { BackupProgress } from "../../security/BackupProgress";
import { ErrorLine, MismatchLine, RefusedChoice, RulesList, SecretField, useSecurityTexts } from "../../security/formParts";
import { passwordRules } from "../../security/passwordRules";
import { normalizeSecurityError, SecurityError } from "../../security/securityErrors";
import { useSecurity } from "../../security/SecurityProvider";
import { useSecurityForm } from "../../security/useSecurityForm";
import { afterChoice, BackupCheck, BackupResult, ChoiceAnswer, ChoiceState, ChosenBackup, megabytes, restoreAction, restoreArguments, RestoreSummary } from "./logic";
import { Section } from "./Section";
import { securityPageTexts } from "./texts";

function Facts({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm text-ink">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-ink-muted">{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function CreateSection() {
  const t = useTexts(securityPageTexts);
  const common = useSecurityTexts();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SecurityError | null>(null);
  const [result, setResult] = useState<BackupResult | null>(null);
  const create = () => {
    setBusy(true);
    setError(null);
    setResult(null);
    invokeCommand<BackupResult | null>("backup_create").then(
      (reply) => {
        setBusy(false);
        if (reply) setResult(reply);
      },
      (failure: unknown) => {
        setBusy(false);
        setError(normalizeSecurityError(failure));
      },
    );
  };
  return (
    <Section id="backup-create" title={t.createTitle} lead={t.createLead}>
      <div className="space-y-3">
        <Button variant="primary" disabled={busy} onClick={create}>
          {busy ? common.working : t.createSubmit}
        </Button>
        <BackupProgress operation="create" active={busy} />
        <ErrorLine error={error} />
        {result && (
          <Notice tone={result.verified ? "success" : "warning"} title={result.verified ? t.createdVerified : t.backupUnverified}>
            <Facts
              rows={[
                [t.file, <FileName key="file" value={result.file_name} />],
                [
                  t.size,
                  <span key="size">
                    <bdi dir="ltr" className="value-ltr">
                      {megabytes(result.size_bytes)}
                    </bdi>{" "}
                    {t.megabytes}
                  </span>,
                ],
                [t.created, <Timestamp key="created" value={result.created_at} />],
              ]}
            />
          </Notice>
        )}
      </div>
    </Section>
  );
}

function RestoredPanel({ summary }: { summary: RestoreSummary }) {
  const t = useTexts(securityPageTexts);
  const rows: [string, ReactNode][] = [
    [t.transactions, <Count key="t" value={summary.transactions} />],
    [t.contacts, <Count key="c" value={summary.contacts} />],
    [t.imports, <Count key="i" value={summary.imports} />],
  ];
  if (summary.safety_backup_file_name) rows.push([t.safetyCopy, <FileName key="s" value={summary.safety_backup_file_name} />]);
  rows.push([t.password, summary.password_from === "new" ? t.passwordFromNew : t.passwordFromBackup]);
  return (
    <Notice tone="success" title={t.restored} className="mb-4">
      <Facts rows={rows} />
    </Notice>
  );
}

function RestoreSection() {
  const t = useTexts(securityPageTexts);
  const common = useSecurityTexts();
  const security = useSecurity();
  const [choice, setChoice] = useState<ChoiceState>({ chosen: null, chooseError: null, checked: null, confirming: false });
  const { chosen, chooseError, checked, confirming } = choice;
  const [choosing, setChoosing] = useState(false);
  const [kind, setKind] = useState<"password" | "recovery_key">("password");
  const [secretInvalid, setSecretInvalid] = useState(false);
  // What the form's running submission does: its progress is that task's.
  const [running, setRunning] = useState<"verify" | "restore">("verify");
  const form = useSecurityForm(["secret", "newPassword", "confirm"] as const);
  const rules = passwordRules(form.values.newPassword, form.values.confirm);
  const withKey = kind === "recovery_key";
  // An empty field is never sent: after a refusal the field is emptied, and
  // a second press would otherwise try the backup with no secret at all.
  const secretGiven = form.values.secret !== "";
  const restored = security.restored as RestoreSummary | null;

  const answered = (answer: ChoiceAnswer) => {
    setChoosing(false);
    setChoice((current) => afterChoice(current, answer));
    if (answer.kind === "chosen") {
      security.clearRestored();
      form.setError(null);
    }
  };

  const choose = () => {
    setChoosing(true);
    invokeCommand<ChosenBackup | null>("backup_choose").then(
      (reply) => answered(reply ? { kind: "chosen", backup: reply } : { kind: "closed" }),
      (failure: unknown) => answered({ kind: "refused", error: normalizeSecurityError(failure) }),
    );
  };

  const changeKind = (next: "password" | "recovery_key") => {
    setKind(next);
    form.clearFields();
    setSecretInvalid(false);
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!chosen || form.busy || !secretGiven) return;
    const submitter = (event.nativeEvent as SubmitEvent).submitter as HTMLElement | null;
    const action = restoreAction(confirming, submitter?.dataset.action === "verify" ? "verify" : "other");
    if (action === "restore" && withKey && !rules.ok) return;
    setSecretInvalid(false);
    // The refusal of another file is left behind with it.
    setChoice((current) => ({ ...current, chooseError: null }));
    setRunning(action);
    form.submit(
      (values) =>
        invokeCommand(
          action === "verify" ? "backup_verify" : "backup_restore_current",
          restoreArguments(action, { handle: chosen.handle, kind, secret: values.secret, newPassword: values.newPassword }),
        ),
      (reply) => {
        if (action === "verify") setChoice((current) => ({ ...current, checked: reply as BackupCheck }));
        else security.workspaceReplaced(reply);
      },
      (error) => {
        setSecretInvalid(error.code === "WRONG_SECRET");
        if (action === "restore" && error.code === "RESTORE_ROLLED_BACK") security.workspaceReopened(error);
      },
    );
  };

  return (
    <Section id="backup-restore" title={t.restoreTitle} lead={t.restoreLead}>
      {restored && <RestoredPanel summary={restored} />}
      {!chosen ? (
        <div className="space-y-3">
          <Button variant="primary" disabled={choosing} onClick={choose}>
            {choosing ? common.working : t.chooseBackup}
          </Button>
          <RefusedChoice error={chooseError} kept={false} />
          <ErrorLine error={security.restoreFailed} />
        </div>
      ) : (
        <>
          {chooseError && (
            <div className="mb-4">
              <RefusedChoice error={chooseError} kept />
            </div>
          )}
          <div className="mb-4 rounded-md border border-line bg-surface p-4">
            <p className="text-sm text-ink-muted">{t.chosenFile}</p>
            <p className="font-medium" data-field="chosen-backup">
              <FileName value={chosen.file_name} />
            </p>
            <p className="text-sm text-ink-muted">
              <Timestamp value={chosen.created_at} />
            </p>
            <Button size="small" className="mt-2" disabled={choosing || form.busy} onClick={choose}>
              {choosing ? common.working : t.chooseAnother}
            </Button>
          </div>
          <form noValidate onSubmit={submit} className="space-y-4">
            <fieldset className="space-y-2">
              <legend className="text-sm font-medium">{t.openWith}</legend>
              <div className="flex gap-4">
                {(["password", "recovery_key"] as const).map((option) => (
                  <label key={option} className="flex items-center gap-2">
                    <input type="radio" name="restore-kind" value={option} checked={kind === option} disabled={form.busy} onChange={() => changeKind(option)} />
                    {option === "password" ? t.kindPassword : t.kindRecoveryKey}
                  </label>
                ))}
              </div>
            </fieldset>
            <SecretField
              ref={form.refs.secret}
              id="backup-secret"
              name="secret"
              label={withKey ? t.recoveryKey : t.backupPassword}
              value={form.values.secret}
              onChange={(value) => form.setValue("secret", value)}
              autoComplete="off"
              invalid={secretInvalid}
            />
            {confirming && (
              <Notice tone="warning" title={t.confirmTitle}>
                <p className="mt-1 text-ink">{t.confirmText}</p>
                <p className="mt-1 text-ink">{withKey ? t.confirmRecoveryKey : t.confirmPassword}</p>
                {withKey && (
                  <div className="mt-3 space-y-3 text-ink">
                    <SecretField
                      ref={form.refs.newPassword}
                      id="backup-new"
                      name="newPassword"
                      label={t.newPassword}
                      value={form.values.newPassword}
                      onChange={(value) => form.setValue("newPassword", value)}
                      autoComplete="new-password"
                    />
                    <RulesList rules={rules} />
                    <SecretField
                      ref={form.refs.confirm}
                      id="backup-confirm"
                      name="confirm"
                      label={t.confirmNewPassword}
                      value={form.values.confirm}
                      onChange={(value) => form.setValue("confirm", value)}
                      autoComplete="new-password"
                      invalid={rules.mismatch}
                    />
                    <MismatchLine show={rules.mismatch} />
                  </div>
                )}
              </Notice>
            )}
            <BackupProgress operation={running} active={form.busy} />
            <ErrorLine error={form.error} secret={withKey ? "backup-key" : "backup-password"} />
            {/* Each button has its own key: the press that opens the
                confirmation must not land on a submit button React drew in
                the same place, which would restore at once. */}
            <div className="flex flex-wrap gap-2">
              {confirming ? (
                <>
                  <Button
                    key="replace"
                    type="submit"
                    variant="danger"
                    data-action="restore"
                    disabled={form.busy || !secretGiven || (withKey && !rules.ok)}
                    aria-busy={form.busy || undefined}
                  >
                    {form.busy ? common.working : t.replaceSubmit}
                  </Button>
                  <Button
                    key="cancel"
                    disabled={form.busy}
                    onClick={() => {
                      setChoice((current) => ({ ...current, confirming: false }));
                      form.setValue("newPassword", "");
                      form.setValue("confirm", "");
                      form.setError(null);
                    }}
                  >
                    {t.cancel}
                  </Button>
                </>
              ) : (
                <>
                  <Button
                    key="open"
                    variant="primary"
                    disabled={form.busy}
                    onClick={() => {
                      setChoice((current) => ({ ...current, confirming: true, checked: null }));
                      security.clearRestored();
                      form.setError(null);
                    }}
                  >
                    {t.restoreOpen}
                  </Button>
                  <Button key="verify" type="submit" data-action="verify" disabled={form.busy || !secretGiven} aria-busy={form.busy || undefined}>
                    {form.busy ? common.working : t.verifyOnly}
                  </Button>
                </>
              )}
            </div>
          </form>
          {checked && (
            <Notice tone="success" title={t.verified} className="mt-4">
              <Facts
                rows={[
                  [t.transactions, <Count key="t" value={checked.transactions} />],
                  [t.contacts, <Count key="c" value={checked.contacts} />],
                  [t.imports, <Count key="i" value={checked.imports} />],
                ]}
              />
            </Notice>
          )}
        </>
      )}
    </Section>
  );
}

export function BackupTab() {
  const t = useTexts(securityPageTexts);
  return (
    <div className="space-y-6">
      <p className="max-w-3xl text-ink-muted">{t.backupLead}</p>
      <div className="grid items-start gap-6 lg:grid-cols-2">
        <CreateSection />
        <RestoreSection />
      </div>
    </div>
  );
}
