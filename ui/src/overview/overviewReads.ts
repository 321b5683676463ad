/**
 * The overview's reads through the query cache: the group of one workspace
 * revision (conflict keys awaiting a decision and needing re-confirmation,
 * the active decisions of the ledger, the five latest imports, the rule
 * state, the committed contacts and, with a current account, its accounts
 * row and its committed transactions), the seven probes of the
 * distribution anchored on the group's revision, and the statement imports
 * of the trend. Every member and probe is cached under its own command key
 * with the command's raw reply, so that other pages share it; the group,
 * the probes and the trend are cached under the page's own names.
 */
import { normalizeGeneralError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import type { GroupEntry, QueryCache, Revision } from "../client/queryCache";
import type { QueryKey } from "../client/queryKey";
import { AccountsPage, parseAccountsPage } from "../accounts/accountTypes";
import { LedgerRow, NEEDS_DECISION_FILTER, NEEDS_REVIEW_FILTER, readLedgerRow, readPage } from "../conflicts/conflictTypes";
import { DISTRIBUTION_ROWS, disagreedCounts, gainedFigure, judgeAttempt, probeFilter, ProbeOutcome, RecentImport, StatusCounts, TREND_IMPORTS } from "./overviewRules";

export const PROBE_ATTEMPTS = 3;

/** A malformed reply: shown like a failure without a code. */
export class MalformedOverviewReply extends Error {
  constructor(what: string) {
    super(`malformed ${what} reply`);
    this.name = "MalformedOverviewReply";
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The revision of a reply as decimal text (null when it has none). */
export function replyRevision(value: unknown): string | null {
  if (!isObject(value)) return null;
  const revision = value.revision;
  if (typeof revision === "string") return revision;
  if (typeof revision === "number" && Number.isSafeInteger(revision)) return String(revision);
  return null;
}

function replyCount(value: unknown, what: string): number {
  if (!isObject(value) || !Number.isSafeInteger(value.count) || (value.count as number) < 0) throw new MalformedOverviewReply(what);
  return value.count as number;
}

export function parseRecentImport(row: unknown): RecentImport {
  if (!isObject(row) || !Number.isSafeInteger(row.import_id) || typeof row.file_name !== "string" || typeof row.source_kind !== "string" || typeof row.committed_at !== "string") {
    throw new MalformedOverviewReply("import row");
  }
  const count = (value: unknown) => (Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : 0);
  return {
    import_id: row.import_id as number,
    file_name: row.file_name,
    source_kind: row.source_kind,
    committed_at: row.committed_at,
    new_transactions: count(row.new_transactions),
    new_contacts: count(row.new_contacts),
  };
}

function importRows(value: unknown): RecentImport[] {
  if (!isObject(value) || !Array.isArray(value.rows)) throw new MalformedOverviewReply("imports page");
  return value.rows.map(parseRecentImport);
}

/** A paged command's first page as cached by the overview: the command,
 * its arguments other than the page, the page's offset and limit. */
function pageKey(command: string, args: Record<string, unknown>, limit: number): QueryKey {
  return { command, filter: { ...args, offset: 0, limit, revision: null } };
}

interface Member {
  key: QueryKey;
  load: () => Promise<unknown>;
}

function pageMember(invoke: Invoker, command: string, args: Record<string, unknown>, limit: number): Member {
  return { key: pageKey(command, args, limit), load: () => invoke(command, { ...args, page: { offset: 0, limit } }) };
}

export interface OverviewGroup {
  revision: string;
  accountId: number | null;
  needDecision: number;
  needsReview: number;
  gained: number | null;
  recent: RecentImport[];
  contacts: number;
  /** The current account's accounts page (null without a current account). */
  snapshot: AccountsPage | null;
  /** The current account's committed transactions (null without one). */
  transactions: number | null;
}

export function groupMembers(invoke: Invoker, accountId: number | null): Member[] {
  const members = [
    // What the conflicts area's cards count: every number awaiting a
    // decision, whether or not a statement has paid from it yet, and the
    // decisions that can be re-confirmed.
    pageMember(invoke, "conflicts_keys_page", { filter: NEEDS_DECISION_FILTER }, 1),
    pageMember(invoke, "conflicts_keys_page", { filter: NEEDS_REVIEW_FILTER }, 1),
    pageMember(invoke, "resolutions_ledger_page", { filter: { state: "Active" } }, 50),
    pageMember(invoke, "history_imports_page", { filter: {} }, 5),
    { key: { command: "reevaluation_state" }, load: () => invoke("reevaluation_state", {}) },
    pageMember(invoke, "committed_contacts_page", { filter: {} }, 1),
  ];
  if (accountId !== null) {
    members.push(pageMember(invoke, "accounts_page", { filter: { accounts: [accountId] } }, 50));
    members.push(pageMember(invoke, "committed_results_page", { filter: { accounts: [accountId] } }, 1));
  }
  return members;
}

export function parseGroup(results: readonly unknown[], revision: string, accountId: number | null): OverviewGroup {
  const [decision, review, ledger, imports, , contacts, accounts, results8] = results;
  const ledgerPage = readPage<LedgerRow>(ledger, readLedgerRow);
  let snapshot: AccountsPage | null = null;
  if (accountId !== null) {
    snapshot = parseAccountsPage(accounts);
    if (!snapshot) throw new MalformedOverviewReply("accounts page");
  }
  return {
    revision,
    accountId,
    needDecision: replyCount(decision, "conflict keys"),
    needsReview: replyCount(review, "conflict keys"),
    gained: gainedFigure(ledgerPage),
    recent: importRows(imports),
    contacts: replyCount(contacts, "contacts page"),
    snapshot,
    transactions: accountId === null ? null : replyCount(results8, "results page"),
  };
}

/** The group, read one member after another without the busy retry; all
 * replies of one revision (else the cache's MixedRevisionError). */
export async function loadOverviewGroup(cache: QueryCache, invoke: Invoker, accountId: number | null, refresh: boolean): Promise<OverviewGroup> {
  const entries: GroupEntry[] = groupMembers(invoke, accountId).map((member) => ({
    key: member.key,
    loader: member.load,
    revisionOf: (data: unknown): Revision => replyRevision(data),
    retryBusy: false,
  }));
  const { results, revision } = await cache.fetchGroup(entries, { sequential: true, refresh });
  if (typeof revision !== "string") throw new MalformedOverviewReply("group");
  return parseGroup(results, revision, accountId);
}

export function probeKey(filter: Record<string, unknown>): QueryKey {
  return pageKey("committed_results_page", { filter }, 1);
}

/** The distribution's seven counts at the anchor revision: up to three
 * attempts, the first through the cache (fresh when the page was
 * refreshed), the later ones fresh. */
export async function loadStatusCounts(cache: QueryCache, invoke: Invoker, accountId: number, anchor: string, refreshed: boolean): Promise<StatusCounts> {
  for (let attempt = 1; attempt <= PROBE_ATTEMPTS; attempt += 1) {
    const force = attempt > 1 || refreshed;
    const outcomes = await Promise.all(
      DISTRIBUTION_ROWS.map((row): Promise<ProbeOutcome> => {
        const filter = probeFilter(row, accountId);
        return cache
          .fetch(probeKey(filter), () => invoke("committed_results_page", { filter, page: { offset: 0, limit: 1 } }), { force, revisionOf: replyRevision })
          .then(
            (reply): ProbeOutcome => {
              const revision = replyRevision(reply);
              if (revision === null) return { ok: false, code: "HOST_UNAVAILABLE" };
              try {
                return { ok: true, count: replyCount(reply, "results page"), revision };
              } catch {
                return { ok: false, code: "HOST_UNAVAILABLE" };
              }
            },
            (failure: unknown): ProbeOutcome => ({ ok: false, code: normalizeGeneralError(failure).code }),
          );
      }),
    );
    const judged = judgeAttempt(outcomes, anchor);
    if (judged) return judged;
  }
  return disagreedCounts(anchor);
}

/** The statement imports of the trend, newest first as the history gives
 * them. */
export function loadTrend(invoke: Invoker): Promise<RecentImport[]> {
  return invoke("history_imports_page", { filter: { source_kind: "TransactionsXlsx" }, page: { offset: 0, limit: TREND_IMPORTS } }).then(importRows);
}
