/**
 * The lock screens: unlock with the password, unlock with the recovery key
 * and a new password, and — when both are lost — delete the workspace and
 * start over.
 */
import { useRef, useState } from "react";
import { invokeCommand } from "../client/invoke";
import { Button, LinkButton } from "../components/Button";
import { Notice } from "../components/Notice";
import { ErrorLine, MismatchLine, PhraseField, RulesList, ScreenHeading, SecretField, SecurityForm, SecurityFrame, SubmitButton, useSecurityTexts } from "./formParts";
import { passwordRules } from "./passwordRules";
import { phraseMatches } from "./phrase";
import { normalizeSecurityError, SecurityError } from "./securityErrors";
import { useSecurity } from "./SecurityProvider";
import { UnlockProgressPanel, useUnlockProgress } from "./UnlockProgress";
import { useSecurityForm } from "./useSecurityForm";

export function PasswordUnlockScreen({ onForgot }: { onForgot: () => void }) {
  const t = useSecurityTexts();
  const { refresh } = useSecurity();
  const form = useSecurityForm(["password"] as const);
  const progress = useUnlockProgress(form.busy);
  return (
    <SecurityFrame>
      <ScreenHeading title={t.unlockTitle} lead={t.unlockLead} />
      {progress && <UnlockProgressPanel progress={progress} />}
      <SecurityForm
        onSubmit={() => {
          if (form.busy) return;
          // The form stays busy until the state is read again: the gate then
          // goes from the check straight to the workspace.
          form.submit((values) => invokeCommand("security_unlock", { password: values.password }), () => refresh());
        }}
      >
        <SecretField
          ref={form.refs.password}
          id="unlock-password"
          name="password"
          label={t.password}
          value={form.values.password}
          onChange={(value) => form.setValue("password", value)}
          autoComplete="current-password"
          invalid={form.error?.code === "WRONG_SECRET"}
          autoFocus
        />
        <ErrorLine error={form.error} secret="unlock-password" />
        <SubmitButton busy={form.busy}>{t.unlockSubmit}</SubmitButton>
        <div className="text-center">
          <LinkButton disabled={form.busy} onClick={onForgot}>
            {t.forgot}
          </LinkButton>
        </div>
      </SecurityForm>
    </SecurityFrame>
  );
}

export function RecoveryUnlockScreen({ onPassword, onDelete }: { onPassword: () => void; onDelete: () => void }) {
  const t = useSecurityTexts();
  const { refresh } = useSecurity();
  const form = useSecurityForm(["recoveryKey", "newPassword", "confirm"] as const);
  const rules = passwordRules(form.values.newPassword, form.values.confirm);
  const progress = useUnlockProgress(form.busy);
  return (
    <SecurityFrame>
      <ScreenHeading title={t.recoveryTitle} lead={t.recoveryLead} />
      {progress && <UnlockProgressPanel progress={progress} />}
      <SecurityForm
        onSubmit={() => {
          if (form.busy || !rules.ok) return;
          form.submit(
            (values) => invokeCommand("security_unlock_with_recovery_key", { recoveryKey: values.recoveryKey, newPassword: values.newPassword }),
            () => refresh(),
          );
        }}
      >
        <SecretField
          ref={form.refs.recoveryKey}
          id="recovery-key"
          name="recoveryKey"
          label={t.recoveryKey}
          value={form.values.recoveryKey}
          onChange={(value) => form.setValue("recoveryKey", value)}
          autoComplete="off"
          hint={t.recoveryHint}
          invalid={form.error?.code === "WRONG_SECRET"}
          autoFocus
        />
        <SecretField
          ref={form.refs.newPassword}
          id="recovery-new"
          name="newPassword"
          label={t.newPassword}
          value={form.values.newPassword}
          onChange={(value) => form.setValue("newPassword", value)}
          autoComplete="new-password"
        />
        <RulesList rules={rules} />
        <SecretField
          ref={form.refs.confirm}
          id="recovery-confirm"
          name="confirm"
          label={t.confirmNewPassword}
          value={form.values.confirm}
          onChange={(value) => form.setValue("confirm", value)}
          autoComplete="new-password"
          invalid={rules.mismatch}
        />
        <MismatchLine show={rules.mismatch} />
        <ErrorLine error={form.error} secret="unlock-key" />
        <SubmitButton busy={form.busy} disabled={!rules.ok}>
          {t.recoverySubmit}
        </SubmitButton>
        <div className="text-center">
          <LinkButton disabled={form.busy} onClick={onPassword}>
            {t.toPassword}
          </LinkButton>
        </div>
        <hr className="border-line" />
        <div className="text-center">
          <LinkButton disabled={form.busy} onClick={onDelete}>
            {t.lostBoth}
          </LinkButton>
        </div>
      </SecurityForm>
    </SecurityFrame>
  );
}

export function DeleteForgottenScreen({ onRecovery }: { onRecovery: () => void }) {
  const t = useSecurityTexts();
  const { workspaceDeleted } = useSecurity();
  const [phrase, setPhrase] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SecurityError | null>(null);
  const running = useRef(false);
  const phraseRef = useRef<HTMLInputElement>(null);
  const matches = phraseMatches(phrase);

  const submit = () => {
    if (running.current || !matches) return;
    running.current = true;
    setBusy(true);
    setError(null);
    invokeCommand("workspace_delete_forgotten", { phrase }).then(
      () => {
        running.current = false;
        workspaceDeleted(false);
      },
      (failure: unknown) => {
        running.current = false;
        setBusy(false);
        const normalized = normalizeSecurityError(failure);
        if (normalized.code === "DELETE_INCOMPLETE") {
          workspaceDeleted(true);
          return;
        }
        setError(normalized);
        if (normalized.code === "PHRASE_MISMATCH") phraseRef.current?.focus();
      },
    );
  };

  return (
    <SecurityFrame>
      <ScreenHeading title={t.deleteTitle} lead={t.deleteLead} />
      <div className="mb-4 rounded-md border border-line bg-surface-raised p-4 text-sm">
        <p>{t.deleteKitBox}</p>
        <Button size="small" className="mt-2" disabled={busy} onClick={onRecovery}>
          {t.useRecoveryKey}
        </Button>
      </div>
      <Notice tone="danger" compact detail={t.deleteDanger} className="mb-4" />
      <SecurityForm onSubmit={submit}>
        <PhraseField ref={phraseRef} id="delete-phrase" value={phrase} onChange={setPhrase} invalid={error?.code === "PHRASE_MISMATCH"} autoFocus />
        <ErrorLine error={error} />
        <SubmitButton variant="danger" busy={busy} disabled={!matches} busyText={t.deleting}>
          {t.deleteSubmit}
        </SubmitButton>
      </SecurityForm>
    </SecurityFrame>
  );
}
