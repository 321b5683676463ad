/**
 * The previous and legacy accounts of the workspace, under the current
 * account on the accounts page (hidden when there is none): per account its
 * name linking to its balance chain, its role, its last recorded balance,
 * transaction history and latest activation period, the older periods read
 * ten at a time when first opened (the latest period left out; a failed
 * read leaves the list as it was), and links to its transactions and its
 * chain.
 */
import { useState } from "react";
import { Button } from "../components/Button";
import { Placeholder } from "../components/ProgressBar";
import { FreeText, Identifier, Timestamp } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { buildRoute } from "../shell/route";
import { fillNodes } from "../shell/texts";
import type { AccountCatalog } from "./accountCatalog";
import { accountName, ActivationPeriod, AccountSummary, parseActivationPeriodsPage } from "./accountTypes";
import { ActivationPeriodBlock, LastBalanceBlock, TransactionHistoryBlock } from "./AccountBlocks";
import { useAccountTexts } from "./texts";

export const PERIODS_PAGE_LIMIT = 10;

export function isEarlierAccount(row: Pick<AccountSummary, "role">): boolean {
  return row.role === "Previous" || row.role === "Legacy";
}

interface Periods {
  open: boolean;
  loaded: boolean;
  loading: boolean;
  rows: ActivationPeriod[];
  nextOffset: number | null;
}

const CLOSED: Periods = { open: false, loaded: false, loading: false, rows: [], nextOffset: 0 };

function OlderPeriods({ account, revision }: { account: AccountSummary; revision: string }) {
  const t = useAccountTexts();
  const [periods, setPeriods] = useState<Periods>(CLOSED);
  const latestId = account.latest_activation_period?.activation_id ?? null;

  const read = (offset: number) => {
    setPeriods((state) => ({ ...state, loading: true }));
    invokeCommand("account_activation_periods_page", { accountId: account.account_id, page: { offset, limit: PERIODS_PAGE_LIMIT, revision } }).then(
      (reply) => {
        const page = parseActivationPeriodsPage(reply);
        if (!page) throw { code: "HOST_UNAVAILABLE" };
        setPeriods((state) => ({ ...state, loading: false, loaded: true, rows: [...state.rows, ...page.rows], nextOffset: page.next_offset }));
      },
    ).catch(() => setPeriods((state) => ({ ...state, loading: false })));
  };

  const toggle = () => {
    const opening = !periods.open;
    setPeriods((state) => ({ ...state, open: opening }));
    if (opening && !periods.loaded && !periods.loading) read(0);
  };

  const older = periods.rows.filter((period) => period.activation_id !== latestId);
  return (
    <div className="space-y-2">
      <Button size="small" variant="ghost" aria-expanded={periods.open} onClick={toggle}>
        {t.olderPeriods}
      </Button>
      {periods.open && (
        <div data-older-periods={account.account_id} className="space-y-2 ps-3">
          {!periods.loaded && periods.loading ? (
            <div role="status" aria-busy="true" aria-label={t.loadingAccount}>
              <Placeholder className="h-5 w-2/3" />
            </div>
          ) : older.length === 0 ? (
            <p>—</p>
          ) : (
            <ul className="space-y-1 text-sm">
              {older.map((period) => (
                <li key={period.activation_id} data-period-id={period.activation_id}>
                  <Timestamp value={period.activated_at} /> – {period.ended_at === null ? t.ongoing : <Timestamp value={period.ended_at} />}
                </li>
              ))}
            </ul>
          )}
          {periods.nextOffset !== null && (periods.loaded || !periods.loading) && (
            <Button size="small" disabled={periods.loading} onClick={() => read(periods.nextOffset ?? 0)}>
              {t.olderPeriodsMore}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

function EarlierAccountCard({ account, revision }: { account: AccountSummary; revision: string }) {
  const t = useAccountTexts();
  const chain = buildRoute("accounts", [String(account.account_id)]);
  const previous = account.role === "Previous";
  return (
    <li data-earlier-account={account.account_id} className="space-y-4 rounded-lg border border-line bg-surface-raised p-5">
      <div className="flex flex-wrap items-start gap-3">
        <div className="min-w-0 flex-1">
          <a href={chain} className="text-base font-bold text-accent hover:underline">
            {account.label ? <FreeText value={account.label} /> : <Identifier value={account.account} />}
          </a>
          <p className="mt-0.5 text-sm text-ink-muted">
            {t.accountInFile}: <Identifier value={account.account} />
          </p>
        </div>
        <span data-role={account.role} className={`inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-medium ${previous ? "bg-accent-wash text-accent" : "bg-warning-wash text-warning"}`}>
          {previous ? t.rolePrevious : t.roleLegacy}
        </span>
      </div>
      <div className="grid gap-6 md:grid-cols-3">
        <LastBalanceBlock balance={account.latest_balance} />
        <TransactionHistoryBlock history={account.transaction_history} />
        {account.latest_activation_period && <ActivationPeriodBlock period={account.latest_activation_period} />}
      </div>
      <OlderPeriods account={account} revision={revision} />
      <div className="flex flex-wrap gap-x-6 gap-y-1 border-t border-line pt-3 text-sm font-medium">
        <a href={buildRoute("transactions", [], { account: String(account.account_id) })} className="text-accent hover:underline">
          {fillNodes(t.historyLink, { name: account.label ? <FreeText value={account.label} /> : <Identifier value={accountName(account)} /> })}
        </a>
        <a href={chain} className="text-accent hover:underline">
          {t.openChain}
        </a>
      </div>
    </li>
  );
}

export function PreviousAccounts({ catalog }: { catalog: AccountCatalog }) {
  const t = useAccountTexts();
  const earlier = catalog.rows.filter(isEarlierAccount);
  if (earlier.length === 0) return null;
  return (
    <details data-previous-accounts="" className="group rounded-lg border border-line bg-surface px-5 py-4">
      <summary className="cursor-pointer select-none text-base font-semibold">{t.previousAccounts}</summary>
      <ul className="mt-4 space-y-4">
        {earlier.map((account) => (
          <EarlierAccountCard key={account.account_id} account={account} revision={catalog.revision} />
        ))}
      </ul>
    </details>
  );
}
