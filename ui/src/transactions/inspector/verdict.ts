/**
 * What the inspector says about a transaction's match result: the verdict
 * ("Why this result") of its explanation, the phone check of its sender
 * field, and whether it may be approved, revoked or saved as a contact.
 */
import { isOutgoing } from "../../components/kit/matchStatus";
import type { HoldCause } from "../../conflicts/keyReview";
import type { Explanation, TransactionDetail } from "../replies";
import { isApprovable } from "../filterState";

export type Verdict =
  | { kind: "matched"; contact: string }
  | { kind: "unmatched" }
  | { kind: "unresolved" }
  | { kind: "resolved"; contact: string }
  | { kind: "needsReview" }
  | { kind: "notMatchable" }
  | { kind: "outgoing" }
  | { kind: "notApplicable" };

/** The verdict, or null for a combination that has none (Matched or
 * Resolved without an attributed contact, Conflict without a known state). */
export function verdictOf(explanation: Explanation, direction: string): Verdict | null {
  const contact = explanation.attributed_contact;
  switch (explanation.status) {
    case "Matched":
      return contact ? { kind: "matched", contact } : null;
    case "Unmatched":
      return { kind: "unmatched" };
    case "Conflict":
      if (explanation.conflict_state === "Unresolved") return { kind: "unresolved" };
      if (explanation.conflict_state === "Resolved") return contact ? { kind: "resolved", contact } : null;
      if (explanation.conflict_state === "NeedsReview") return { kind: "needsReview" };
      return null;
    case "NotMatchable":
      return { kind: "notMatchable" };
    case "NotApplicable":
      return isOutgoing(direction) ? { kind: "outgoing" } : { kind: "notApplicable" };
    default:
      return null;
  }
}

/** The note under a decision on hold: the cause its key's review records
 * (the contacts holding the number changed, or the matching rules did), or,
 * while that is not known, only that the decision is on hold. */
export type HoldNote = "needsReviewHoldersNote" | "needsReviewNote" | "needsReviewHeldNote";

export function holdNoteOf(cause: HoldCause | null): HoldNote {
  if (cause === "holders") return "needsReviewHoldersNote";
  if (cause === "rules") return "needsReviewNote";
  return "needsReviewHeldNote";
}

export type PhoneCheck = { kind: "valid" } | { kind: "tooFewDigits" } | { kind: "name"; name: string };

/** The phone check line, or null without a phone state. */
export function phoneCheckOf(explanation: Pick<Explanation, "phone_state" | "phone_reason">): PhoneCheck | null {
  const { phone_state: state, phone_reason: reason } = explanation;
  if (state === null) return null;
  if (state === "Valid") return { kind: "valid" };
  if (reason === "TooFewDigits") return { kind: "tooFewDigits" };
  return { kind: "name", name: reason ?? state };
}

export interface DetailActions {
  quickSave: boolean;
  approve: boolean;
  approved: boolean;
}

export function detailActions(detail: TransactionDetail): DetailActions {
  return {
    quickSave: detail.save_contact.eligible,
    approve: isApprovable(detail.review),
    approved: detail.review.review_state === "Approved",
  };
}

/** The transaction's amount without its leading minus (a revocation's
 * impact shows the amount that stops counting). */
export function unsignedAmount(amount: string): string {
  return amount.trim().replace(/^-/, "");
}
