/**
 * The overview's rules that need no screen: the counted words of its
 * import badges in each language, the gained-contacts figure
 * of the decision ledger, the trend's series of running totals, the seven
 * probes of the distribution and the agreement of one attempt's replies,
 * the attention list with its grid, the all-clear card and the checklist.
 */
import { gainedKey } from "../conflicts/gainedCheck";
import type { LedgerRow } from "../conflicts/conflictTypes";
import { formatCount } from "../components/format";
import { wordsSayCount } from "../components/plural";
import { unitText } from "../components/units";
import type { Language } from "../shell/preferences";

export interface RecentImport {
  import_id: number;
  file_name: string;
  source_kind: string;
  committed_at: string;
  new_transactions: number;
  new_contacts: number;
}

export function isContactsImport(row: Pick<RecentImport, "source_kind">): boolean {
  return row.source_kind === "ContactsVcf";
}

/** The badge of a recent import: nothing new, or a signed count (null when
 * the words say it, as the Arabic forms for one and two do) and its word. */
export type ImportBadge = { kind: "nothing" } | { kind: "added"; count: string | null; word: string };

export function importBadge(row: RecentImport, language: Language): ImportBadge {
  const contacts = isContactsImport(row);
  const n = contacts ? row.new_contacts : row.new_transactions;
  if (!(n > 0)) return { kind: "nothing" };
  const word = unitText(contacts ? "contact" : "transaction", n, language);
  if (wordsSayCount(n, language)) return { kind: "added", count: null, word: `+${word}` };
  return { kind: "added", count: `+${formatCount(n) ?? String(n)}`, word };
}

// ----- the ledger -----

/** Resolved keys that gained a contact: the current active decisions whose
 * key now has more holders than it was decided among; unknown (null) unless
 * the page read is the whole ledger. */
export function gainedFigure(page: { rows: readonly LedgerRow[]; next_offset: number | null }): number | null {
  if (page.next_offset !== null) return null;
  return page.rows.filter(gainedKey).length;
}

// ----- the trend -----

export const TREND_IMPORTS = 12;

export interface TrendPoint {
  importId: number;
  /** DD/MM of the commit date, under the point. */
  label: string;
  /** DD/MM/YYYY of the commit date, in the tooltip. */
  date: string;
  /** New transactions of this import and of every earlier one shown. */
  total: number;
  added: number;
  fileName: string;
}

function commitDay(committedAt: string): { label: string; date: string } {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(committedAt);
  if (!match) return { label: committedAt, date: committedAt };
  const [, year, month, day] = match;
  return { label: `${day}/${month}`, date: `${day}/${month}/${year}` };
}

/** The running total of new transactions over the last twelve statement
 * imports, oldest first (commit times compared as text). */
export function trendSeries(rows: readonly RecentImport[]): TrendPoint[] {
  const statements = rows
    .filter((row) => row.source_kind === "TransactionsXlsx")
    .slice()
    .sort((a, b) => (a.committed_at < b.committed_at ? -1 : a.committed_at > b.committed_at ? 1 : 0))
    .slice(-TREND_IMPORTS);
  let total = 0;
  return statements.map((row) => {
    total += row.new_transactions;
    return { importId: row.import_id, ...commitDay(row.committed_at), total, added: row.new_transactions, fileName: row.file_name };
  });
}

// ----- the distribution -----

export const DISTRIBUTION_ROWS = ["Matched", "Unmatched", "Conflict", "NotMatchable", "NotApplicable", "Outgoing", "InstantSale"] as const;
export type DistributionRow = (typeof DISTRIBUTION_ROWS)[number];

export function isSectionRow(row: DistributionRow): row is "Outgoing" | "InstantSale" {
  return row === "Outgoing" || row === "InstantSale";
}

/** The results filter a row's probe counts. A status is counted over all
 * of the account's transactions, wherever they sit: outgoing transactions
 * (which need no matching) and instant sales carry statuses too, and the
 * matching section holds neither. The five status rows therefore add up to
 * the account's transactions; the two section rows count the outgoing and
 * instant-sale sections. */
export function probeFilter(row: DistributionRow, accountId: number): Record<string, unknown> {
  if (isSectionRow(row)) return { accounts: [accountId], section: row };
  return { accounts: [accountId], statuses: [row] };
}

export type ProbeOutcome = { ok: true; count: number; revision: string } | { ok: false; code: string };

export interface StatusCounts {
  /** One count per distribution row, null where unavailable. */
  counts: (number | null)[];
  revision: string;
  /** Some probe failed. */
  unavailable: boolean;
  /** Some probe failed otherwise than with MATCH_STATE_NOT_CURRENT. */
  failed: boolean;
}

/** One attempt's outcomes, accepted when every probe that succeeded reports
 * the anchor revision (an attempt in which all failed is accepted too);
 * null when they disagree. */
export function judgeAttempt(outcomes: readonly ProbeOutcome[], anchor: string): StatusCounts | null {
  if (outcomes.some((outcome) => outcome.ok && outcome.revision !== anchor)) return null;
  const failures = outcomes.filter((outcome): outcome is Extract<ProbeOutcome, { ok: false }> => !outcome.ok);
  return {
    counts: outcomes.map((outcome) => (outcome.ok ? outcome.count : null)),
    revision: anchor,
    unavailable: failures.length > 0,
    failed: failures.some((outcome) => outcome.code !== "MATCH_STATE_NOT_CURRENT"),
  };
}

/** After the last attempt without agreement. */
export function disagreedCounts(anchor: string): StatusCounts {
  return { counts: DISTRIBUTION_ROWS.map(() => null), revision: anchor, unavailable: true, failed: true };
}

/** A bar's length in percent of the largest count; null without a bar (an
 * unavailable count, or a largest count of 0). */
export function barPercent(count: number | null, counts: readonly (number | null)[]): number | null {
  const largest = counts.reduce<number>((max, value) => (value !== null && value > max ? value : max), 0);
  if (count === null || largest === 0) return null;
  return (count * 100) / largest;
}

// ----- the attention list -----

export type AttentionId = "decision" | "review" | "gained" | "notMatchable" | "cleanup";

export interface AttentionItem {
  id: AttentionId;
  /** The figure; null is shown as a dash (and the item has no action). */
  figure: number | null;
  actionable: boolean;
}

export interface AttentionInput {
  needDecision: number;
  needsReview: number;
  gained: number | null;
  hasAccount: boolean;
  /** The NotMatchable count of the distribution (null while unknown). */
  notMatchable: number | null;
  /** The probes' result is in (an accepted attempt, or the last one). */
  probesReady: boolean;
  probesUnavailable: boolean;
  cleanupPending: boolean;
}

export function attentionItems(input: AttentionInput): AttentionItem[] {
  const items: AttentionItem[] = [];
  if (input.needDecision > 0) items.push({ id: "decision", figure: input.needDecision, actionable: true });
  if (input.needsReview > 0) items.push({ id: "review", figure: input.needsReview, actionable: true });
  if (input.gained === null) items.push({ id: "gained", figure: null, actionable: false });
  else if (input.gained > 0) items.push({ id: "gained", figure: input.gained, actionable: true });
  if (input.hasAccount && input.notMatchable !== null && input.notMatchable > 0) {
    items.push({ id: "notMatchable", figure: input.notMatchable, actionable: true });
  } else if (input.hasAccount && input.probesReady && input.probesUnavailable) {
    items.push({ id: "notMatchable", figure: null, actionable: false });
  }
  if (input.cleanupPending) items.push({ id: "cleanup", figure: null, actionable: true });
  return items;
}

/** Columns of the attention grid on wide windows. */
export function attentionColumns(count: number): 1 | 2 | 3 {
  if (count <= 1) return 1;
  if (count === 2 || count === 4) return 2;
  return 3;
}

export function showAllClear(items: readonly AttentionItem[], input: Pick<AttentionInput, "gained" | "hasAccount" | "probesReady" | "probesUnavailable">): boolean {
  if (items.length > 0 || input.gained === null) return false;
  return !input.hasAccount || (input.probesReady && !input.probesUnavailable);
}

/** The checklist shows on an accepted group while the current account has
 * no committed transaction, or while no account exists yet. */
export function showChecklist(groupAccepted: boolean, noAccountYet: boolean, transactions: number | null): boolean {
  return groupAccepted && (noAccountYet || transactions === 0);
}
