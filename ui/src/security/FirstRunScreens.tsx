/**
 * First run (no workspace yet): the create screen, where the user chooses
 * the workspace password, and the restore screen, which creates the
 * workspace from a backup package.
 */
import { useState } from "react";
import { invokeCommand } from "../client/invoke";
import { Button, LinkButton } from "../components/Button";
import { FileName, Timestamp } from "../components/Values";
import { Notice } from "../components/Notice";
import { useRouter } from "../shell/RouterProvider";
import { fill } from "../shell/texts";
import { BackupProgress } from "./BackupProgress";
import { ErrorLine, MismatchLine, RefusedChoice, RulesList, ScreenHeading, SecretField, SecurityForm, SecurityFrame, SubmitButton, useSecurityTexts } from "./formParts";
import { passwordRules } from "./passwordRules";
import type { RecoveryKitView } from "./KitScreen";
import { normalizeSecurityError, SecurityError } from "./securityErrors";
import { useSecurity } from "./SecurityProvider";
import { useSecurityForm } from "./useSecurityForm";

export function CreateScreen({ onCreated, onRestore }: { onCreated: (kit: RecoveryKitView) => void; onRestore: () => void }) {
  const t = useSecurityTexts();
  const { deletedIncomplete } = useSecurity();
  const form = useSecurityForm(["password", "confirm"] as const);
  const rules = passwordRules(form.values.password, form.values.confirm);
  return (
    <SecurityFrame>
      <ScreenHeading eyebrow={fill(t.step, { n: 1 })} title={t.createTitle} lead={t.createLead} />
      {deletedIncomplete && <Notice tone="info" compact detail={t.deletedNote} className="mb-4" />}
      <SecurityForm
        onSubmit={() => {
          if (!rules.ok || form.busy) return;
          form.submit((values) => invokeCommand<RecoveryKitView>("security_create_workspace", { password: values.password }), onCreated);
        }}
      >
        <SecretField
          ref={form.refs.password}
          id="create-password"
          name="password"
          label={t.password}
          value={form.values.password}
          onChange={(value) => form.setValue("password", value)}
          autoComplete="new-password"
          autoFocus
        />
        <SecretField
          ref={form.refs.confirm}
          id="create-confirm"
          name="confirm"
          label={t.confirmPassword}
          value={form.values.confirm}
          onChange={(value) => form.setValue("confirm", value)}
          autoComplete="new-password"
          invalid={rules.mismatch}
        />
        <MismatchLine show={rules.mismatch} />
        <RulesList rules={rules} />
        <ErrorLine error={form.error} />
        <SubmitButton busy={form.busy} disabled={!rules.ok}>
          {t.createSubmit}
        </SubmitButton>
        <div className="text-center">
          <LinkButton disabled={form.busy} onClick={onRestore}>
            {t.toRestore}
          </LinkButton>
        </div>
      </SecurityForm>
    </SecurityFrame>
  );
}

interface ChosenBackup {
  handle: string;
  file_name: string;
  created_at: string;
}

export function RestoreScreen({ onCreate }: { onCreate: () => void }) {
  const t = useSecurityTexts();
  const { navigate } = useRouter();
  const { workspaceReplaced } = useSecurity();
  const [chosen, setChosen] = useState<ChosenBackup | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [chooseError, setChooseError] = useState<SecurityError | null>(null);
  const [kind, setKind] = useState<"password" | "recovery_key">("password");
  const form = useSecurityForm(["secret", "newPassword", "confirm"] as const);
  const rules = passwordRules(form.values.newPassword, form.values.confirm);
  const [secretInvalid, setSecretInvalid] = useState(false);

  const choose = () => {
    setChoosing(true);
    invokeCommand<ChosenBackup | null>("backup_choose").then(
      (reply) => {
        setChoosing(false);
        if (!reply) return;
        setChosen(reply);
        setChooseError(null);
        form.setError(null);
      },
      (failure: unknown) => {
        setChoosing(false);
        setChooseError(normalizeSecurityError(failure));
      },
    );
  };

  const changeKind = (next: "password" | "recovery_key") => {
    setKind(next);
    form.clearFields();
    setSecretInvalid(false);
  };

  if (!chosen) {
    return (
      <SecurityFrame>
        <ScreenHeading title={t.restoreTitle} lead={t.restoreLead} />
        <div className="space-y-4">
          <Button variant="primary" size="large" className="w-full" disabled={choosing} onClick={choose}>
            {choosing ? t.working : t.chooseBackup}
          </Button>
          <RefusedChoice error={chooseError} kept={false} />
          <div className="text-center">
            <LinkButton disabled={choosing} onClick={onCreate}>
              {t.toCreate}
            </LinkButton>
          </div>
        </div>
      </SecurityFrame>
    );
  }

  const withKey = kind === "recovery_key";
  return (
    <SecurityFrame>
      <ScreenHeading title={t.restoreTitle} lead={t.restoreLead} />
      {chooseError && (
        <div className="mb-4">
          <RefusedChoice error={chooseError} kept />
        </div>
      )}
      <div className="mb-4 rounded-md border border-line bg-surface-raised p-4">
        <p className="text-sm text-ink-muted">{t.chosenFile}</p>
        <p className="font-medium" data-field="chosen-backup">
          <FileName value={chosen.file_name} />
        </p>
        <p className="text-sm text-ink-muted">
          <Timestamp value={chosen.created_at} />
        </p>
        <Button size="small" className="mt-2" disabled={choosing || form.busy} onClick={choose}>
          {choosing ? t.working : t.chooseAnother}
        </Button>
      </div>
      <SecurityForm
        onSubmit={() => {
          if (form.busy || (withKey && !rules.ok)) return;
          setSecretInvalid(false);
          form.submit(
            (values) =>
              invokeCommand("backup_restore_current", {
                handle: chosen.handle,
                kind,
                secret: values.secret,
                ...(withKey ? { newPassword: values.newPassword } : {}),
              }),
            (reply) => {
              navigate("security", ["backup"]);
              workspaceReplaced(reply);
            },
            (error) => setSecretInvalid(error.code === "WRONG_SECRET"),
          );
        }}
      >
        <fieldset className="space-y-2">
          <legend className="text-sm font-medium">{t.openWith}</legend>
          <div className="flex gap-4">
            {(["password", "recovery_key"] as const).map((option) => (
              <label key={option} className="flex items-center gap-2">
                <input type="radio" name="kind" value={option} checked={kind === option} onChange={() => changeKind(option)} />
                {option === "password" ? t.kindPassword : t.kindRecoveryKey}
              </label>
            ))}
          </div>
        </fieldset>
        <SecretField
          ref={form.refs.secret}
          id="restore-secret"
          name="secret"
          label={withKey ? t.recoveryKey : t.backupPassword}
          value={form.values.secret}
          onChange={(value) => form.setValue("secret", value)}
          autoComplete="off"
          invalid={secretInvalid}
          autoFocus
        />
        {withKey && (
          <>
            <p className="text-sm">{t.restoreNewPasswordLead}</p>
            <SecretField
              ref={form.refs.newPassword}
              id="restore-new"
              name="newPassword"
              label={t.newPassword}
              value={form.values.newPassword}
              onChange={(value) => form.setValue("newPassword", value)}
              autoComplete="new-password"
            />
            <RulesList rules={rules} />
            <SecretField
              ref={form.refs.confirm}
              id="restore-confirm"
              name="confirm"
              label={t.confirmNewPassword}
              value={form.values.confirm}
              onChange={(value) => form.setValue("confirm", value)}
              autoComplete="new-password"
              invalid={rules.mismatch}
            />
            <MismatchLine show={rules.mismatch} />
          </>
        )}
        <BackupProgress operation="restore" active={form.busy} />
        <ErrorLine error={form.error} secret={withKey ? "backup-key" : "backup-password"} />
        <SubmitButton busy={form.busy} disabled={withKey && !rules.ok}>
          {t.restoreSubmit}
        </SubmitButton>
        <div className="text-center">
          <LinkButton disabled={form.busy} onClick={onCreate}>
            {t.toCreate}
          </LinkButton>
        </div>
      </SecurityForm>
    </SecurityFrame>
  );
}
