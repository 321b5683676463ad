/**
 * The activity feed's rules that need no screen: the rows it reads from
 * `activity_page` (leniently: they are only shown), the scope choices and
 * the filter each sends, the key that makes the feed anew, and where each
 * row links.
 */
import { buildRoute } from "../shell/route";

export const ACTIVITY_PAGE_LIMIT = 20;

export const ACTIVITY_KINDS = [
  "ImportCommitted",
  "AccountActivated",
  "AccountRenamed",
  "ExportSaved",
  "ReevaluationRun",
  "ConflictDecision",
  "InstantSaleApproved",
  "InstantSaleRevoked",
  "InstantSaleBulkApproved",
  "InstantSaleNumberIgnored",
  "ContactsChanged",
] as const;
export type ActivityKind = (typeof ACTIVITY_KINDS)[number];

export interface ActivityAccount {
  account: string;
  label: string | null;
  role: string;
}

export interface ActivityRow {
  key: string;
  /** The detail's kind; an unknown name is kept as it came. */
  kind: string;
  occurred_at: string;
  account: ActivityAccount | null;
  import_id: number | null;
  file_name: string | null;
  label: string | null;
  contact_id: number | null;
  display_name: string | null;
  transaction_number: string | null;
  /** The members of a bulk approval whose transactions are active. */
  member_count: number | null;
  /** A shared-number decision's action ("Activated", "Changed",
   * "Reconfirmed" or "Revoked"), its number and the contact it names. */
  decision_action: string | null;
  decision_key: string | null;
  decision_contact: string | null;
}

/** The actions of a shared-number decision that the feed names apart. */
export const DECISION_ACTIONS = ["Activated", "Changed", "Reconfirmed", "Revoked"] as const;
export type DecisionAction = (typeof DECISION_ACTIONS)[number];

export function isDecisionAction(action: string | null): action is DecisionAction {
  return action !== null && (DECISION_ACTIONS as readonly string[]).includes(action);
}

export interface ActivityPageInfo {
  /** Since when account renames and saved exports are recorded; null when
   * the workspace holds no such time. */
  recordingStartedAt: string | null;
}

export class MalformedActivityReply extends Error {
  // No `code`: the error panel shows it as HOST_UNAVAILABLE.
  constructor() {
    super("malformed activity page");
    this.name = "MalformedActivityReply";
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const id = (value: unknown): number | null => (Number.isSafeInteger(value) && (value as number) > 0 ? (value as number) : null);

function parseAccount(value: unknown): ActivityAccount | null {
  if (!isObject(value) || typeof value.account !== "string") return null;
  return { account: value.account, label: text(value.label), role: text(value.role) ?? "" };
}

export function parseActivityRow(value: unknown): ActivityRow | null {
  if (!isObject(value) || typeof value.key !== "string") return null;
  const detail = isObject(value.detail) ? value.detail : {};
  const transaction = isObject(detail.transaction) ? detail.transaction : null;
  const kind = text(detail.kind) ?? text(value.kind) ?? "";
  // Only a decision's detail has "action" and a "key" of its own (its number).
  const decision = kind === "ConflictDecision";
  return {
    key: value.key,
    kind,
    occurred_at: text(value.occurred_at) ?? "",
    account: parseAccount(value.account),
    import_id: id(detail.import_id),
    file_name: text(detail.file_name),
    label: text(detail.label),
    contact_id: id(detail.contact_id),
    display_name: text(detail.display_name),
    transaction_number: transaction ? text(transaction.transaction_number) : null,
    member_count: Number.isSafeInteger(detail.member_count) && (detail.member_count as number) >= 0 ? (detail.member_count as number) : null,
    decision_action: decision ? text(detail.action) : null,
    decision_key: decision ? text(detail.key) : null,
    decision_contact: decision ? text(detail.selected_display_name) : null,
  };
}

/** One page of the feed: its rows, the next cursor and the recording start. */
export function parseActivityPage(value: unknown): { rows: ActivityRow[]; next: string | null; info: ActivityPageInfo } {
  if (!isObject(value) || !Array.isArray(value.rows)) throw new MalformedActivityReply();
  const next = value.next_cursor;
  if (next !== null && typeof next !== "string") throw new MalformedActivityReply();
  const rows = value.rows.map(parseActivityRow).filter((row): row is ActivityRow => row !== null);
  return { rows, next, info: { recordingStartedAt: text(value.rename_export_recording_started_at) } };
}

// ----- scope -----

export type ScopeChoice = "all" | "workspace" | "account";

/** The current account as the feed needs it, or null while it is not ready. */
export interface ReadyAccount {
  accountId: number;
  revision: string;
}

/** The choices offered: "Current account" only while the account is ready. */
export function scopeChoices(account: ReadyAccount | null): ScopeChoice[] {
  return account ? ["all", "workspace", "account"] : ["all", "workspace"];
}

/** A chosen "Current account" falls back to all activity while the account
 * is not ready. */
export function effectiveScope(chosen: ScopeChoice, account: ReadyAccount | null): ScopeChoice {
  return chosen === "account" && !account ? "all" : chosen;
}

export function activityFilter(scope: ScopeChoice, account: ReadyAccount | null): { scope: Record<string, unknown> } {
  if (scope === "workspace") return { scope: { kind: "Workspace" } };
  if (scope === "account" && account) return { scope: { kind: "Account", account_id: account.accountId } };
  return { scope: { kind: "All" } };
}

/** The feed is made anew whenever this text changes: the scope, the current
 * account's id or its revision. */
export function feedKey(scope: ScopeChoice, account: ReadyAccount | null): string {
  return JSON.stringify([scope, account?.accountId ?? null, account?.revision ?? null]);
}

/** The arguments of one page: the first without a cursor. */
export function activityPageArgs(filter: { scope: Record<string, unknown> }, cursor: string | null): Record<string, unknown> {
  const args: Record<string, unknown> = { filter, limit: ACTIVITY_PAGE_LIMIT };
  if (cursor !== null) args.cursor = cursor;
  return args;
}

// ----- links -----

export type ActivityLink = { kind: "import" | "contact" | "transaction"; href: string };

const IMPORT_KINDS: readonly string[] = ["ImportCommitted", "AccountActivated", "ExportSaved"];
const SALE_KINDS: readonly string[] = ["InstantSaleApproved", "InstantSaleRevoked"];

/** Where a row leads: its import's history page, its contact, or (for an
 * instant sale of the current account) its transaction. */
export function activityLinks(row: ActivityRow): ActivityLink[] {
  const links: ActivityLink[] = [];
  if (IMPORT_KINDS.includes(row.kind) && row.import_id !== null) {
    links.push({ kind: "import", href: buildRoute("imports", ["history", String(row.import_id)]) });
  }
  if (row.kind === "ContactsChanged" && row.contact_id !== null) {
    links.push({ kind: "contact", href: buildRoute("contacts", [String(row.contact_id)]) });
  }
  if (SALE_KINDS.includes(row.kind) && row.transaction_number !== null && row.account?.role === "Current") {
    links.push({ kind: "transaction", href: buildRoute("transactions", [], { q: row.transaction_number, kind: "transaction_exact" }) });
  }
  return links;
}

export function isActivityKind(kind: string): kind is ActivityKind {
  return (ACTIVITY_KINDS as readonly string[]).includes(kind);
}
