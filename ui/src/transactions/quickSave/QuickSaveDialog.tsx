/**
 * The quick save of a transaction's phone number as a new contact, under a
 * name the user types (never one taken from the transaction): form,
 * preview with its impact, confirmation, the save followed to its outcome,
 * and the transaction's new result. It is a contact change of kind
 * QuickSave run through the contact change machinery (useChangeRun), so an
 * uncertain outcome is checked again with the same request id, and closing
 * the dialog while a confirmed save runs completes it in the background and
 * says in a toast how it ended.
 *
 * Entry point: `QuickSaveDialog` with the transaction's number and, when
 * the opener has read it, its account id, normalized key and the revision of
 * its detail; without them the dialog reads the transaction's detail first
 * and offers the save only when the transaction is eligible.
 * `QuickSaveFlow` is the same flow without the dialog.
 */
import { useEffect, useId, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { TechnicalDetails } from "../../components/kit/ErrorPanel";
import { MatchStatusBadge } from "../../components/kit/MatchStatusBadge";
import { matchStatusOf } from "../../components/kit/matchStatus";
import { Notice } from "../../components/Notice";
import { ChangeReviewPanel, ImpactRow, ImpactTone, ReviewDescription, ReviewPhase } from "../../components/review/ChangeReviewPanel";
import { Count, FreeText, Phone } from "../../components/Values";
import { invokeCommand } from "../../client/invoke";
import { failureCode, ImpactKey, ChangeOutcome, ChangePreview } from "../../contacts/changes/changeClient";
import { Interpolated, reviewOutcome } from "../../contacts/changes/ChangeParts";
import { useChangeRun } from "../../contacts/changes/useChangeRun";
import { useLanguage } from "../../shell/LanguageProvider";
import { flowMessage, hasFlowMessage } from "../flowMessages";
import { quickSaveTextsFor, useQuickSaveTexts } from "./quickSaveTexts";
import { NameLimit, nameFits } from "../../contacts/changes/NameLimit";

export const NAME_LIMIT = 128;

/** What the quick save needs of its transaction. */
export interface QuickSaveTransaction {
  accountId: number;
  transactionNumber: string;
  /** Shown, not sent. */
  normalizedKey: string | null;
  /** The revision of the transaction detail the save was opened from. */
  revision: string;
}

export interface QuickSaveTarget {
  transactionNumber: string;
  /** What the opener already read of the transaction; read here when absent. */
  detail?: Omit<QuickSaveTransaction, "transactionNumber">;
}

/** The impact rows in display order, with their tones. */
const IMPACT_ORDER: ReadonlyArray<[ImpactKey, ImpactTone]> = [
  ["transactions_affected", "teal"],
  ["contacts_affected", "neutral"],
  ["transactions_becoming_unmatched", "amber"],
  ["transactions_becoming_needs_review", "amber"],
  ["decisions_becoming_needs_review", "amber"],
  ["approved_sales_becoming_effective", "neutral"],
  ["approved_sales_remaining_suppressed", "amber"],
  ["retained_phone_references", "neutral"],
];

export function quickSaveImpactRows(labels: Record<ImpactKey, string>, preview: ChangePreview): ImpactRow[] {
  return IMPACT_ORDER.filter(([key]) => key === "transactions_affected" || preview.impact[key] > 0).map(([key, tone]) => ({
    id: key,
    label: labels[key],
    value: <Count value={preview.impact[key]} />,
    tone,
  }));
}

/** The detail fields the quick save reads; null when the reply lacks them. */
export function quickSaveDetailOf(reply: unknown): { eligible: boolean; detail: Omit<QuickSaveTransaction, "transactionNumber"> } | null {
  if (typeof reply !== "object" || reply === null) return null;
  const fields = reply as Record<string, unknown>;
  const save = fields.save_contact as Record<string, unknown> | null | undefined;
  const explanation = fields.explanation as Record<string, unknown> | null | undefined;
  if (typeof fields.account_id !== "number" || typeof fields.revision !== "string" || typeof save?.eligible !== "boolean") return null;
  const key = explanation?.normalized_key;
  return { eligible: save.eligible, detail: { accountId: fields.account_id, normalizedKey: typeof key === "string" ? key : null, revision: fields.revision } };
}

function TransactionNow({ outcome }: { outcome: ChangeOutcome }) {
  const t = useQuickSaveTexts();
  const transaction = outcome.transaction;
  if (!transaction) return null;
  const status = matchStatusOf({ status: transaction.status, conflict_state: transaction.conflict_state });
  return (
    <div className="flex flex-wrap items-center justify-center gap-2" data-transaction-now={transaction.status}>
      <span>{t.nowReads}</span>
      {status ? <MatchStatusBadge status={status} /> : <FreeText value={transaction.status} />}
      {transaction.attributed_contact && (
        <span className="font-medium text-ink">
          <FreeText value={transaction.attributed_contact} />
        </span>
      )}
    </div>
  );
}

export interface QuickSaveFlowProps {
  transaction: QuickSaveTransaction;
  /** "Done": the owner reloads the transaction and its page. */
  onDone: () => void;
  /** "Cancel", and "Back to details" after a refused confirmation. */
  onBack: () => void;
}

export function QuickSaveFlow({ transaction, onDone, onBack }: QuickSaveFlowProps) {
  const t = useQuickSaveTexts();
  const { language } = useLanguage();
  const { run, snapshot } = useChangeRun({
    previewFailure: (code) => (code === "CONTACT_NAME_INVALID" ? "form" : "refused"),
    openConfirmation: "resolve",
    settledToast: (outcome) => {
      const texts = quickSaveTextsFor(language);
      const state = outcome?.state ?? "Unknown";
      return {
        title: texts.titles[state],
        description: state === "Unknown" ? texts.unknownBody : state === "Failed" ? texts.failedBody : undefined,
        tone: state === "Applied" ? "success" : state === "Unknown" || state === "Failed" ? "danger" : "info",
      };
    },
  });
  const [name, setName] = useState("");
  const nameId = useId();
  const summaryId = useId();
  const field = useRef<HTMLInputElement | null>(null);
  const phase = snapshot.phase;
  useEffect(() => {
    if (phase.name === "form") field.current?.focus();
  }, [phase.name]);

  if (phase.name === "form") {
    const nameError = snapshot.error === "CONTACT_NAME_INVALID";
    return (
      <form
        className="space-y-4"
        data-quick-save=""
        data-flow-phase="form"
        onSubmit={(event) => {
          event.preventDefault();
          if (name.trim() === "" || !nameFits(name)) return;
          void run.preview({
            action: { kind: "QuickSave", name, transaction_number: transaction.transactionNumber, account_id: transaction.accountId },
            revision: transaction.revision,
          });
        }}
      >
        <section className="space-y-1 rounded-md border border-line bg-surface-sunken px-4 py-3">
          <h3 className="font-semibold">{t.box}</h3>
          {transaction.normalizedKey && (
            <p className="text-sm">
              <span className="text-ink-muted">{t.numberLabel}: </span>
              <span data-quick-save-key="">
                <Phone value={transaction.normalizedKey} />
              </span>
            </p>
          )}
        </section>
        <div className="space-y-1.5">
          <label htmlFor={nameId} className="text-sm font-medium">
            {t.nameLabel}
          </label>
          <input
            id={nameId}
            ref={field}
            value={name}
            autoComplete="off"
            dir="auto"
            aria-invalid={nameError || !nameFits(name) || undefined}
            aria-describedby={`${nameId}-hint ${nameId}-too-long`}
            onChange={(event) => setName(event.target.value)}
            className="block w-full rounded-md border border-line bg-surface px-3 py-2"
          />
          <NameLimit id={nameId} name={name} limit={NAME_LIMIT} />
          <p id={`${nameId}-hint`} className="text-xs text-ink-muted">
            {t.hint}
          </p>
          {nameError && (
            <p role="alert" className="text-sm text-danger">
              {flowMessage("CONTACT_NAME_INVALID", language)}
            </p>
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-line pt-3">
          <Button variant="ghost" onClick={onBack}>
            {t.cancel}
          </Button>
          <Button type="submit" variant="primary" disabled={name.trim() === "" || !nameFits(name)}>
            {t.preview}
          </Button>
        </div>
      </form>
    );
  }

  let state: ReviewPhase;
  let review: ReviewDescription | undefined;
  let after: ReactNode = null;
  const technical = (code: string | null) => code !== null && <TechnicalDetails code={code} />;
  switch (phase.name) {
    case "preparing":
      state = { phase: "preparing" };
      break;
    case "review": {
      const shown = phase.preview;
      state = { phase: "review" };
      review = {
        summaryId,
        summary: <Interpolated template={t.summary} values={{ name: <FreeText value={name.trim()} /> }} />,
        impact: quickSaveImpactRows(t.impact, shown),
        noChange: shown.no_change ? t.noChange : undefined,
        requirements: shown.shared_key_warning ? [{ type: "acknowledge", id: "shared", label: t.sharedLabel, description: t.sharedDescription }] : [],
        confirmLabel: t.confirm,
        backLabel: t.cancel,
        onBack: () => run.back(),
        onConfirm: () => void run.confirm({ allow_shared_keys: shown.shared_key_warning, remove_all_phrase: null }),
        requestKey: shown.preview_handle,
      };
      break;
    }
    case "running":
      state = { phase: "running", label: t.running, done: phase.done, total: phase.total };
      after = <p className="mt-3 text-sm text-ink-muted">{t.notStoppable}</p>;
      break;
    case "refused":
      state = {
        phase: "result",
        outcome: "failed",
        title: t.titles.Failed,
        body: (
          <>
            <p>{flowMessage(phase.code, language)}</p>
            {technical(phase.code)}
          </>
        ),
        actions: (
          <Button variant="primary" onClick={() => (phase.stage === "preview" ? run.toForm() : onBack())}>
            {t.backToDetails}
          </Button>
        ),
      };
      break;
    case "result": {
      const outcome = phase.outcome;
      const unknown = outcome.state === "Unknown";
      let body: ReactNode = null;
      if (outcome.state === "Applied") body = <TransactionNow outcome={outcome} />;
      // A job that ended on a refusal of its own (the data moved under it)
      // says which; any other failure changed nothing either.
      else if (outcome.state === "Failed") body = <p>{hasFlowMessage(outcome.code) ? flowMessage(outcome.code, language) : t.failedBody}</p>;
      else if (unknown) body = <p>{t.unknownBody}</p>;
      state = {
        phase: "result",
        outcome: reviewOutcome(outcome.state),
        title: t.titles[outcome.state],
        body: (
          <>
            {body}
            {technical(snapshot.error)}
          </>
        ),
        actions: unknown ? (
          <Button variant="primary" onClick={() => void run.checkAgain()}>
            {t.checkAgain}
          </Button>
        ) : (
          <Button variant={outcome.state === "Applied" ? "primary" : "secondary"} onClick={onDone}>
            {t.done}
          </Button>
        ),
      };
      break;
    }
  }
  return (
    <div className="space-y-3" data-quick-save="" data-flow-phase={phase.name} aria-labelledby={phase.name === "review" ? summaryId : undefined}>
      <ChangeReviewPanel state={state} review={review} />
      {after}
    </div>
  );
}

type Loaded = { status: "loading" } | { status: "failed"; code: string } | { status: "ineligible" } | { status: "ready"; transaction: QuickSaveTransaction };

function QuickSaveBody({ target, onDone, onClose }: { target: QuickSaveTarget; onDone: () => void; onClose: () => void }) {
  const t = useQuickSaveTexts();
  const { language } = useLanguage();
  const [loaded, setLoaded] = useState<Loaded>(() =>
    target.detail ? { status: "ready", transaction: { transactionNumber: target.transactionNumber, ...target.detail } } : { status: "loading" },
  );
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (target.detail) return;
    let current = true;
    setLoaded({ status: "loading" });
    invokeCommand("committed_transaction_detail", { transactionNumber: target.transactionNumber }).then(
      (reply) => {
        if (!current) return;
        const read = quickSaveDetailOf(reply);
        if (!read) setLoaded({ status: "failed", code: "UNKNOWN" });
        else if (!read.eligible || read.detail.normalizedKey === null) setLoaded({ status: "ineligible" });
        else setLoaded({ status: "ready", transaction: { transactionNumber: target.transactionNumber, ...read.detail } });
      },
      (failure: unknown) => current && setLoaded({ status: "failed", code: failureCode(failure) }),
    );
    return () => {
      current = false;
    };
  }, [target, attempt]);
  switch (loaded.status) {
    case "loading":
      return <ChangeReviewPanel state={{ phase: "preparing" }} />;
    case "failed":
      return <ChangeReviewPanel state={{ phase: "unavailable", message: flowMessage(loaded.code, language), retry: () => setAttempt((n) => n + 1) }} />;
    case "ineligible":
      return (
        <div className="space-y-4" data-quick-save="" data-flow-phase="ineligible">
          <Notice tone="neutral" detail={flowMessage("CONTACT_QUICK_SAVE_INELIGIBLE", language)} />
          <div className="flex justify-end">
            <Button onClick={onClose}>{t.close}</Button>
          </div>
        </div>
      );
    case "ready":
      return <QuickSaveFlow transaction={loaded.transaction} onDone={onDone} onBack={onClose} />;
  }
}

export interface QuickSaveDialogProps {
  /** The transaction to save the number of; null keeps the dialog closed. */
  target: QuickSaveTarget | null;
  /** After "Done" (the dialog is closed by the owner). */
  onDone: () => void;
  /** Cancel, close, or "Back to details". */
  onClose: () => void;
}

export function QuickSaveDialog({ target, onDone, onClose }: QuickSaveDialogProps) {
  const t = useQuickSaveTexts();
  return (
    <Dialog
      open={target !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      title={t.dialogTitle}
    >
      {target && <QuickSaveBody key={target.transactionNumber} target={target} onDone={onDone} onClose={onClose} />}
    </Dialog>
  );
}
