/**
 * Pieces shared by the screens of a contact change: a text template with
 * values put in its places, the list of phone validations, the error notice
 * with its technical details, and the outcome mark of a change's state.
 */
import { Fragment } from "react";
import type { ReactNode } from "react";
import { TechnicalDetails } from "../../components/kit/ErrorPanel";
import { Notice } from "../../components/Notice";
import type { ReviewOutcome } from "../../components/review/ChangeReviewPanel";
import { Count, Identifier } from "../../components/Values";
import type { OutcomeState, PhoneValidation } from "./changeClient";
import { ChangeTexts, phoneReasonText, phoneStateText } from "./changeTexts";

/** `template` with each {name} replaced by its node. */
export function Interpolated({ template, values }: { template: string; values: Record<string, ReactNode> }) {
  const pieces = template.split(/\{(\w+)\}/);
  return (
    <>
      {pieces.map((piece, index) => (index % 2 === 1 ? <Fragment key={index}>{values[piece] ?? `{${piece}}`}</Fragment> : piece))}
    </>
  );
}

export function ValidationList({ t, phones, label }: { t: ChangeTexts; phones: readonly PhoneValidation[]; label: string }) {
  if (phones.length === 0) return null;
  return (
    <section aria-label={label} className="space-y-1.5" data-phone-validations="">
      <h4 className="text-sm font-medium text-ink-muted">{label}</h4>
      <ul className="divide-y divide-line rounded-md border border-line text-sm">
        {phones.map((phone, index) => (
          <li key={index} className="px-3 py-2" data-phone-state={phone.state}>
            <div className="flex flex-wrap items-center gap-x-2">
              <Identifier value={phone.raw_value} />
              <span className={phone.state === "Valid" ? "text-success" : "text-warning"}>
                {phoneStateText(t, phone.state)} · {phoneReasonText(t, phone.reason)}
              </span>
            </div>
            {phone.shared_holder_count > 0 && (
              <p className="mt-0.5 text-ink-muted" data-shared-holders={phone.shared_holder_count}>
                <Interpolated template={t.sharedHolders(phone.shared_holder_count)} values={{ count: <Count value={phone.shared_holder_count} /> }} />
              </p>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ChangeErrorNotice({ code, message }: { code: string; message: string }) {
  return (
    <Notice tone="danger" detail={message} className="mb-4">
      <div className="mt-1">
        <TechnicalDetails code={code} />
      </div>
    </Notice>
  );
}

export function reviewOutcome(state: OutcomeState): ReviewOutcome {
  switch (state) {
    case "Applied":
      return "applied";
    case "NoChange":
      return "noChange";
    case "Cancelled":
      return "cancelled";
    case "Failed":
      return "failed";
    case "Unknown":
      return "unknown";
  }
}

/** The numbers of a review that the rules cannot use, named at the top of
 * the review with their reasons; a replacement says what it would undo. */
export function UnusableNotice({ t, phones, replacing }: { t: ChangeTexts; phones: readonly PhoneValidation[]; replacing: boolean }) {
  const unusable = phones.filter((phone) => phone.state !== "Valid");
  if (unusable.length === 0) return null;
  return (
    <Notice
      tone="danger"
      title={t.unusableTitle}
      detail={
        <span className="space-y-1" data-unusable-notice="">
          {unusable.map((phone, index) => (
            <span key={index} className="block">
              <Identifier value={phone.raw_value} /> — {phoneStateText(t, phone.state)} · {t.unusableReason(phoneReasonText(t, phone.reason))}
            </span>
          ))}
          {replacing && <span className="block">{t.unusableReplace}</span>}
        </span>
      }
    />
  );
}
