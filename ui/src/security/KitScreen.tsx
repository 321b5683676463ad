/**
 * The recovery-kit screen: the user saves the kit file (as often as wanted;
 * saving is not required) and confirms having it, after which control goes
 * back to the screen that showed the kit. The key itself never reaches the
 * page.
 */
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../client/invoke";
import { Button } from "../components/Button";
import { FileName, FreeText, Timestamp } from "../components/Values";
import { fill } from "../shell/texts";
import { ErrorLine, ScreenHeading, SecurityForm, SubmitButton, useSecurityTexts } from "./formParts";
import { normalizeSecurityError, SecurityError } from "./securityErrors";

export interface RecoveryKitView {
  recovery_key: null;
  workspace_label: string;
  created_at: string;
}

/** The label the program gives every workspace; the screen says it in its
 * own language. */
const DEFAULT_WORKSPACE_LABEL = "Tovren workspace";

export function KitPanel({ kit, step, onConfirmed }: { kit: RecoveryKitView; step?: number; onConfirmed: () => void }) {
  const t = useSecurityTexts();
  const [savedAs, setSavedAs] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [ticked, setTicked] = useState(false);
  const [error, setError] = useState<SecurityError | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const save = () => {
    setSaving(true);
    setError(null);
    invokeCommand<{ file_name: string } | null>("security_save_recovery_kit").then(
      (reply) => {
        if (!mounted.current) return;
        setSaving(false);
        if (reply && typeof reply.file_name === "string") setSavedAs(reply.file_name);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setSaving(false);
        setError(normalizeSecurityError(failure));
      },
    );
  };

  const confirm = () => {
    if (!ticked || confirming) return;
    setConfirming(true);
    setError(null);
    invokeCommand("security_confirm_recovery_kit").then(
      () => {
        if (!mounted.current) return;
        // Stays busy: the kit is gone on the backend, and the screen that
        // showed it takes over (a second confirmation could only fail).
        onConfirmed();
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setConfirming(false);
        setError(normalizeSecurityError(failure));
      },
    );
  };

  return (
    <div>
      <ScreenHeading eyebrow={step ? fill(t.step, { n: step }) : undefined} title={t.kitTitle} lead={t.kitLead} />
      <dl className="mb-4 grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 rounded-md border border-line bg-surface-raised p-4 text-sm">
        <dt className="text-ink-muted">{t.kitWorkspace}</dt>
        <dd data-field="workspace-label">
          <FreeText value={kit.workspace_label === DEFAULT_WORKSPACE_LABEL ? t.workspaceName : kit.workspace_label} />
        </dd>
        <dt className="text-ink-muted">{t.kitCreated}</dt>
        <dd>
          <Timestamp value={kit.created_at} />
        </dd>
        {savedAs !== null && (
          <>
            <dt className="text-ink-muted">{t.kitSavedAs}</dt>
            <dd data-field="kit-saved-as">
              <FileName value={savedAs} />
            </dd>
          </>
        )}
      </dl>
      <Button variant="primary" size="large" className="w-full" disabled={saving || confirming} onClick={save}>
        {saving ? t.working : t.kitSave}
      </Button>
      <ul className="my-4 list-disc space-y-1 ps-5 text-sm text-ink-muted">
        <li>{t.kitAdvicePrint}</li>
        <li>{t.kitAdviceNoSend}</li>
      </ul>
      <SecurityForm onSubmit={confirm}>
        <label className="flex items-start gap-3 text-sm">
          <input type="checkbox" className="mt-1" checked={ticked} onChange={(event) => setTicked(event.target.checked)} />
          <span>{t.kitCheck}</span>
        </label>
        <ErrorLine error={error} />
        <SubmitButton busy={confirming} disabled={!ticked}>
          {t.kitContinue}
        </SubmitButton>
      </SecurityForm>
    </div>
  );
}
