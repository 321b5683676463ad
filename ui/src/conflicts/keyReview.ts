/**
 * The rules of the key review: which headline it shows, which decisions it
 * offers and in what order, which holder may be chosen and for which
 * review, the snapshot a confirmation holds and the request built from it,
 * when that snapshot no longer matches the review, how the outcome of an
 * apply is read, the Arabic and English holder phrases, and the labels of a
 * phone's parameters. Pure functions over the review reply.
 */
import { normalizeGeneralError } from "../client/errors";
import { formatCount } from "../components/format";
import { arabicCount } from "../components/plural";
import type { Language } from "../shell/preferences";
import type { HistoryEntry, KeyReview } from "./conflictTypes";

export const ACTIONS = ["activate", "reconfirm", "change", "revoke"] as const;
export type DecisionAction = (typeof ACTIONS)[number];

/** The decisions the review offers, in the fixed order; none while the
 * matching rules are not current. */
export function offeredActions(review: KeyReview): DecisionAction[] {
  if (!review.rules_current) return [];
  return ACTIONS.filter((action) => review.allowed_actions.includes(action));
}

export function needsHolder(action: DecisionAction): boolean {
  return action === "activate" || action === "change";
}

/** The decision in force: the history entry of `current_decision_id`. */
export function currentDecision(review: KeyReview): HistoryEntry | null {
  if (review.current_decision_id === null) return null;
  return review.history.find((entry) => entry.decision_id === review.current_decision_id) ?? null;
}

/** The holder the key's decision names, marked on her card: the choice in
 * force (active or on hold), or the choice the user revoked; null when the
 * key has no decision (or its entry is not in the history). */
export interface DecidedHolder {
  contactId: number;
  revoked: boolean;
}

export function decidedHolder(review: KeyReview): DecidedHolder | null {
  const decision = currentDecision(review);
  if (decision === null) return null;
  return { contactId: decision.selected_contact_id, revoked: review.state === "Revoked" };
}

export type Headline =
  | "undecided"
  | "held"
  | "resolved"
  | "needsReview"
  | "needsReviewReconfirmOnly"
  | "needsReviewNoContact"
  | "holdersChanged"
  | "holdersChangedReconfirmOnly"
  | "holdersChangedNoContact"
  | "revoked"
  | "noHolderWaiting"
  | "noHolderRevoked"
  | "noHolderUndecided";

/**
 * What a number that no contact holds is listed for: a decision that waits
 * (until a contact holds the number again, or until it is revoked), or the
 * record of a revoked decision, with nothing left to do. Never decided, it
 * is not listed, and its review (reached by its address) has nothing to
 * decide. null while a contact holds it.
 */
export type Standing = "waiting" | "revokedRecord" | "nothingToDecide";

export function standingOf(state: string, holderCount: number): Standing | null {
  if (holderCount > 0) return null;
  if (state === "Active" || state === "NeedsReview") return "waiting";
  if (state === "Revoked") return "revokedRecord";
  if (state === "NoResolution") return "nothingToDecide";
  return null;
}

export type HoldCause = "holders" | "rules";

/** The cause its last hold event records for a decision on hold: the
 * contacts holding its number changed ("HolderSetChanged") or the matching
 * rules did ("MatchingRulesChanged"); null without such an event. */
export function recordedHoldCause(decision: HistoryEntry | null): HoldCause | null {
  const held = decision?.events.filter((event) => event.event_type === "NeedsReview").at(-1);
  if (held?.cause_code === "HolderSetChanged") return "holders";
  if (held?.cause_code === "MatchingRulesChanged") return "rules";
  return null;
}

/** Why a decision on hold was put on hold: the contacts holding its number
 * changed, or (for any other cause) the matching rules did. */
export function holdCause(decision: HistoryEntry | null): HoldCause {
  return recordedHoldCause(decision) ?? "rules";
}

/** The cause of the hold of `key`'s decision as its review tells it, for a
 * screen that shows the key's transactions: null (nothing said) while the
 * review is not read, is of another key, or no longer holds a decision on
 * hold. */
export function reviewHoldCause(review: KeyReview | null, key: string | null): HoldCause | null {
  if (review === null || key === null || review.key !== key || review.state !== "NeedsReview") return null;
  return recordedHoldCause(currentDecision(review));
}

/** A decision on hold names its contact to re-confirm only while that
 * contact can be re-confirmed (it still holds the number), and offers
 * another contact only while one can be chosen. A number that no contact
 * holds says so first. */
export function headlineOf(review: KeyReview): Headline {
  const current = currentDecision(review);
  const standing = standingOf(review.state, review.holder_count);
  if (standing === "waiting") return "noHolderWaiting";
  if (standing === "revokedRecord") return "noHolderRevoked";
  if (standing === "nothingToDecide") return "noHolderUndecided";
  switch (review.state) {
    case "NoResolution":
      return review.holder_count >= 2 ? "undecided" : "held";
    case "Active":
      return current ? "resolved" : "held";
    case "NeedsReview": {
      const named = current !== null && review.allowed_actions.includes("reconfirm");
      const other = review.allowed_actions.includes("change");
      if (holdCause(current) === "holders") return named ? (other ? "holdersChanged" : "holdersChangedReconfirmOnly") : "holdersChangedNoContact";
      return named ? (other ? "needsReview" : "needsReviewReconfirmOnly") : "needsReviewNoContact";
    }
    default:
      return "revoked";
  }
}

/** Holders are a single-choice group while a decision that names a holder
 * is offered. */
export function choosing(review: KeyReview): boolean {
  return offeredActions(review).some(needsHolder);
}

/** Whether a holder may be chosen: the current decision's contact cannot be
 * when only a change (not an activation) is offered. */
export function choosable(review: KeyReview, contactId: number): boolean {
  const offered = offeredActions(review);
  if (!offered.some(needsHolder)) return false;
  if (offered.includes("change") && !offered.includes("activate")) {
    const current = currentDecision(review);
    if (current && current.selected_contact_id === contactId) return false;
  }
  return true;
}

export interface Choice {
  contactId: number;
  name: string;
  /** The review revision on which the choice was made. */
  revision: string;
}

/** A choice counts only on the review revision it was made on, and only
 * while that holder may still be chosen. */
export function validChoice(choice: Choice | null, review: KeyReview): Choice | null {
  if (!choice || choice.revision !== review.revision) return null;
  return choosable(review, choice.contactId) ? choice : null;
}

export interface Snapshot {
  action: DecisionAction;
  key: string;
  generation: number;
  revision: string;
  /** The transactions whose status or contact the action changes. */
  transactionCount: number;
  /** The transactions that stay unmatched (no contact holds the number). */
  stayingUnmatched: number;
  contactId: number | null;
  contactName: string | null;
}

/** What the action changes of the key's transactions: a revoke as the
 * review counts it (it may leave some, or all, as they are); a decision for
 * a holder changes each of them (its contact, or its state with it). */
export function actionImpact(action: DecisionAction, review: KeyReview): { changed: number; stayingUnmatched: number } {
  if (action === "revoke" && review.revoke_impact !== null) {
    return { changed: review.revoke_impact.transactions_changed, stayingUnmatched: review.revoke_impact.transactions_staying_unmatched };
  }
  return { changed: review.transaction_count, stayingUnmatched: 0 };
}

/** The confirmation's snapshot of the review, or null when the action
 * cannot be confirmed now (no valid choice, or no current decision to
 * re-confirm). */
export function snapshotFor(action: DecisionAction, review: KeyReview, choice: Choice | null): Snapshot | null {
  const impact = actionImpact(action, review);
  const base = {
    action,
    key: review.key,
    generation: review.generation,
    revision: review.revision,
    transactionCount: impact.changed,
    stayingUnmatched: impact.stayingUnmatched,
  };
  if (needsHolder(action)) {
    const chosen = validChoice(choice, review);
    return chosen ? { ...base, contactId: chosen.contactId, contactName: chosen.name } : null;
  }
  if (action === "reconfirm") {
    const current = currentDecision(review);
    return current ? { ...base, contactId: current.selected_contact_id, contactName: current.selected_contact } : null;
  }
  return { ...base, contactId: null, contactName: null };
}

/** The request of resolution_apply: the contact only for activate and
 * change; generation and revision from the snapshot. */
export function applyRequest(snapshot: Snapshot): Record<string, unknown> {
  const request: Record<string, unknown> = { key: snapshot.key, action: snapshot.action };
  if (needsHolder(snapshot.action)) request.contact_id = snapshot.contactId;
  request.generation = snapshot.generation;
  request.revision = snapshot.revision;
  return request;
}

/** The review now held differs from the one the confirmation was opened on. */
export function reviewChanged(snapshot: Snapshot, review: KeyReview): boolean {
  return review.key !== snapshot.key || review.generation !== snapshot.generation || review.revision !== snapshot.revision;
}

export type ApplyFailure = { kind: "stale" } | { kind: "uncertain" } | { kind: "refused"; code: string };

/**
 * How a failed apply is shown. REVIEW_STALE: the review changed, nothing
 * was written. A write whose outcome is in doubt is uncertain, never a
 * failure: COMMIT_OUTCOME_UNKNOWN, PERSISTENCE_UNAVAILABLE (the backend's
 * answer when the commit's outcome is not known) and a failure that never
 * reached a reply (no error body). Every other code is a refusal before
 * anything was written.
 */
export function readApplyFailure(failure: unknown): ApplyFailure {
  const hasBody = typeof failure === "object" && failure !== null && typeof (failure as { code?: unknown }).code === "string";
  if (!hasBody) return { kind: "uncertain" };
  const { code } = normalizeGeneralError(failure);
  if (code === "REVIEW_STALE") return { kind: "stale" };
  if (code === "COMMIT_OUTCOME_UNKNOWN" || code === "PERSISTENCE_UNAVAILABLE") return { kind: "uncertain" };
  return { kind: "refused", code };
}

/** "1 contact" / "جهة اتصال واحدة", "جهتا اتصال", "3 جهات اتصال", "11 جهة اتصال". */
export function holderPhrase(count: number, language: Language): string {
  const n = formatCount(count) ?? String(count);
  if (language === "en") return count === 1 ? "1 contact" : `${n} contacts`;
  return arabicCount(count, { zero: `${n} جهة اتصال`, one: "جهة اتصال واحدة", two: "جهتا اتصال", few: `${n} جهات اتصال`, many: `${n} جهة اتصال`, other: `${n} جهة اتصال` });
}

export function sameNamePhrase(count: number, language: Language): string {
  const n = formatCount(count) ?? String(count);
  if (language === "en") return count === 1 ? "1 other contact has the same name" : `${n} other contacts have the same name`;
  return arabicCount(count, {
    zero: `${n} جهة اتصال أخرى بالاسم نفسه`,
    one: "جهة اتصال أخرى بالاسم نفسه",
    two: "جهتا اتصال أخريان بالاسم نفسه",
    few: `${n} جهات اتصال أخرى بالاسم نفسه`,
    many: `${n} جهة اتصال أخرى بالاسم نفسه`,
    other: `${n} جهة اتصال أخرى بالاسم نفسه`,
  });
}

export type PhoneLabel = "CELL" | "HOME" | "WORK";
const PHONE_LABELS: readonly string[] = ["CELL", "HOME", "WORK"];

/** The known labels of a phone's parameter text ("TYPE=cell, work" gives
 * CELL and WORK); unknown parts are dropped. */
export function phoneLabels(parameters: string): PhoneLabel[] {
  const labels: PhoneLabel[] = [];
  for (const part of parameters.split(",")) {
    const equals = part.indexOf("=");
    const value = (equals < 0 ? part : part.slice(equals + 1)).trim().toUpperCase();
    if (PHONE_LABELS.includes(value)) labels.push(value as PhoneLabel);
  }
  return labels;
}
