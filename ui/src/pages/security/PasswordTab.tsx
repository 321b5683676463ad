/**
 * The password tab: changing the password (optionally with a new encryption
 * key), issuing a new recovery kit, locking, and the danger zone that opens
 * the deletion dialog. A new kit is shown in place of its form until it is
 * confirmed.
 */
import { useState } from "react";
import { invokeCommand } from "../../client/invoke";
import { Button } from "../../components/Button";
import { Notice } from "../../components/Notice";
import { useTexts } from "../../shell/texts";
import { ErrorLine, MismatchLine, RulesList, SecretField, SecurityForm, SubmitButton, useSecurityTexts } from "../../security/formParts";
import { KitPanel, RecoveryKitView } from "../../security/KitScreen";
import { passwordRules } from "../../security/passwordRules";
import { normalizeSecurityError, SecurityError } from "../../security/securityErrors";
import { useSecurity } from "../../security/SecurityProvider";
import { useSecurityForm } from "../../security/useSecurityForm";
import { DeleteDialog } from "./DeleteDialog";
import { Section } from "./Section";
import { securityPageTexts } from "./texts";

function PasswordChangeSection() {
  const t = useTexts(securityPageTexts);
  const { refresh } = useSecurity();
  const form = useSecurityForm(["current", "newPassword", "confirm"] as const);
  const rules = passwordRules(form.values.newPassword, form.values.confirm);
  const [rotate, setRotate] = useState(false);
  const [kit, setKit] = useState<RecoveryKitView | null>(null);
  const [changed, setChanged] = useState(false);
  const [currentInvalid, setCurrentInvalid] = useState(false);

  if (kit) {
    return (
      <Section id="password-change" title={t.passwordTitle} bare>
        <KitPanel
          kit={kit}
          step={2}
          onConfirmed={() => {
            setKit(null);
            setChanged(true);
            void refresh();
          }}
        />
      </Section>
    );
  }

  const edit = (field: "current" | "newPassword" | "confirm", value: string) => {
    setChanged(false);
    form.setValue(field, value);
  };
  return (
    <Section id="password-change" title={t.passwordTitle} lead={t.passwordLead}>
      {changed && <Notice tone="info" compact detail={t.changedNote} className="mb-4" />}
      <SecurityForm
        onSubmit={() => {
          if (!rules.ok || form.busy) return;
          setCurrentInvalid(false);
          form.submit(
            (values) =>
              invokeCommand<RecoveryKitView>("security_change_password", {
                currentPassword: values.current,
                newPassword: values.newPassword,
                rotateKey: rotate,
              }),
            (reply) => {
              setRotate(false);
              setKit(reply);
            },
            (error) => setCurrentInvalid(error.code === "WRONG_SECRET"),
          );
        }}
      >
        <SecretField
          ref={form.refs.current}
          id="change-current"
          name="current"
          label={t.currentPassword}
          value={form.values.current}
          onChange={(value) => edit("current", value)}
          autoComplete="current-password"
          invalid={currentInvalid}
        />
        <SecretField
          ref={form.refs.newPassword}
          id="change-new"
          name="newPassword"
          label={t.newPassword}
          value={form.values.newPassword}
          onChange={(value) => edit("newPassword", value)}
          autoComplete="new-password"
        />
        <SecretField
          ref={form.refs.confirm}
          id="change-confirm"
          name="confirm"
          label={t.confirmNewPassword}
          value={form.values.confirm}
          onChange={(value) => edit("confirm", value)}
          autoComplete="new-password"
          invalid={rules.mismatch}
        />
        <MismatchLine show={rules.mismatch} />
        <RulesList rules={rules} />
        <label className="flex items-start gap-3 text-sm">
          <input
            type="checkbox"
            className="mt-1"
            checked={rotate}
            disabled={form.busy}
            onChange={(event) => {
              setChanged(false);
              setRotate(event.target.checked);
            }}
            aria-describedby="rotate-hint"
          />
          <span>
            <span className="font-medium">{t.rotateKey}</span>
            <span id="rotate-hint" className="mt-0.5 block text-ink-muted">
              {t.rotateHint}
            </span>
          </span>
        </label>
        <ErrorLine error={form.error} />
        <SubmitButton busy={form.busy} disabled={!rules.ok} size="medium">
          {t.changeSubmit}
        </SubmitButton>
      </SecurityForm>
    </Section>
  );
}

function NewKitSection() {
  const t = useTexts(securityPageTexts);
  const common = useSecurityTexts();
  const form = useSecurityForm(["password"] as const);
  const [kit, setKit] = useState<RecoveryKitView | null>(null);
  const [invalid, setInvalid] = useState(false);
  if (kit) {
    return (
      <Section id="new-kit" title={t.kitTitle} bare>
        <KitPanel kit={kit} onConfirmed={() => setKit(null)} />
      </Section>
    );
  }
  return (
    <Section id="new-kit" title={t.kitTitle} lead={t.kitLead}>
      <SecurityForm
        onSubmit={() => {
          if (form.busy) return;
          setInvalid(false);
          form.submit(
            (values) => invokeCommand<RecoveryKitView>("security_reissue_recovery_kit", { password: values.password }),
            setKit,
            (error) => setInvalid(error.code === "WRONG_SECRET"),
          );
        }}
      >
        <SecretField
          ref={form.refs.password}
          id="kit-password"
          name="password"
          label={t.currentPassword}
          value={form.values.password}
          onChange={(value) => form.setValue("password", value)}
          autoComplete="current-password"
          invalid={invalid}
        />
        <ErrorLine error={form.error} />
        <Button type="submit" disabled={form.busy} aria-busy={form.busy || undefined}>
          {form.busy ? common.working : t.kitSubmit}
        </Button>
      </SecurityForm>
    </Section>
  );
}

function LockSection() {
  const t = useSecurityTexts();
  const { refresh } = useSecurity();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SecurityError | null>(null);
  const lock = () => {
    setBusy(true);
    setError(null);
    invokeCommand("security_lock").then(
      () => void refresh(),
      (failure: unknown) => {
        setBusy(false);
        setError(normalizeSecurityError(failure));
      },
    );
  };
  return (
    <Section id="lock" title={t.lockTitle} lead={t.lockLead}>
      <div className="space-y-3">
        <ErrorLine error={error} />
        <Button disabled={busy} onClick={lock}>
          {busy ? t.working : t.lockSubmit}
        </Button>
      </div>
    </Section>
  );
}

function DangerZone() {
  const t = useTexts(securityPageTexts);
  const [open, setOpen] = useState(false);
  return (
    <section aria-label={t.dangerZone} className="rounded-lg border border-danger/40 bg-danger-wash/40 p-5">
      <p className="text-xs font-semibold uppercase tracking-wide text-danger">{t.dangerZone}</p>
      <h2 className="mt-1 text-lg font-semibold">{t.deleteTitle}</h2>
      <p className="mt-1 text-sm text-ink-muted">{t.deleteLead}</p>
      <Button variant="danger" className="mt-4" onClick={() => setOpen(true)}>
        {t.deleteOpen}
      </Button>
      {open && <DeleteDialog onClose={() => setOpen(false)} />}
    </section>
  );
}

export function PasswordTab() {
  return (
    <div className="space-y-6">
      <div className="grid items-start gap-6 lg:grid-cols-2">
        <PasswordChangeSection />
        <div className="space-y-6">
          <NewKitSection />
          <LockSection />
        </div>
      </div>
      <DangerZone />
    </div>
  );
}
