/**
 * The current account on the accounts page: the title with the account's
 * name, the "Account actions" menu that names it, the statement pills and,
 * on the latest statement, its detail card; on the cumulative view the
 * period pills (all, this month, last month, a custom range typed in the
 * date-range field), the filter summary and the account's card from
 * `accounts_page`, read 25 a page and shown only at the scope's revision.
 * One error panel stands for the first failure of the statement summary,
 * the accounts page and the catalog, and its retry repeats all three.
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Fragment, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { IconMenu } from "../components/icons";
import { DateRangeField } from "../components/kit/DateRangeField";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { PageFrame } from "../components/kit/PageFrame";
import { EmptyState, ScopePill } from "../components/kit/ViewBits";
import { Placeholder } from "../components/ProgressBar";
import { FreeText, Identifier } from "../components/Values";
import type { CalendarDate } from "../components/format";
import { invokeCommand } from "../client/invoke";
import { pageArgument } from "../client/pager";
import { useQueryCache } from "../client/QueryCacheProvider";
import { cachedPageLoader, usePager } from "../client/usePager";
import { buildRoute } from "../shell/route";
import { fillNodes } from "../shell/texts";
import { AccountCard } from "./AccountCard";
import { accountsPageFilter, customFilter, filterActive, PERIOD_PRESETS, PeriodFilter, PeriodPreset, presetFilter, summaryParts } from "./accountPeriod";
import { AccountStatementChoice, StatementDetail, StatementPills, useAccountStatementChoice } from "./AccountStatement";
import { AccountsPage as AccountsReply, AccountsRow, AccountSummary, parseAccountsPage } from "./accountTypes";
import { useCurrentAccount } from "./CurrentAccountProvider";
import { acceptRevision, AccountScope, CurrentAccountStore } from "./currentAccountStore";
import { LabelDialog } from "./LabelDialog";
import { AccountTexts, useAccountTexts } from "./texts";

export const ACCOUNTS_PAGE_LIMIT = 25;

type ReadyScope = Extract<AccountScope, { ready: true }>;

function today(): CalendarDate {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

function presetName(preset: PeriodPreset, t: AccountTexts): string {
  switch (preset) {
    case "all":
      return t.periodAll;
    case "thisMonth":
      return t.periodThisMonth;
    case "lastMonth":
      return t.periodLastMonth;
    case "custom":
      return t.periodCustom;
  }
}

export function AccountSubtitle({ account }: { account: Pick<AccountSummary, "account" | "label"> }) {
  const t = useAccountTexts();
  const raw = <Identifier value={account.account} />;
  return <span data-subtitle="">{account.label ? fillNodes(t.showingLabelled, { raw, label: <FreeText value={account.label} /> }) : fillNodes(t.showing, { name: raw })}</span>;
}

function ActionsMenu({ account, store }: { account: AccountSummary; store: CurrentAccountStore }) {
  const t = useAccountTexts();
  const [naming, setNaming] = useState(false);
  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <Button size="small" iconOnly label={t.accountActions} icon={<IconMenu />} />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-40 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
            <DropdownMenu.Item onSelect={() => setNaming(true)} className="cursor-pointer rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken">
              {t.rename}
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <LabelDialog open={naming} onOpenChange={setNaming} account={account} store={store} />
    </>
  );
}

interface Applied {
  filter: PeriodFilter;
  typed: { from?: string; to?: string };
}

function PeriodPills({ preset, onChoose }: { preset: PeriodPreset; onChoose: (preset: PeriodPreset) => void }) {
  const t = useAccountTexts();
  return (
    <div role="group" aria-label={t.periodLabel} className="flex flex-wrap items-center gap-2">
      <span className="text-sm font-medium text-ink-muted">{t.periodLabel}</span>
      {PERIOD_PRESETS.map((name) => (
        <button
          key={name}
          type="button"
          aria-pressed={preset === name}
          data-period={name}
          onClick={() => onChoose(name)}
          className={`rounded-full border px-3 py-1 text-sm ${preset === name ? "border-accent bg-accent-wash font-medium text-accent" : "border-line bg-surface-raised hover:bg-surface-sunken"}`}
        >
          {presetName(name, t)}
        </button>
      ))}
    </div>
  );
}

function CustomForm({ typed, onTyped, onApply, onClear }: { typed: { from: string; to: string }; onTyped: (from: string, to: string) => void; onApply: () => void; onClear: () => void }) {
  const t = useAccountTexts();
  const check = customFilter(typed.from, typed.to);
  const message = check.ok ? null : check.problem === "range" ? t.rangeReversed : t.dateInvalid;
  return (
    <form
      data-custom-period=""
      className="flex flex-wrap items-start gap-3 rounded-md border border-line bg-surface-raised p-4"
      onSubmit={(event) => {
        event.preventDefault();
        onApply();
      }}
    >
      <div className="space-y-1">
        <DateRangeField from={typed.from} to={typed.to} onChange={onTyped} withTime label={t.periodLabel} fromLabel={t.from} toLabel={t.to} invalid={message !== null} problem={message} />
        <p className={`text-xs ${message ? "text-danger" : "text-ink-muted"}`} role={message ? "alert" : undefined}>
          {message ?? t.dateHint}
        </p>
      </div>
      <Button type="submit" size="small" variant="primary">
        {t.applyFilters}
      </Button>
      <Button size="small" variant="ghost" onClick={onClear}>
        {t.clearFilters}
      </Button>
    </form>
  );
}

function FilterSummary({ applied }: { applied: Applied }) {
  const t = useAccountTexts();
  const parts = summaryParts(applied.filter, applied.typed);
  const label = (part: (typeof parts)[number]) => (part.part === "direction" ? t.partDirection : part.part === "from" ? t.partFrom : t.partTo);
  const value = (part: (typeof parts)[number]): ReactNode =>
    part.part === "direction" ? (part.value === "incoming" ? t.incoming : t.outgoing) : (
      <bdi dir="ltr" className="value-ltr">
        {part.value}
      </bdi>
    );
  return (
    <p className="flex flex-wrap items-center gap-2 text-sm" data-filter-summary="">
      {filterActive(applied.filter) && <ScopePill scope="filtered" />}
      <span>
        {t.filteredBy}:{" "}
        {parts.length === 0
          ? t.noFilter
          : parts.map((part, index) => (
              <Fragment key={part.part}>
                {index > 0 && " · "}
                {label(part)}: {value(part)}
              </Fragment>
            ))}
      </span>
    </p>
  );
}

function loadAccounts(filter: Record<string, unknown>) {
  return (request: Parameters<typeof pageArgument>[0]) =>
    invokeCommand("accounts_page", { filter, page: pageArgument(request) }).then((reply) => {
      const page = parseAccountsPage(reply);
      if (!page) throw { code: "HOST_UNAVAILABLE" };
      return page;
    });
}

/** The cumulative view's figures: the accounts page of the account in the
 * applied filter. */
function useAccountsPage(scope: ReadyScope, filter: PeriodFilter, labelsVersion: number) {
  const cache = useQueryCache();
  const { store } = useCurrentAccount();
  const { accountId, revision } = scope;
  const argument = useMemo(() => accountsPageFilter(filter, accountId), [filter, accountId]);
  const load = useMemo(() => cachedPageLoader<AccountsRow>(cache, { command: "accounts_page", filter: { filter: argument, scope: revision, labels: labelsVersion } }, loadAccounts(argument)), [cache, argument, revision, labelsVersion]);
  const pager = usePager<AccountsRow>(load, ACCOUNTS_PAGE_LIMIT, { accountId, revision, filter, labelsVersion });
  const page = pager.page as AccountsReply | null;
  const accepted = page !== null && page.revision === revision ? page : null;
  useEffect(() => {
    if (page !== null && page.revision !== revision) acceptRevision(store, scope, page.revision);
  }, [page, revision, store, scope]);
  return { pager, accepted };
}

interface CumulativeProps {
  preset: PeriodPreset;
  typed: { from: string; to: string };
  applied: Applied;
  onChoose: (preset: PeriodPreset) => void;
  onTyped: (from: string, to: string) => void;
  onApply: () => void;
  onClear: () => void;
  accepted: AccountsReply | null;
  failed: boolean;
  accountId: number;
}

function CumulativeView({ preset, typed, applied, onChoose, onTyped, onApply, onClear, accepted, failed, accountId }: CumulativeProps) {
  const t = useAccountTexts();
  const row = accepted?.rows.find((candidate) => candidate.account_id === accountId) ?? null;
  return (
    <div className="space-y-4" data-view="cumulative">
      <PeriodPills preset={preset} onChoose={onChoose} />
      {preset === "custom" && <CustomForm typed={typed} onTyped={onTyped} onApply={onApply} onClear={onClear} />}
      <FilterSummary applied={applied} />
      {failed ? null : accepted === null ? (
        <div role="status" aria-busy="true" aria-label={t.loadingAccount} className="space-y-3">
          <Placeholder className="h-40 w-full" />
          <Placeholder className="h-24 w-full" />
        </div>
      ) : row ? (
        <AccountCard row={row} filtered={filterActive(applied.filter)} stale={accepted.has_stale} />
      ) : (
        <EmptyState title={t.accountTitle} description={t.noTransactionsInFilter} />
      )}
      <a href={buildRoute("transactions")} className="inline-block text-sm font-medium text-accent hover:underline">
        {t.viewTransactions}
      </a>
    </div>
  );
}

export function AccountView({ scope, head, catalogFailure, retryCatalog, notice, children }: { scope: ReadyScope; head: AccountSummary; catalogFailure: unknown; retryCatalog: () => void; notice?: ReactNode; children?: ReactNode }) {
  const t = useAccountTexts();
  const { store, labelsVersion } = useCurrentAccount();
  const choice: AccountStatementChoice = useAccountStatementChoice(scope);
  const [preset, setPreset] = useState<PeriodPreset>("all");
  const [typed, setTyped] = useState({ from: "", to: "" });
  const [applied, setApplied] = useState<Applied>({ filter: {}, typed: {} });
  const { pager, accepted } = useAccountsPage(scope, applied.filter, labelsVersion);
  const pageFailed = pager.error !== null && pager.page === null;

  const failure = choice.failure ?? (pageFailed ? pager.error : null) ?? catalogFailure ?? null;
  const retryAll = () => {
    choice.retry();
    if (pager.error !== null) pager.retry();
    retryCatalog();
  };

  const choose = (next: PeriodPreset) => {
    setPreset(next);
    if (next === "custom") {
      setTyped({ from: applied.typed.from ?? applied.filter.from ?? "", to: applied.typed.to ?? applied.filter.to ?? "" });
      return;
    }
    setApplied({ filter: presetFilter(next, today()), typed: {} });
  };
  const apply = () => {
    const check = customFilter(typed.from, typed.to);
    if (check.ok) setApplied({ filter: check.filter, typed });
  };
  const clear = () => {
    setPreset("all");
    setTyped({ from: "", to: "" });
    setApplied({ filter: {}, typed: {} });
  };

  return (
    <PageFrame title={t.accountTitle} subtitle={<AccountSubtitle account={head} />} help={t.accountHelp} actions={<ActionsMenu account={head} store={store} />}>
      {notice}
      {choice.ready && <StatementPills choice={choice} />}
      {failure !== null && <ErrorPanel error={failure} retry={retryAll} />}
      {!choice.ready && choice.failure === null && (
        <p role="status" className="text-sm text-ink-muted">
          {t.loadingSummary}
        </p>
      )}
      {choice.ready && choice.view === "latest" && <StatementDetail choice={choice} scope={scope} />}
      {choice.ready && choice.view === "all" && (
        <CumulativeView
          preset={preset}
          typed={typed}
          applied={applied}
          onChoose={choose}
          onTyped={(from, to) => setTyped({ from, to })}
          onApply={apply}
          onClear={clear}
          accepted={accepted}
          failed={pageFailed}
          accountId={scope.accountId}
        />
      )}
      {children}
    </PageFrame>
  );
}
