/**
 * Where the accounts page meets the statement choice: which statement the
 * page is on (the latest imported statement, or the account cumulative
 * across all statements), the pills that choose it, and the statement's
 * detail card.
 *
 * The statement choice itself (its store, its summary read and its card)
 * belongs to the statements module, which is not part of this code base
 * yet; until it is, the page is on the cumulative view and shows no pills.
 */
import type { AccountScope } from "./currentAccountStore";

export type StatementView = "latest" | "all";

export interface AccountStatementChoice {
  /** The summary of the latest statement has been read. */
  ready: boolean;
  view: StatementView;
  /** The failure of the summary read (shown by the page's error panel). */
  failure: unknown;
  retry: () => void;
}

export function useAccountStatementChoice(_scope: Extract<AccountScope, { ready: true }>): AccountStatementChoice {
  return { ready: true, view: "all", failure: null, retry: () => {} };
}

export function StatementPills(_props: { choice: AccountStatementChoice }) {
  return null;
}

export function StatementDetail(_props: { choice: AccountStatementChoice; scope: Extract<AccountScope, { ready: true }> }) {
  return null;
}
