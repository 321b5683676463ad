/**
 * Where the accounts page meets the statement choice: which statement the
 * page is on (the latest imported statement, or the account cumulative
 * across all statements: the choice store's `all`), the two pills that
 * choose it, and the detail card of the chosen statement. The choice, its
 * summary read and the card are the statements module's; the page's entry
 * in the choice store is "accounts" and the account id, so the choice
 * survives navigation until a newer statement arrives.
 */
import { Button } from "../components/Button";
import { Notice } from "../components/Notice";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { StatementCard } from "../statements/StatementCard";
import { ALL_STATEMENTS, chosenImportId, StatementSummary } from "../statements/statementSummary";
import { useStatementTexts } from "../statements/texts";
import { readStatementSummary, StatementChoiceApi, SUMMARY_COMMAND, useStatementChoice } from "../statements/useStatementChoice";
import { useCurrentAccount } from "./CurrentAccountProvider";
import { acceptRevision, AccountScope } from "./currentAccountStore";
import { useAccountTexts } from "./texts";
import { useEffect } from "react";

export const STATEMENT_PAGE = "accounts";

type ReadyScope = Extract<AccountScope, { ready: true }>;

export type StatementView = "latest" | "all";

export interface AccountStatementChoice {
  /** The summary of the latest statement has been read. */
  ready: boolean;
  view: StatementView;
  /** The failure of the summary read (shown by the page's error panel). */
  failure: unknown;
  retry: () => void;
  /** The latest statement's import id (null: the account has none). */
  latestId: number | null;
  choice: StatementChoiceApi;
}

export function useAccountStatementChoice(scope: ReadyScope): AccountStatementChoice {
  const choice = useStatementChoice(STATEMENT_PAGE, scope);
  const latestId = choice.latest?.latest_statement?.import_id ?? null;
  return {
    ready: choice.ready,
    view: choice.choice === ALL_STATEMENTS ? "all" : "latest",
    failure: choice.error ? choice.failure : null,
    retry: choice.retry,
    latestId,
    choice,
  };
}

export function StatementPills({ choice }: { choice: AccountStatementChoice }) {
  const t = useAccountTexts();
  const s = useStatementTexts();
  const pill = (pressed: boolean) =>
    `rounded-full border px-3 py-1 text-sm disabled:cursor-not-allowed disabled:opacity-50 ${pressed ? "border-accent bg-accent-wash font-medium text-accent" : "border-line bg-surface-raised hover:bg-surface-sunken"}`;
  return (
    <div role="group" aria-label={t.statementChoice} className="flex flex-wrap items-center gap-2" data-statement-pills="">
      <button
        type="button"
        className={pill(choice.view === "latest")}
        aria-pressed={choice.view === "latest"}
        disabled={choice.latestId === null}
        onClick={() => choice.latestId !== null && choice.choice.select(String(choice.latestId))}
      >
        {s.latestStatement}
      </button>
      <button type="button" className={pill(choice.view === "all")} aria-pressed={choice.view === "all"} onClick={() => choice.choice.select(ALL_STATEMENTS)}>
        {t.allStatements}
      </button>
    </div>
  );
}

/** The chosen statement's detail card: the latest reply when the choice is
 * the latest statement, else its own read at the scope's revision. */
export function StatementDetail({ choice, scope }: { choice: AccountStatementChoice; scope: ReadyScope }) {
  const s = useStatementTexts();
  const { store } = useCurrentAccount();
  const chosen = choice.choice.choice;
  const own = choice.latestId === null || chosen !== String(choice.latestId);
  const { accountId, revision } = scope;
  const query = useCachedQuery<StatementSummary>(
    { command: SUMMARY_COMMAND, filter: { account_id: accountId, choice: chosen }, revision },
    () => readStatementSummary({ account_id: accountId, import_id: chosenImportId(chosen), cumulative: chosen === ALL_STATEMENTS, revision }),
    { enabled: own, revisionOf: (data) => (data as StatementSummary).revision },
  );
  const reply = query.status === "ready" ? query.data : null;
  useEffect(() => {
    if (own && reply !== null && reply.revision !== revision) acceptRevision(store, scope, reply.revision);
  }, [own, reply, revision, store, scope]);
  if (!own) return <StatementCard summary={choice.choice.latest} form="detail" />;
  if (query.status === "error") {
    return (
      <Notice
        tone="danger"
        detail={s.failed}
        actions={
          <Button size="small" onClick={query.refetch}>
            {s.retry}
          </Button>
        }
      />
    );
  }
  if (reply === null || reply.revision !== revision) {
    return (
      <p role="status" className="text-sm text-ink-muted">
        {s.loading}
      </p>
    );
  }
  return <StatementCard summary={reply} form="detail" />;
}
