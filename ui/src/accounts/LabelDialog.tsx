/**
 * The dialog that names (labels) the current account. The name is checked
 * here (1 to 64 characters after trimming) and sent as typed; "Clear name"
 * sends no name at all. While saving every control is disabled; success
 * closes the dialog (the provider's rename refreshes what shows labels).
 */
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { FreeText, Identifier } from "../components/Values";
import { normalizeGeneralError } from "../client/errors";
import type { AccountSummary } from "./accountTypes";
import type { CurrentAccountStore } from "./currentAccountStore";
import { labelAcceptable } from "./labelRules";
import { AccountTexts, useAccountTexts } from "./texts";

function failureText(t: AccountTexts, code: string): string {
  if (code === "LABEL_INVALID") return t.labelInvalid;
  if (code === "ACCOUNT_NOT_FOUND") return t.labelAccountGone;
  if (code === "WORKSPACE_BUSY") return t.labelBusy;
  return t.labelFailed;
}

export function LabelDialog({ open, onOpenChange, account, store }: { open: boolean; onOpenChange: (open: boolean) => void; account: AccountSummary; store: CurrentAccountStore }) {
  const t = useAccountTexts();
  const [text, setText] = useState(account.label ?? "");
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // Each opening starts from the current label.
  useEffect(() => {
    if (open) {
      setText(account.label ?? "");
      setMessage(null);
    }
  }, [open, account.label]);

  const send = async (label: string | null) => {
    setSaving(true);
    setMessage(null);
    try {
      await store.rename(account.account_id, label);
      setSaving(false);
      onOpenChange(false);
    } catch (failure) {
      setSaving(false);
      setMessage(failureText(t, normalizeGeneralError(failure).code));
    }
  };

  const save = () => {
    if (saving) return;
    if (!labelAcceptable(text)) {
      setMessage(t.labelInvalid);
      return;
    }
    void send(text);
  };

  return (
    <Dialog
      open={open}
      closable={!saving}
      onOpenChange={(next) => {
        if (!saving) onOpenChange(next);
      }}
      title={t.labelTitle}
      description={
        <>
          {t.labelBody} (<Identifier value={account.account} />)
        </>
      }
      footer={
        <>
          <Button disabled={saving} onClick={() => onOpenChange(false)}>
            {t.cancel}
          </Button>
          <Button disabled={saving} onClick={() => void send(null)}>
            {t.clearName}
          </Button>
          <Button variant="primary" disabled={saving} onClick={save}>
            {t.save}
          </Button>
        </>
      }
    >
      <form
        className="space-y-2"
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        {account.label && (
          <p className="text-sm font-medium" data-field="current-label">
            <FreeText value={account.label} />
          </p>
        )}
        <label htmlFor="account-label" className="block text-sm font-medium">
          {t.labelField}
        </label>
        <input
          id="account-label"
          dir="auto"
          value={text}
          placeholder={t.labelPlaceholder}
          disabled={saving}
          aria-describedby="account-label-hint"
          aria-invalid={message !== null || undefined}
          aria-errormessage={message !== null ? "account-label-message" : undefined}
          onChange={(event) => {
            setText(event.target.value);
            setMessage(null);
          }}
          className="block w-full rounded-md border border-line bg-surface px-3 py-2"
        />
        <p id="account-label-hint" className="text-xs text-ink-muted">
          {t.labelHint}
        </p>
        {message !== null && (
          <p id="account-label-message" role="alert" className="text-sm text-danger">
            {message}
          </p>
        )}
      </form>
    </Dialog>
  );
}
