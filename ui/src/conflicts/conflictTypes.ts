/**
 * The replies of the shared-key commands as the conflicts area reads them,
 * and their readers. A reader checks the fields the screens rely on and
 * refuses anything else with `MalformedConflictReply` (shown like a failure
 * without a code), so a screen never draws half a reply.
 */

export class MalformedConflictReply extends Error {
  constructor(what: string) {
    super(`malformed ${what} reply`);
    this.name = "MalformedConflictReply";
  }
}

type Obj = Record<string, unknown>;

function object(value: unknown, what: string): Obj {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new MalformedConflictReply(what);
  return value as Obj;
}

function text(value: unknown, what: string): string {
  if (typeof value !== "string") throw new MalformedConflictReply(what);
  return value;
}

function optionalText(value: unknown, what: string): string | null {
  return value === null || value === undefined ? null : text(value, what);
}

function integer(value: unknown, what: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value)) throw new MalformedConflictReply(what);
  return value;
}

function optionalInteger(value: unknown, what: string): number | null {
  return value === null || value === undefined ? null : integer(value, what);
}

function flag(value: unknown, what: string): boolean {
  if (typeof value !== "boolean") throw new MalformedConflictReply(what);
  return value;
}

function list<T>(value: unknown, what: string, item: (entry: unknown) => T): T[] {
  if (!Array.isArray(value)) throw new MalformedConflictReply(what);
  return value.map(item);
}

/** The revision of a reply: the workspace revision as decimal text. */
function revisionText(value: unknown, what: string): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isSafeInteger(value)) return String(value);
  throw new MalformedConflictReply(what);
}

export interface Page<Row> {
  rows: Row[];
  next_offset: number | null;
  revision: string;
  count?: number;
}

export function readPage<Row>(value: unknown, row: (entry: Obj) => Row): Page<Row> {
  const reply = object(value, "page");
  const page: Page<Row> = {
    rows: list(reply.rows, "page", (entry) => row(object(entry, "row"))),
    next_offset: optionalInteger(reply.next_offset, "page"),
    revision: revisionText(reply.revision, "page"),
  };
  if (reply.count !== undefined) page.count = integer(reply.count, "page");
  return page;
}

// ----- conflicts_keys_page -----

export type KeyState = "NoResolution" | "Active" | "NeedsReview" | "Revoked";

/** The numbers whose transactions wait for the user's decision: held by two
 * or more contacts, and never decided or with their decision revoked. What
 * the conflicts area lists under "Needs your decision" and the overview
 * counts as awaiting a decision. */
export const NEEDS_DECISION_FILTER: Record<string, string> = { resolution_state: "NoResolutionOrRevoked", holders: "TwoOrMore" };

/** Decisions on hold that can be re-confirmed: some contact holds their
 * number (one that waits for a holder is counted among all numbers only). */
export const NEEDS_REVIEW_FILTER: Record<string, string> = { resolution_state: "NeedsReview", holders: "OneOrMore" };

export interface SharedKeyRow {
  key: string;
  holder_count: number;
  state: string;
  selected_contact: string | null;
  transaction_count: number;
  /** The decision's contact is removed (named as it was). */
  selected_contact_removed: boolean;
}

export function readSharedKeyRow(row: Obj): SharedKeyRow {
  return {
    key: text(row.key, "key row"),
    holder_count: integer(row.holder_count, "key row"),
    state: text(row.state, "key row"),
    selected_contact: optionalText(row.selected_contact, "key row"),
    transaction_count: integer(row.transaction_count, "key row"),
    selected_contact_removed: row.selected_contact_removed === undefined ? false : flag(row.selected_contact_removed, "key row"),
  };
}

// ----- resolutions_ledger_page -----

export interface LedgerRow {
  decision_id: number;
  key: string;
  selected_contact: string;
  state: string;
  is_current: boolean;
  activated_at: string;
  rule_version: string;
  previous_decision_id: number | null;
  snapshot_holders: number;
  current_holders: number;
}

export function readLedgerRow(row: Obj): LedgerRow {
  return {
    decision_id: integer(row.decision_id, "ledger row"),
    key: text(row.key, "ledger row"),
    selected_contact: text(row.selected_contact, "ledger row"),
    state: text(row.state, "ledger row"),
    is_current: flag(row.is_current, "ledger row"),
    activated_at: text(row.activated_at, "ledger row"),
    rule_version: text(row.rule_version, "ledger row"),
    previous_decision_id: optionalInteger(row.previous_decision_id, "ledger row"),
    snapshot_holders: integer(row.snapshot_holders, "ledger row"),
    current_holders: integer(row.current_holders, "ledger row"),
  };
}

// ----- conflicts_key_review -----

export interface ReviewPhone {
  raw: string;
  parameters: string;
}

export interface ReviewHolder {
  contact_id: number;
  display_name: string;
  additional: boolean;
  phones: ReviewPhone[];
  phones_truncated: boolean;
  same_name_contacts: number[];
  same_name_truncated: boolean;
}

export interface ReviewAccount {
  account_id: number;
  account: string;
  label: string | null;
  role: string;
  count: number;
}

export interface DecisionEvent {
  event_id: number;
  event_type: string;
  /** Why the event happened (for a hold: "MatchingRulesChanged" or
   * "HolderSetChanged"); null when the reply has none. */
  cause_code: string | null;
  occurred_at: string;
}

export interface HistoryEntry {
  decision_id: number;
  state: string;
  selected_contact: string;
  selected_contact_id: number;
  activated_at: string;
  rule_version: string;
  previous_decision_id: number | null;
  holders: number[];
  events: DecisionEvent[];
}

export interface Spelling {
  origin: string;
  raw: string;
  count: number;
}

/** What revoking the key's decision would change of its transactions. */
export interface RevokeImpact {
  /** Their status, conflict state or contact changes. */
  transactions_changed: number;
  /** Unmatched before and after: no contact holds the number. */
  transactions_staying_unmatched: number;
}

export interface KeyReview {
  key: string;
  state: string;
  generation: number;
  revision: string;
  rules_current: boolean;
  allowed_actions: string[];
  holder_count: number;
  additional_holders: number;
  transaction_count: number;
  current_decision_id: number | null;
  holders: ReviewHolder[];
  holders_truncated: boolean;
  accounts: ReviewAccount[];
  history: HistoryEntry[];
  history_truncated: boolean;
  spellings: Spelling[];
  spellings_truncated: boolean;
  /** Present while a revoke is offered. */
  revoke_impact: RevokeImpact | null;
}

const W = "review";

function revokeImpact(value: unknown): RevokeImpact | null {
  if (value === null || value === undefined) return null;
  const i = object(value, W);
  return { transactions_changed: integer(i.transactions_changed, W), transactions_staying_unmatched: integer(i.transactions_staying_unmatched, W) };
}

export function readKeyReview(value: unknown): KeyReview {
  const r = object(value, W);
  return {
    key: text(r.key, W),
    state: text(r.state, W),
    generation: integer(r.generation, W),
    revision: revisionText(r.revision, W),
    rules_current: flag(r.rules_current, W),
    allowed_actions: list(r.allowed_actions, W, (action) => text(action, W)),
    holder_count: integer(r.holder_count, W),
    additional_holders: integer(r.additional_holders ?? 0, W),
    transaction_count: integer(r.transaction_count, W),
    current_decision_id: optionalInteger(r.current_decision_id, W),
    holders: list(r.holders, W, (entry) => {
      const h = object(entry, W);
      return {
        contact_id: integer(h.contact_id, W),
        display_name: text(h.display_name, W),
        additional: flag(h.additional, W),
        phones: list(h.phones, W, (phone) => {
          const p = object(phone, W);
          return { raw: text(p.raw, W), parameters: typeof p.parameters === "string" ? p.parameters : "" };
        }),
        phones_truncated: flag(h.phones_truncated, W),
        same_name_contacts: list(h.same_name_contacts, W, (id) => integer(id, W)),
        same_name_truncated: flag(h.same_name_truncated, W),
      };
    }),
    holders_truncated: flag(r.holders_truncated, W),
    accounts: list(r.accounts, W, (entry) => {
      const a = object(entry, W);
      return { account_id: integer(a.account_id, W), account: text(a.account, W), label: optionalText(a.label, W), role: text(a.role, W), count: integer(a.count, W) };
    }),
    history: list(r.history, W, (entry) => {
      const d = object(entry, W);
      return {
        decision_id: integer(d.decision_id, W),
        state: text(d.state, W),
        selected_contact: text(d.selected_contact, W),
        selected_contact_id: integer(d.selected_contact_id, W),
        activated_at: text(d.activated_at, W),
        rule_version: text(d.rule_version, W),
        previous_decision_id: optionalInteger(d.previous_decision_id, W),
        holders: list(d.holders, W, (id) => integer(id, W)),
        events: list(d.events, W, (event) => {
          const e = object(event, W);
          return {
            event_id: integer(e.event_id, W),
            event_type: text(e.event_type, W),
            cause_code: optionalText(e.cause_code, W),
            occurred_at: text(e.occurred_at, W),
          };
        }),
      };
    }),
    history_truncated: flag(r.history_truncated, W),
    spellings: list(r.spellings, W, (entry) => {
      const s = object(entry, W);
      return { origin: text(s.origin, W), raw: text(s.raw, W), count: integer(s.count, W) };
    }),
    spellings_truncated: flag(r.spellings_truncated, W),
    revoke_impact: revokeImpact(r.revoke_impact),
  };
}

// ----- conflicts_key_holders_page -----

export interface HolderRow {
  contact_id: number;
  display_name: string;
}

export function readHolderRow(row: Obj): HolderRow {
  return { contact_id: integer(row.contact_id, "holder row"), display_name: text(row.display_name, "holder row") };
}

// ----- conflicts_key_transactions_page -----

export interface KeyTransactionRow {
  account_id: number;
  transaction_number: string;
  timestamp: string;
  amount: string;
  status: string | null;
  conflict_state: string | null;
  current: boolean;
  direction: string;
}

export function readKeyTransactionRow(row: Obj): KeyTransactionRow {
  const W2 = "transaction row";
  return {
    account_id: integer(row.account_id, W2),
    transaction_number: text(row.transaction_number, W2),
    timestamp: text(row.timestamp, W2),
    amount: text(row.amount, W2),
    status: optionalText(row.status, W2),
    conflict_state: optionalText(row.conflict_state, W2),
    current: flag(row.current, W2),
    direction: text(row.direction, W2),
  };
}

// ----- resolution_apply -----

export interface ApplyReply {
  /** The key's transactions rewritten. */
  transactions_updated: number;
  /** Of those, the ones whose status, conflict state or contact changed
   * (all of them when the reply does not say). */
  transactions_changed: number;
  /** Those that stay unmatched: no contact holds the number. */
  transactions_staying_unmatched: number;
}

export function readApplyReply(value: unknown): ApplyReply {
  const reply = object(value, "apply");
  const updated = integer(reply.transactions_updated, "apply");
  return {
    transactions_updated: updated,
    transactions_changed: reply.transactions_changed === undefined ? updated : integer(reply.transactions_changed, "apply"),
    transactions_staying_unmatched: reply.transactions_staying_unmatched === undefined ? 0 : integer(reply.transactions_staying_unmatched, "apply"),
  };
}
