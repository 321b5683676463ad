/**
 * The contact change flow: one request from its form (or at once, in the
 * automatic mode) through the preview with its impact, the confirmation and
 * the job to its outcome, shown with the change review panel. It reports
 * busy to its owner while it prepares or runs and while the last outcome is
 * uncertain; an uncertain outcome is checked again with the same request id.
 * Leaving it never abandons a confirmed request (see useChangeRun).
 *
 * The preview waits for the revision: until the owner knows it (the rule
 * state has not been read yet), "Preview change" is disabled and reads
 * "Loading". The flow offers no way to stop a running change; only the
 * session's close stops one, and the running phase says so.
 */
import { useEffect, useId, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../components/Button";
import { TechnicalDetails } from "../../components/kit/ErrorPanel";
import { Notice } from "../../components/Notice";
import { ChangeReviewPanel, ImpactRow, ImpactTone, Requirement, ReviewDescription, ReviewPhase } from "../../components/review/ChangeReviewPanel";
import { ContactName, Count, FreeText, Phone } from "../../components/Values";
import { invokeCommand } from "../../client/invoke";
import { parseReevaluationState } from "../../operations/operationStatus";
import { useLanguage } from "../../shell/LanguageProvider";
import { ActionKind, ChangeAction, ChangeOutcome, ChangePreview, IMPACT_KEYS, ImpactKey, OutcomeState } from "./changeClient";
import { ChangeErrorNotice, Interpolated, reviewOutcome, UnusableNotice, ValidationList } from "./ChangeParts";
import { NameLimit, nameFits } from "./NameLimit";
import { latinDigits } from "../../components/format";
import { changeMessage, ChangeTexts, changeTextsFor, LinkedEffect, useChangeTexts } from "./changeTexts";
import { useChangeRun } from "./useChangeRun";

export const MAX_PHONE_FIELDS = 20;
export const FIELD_LIMIT = 128;

export interface ChangeSubject {
  name: string | null;
  phone?: string | null;
}

export interface ContactChangeFlowProps {
  /** The action with the form's starting values. */
  action: ChangeAction;
  /** The request revision; null while it is not known yet. */
  revision: string | null;
  subject?: ChangeSubject;
  /** Previews at once, without a form (the revision is read then). */
  automatic?: boolean;
  /** Replaces the action's name as heading in the automatic mode. */
  heading?: string;
  onBack: () => void;
  /** Receives the outcome's contact id and state. */
  onDone: (contactId: number | null, state: OutcomeState) => void;
  onBusy?: (busy: boolean) => void;
  /** Hears the outcome as soon as it is known, before the result is left
   * (also when the change ends in the background after the flow was left). */
  onOutcome?: (outcome: ChangeOutcome) => void;
}

const NAMED: ReadonlySet<ActionKind> = new Set(["CreateManual", "QuickSave", "Rename"]);
const DANGER: ReadonlySet<ActionKind> = new Set(["RemoveContact", "RemoveContacts", "RemovePhone", "RemoveAll"]);

const IMPACT_TONES: Partial<Record<ImpactKey, ImpactTone>> = {
  transactions_affected: "teal",
  transactions_becoming_unmatched: "amber",
  transactions_becoming_needs_review: "amber",
  decisions_becoming_needs_review: "amber",
  approved_sales_remaining_suppressed: "amber",
};

function startingName(action: ChangeAction): string {
  return "name" in action ? action.name : "";
}

function startingPhones(action: ChangeAction): string[] {
  if (action.kind === "CreateManual") return action.phones.length > 0 ? [...action.phones] : [""];
  if (action.kind === "AddPhone" || action.kind === "ReplacePhone") return [action.raw_value];
  return [];
}

/** The action as the form has it now. */
export function actionFromForm(action: ChangeAction, name: string, phones: readonly string[]): ChangeAction {
  switch (action.kind) {
    case "CreateManual":
      return { kind: "CreateManual", name, phones: [...phones] };
    case "QuickSave":
    case "Rename":
      return { ...action, name };
    case "AddPhone":
    case "ReplacePhone":
      return { ...action, raw_value: phones[0] ?? "" };
    default:
      return action;
  }
}

function contactIdOf(action: ChangeAction): number | null {
  return "contact_id" in action ? action.contact_id : null;
}

function hintOf(t: ChangeTexts, kind: ActionKind): string {
  if (kind === "RemoveContact" || kind === "RestoreContact") return t.removalHint;
  if (kind === "RemoveContacts") return t.bulkRemovalHint;
  if (kind === "RemovePhone" || kind === "ReplacePhone") return t.phoneRemovalHint;
  return t.reviewHint;
}

async function readRevision(): Promise<string> {
  const state = parseReevaluationState(await invokeCommand("reevaluation_state", {}));
  if (!state) throw { code: "UNKNOWN" };
  return state.revision;
}

/**
 * The rows of the transactions a change attributes to a contact: one for
 * each contact the preview names and way (as the number's only holder, or
 * given by a decision), then what the named ones leave of the totals, for
 * the contacts it does not name.
 */
export function attributedRows(t: ChangeTexts, preview: ChangePreview): ImpactRow[] {
  const rows: ImpactRow[] = [];
  const row = (id: string, byDecision: boolean, count: number, contact: string | null) => {
    if (count <= 0) return;
    rows.push({
      id,
      label: <Interpolated template={t.attributedRow(byDecision, contact === null)} values={{ contact: contact === null ? null : <ContactName value={contact} /> }} />,
      value: <Count value={count} />,
      tone: "teal",
    });
  };
  let matched = 0;
  let decided = 0;
  for (const contact of preview.attributed_contacts) {
    const byDecision = contact.by_decision_count;
    row(`matched-${contact.contact_id}`, false, contact.transaction_count - byDecision, contact.display_name);
    row(`decided-${contact.contact_id}`, true, byDecision, contact.display_name);
    matched += contact.transaction_count - byDecision;
    decided += byDecision;
  }
  row("matched-others", false, preview.attributed_transaction_count - preview.attributed_by_decision_count - matched, null);
  row("decided-others", true, preview.attributed_by_decision_count - decided, null);
  return rows;
}

/** The eight impact rows, with the transactions the change attributes to a
 * contact after those that need review. */
export function impactRows(t: ChangeTexts, preview: ChangePreview): ImpactRow[] {
  const rows: ImpactRow[] = IMPACT_KEYS.map((key) => ({ id: key, label: t.impact[key], value: <Count value={preview.impact[key]} />, tone: IMPACT_TONES[key] ?? "neutral" }));
  const after = rows.findIndex((row) => row.id === "transactions_becoming_needs_review") + 1;
  rows.splice(after, 0, ...attributedRows(t, preview));
  return rows;
}

function SubjectLine({ t, subject }: { t: ChangeTexts; subject?: ChangeSubject }) {
  if (!subject) return null;
  return (
    <p className="text-sm text-ink-muted" data-change-subject="">
      {subject.name ? <FreeText value={subject.name} /> : t.noName}
      {subject.phone && (
        <>
          {" · "}
          <Phone value={subject.phone} />
        </>
      )}
    </p>
  );
}

/**
 * The counts of a removal's warning. The removed contacts' own transactions
 * are the affected ones but those attributed to a contact the removal keeps
 * (a decision gave them to another holder of a shared number): of their own,
 * how many become unmatched and how many need review; of the others', how
 * many need review.
 */
export interface LinkedCounts {
  contacts: number;
  transactions: number;
  unmatched: number;
  review: number;
  others: number;
  /** Of their own, those that will be matched to the contact left holding
   * their number (not those a decision keeps with the contact it gave them
   * to), and that contact's name: null when they go to several. */
  matched: number;
  matchedTo: string | null;
}

export function linkedCountsOf(preview: ChangePreview): LinkedCounts {
  const others = preview.other_contact_needs_review_count;
  const matchedTo = preview.attributed_contacts.filter((contact) => contact.transaction_count > contact.by_decision_count);
  const alone = !preview.attributed_contacts_truncated && matchedTo.length === 1 ? matchedTo[0]! : null;
  return {
    contacts: preview.affected_contact_count,
    transactions: Math.max(0, preview.affected_transaction_count - preview.other_contact_transaction_count),
    unmatched: preview.impact.transactions_becoming_unmatched,
    review: Math.max(0, preview.impact.transactions_becoming_needs_review - others),
    others,
    matched: Math.max(0, preview.attributed_transaction_count - preview.attributed_by_decision_count),
    matchedTo: alone?.display_name ?? null,
  };
}

/**
 * What a removal does to the removed contacts' own transactions, as the
 * impact rows count it: null when none of them becomes unmatched or needs
 * review (the holders who stay keep them).
 */
export function linkedEffectOf(preview: ChangePreview): LinkedEffect | null {
  const { transactions, unmatched, review } = linkedCountsOf(preview);
  if (unmatched > 0 && review > 0) return "both";
  if (unmatched > 0) return unmatched >= transactions ? "allUnmatched" : "someUnmatched";
  if (review > 0) return review >= transactions ? "allReview" : "someReview";
  return null;
}

/** The removal warning's template ({contacts}, {transactions}, {unmatched},
 * {review}, {others}, {matched}, {contact}), or null where the removal
 * changes no transaction's match in a way the user must know before
 * confirming. The transactions a decision gave to another contact are not
 * said to be the removed contacts': they are named as that decision's.
 * Those that go to the contact left holding their number are said to, with
 * that contact's name. */
export function linkedWarningTemplate(t: ChangeTexts, kind: ActionKind, preview: ChangePreview): string | null {
  if ((kind !== "RemoveContact" && kind !== "RemoveContacts") || preview.affected_transaction_count === 0) return null;
  const counts = linkedCountsOf(preview);
  const effect = linkedEffectOf(preview);
  if (effect === null && counts.matched === 0 && counts.others === 0) return null;
  const many = kind === "RemoveContacts" || counts.contacts > 1;
  const plural = counts.contacts > 1;
  const several = counts.matchedTo === null;
  const parts: string[] = [];
  const lead = many ? t.linkedMany(counts.contacts, counts.transactions) : t.linkedOne(counts.transactions);
  if (effect !== null) {
    parts.push(lead + t.linkedEffect(effect, plural, counts.unmatched, counts.review));
    if (counts.matched > 0) parts.push(t.alsoMatched(plural, counts.matched, several));
  } else if (counts.matched > 0) {
    parts.push(lead + t.linkedMatched(plural, counts.matched >= counts.transactions, counts.matched, several));
  }
  if (counts.others > 0) parts.push(t.othersReview(plural, counts.others, parts.length > 0));
  return parts.join(" ");
}

function LinkedWarning({ t, action, preview }: { t: ChangeTexts; action: ChangeAction; preview: ChangePreview }) {
  const template = linkedWarningTemplate(t, action.kind, preview);
  if (template === null) return null;
  const counts = linkedCountsOf(preview);
  return (
    <div data-linked-warning={linkedEffectOf(preview) ?? (counts.matched > 0 ? "matched" : "others")} data-linked-others={counts.others} data-linked-matched={counts.matched}>
      <Notice
        tone="danger"
        detail={
          <Interpolated
            template={template}
            values={{
              contacts: <Count value={counts.contacts} />,
              transactions: <Count value={counts.transactions} />,
              unmatched: <Count value={counts.unmatched} />,
              review: <Count value={counts.review} />,
              others: <Count value={counts.others} />,
              matched: <Count value={counts.matched} />,
              contact: counts.matchedTo === null ? null : <ContactName value={counts.matchedTo} />,
            }}
          />
        }
      />
    </div>
  );
}

export function ContactChangeFlow({ action, revision, subject, automatic = false, heading, onBack, onDone, onBusy, onOutcome }: ContactChangeFlowProps) {
  const t = useChangeTexts();
  const { language } = useLanguage();
  const { run, snapshot } = useChangeRun({
    settledToast: (outcome: ChangeOutcome | null) => {
      const texts = changeTextsFor(language);
      const state = outcome?.state ?? "Unknown";
      return {
        title: texts.titles[state],
        description: state === "Unknown" ? texts.unknownHint : undefined,
        tone: state === "Applied" || state === "NoChange" ? "success" : state === "Unknown" || state === "Failed" ? "danger" : "info",
      };
    },
    onOutcome,
  });
  const [name, setName] = useState(() => startingName(action));
  const [phones, setPhones] = useState(() => startingPhones(action));
  const nameId = useId();
  const summaryId = useId();
  const firstField = useRef<HTMLInputElement | null>(null);
  const named = NAMED.has(action.kind);
  const actionName = automatic && heading ? heading : t.actions[action.kind];
  const phase = snapshot.phase;

  useEffect(() => onBusy?.(snapshot.busy), [snapshot.busy]);

  const preview = () => {
    const built = actionFromForm(action, name, phones);
    void run.preview({
      action: built,
      revision: automatic ? readRevision : (revision ?? ""),
      phones: built.kind === "CreateManual" ? built.phones : built.kind === "AddPhone" || built.kind === "ReplacePhone" ? [built.raw_value] : [],
      contactId: contactIdOf(built),
    });
  };

  useEffect(() => {
    if (automatic) preview();
  }, []);
  useEffect(() => {
    if (!automatic && phase.name === "form") firstField.current?.focus();
  }, [phase.name]);

  const errorNotice = snapshot.error !== null && <ChangeErrorNotice code={snapshot.error} message={changeMessage(t, snapshot.error, action.kind)} />;
  const revisionKnown = automatic || (revision !== null && revision !== "");

  if (phase.name === "form") {
    if (automatic) {
      return (
        <div className="space-y-3" data-change-flow={action.kind} data-flow-phase="form">
          <h2 className="text-lg font-semibold">{actionName}</h2>
          <SubjectLine t={t} subject={subject} />
          {errorNotice}
          <div className="flex justify-end">
            <Button variant="ghost" onClick={onBack}>
              {t.cancel}
            </Button>
          </div>
        </div>
      );
    }
    const trimmedName = name.trim();
    const canPreview = revisionKnown && (!named || (trimmedName !== "" && nameFits(name)));
    return (
      <form
        className="space-y-4"
        data-change-flow={action.kind}
        data-flow-phase="form"
        onSubmit={(event) => {
          event.preventDefault();
          if (canPreview) preview();
        }}
      >
        <div className="space-y-1">
          <h2 className="text-lg font-semibold">{actionName}</h2>
          <SubjectLine t={t} subject={subject} />
          <p className="text-sm text-ink-muted">{hintOf(t, action.kind)}</p>
        </div>
        {errorNotice}
        {named && (
          <div className="space-y-1.5">
            <label htmlFor={nameId} className="text-sm font-medium">
              {t.contactName}
            </label>
            <input
              id={nameId}
              ref={firstField}
              value={name}
              autoComplete="off"
              dir="auto"
              aria-invalid={!nameFits(name) || undefined}
              aria-describedby={`${nameId}-too-long`}
              onChange={(event) => setName(event.target.value)}
              className="block w-full rounded-md border border-line bg-surface px-3 py-2"
            />
            <NameLimit id={nameId} name={name} />
          </div>
        )}
        {phones.map((phone, index) => (
          <div key={index} className="space-y-1.5">
            <label htmlFor={`${nameId}-phone-${index}`} className="text-sm font-medium">
              {t.phoneField} <Count value={index + 1} />
            </label>
            <div className="flex items-center gap-2">
              <input
                id={`${nameId}-phone-${index}`}
                ref={!named && index === 0 ? firstField : undefined}
                type="tel"
                dir="ltr"
                value={phone}
                maxLength={FIELD_LIMIT}
                autoComplete="off"
                onChange={(event) => {
                  const typed = latinDigits(event.target.value);
                  setPhones((current) => current.map((value, at) => (at === index ? typed : value)));
                }}
                className="block w-full rounded-md border border-line bg-surface px-3 py-2 text-left"
              />
              {action.kind === "CreateManual" && phones.length > 1 && (
                <Button size="small" variant="ghost" onClick={() => setPhones((current) => current.filter((_, at) => at !== index))}>
                  {t.removeInput}
                </Button>
              )}
            </div>
          </div>
        ))}
        {action.kind === "CreateManual" && phones.length < MAX_PHONE_FIELDS && (
          <Button size="small" onClick={() => setPhones((current) => [...current, ""])}>
            {t.anotherNumber}
          </Button>
        )}
        <ValidationList t={t} phones={snapshot.validations} label={t.phoneValidation} />
        <div className="flex justify-end gap-2 border-t border-line pt-3">
          <Button variant="ghost" onClick={onBack}>
            {t.cancel}
          </Button>
          <Button type="submit" variant="primary" disabled={!canPreview} aria-busy={!revisionKnown || undefined} data-revision-known={revisionKnown}>
            {revisionKnown ? t.preview : t.loading}
          </Button>
        </div>
      </form>
    );
  }

  let state: ReviewPhase;
  let review: ReviewDescription | undefined;
  let after: ReactNode = null;
  switch (phase.name) {
    case "preparing":
      state = { phase: "preparing" };
      break;
    case "review": {
      const { preview: shown, request } = phase;
      const requirements: Requirement[] = [];
      // A number the rules cannot use is named at the top of the review, and
      // confirming it needs the user's word, as a shared number does.
      const puts = action.kind === "AddPhone" || action.kind === "ReplacePhone" || action.kind === "CreateManual";
      const unusable = puts && shown.phones.some((phone) => phone.state !== "Valid");
      if (unusable) requirements.push({ type: "acknowledge", id: "unusable", label: t.unusableAcknowledgement });
      if (shown.shared_key_warning) requirements.push({ type: "acknowledge", id: "shared", label: t.sharedAcknowledgement, description: t.sharedDescription });
      if (shown.remove_all_confirmation !== null) requirements.push({ type: "phrase", id: "phrase", label: t.phraseLabel, phrase: shown.remove_all_confirmation });
      const shownName = named ? ("name" in request.action ? request.action.name.trim() : "") : (subject?.name ?? "");
      state = { phase: "review" };
      review = {
        summaryId,
        summary: (
          <>
            {t.actions[action.kind]}
            {shownName !== "" && (
              <>
                {": "}
                <FreeText value={shownName} />
              </>
            )}
            {subject?.phone && (
              <>
                {" · "}
                <Phone value={subject.phone} />
              </>
            )}
          </>
        ),
        notices: (
          <div className="space-y-2">
            {unusable && <UnusableNotice t={t} phones={shown.phones} replacing={action.kind === "ReplacePhone"} />}
            <Notice tone="info" detail={hintOf(t, action.kind)} compact />
            <LinkedWarning t={t} action={action} preview={shown} />
          </div>
        ),
        impact: impactRows(t, shown),
        details: <ValidationList t={t} phones={shown.phones} label={t.phoneValidation} />,
        noChange: shown.no_change ? t.noChange : undefined,
        requirements,
        confirmLabel: t.actions[action.kind],
        tone: DANGER.has(action.kind) ? "danger" : "default",
        backLabel: t.cancel,
        onBack: () => {
          run.back();
          if (automatic) onBack();
        },
        onConfirm: () => void run.confirm({ allow_shared_keys: shown.shared_key_warning, remove_all_phrase: shown.remove_all_confirmation }),
        requestKey: shown.preview_handle,
      };
      break;
    }
    case "running":
      state = { phase: "running", label: t.running, done: phase.done, total: phase.total, cancelRequested: phase.cancelRequested };
      after = <p className="mt-3 text-sm text-ink-muted">{t.notStoppable}</p>;
      break;
    case "refused":
      state = {
        phase: "result",
        outcome: "failed",
        title: t.refusedTitle,
        body: (
          <>
            <p>{changeMessage(t, phase.code, action.kind)}</p>
            <TechnicalDetails code={phase.code} />
          </>
        ),
        actions: (
          <Button variant="primary" onClick={() => (automatic ? onBack() : run.toForm())}>
            {t.back}
          </Button>
        ),
      };
      break;
    case "result": {
      const outcome = phase.outcome;
      const unknown = outcome.state === "Unknown";
      state = {
        phase: "result",
        outcome: reviewOutcome(outcome.state),
        title: t.titles[outcome.state],
        body: (
          <>
            {unknown ? t.unknownHint : outcome.state === "Applied" ? t.appliedHint : null}
            {outcome.state === "Failed" && outcome.code in t.messages && <p>{changeMessage(t, outcome.code, action.kind)}</p>}
            {snapshot.error !== null && <TechnicalDetails code={snapshot.error} />}
          </>
        ),
        actions: unknown ? (
          <Button variant="primary" onClick={() => void run.checkAgain()}>
            {t.checkAgain}
          </Button>
        ) : (
          <Button variant="primary" onClick={() => onDone(outcome.contact_id, outcome.state)}>
            {outcome.state === "Applied" ? t.viewActivity : t.done}
          </Button>
        ),
      };
      break;
    }
  }
  // After a rename the contact goes by its new name.
  const renamed = phase.name === "result" && phase.outcome.state === "Applied" && action.kind === "Rename" && name.trim() !== "";
  const shownSubject = renamed && subject ? { ...subject, name: name.trim() } : subject;
  return (
    <div className="space-y-3" data-change-flow={action.kind} data-flow-phase={phase.name} aria-labelledby={phase.name === "review" ? summaryId : undefined}>
      {/* The review's summary names the change; a step of a sequence keeps
          its step title above it, so the step stays in view. */}
      {(phase.name !== "review" || (automatic && heading !== undefined)) && (
        <div className="space-y-1">
          <h2 className="text-lg font-semibold">{actionName}</h2>
          <SubjectLine t={t} subject={shownSubject} />
        </div>
      )}
      {phase.name !== "result" && phase.name !== "refused" && errorNotice}
      <ChangeReviewPanel state={state} review={review} />
      {after}
    </div>
  );
}
