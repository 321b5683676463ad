/**
 * Unlocked with a kit that was never confirmed: the user asks for a new kit
 * (the previous key stops working), which is then shown as step 2.
 */
import { invokeCommand } from "../client/invoke";
import { ErrorLine, ScreenHeading, SecretField, SecurityForm, SecurityFrame, SubmitButton, useSecurityTexts } from "./formParts";
import type { RecoveryKitView } from "./KitScreen";
import { useSecurityForm } from "./useSecurityForm";

export function UnconfirmedKitScreen({ onKit }: { onKit: (kit: RecoveryKitView) => void }) {
  const t = useSecurityTexts();
  const form = useSecurityForm(["password"] as const);
  return (
    <SecurityFrame>
      <ScreenHeading title={t.unconfirmedTitle} lead={t.unconfirmedLead} />
      <SecurityForm
        onSubmit={() => {
          if (form.busy) return;
          form.submit((values) => invokeCommand<RecoveryKitView>("security_reissue_recovery_kit", { password: values.password }), onKit);
        }}
      >
        <SecretField
          ref={form.refs.password}
          id="reissue-password"
          name="password"
          label={t.currentPassword}
          value={form.values.password}
          onChange={(value) => form.setValue("password", value)}
          autoComplete="current-password"
          invalid={form.error?.code === "WRONG_SECRET"}
          autoFocus
        />
        <ErrorLine error={form.error} />
        <SubmitButton busy={form.busy}>{t.unconfirmedSubmit}</SubmitButton>
      </SecurityForm>
    </SecurityFrame>
  );
}
