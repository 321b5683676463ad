/**
 * The client side of a contact change: the request and reply records, the
 * calls of the contact-change commands, the request id generator, and the
 * background completion of a confirmed change whose screen went away.
 *
 * Replies that do not have their shape are refused like failed calls, so a
 * malformed answer never reads as an outcome. Every failure is reduced to
 * the code of the contact-change family (a failure without a code text is
 * UNKNOWN). None of these calls is retried on WORKSPACE_BUSY.
 */
import { normalizeChangeError } from "../../client/errors";
import type { Invoker } from "../../client/invoke";

export type PhoneRef = { kind: "App" | "Imported"; id: number };

export type ChangeAction =
  | { kind: "CreateManual"; name: string; phones: string[] }
  | { kind: "QuickSave"; name: string; transaction_number: string; account_id: number }
  | { kind: "Rename"; contact_id: number; name: string }
  | { kind: "AddPhone"; contact_id: number; raw_value: string }
  | { kind: "RemovePhone"; contact_id: number; phone_ref: PhoneRef }
  | { kind: "ReplacePhone"; contact_id: number; phone_ref: PhoneRef; raw_value: string }
  | { kind: "RemoveContact"; contact_id: number }
  | { kind: "RemoveContacts"; contact_ids: number[] }
  | { kind: "RestoreContact"; contact_id: number }
  | { kind: "RemoveAll" };

export type ActionKind = ChangeAction["kind"];

export interface ChangeRequest {
  request_id: string;
  revision: string;
  action: ChangeAction;
}

export const IMPACT_KEYS = [
  "contacts_affected",
  "retained_phone_references",
  "transactions_affected",
  "transactions_becoming_unmatched",
  "transactions_becoming_needs_review",
  "decisions_becoming_needs_review",
  "approved_sales_becoming_effective",
  "approved_sales_remaining_suppressed",
] as const;
export type ImpactKey = (typeof IMPACT_KEYS)[number];
export type ChangeImpact = Record<ImpactKey, number>;

export interface PhoneValidation {
  raw_value: string;
  state: string;
  reason: string;
  shared_holder_count: number;
}

export interface ChangePreview {
  preview_handle: string;
  no_change: boolean;
  impact: ChangeImpact;
  phones: PhoneValidation[];
  shared_key_warning: boolean;
  remove_all_confirmation: string | null;
  affected_contact_count: number;
  affected_transaction_count: number;
  /** Of the affected transactions, those attributed to a contact the change
   * keeps (a decision gave them to another holder), and how many of those
   * will need review. */
  other_contact_transaction_count: number;
  other_contact_needs_review_count: number;
  /** Of the affected transactions, those the change attributes to a
   * contact (the only holder left of their number, or the contact a
   * decision gives them to), how many of those a decision gives, and the
   * contacts given the most; `attributed_contacts_truncated` when there are
   * more. */
  attributed_transaction_count: number;
  attributed_by_decision_count: number;
  attributed_contacts: AttributedContact[];
  attributed_contacts_truncated: boolean;
}

/** A contact a change attributes affected transactions to. */
export interface AttributedContact {
  contact_id: number;
  display_name: string;
  transaction_count: number;
  /** Of those, given by a decision on a shared number. */
  by_decision_count: number;
}

export interface Confirmation {
  allow_shared_keys: boolean;
  remove_all_phrase: string | null;
}

export type OutcomeState = "Applied" | "NoChange" | "Cancelled" | "Failed" | "Unknown";
export const OUTCOME_STATES: readonly OutcomeState[] = ["Applied", "NoChange", "Cancelled", "Failed", "Unknown"];

/** The source transaction of a quick save, as the change left it. */
export interface OutcomeTransaction {
  status: string;
  conflict_state: string | null;
  attributed_contact: string | null;
}

export interface ChangeOutcome {
  state: OutcomeState;
  code: string;
  request_id: string;
  batch_id: number | null;
  revision: string | null;
  contact_id: number | null;
  impact: ChangeImpact | null;
  transaction: OutcomeTransaction | null;
  failure_kind: string | null;
}

export interface ChangeStatus {
  phase: string;
  done: number;
  total: number | null;
  cancel_requested: boolean;
  outcome: ChangeOutcome | null;
}

export interface ResolveReply {
  state: string;
  outcome: ChangeOutcome | null;
}

// ----- the request id -----

/** A new request id: 32 bytes of the web view's cryptographic generator as
 * 64 lower-case hexadecimal characters. */
export function newRequestId(random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = random(new Uint8Array(32));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// ----- reading replies -----

/** A reply that does not have its shape. */
export class MalformedReply extends Error {
  constructor(what: string) {
    super(`malformed ${what}`);
    this.name = "MalformedReply";
  }
}

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function object(value: unknown, what: string): Fields {
  if (!isObject(value)) throw new MalformedReply(what);
  return value;
}

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;

function count(value: unknown, what: string): number {
  if (!isCount(value)) throw new MalformedReply(what);
  return value;
}

function text(value: unknown, what: string): string {
  if (typeof value !== "string") throw new MalformedReply(what);
  return value;
}

function list(value: unknown, what: string): unknown[] {
  if (!Array.isArray(value)) throw new MalformedReply(what);
  return value;
}

function optionalText(value: unknown, what: string): string | null {
  return value === null || value === undefined ? null : text(value, what);
}

function optionalCount(value: unknown, what: string): number | null {
  return value === null || value === undefined ? null : count(value, what);
}

function flag(value: unknown, what: string): boolean {
  if (typeof value !== "boolean") throw new MalformedReply(what);
  return value;
}

export function parseImpact(value: unknown): ChangeImpact {
  const fields = object(value, "impact");
  const impact = {} as ChangeImpact;
  for (const key of IMPACT_KEYS) impact[key] = count(fields[key], "impact count");
  return impact;
}

export function parsePhoneValidation(value: unknown): PhoneValidation {
  const fields = object(value, "phone validation");
  return {
    raw_value: text(fields.raw_value, "raw value"),
    state: text(fields.state, "phone state"),
    reason: text(fields.reason, "phone reason"),
    shared_holder_count: count(fields.shared_holder_count, "holder count"),
  };
}

export function parsePreview(value: unknown): ChangePreview {
  const fields = object(value, "preview");
  const phones = fields.phones;
  if (!Array.isArray(phones)) throw new MalformedReply("preview phones");
  const handle = text(fields.preview_handle, "preview handle");
  if (handle === "") throw new MalformedReply("preview handle");
  return {
    preview_handle: handle,
    no_change: flag(fields.no_change, "no change"),
    impact: parseImpact(fields.impact),
    phones: phones.map(parsePhoneValidation),
    shared_key_warning: flag(fields.shared_key_warning, "shared key warning"),
    remove_all_confirmation: optionalText(fields.remove_all_confirmation, "remove-all phrase"),
    affected_contact_count: count(fields.affected_contact_count, "affected contacts"),
    affected_transaction_count: count(fields.affected_transaction_count, "affected transactions"),
    other_contact_transaction_count: count(fields.other_contact_transaction_count, "other contacts' transactions"),
    other_contact_needs_review_count: count(fields.other_contact_needs_review_count, "other contacts' transactions to review"),
    attributed_transaction_count: count(fields.attributed_transaction_count, "attributed transactions"),
    attributed_by_decision_count: count(fields.attributed_by_decision_count, "transactions a decision attributes"),
    attributed_contacts: list(fields.attributed_contacts, "attributed contacts").map(parseAttributedContact),
    attributed_contacts_truncated: flag(fields.attributed_contacts_truncated, "attributed contacts cut"),
  };
}

function parseAttributedContact(value: unknown): AttributedContact {
  const fields = object(value, "attributed contact");
  const contact = {
    contact_id: count(fields.contact_id, "attributed contact id"),
    display_name: text(fields.display_name, "attributed contact name"),
    transaction_count: count(fields.transaction_count, "attributed contact's transactions"),
    by_decision_count: count(fields.by_decision_count, "attributed contact's decided transactions"),
  };
  if (contact.by_decision_count > contact.transaction_count) throw new MalformedReply("attributed contact's decided transactions");
  return contact;
}

function parseTransaction(value: unknown): OutcomeTransaction | null {
  if (value === null || value === undefined) return null;
  const fields = object(value, "outcome transaction");
  return {
    status: text(fields.status, "transaction status"),
    conflict_state: optionalText(fields.conflict_state, "conflict state"),
    attributed_contact: optionalText(fields.attributed_contact, "attributed contact"),
  };
}

export function parseOutcome(value: unknown): ChangeOutcome {
  const fields = object(value, "outcome");
  const state = text(fields.state, "outcome state");
  if (!(OUTCOME_STATES as readonly string[]).includes(state)) throw new MalformedReply("outcome state");
  return {
    state: state as OutcomeState,
    code: text(fields.code, "outcome code"),
    request_id: text(fields.request_id, "request id"),
    batch_id: optionalCount(fields.batch_id, "batch id"),
    revision: optionalText(fields.revision, "revision"),
    contact_id: optionalCount(fields.contact_id, "contact id"),
    impact: fields.impact === null || fields.impact === undefined ? null : parseImpact(fields.impact),
    transaction: parseTransaction(fields.transaction),
    failure_kind: optionalText(fields.failure_kind, "failure kind"),
  };
}

export function parseStatus(value: unknown): ChangeStatus {
  const fields = object(value, "status");
  return {
    phase: text(fields.phase, "phase"),
    done: count(fields.done, "done"),
    total: optionalCount(fields.total, "total"),
    cancel_requested: flag(fields.cancel_requested, "cancel requested"),
    outcome: fields.outcome === null || fields.outcome === undefined ? null : parseOutcome(fields.outcome),
  };
}

export function parseResolve(value: unknown): ResolveReply {
  const fields = object(value, "resolved outcome");
  return {
    state: text(fields.state, "resolved state"),
    outcome: fields.outcome === null || fields.outcome === undefined ? null : parseOutcome(fields.outcome),
  };
}

// ----- outcomes the client makes itself -----

/** The outcome the client shows when it cannot learn the real one: Unknown
 * with COMMIT_OUTCOME_UNKNOWN (or the given state and code), every other
 * field null. */
export function unknownOutcome(requestId: string, state: OutcomeState = "Unknown", code = "COMMIT_OUTCOME_UNKNOWN"): ChangeOutcome {
  return { state, code, request_id: requestId, batch_id: null, revision: null, contact_id: null, impact: null, transaction: null, failure_kind: null };
}

/** The outcome a resolve reply stands for: its outcome when present, a
 * failure for a request the workspace never applied, else Unknown. */
export function resolvedOutcome(reply: ResolveReply, requestId: string): ChangeOutcome {
  if (reply.outcome) return reply.outcome;
  if (reply.state === "NotApplied") return unknownOutcome(requestId, "Failed", "CONTACT_CHANGE_FAILED");
  return unknownOutcome(requestId);
}

/**
 * Whether a failed confirmation leaves its outcome open. The backend refuses
 * a confirmation with these codes before any change job starts (the preview
 * was replaced, went stale or is gone, its acknowledgement is missing, the
 * workspace is busy, or the re-check refused the plan), so nothing was
 * written: such a refusal is shown as refused. Every other failure — the
 * commit's outcome unknown, the session locked or closing after the work, a
 * lost bridge, a code the client does not know — may follow a started
 * change, so its outcome must be checked.
 */
const DEFINITE_CONFIRM_REFUSALS: ReadonlySet<string> = new Set([
  "STALE_PREVIEW",
  "PREVIEW_NOT_FOUND",
  "CONTACT_CONFIRMATION_REQUIRED",
  "WORKSPACE_BUSY",
  "VIEW_STALE",
  "MATCH_STATE_NOT_CURRENT",
  "INVALID_CONTACT_REQUEST",
  "CONTACT_NAME_INVALID",
  "CONTACT_VALID_PHONE_REQUIRED",
  "CONTACT_ACTION_INVALID",
  "CONTACT_LIMIT_EXCEEDED",
  "CONTACT_QUICK_SAVE_INELIGIBLE",
  "CONTACT_REQUEST_REUSED",
  "ACCOUNT_SCOPE_REQUIRED",
  "NOT_FOUND",
]);

export function confirmOutcomeOpen(code: string): boolean {
  return !DEFINITE_CONFIRM_REFUSALS.has(code);
}

// ----- the calls -----

/** The contact-change commands over one invoker. Each call fails with the
 * family's code text. */
export class ChangeClient {
  constructor(private readonly invoke: Invoker) {}

  private async call<T>(name: string, args: Record<string, unknown>, read: (reply: unknown) => T): Promise<T> {
    let reply: unknown;
    try {
      reply = await this.invoke(name, args);
    } catch (failure) {
      throw normalizeChangeError(failure);
    }
    try {
      return read(reply);
    } catch {
      throw "UNKNOWN";
    }
  }

  validate(revision: string, rawValue: string, contactId: number | null): Promise<PhoneValidation> {
    return this.call("contact_phone_validate", { request: { revision, raw_value: rawValue, contact_id: contactId } }, parsePhoneValidation);
  }

  preview(request: ChangeRequest): Promise<ChangePreview> {
    return this.call("contact_change_preview", { request }, parsePreview);
  }

  confirm(requestId: string, previewHandle: string, confirmation: Confirmation): Promise<string> {
    return this.call("contact_change_confirm", { requestId, previewHandle, confirmation }, (reply) => {
      const handle = text(object(reply, "confirmation").handle, "job handle");
      if (handle === "") throw new MalformedReply("job handle");
      return handle;
    });
  }

  status(handle: string): Promise<ChangeStatus> {
    return this.call("contact_change_status", { handle }, parseStatus);
  }

  resolve(requestId: string): Promise<ResolveReply> {
    return this.call("contact_change_resolve_outcome", { requestId }, parseResolve);
  }

  /** Failures are ignored: the record is the backend's to drop. */
  close(handle: string): Promise<void> {
    return this.call("contact_change_close", { handle }, () => undefined).catch(() => undefined);
  }

  /** Failures are ignored: a preview left behind is replaced by the next. */
  discard(previewHandle: string): Promise<void> {
    return this.call("contact_change_discard_preview", { previewHandle }, () => undefined).catch(() => undefined);
  }
}

/** The code text of a failure thrown by the client (or by anything else). */
export function failureCode(failure: unknown): string {
  return typeof failure === "string" ? failure : normalizeChangeError(failure);
}

// ----- the background completion -----

export const SETTLE_STATUS_MS = 500;
export const SETTLE_RESOLVE_MS = 2000;
export const SETTLE_RESOLVE_TRIES = 30;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Completes a confirmed change whose screen went away: follows its status
 * every 500 ms until it carries an outcome (a failed status read ends the
 * settle with none), then, while the outcome is Unknown, asks for it again
 * up to 30 times, 2 s apart, with the same request id. A known outcome
 * closes the job; one still Unknown leaves it open (the backend keeps it for
 * the next check). Without a job handle (a confirmation whose answer was
 * lost) only the asking runs. Resolves with the final outcome, or null.
 */
export async function settleContactChange(
  client: ChangeClient,
  handle: string | null,
  requestId: string,
  wait: (ms: number) => Promise<void> = pause,
): Promise<ChangeOutcome | null> {
  let outcome: ChangeOutcome = unknownOutcome(requestId);
  while (handle !== null) {
    let status: ChangeStatus;
    try {
      status = await client.status(handle);
    } catch {
      return null;
    }
    if (status.outcome) {
      outcome = status.outcome;
      break;
    }
    await wait(SETTLE_STATUS_MS);
  }
  for (let tries = 0; outcome.state === "Unknown" && tries < SETTLE_RESOLVE_TRIES; tries += 1) {
    let reply: ResolveReply | null = null;
    try {
      reply = await client.resolve(requestId);
    } catch {
      reply = null;
    }
    if (reply?.outcome && reply.outcome.state !== "Unknown") {
      outcome = reply.outcome;
      break;
    }
    if (reply && reply.state !== "Unknown") {
      outcome = resolvedOutcome(reply, requestId);
      break;
    }
    await wait(SETTLE_RESOLVE_MS);
  }
  if (outcome.state !== "Unknown" && handle !== null) await client.close(handle);
  return outcome;
}
