/**
 * The statement choice of a page: which statement import the page is on.
 * It reads the account's financial summary (latest statement, not
 * cumulative) through the query cache at the scope's revision; a reply at
 * another revision is withheld and its revision observed, and VIEW_STALE
 * makes the current account read again without being reported. Once a
 * reply is accepted the store's entry follows its latest statement, and
 * the choice is ready when the entry names that statement.
 */
import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import { useCurrentAccount } from "../accounts/CurrentAccountProvider";
import { acceptRevision, AccountScope } from "../accounts/currentAccountStore";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { ALL_STATEMENTS, choiceKey, parseStatementSummary, StatementChoice, statementChoices, StatementChoiceStore, StatementSummary } from "./statementSummary";

export interface StatementChoiceApi {
  ready: boolean;
  choice: StatementChoice;
  /** The accepted reply for the latest statement (while it is read again
   * at a new revision, the one accepted before). */
  latest: StatementSummary | null;
  error: boolean;
  failure: unknown;
  retry: () => void;
  select: (choice: StatementChoice) => void;
}

export const SUMMARY_COMMAND = "statement_financial_summary";

export function readStatementSummary(request: Record<string, unknown>): Promise<StatementSummary> {
  return invokeCommand(SUMMARY_COMMAND, { request }).then((reply) => {
    const summary = parseStatementSummary(reply);
    if (!summary) throw { code: "HOST_UNAVAILABLE" };
    return summary;
  });
}

export function useStatementChoice(page: string, scope: Extract<AccountScope, { ready: true }>, store: StatementChoiceStore = statementChoices): StatementChoiceApi {
  const { store: accounts } = useCurrentAccount();
  const { accountId, revision } = scope;
  const key = choiceKey(page, accountId);
  const query = useCachedQuery<StatementSummary>(
    { command: SUMMARY_COMMAND, filter: { account_id: accountId, cumulative: false }, revision },
    () => readStatementSummary({ account_id: accountId, cumulative: false, revision }),
    { revisionOf: (data) => (data as StatementSummary).revision },
  );
  const entry = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.get(key),
  );
  const data = query.status === "ready" ? query.data : null;
  const accepted = data !== null && data.revision === revision ? data : null;
  // VIEW_STALE: the workspace moved on; the account is read again (once
  // per failure) and the new scope reads the summary again.
  const failure = query.status === "error" ? query.error : null;
  const stale = failure !== null && normalizeGeneralError(failure).code === "VIEW_STALE";
  // While the summary is read again (at a new revision, or after the
  // workspace moved on), the page stays on the reply it last accepted for
  // this account.
  const last = useRef<{ key: string; summary: StatementSummary } | null>(null);
  if (accepted) last.current = { key, summary: accepted };
  const held = !accepted && (failure === null || stale) && last.current?.key === key ? last.current.summary : null;
  const shown = accepted ?? held;
  const latestId = shown?.latest_statement?.import_id ?? null;

  useEffect(() => {
    if (data !== null && data.revision !== revision) acceptRevision(accounts, scope, data.revision);
  }, [data, revision, accounts, scope]);

  useEffect(() => {
    if (accepted) store.sync(key, latestId);
  }, [accepted, latestId, key, store]);

  const refreshed = useRef<unknown>(null);
  useEffect(() => {
    if (!stale || refreshed.current === failure) return;
    refreshed.current = failure;
    void accounts.refresh();
  }, [stale, failure, accounts]);

  const ready = shown !== null && entry !== undefined && entry.latest === latestId;
  const select = useCallback((choice: StatementChoice) => store.select(key, choice), [store, key]);
  return {
    ready,
    choice: ready && entry ? entry.choice : ALL_STATEMENTS,
    latest: shown,
    error: failure !== null && !stale,
    failure: stale ? null : failure,
    retry: query.refetch,
    select,
  };
}
