/**
 * The security area. For now it holds the lock section: locking closes the
 * session, and the refreshed state makes the gate show the unlock screen.
 */
import { useState } from "react";
import { invokeCommand } from "../client/invoke";
import { Button } from "../components/Button";
import { AREA_NAMES } from "../shell/areas";
import { useTexts } from "../shell/texts";
import { ErrorLine, useSecurityTexts } from "../security/formParts";
import { normalizeSecurityError, SecurityError } from "../security/securityErrors";
import { useSecurity } from "../security/SecurityProvider";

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
    <section aria-labelledby="lock-title" className="max-w-md rounded-lg border border-line bg-surface-raised p-5">
      <h2 id="lock-title" className="text-lg font-semibold">
        {t.lockTitle}
      </h2>
      <p className="mt-1 text-sm text-ink-muted">{t.lockLead}</p>
      <div className="mt-4 space-y-3">
        <ErrorLine error={error} />
        <Button variant="secondary" disabled={busy} onClick={lock}>
          {busy ? t.working : t.lockSubmit}
        </Button>
      </div>
    </section>
  );
}

export function SecurityPage() {
  const names = useTexts(AREA_NAMES);
  return (
    <div className="space-y-6 px-8 py-6" data-page="security">
      <h1 className="text-2xl font-bold">{names.security}</h1>
      <LockSection />
    </div>
  );
}
