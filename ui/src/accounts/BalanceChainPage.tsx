/**
 * The balance chain of one account (#/accounts/<id>): every transaction of
 * the account in order with its balance before and after, each entry marked
 * as connected to the one before it or as a gap, 25 a page, with the
 * "Gaps only" switch (which starts the chain again at its first page), the
 * chain's entry and gap counts, and the historical banner for a previous
 * or legacy account. A page is shown only at the scope's revision and for
 * the account asked for; a page at another revision is reported to the
 * current-account provider.
 */
import { useEffect, useMemo, useState } from "react";
import { Button } from "../components/Button";
import { IconCheck, IconFilter } from "../components/icons";
import { BackLink, PageFrame } from "../components/kit/PageFrame";
import { PagedTable } from "../components/kit/PagedTable";
import { ScopePill, UnavailableValue } from "../components/kit/ViewBits";
import type { Column } from "../components/Table";
import { Amount, Count, FreeText, Identifier, Timestamp } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { pageArgument } from "../client/pager";
import { useQueryCache } from "../client/QueryCacheProvider";
import { cachedPageLoader, PagerApi, usePager } from "../client/usePager";
import { buildRoute } from "../shell/route";
import { AccountSummary, ChainEntry, ChainPage, parseChainPage } from "./accountTypes";
import { HistoricalBanner } from "./AccountBlocks";
import { useCurrentAccount } from "./CurrentAccountProvider";
import { acceptRevision, AccountScope } from "./currentAccountStore";
import { useAccountTexts } from "./texts";

export const CHAIN_PAGE_LIMIT = 25;

type ReadyScope = Extract<AccountScope, { ready: true }>;

function loadChain(accountId: number, breaksOnly: boolean) {
  return (request: Parameters<typeof pageArgument>[0]) =>
    invokeCommand("accounts_chain_page", { accountId, breaksOnly, page: pageArgument(request) }).then((reply) => {
      const page = parseChainPage(reply);
      if (!page) throw { code: "HOST_UNAVAILABLE" };
      return page;
    });
}

function Money({ value }: { value: string | null }) {
  return value === null ? <UnavailableValue /> : <Amount value={value} />;
}

export function BalanceChainPage({ scope, historical }: { scope: ReadyScope; historical: AccountSummary | null }) {
  const t = useAccountTexts();
  const cache = useQueryCache();
  const { store } = useCurrentAccount();
  const [gapsOnly, setGapsOnly] = useState(false);
  const { accountId, revision } = scope;
  const load = useMemo(
    () => cachedPageLoader<ChainEntry>(cache, { command: "accounts_chain_page", filter: { accountId, breaksOnly: gapsOnly, scope: revision } }, loadChain(accountId, gapsOnly)),
    [cache, accountId, gapsOnly, revision],
  );
  const pager = usePager<ChainEntry>(load, CHAIN_PAGE_LIMIT, { accountId, revision, gapsOnly });
  const page = pager.page as ChainPage | null;
  const accepted = page !== null && page.revision === revision && page.account_id === accountId ? page : null;

  useEffect(() => {
    if (page !== null && page.revision !== revision) acceptRevision(store, scope, page.revision);
  }, [page, revision, store, scope]);

  // The table sees only an accepted page: a withheld one reads as loading.
  const shown: PagerApi<ChainEntry> = accepted ? pager : { ...pager, page: null, loading: pager.loading || page !== null };

  const columns: Column<ChainEntry>[] = useMemo(
    () => [
      { key: "transaction", header: t.columnTransaction, cell: (row) => <Identifier value={row.transaction_number} /> },
      { key: "time", header: t.columnTime, cell: (row) => <Timestamp value={row.timestamp} /> },
      { key: "before", header: t.columnBefore, align: "end", cell: (row) => <Money value={row.balance_before} /> },
      { key: "after", header: t.columnAfter, align: "end", cell: (row) => <Money value={row.balance_after} /> },
      {
        key: "link",
        header: t.columnLink,
        cell: (row) => (
          <span data-link={row.is_break ? "gap" : "connected"} className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${row.is_break ? "bg-warning-wash text-warning" : "bg-accent-wash text-accent"}`}>
            {row.is_break ? t.linkGap : t.linkConnected}
          </span>
        ),
      },
      { key: "previous", header: t.columnPrevious, align: "end", cell: (row) => <Money value={row.previous_balance_after} /> },
    ],
    [t],
  );

  const name = accepted ? (accepted.label ? <FreeText value={accepted.label} /> : <Identifier value={accepted.account} />) : null;
  return (
    <PageFrame
      title={
        <>
          {t.chainTitle}
          {name && <> · {name}</>}
        </>
      }
      help={t.chainHelp}
      back={<BackLink area="accounts" text={t.backToAccounts} />}
      actions={
        <Button size="small" variant={gapsOnly ? "primary" : "secondary"} icon={gapsOnly ? <IconCheck /> : <IconFilter />} aria-pressed={gapsOnly} onClick={() => setGapsOnly((on) => !on)}>
          {t.gapsOnly}
        </Button>
      }
    >
      {historical && <HistoricalBanner role={historical.role} summary={historical} backHref={buildRoute("accounts")} />}
      <section aria-labelledby="chain-counts" data-chain-counts="" className="flex flex-wrap items-center gap-x-6 gap-y-2 rounded-lg border border-line bg-surface-raised px-5 py-4">
        <h2 id="chain-counts" className="text-base font-semibold">
          {t.chainTitle}
        </h2>
        <ScopePill scope="whole" />
        <span className="text-sm">
          <span className="text-ink-muted">{t.entries}: </span>
          <b data-field="entries">
            <Count value={accepted?.entries ?? null} />
          </b>
        </span>
        <span className="text-sm">
          <span className="text-ink-muted">{t.balanceGaps}: </span>
          <b data-field="breaks">
            <Count value={accepted?.breaks ?? null} />
          </b>
        </span>
      </section>
      <section aria-labelledby="chain-entries" className="space-y-2">
        <h2 id="chain-entries" className="text-base font-semibold">
          {t.chainEntries}
        </h2>
        <PagedTable pager={shown} columns={columns} rowKey={(row) => row.transaction_number} caption={t.chainEntries} empty={gapsOnly ? t.emptyGaps : t.emptyChain} />
      </section>
    </PageFrame>
  );
}
