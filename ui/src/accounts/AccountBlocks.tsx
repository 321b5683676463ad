/**
 * The blocks every financial page shows about its account: the scope state
 * block while no scope is available, the historical-account banner, the
 * role badge, and the last recorded balance, activation period and
 * transaction history of an account.
 */
import type { ReactNode } from "react";
import { EmptyState, UnavailableValue } from "../components/kit/ViewBits";
import { viewMessage } from "../components/kit/viewTexts";
import { Button } from "../components/Button";
import { IconWallet } from "../components/icons";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { Amount, FreeText, Identifier, Timestamp } from "../components/Values";
import { minorUnitsAmount } from "../components/format";
import { AREA_NAMES } from "../shell/areas";
import { useLanguage } from "../shell/LanguageProvider";
import { Area, buildRoute } from "../shell/route";
import { useTexts } from "../shell/texts";
import { AccountSummary, ActivationPeriod, LatestBalance, TransactionHistorySpan } from "./accountTypes";
import type { AccountScope } from "./currentAccountStore";
import { useAccountTexts } from "./texts";

function AreaLink({ area }: { area: Area }) {
  const names = useTexts(AREA_NAMES);
  return (
    <a href={buildRoute(area)} className="text-sm font-medium text-accent hover:underline">
      {names[area]}
    </a>
  );
}

export function ScopeStateBlock({ scope, onRetry }: { scope: Extract<AccountScope, { ready: false }>; onRetry: () => void }) {
  const t = useAccountTexts();
  const { language } = useLanguage();
  switch (scope.state) {
    case "loading":
      return (
        <div role="status" aria-busy="true" aria-label={t.loadingAccount} className="space-y-3" data-scope-state="loading">
          <Placeholder className="h-6 w-1/3" />
          <Placeholder className="h-4 w-2/3" />
          <Placeholder className="h-4 w-1/2" />
        </div>
      );
    case "stale":
      return <Notice tone="info" detail={t.staleNotice} />;
    case "none-yet":
      return (
        <div data-scope-state="none-yet">
          <EmptyState icon={<IconWallet />} title={t.accountTitle} description={t.noneYet} action={<AreaLink area="imports" />} />
        </div>
      );
    case "choice-required":
      return (
        <Notice tone="warning" title={t.chooseTitle} detail={t.chooseBeforeImport}>
          <div className="mt-2">
            <AreaLink area="accounts" />
          </div>
        </Notice>
      );
    case "error": {
      const message = scope.error ? viewMessage(scope.error.code, language) : null;
      return (
        <Notice
          tone="danger"
          title={t.errorTitle}
          detail={message ?? undefined}
          actions={
            <Button size="small" onClick={onRetry}>
              {t.retry}
            </Button>
          }
        />
      );
    }
  }
}

export function RoleBadge({ role }: { role: string }) {
  const t = useAccountTexts();
  const current = role === "Current";
  const text = current ? t.roleCurrent : role === "Previous" ? t.rolePrevious : t.roleLegacy;
  return (
    <span data-role={role} className={`inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-medium ${current ? "bg-accent-wash text-accent" : "bg-warning-wash text-warning"}`}>
      {text}
    </span>
  );
}

/** "<label> (<raw account>)", or the raw account alone. */
export function AccountNameLine({ summary }: { summary: Pick<AccountSummary, "label" | "account"> }) {
  if (!summary.label) return <Identifier value={summary.account} />;
  return (
    <>
      <FreeText value={summary.label} /> (<Identifier value={summary.account} />)
    </>
  );
}

export function HistoricalBanner({ role, summary, backHref }: { role: string; summary: Pick<AccountSummary, "label" | "account">; backHref: string }) {
  const t = useAccountTexts();
  return (
    <Notice
      tone="info"
      title={role === "Previous" ? t.viewingPrevious : t.viewingLegacy}
      detail={<AccountNameLine summary={summary} />}
      actions={
        <a href={backHref} className="text-sm font-medium text-accent hover:underline">
          {t.backToCurrent}
        </a>
      }
    />
  );
}

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-1.5">
      <h3 className="text-sm font-medium text-ink-muted">{title}</h3>
      <div className="text-sm">{children}</div>
    </section>
  );
}

/** A balance whose source cell gave no amount. */
export function balanceUnavailable(balance: LatestBalance): boolean {
  return !balance.available || balance.amount === null || balance.amount === "";
}

/** The last recorded balance: its amount (in display size when `large`),
 * or why there is none, then the transaction that recorded it, introduced
 * by `dateLabel` (the block's own words unless a page gives its own). */
export function LastBalanceBlock({ balance, large = false, dateLabel }: { balance: LatestBalance | null; large?: boolean; dateLabel?: string }) {
  const t = useAccountTexts();
  if (balance === null) {
    return (
      <Block title={t.lastBalance}>
        <p className="text-ink-muted">{t.noBalance}</p>
      </Block>
    );
  }
  const figure = large ? "text-3xl font-bold" : "text-lg font-semibold";
  return (
    <Block title={t.lastBalance}>
      {balanceUnavailable(balance) ? (
        <div className="space-y-0.5" data-balance="unavailable">
          <p className={figure}>
            <UnavailableValue />
          </p>
          <p className="text-ink-muted">{t.emptyBalanceCell}</p>
          {balance.raw !== "" && (
            <p className="text-ink-muted">
              {t.sourceCell} <FreeText value={balance.raw} />
            </p>
          )}
        </div>
      ) : (
        <p className={figure} data-balance="amount">
          <Amount value={minorUnitsAmount(balance.amount as string)} large={large} />
        </p>
      )}
      <p className="mt-1 text-ink-muted">
        {dateLabel ?? t.balanceDate} <Timestamp value={balance.timestamp} /> · <Identifier value={balance.transaction_number} /> · {t.asReported}
      </p>
    </Block>
  );
}

export function ActivationPeriodBlock({ period }: { period: ActivationPeriod | null }) {
  const t = useAccountTexts();
  return (
    <Block title={t.period}>
      {period === null ? (
        <UnavailableValue />
      ) : (
        <div className="space-y-1">
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-0.5">
            <dt className="text-ink-muted">{t.periodStart}</dt>
            <dd>
              <Timestamp value={period.activated_at} />
            </dd>
            <dt className="text-ink-muted">{t.periodEnd}</dt>
            <dd>{period.ended_at === null ? t.ongoing : <Timestamp value={period.ended_at} />}</dd>
          </dl>
          {period.reconstructed && <p className="text-warning">{t.reconstructed}</p>}
        </div>
      )}
    </Block>
  );
}

export function TransactionHistoryBlock({ history }: { history: TransactionHistorySpan | null }) {
  const t = useAccountTexts();
  const empty = history === null || (history.first_timestamp === null && history.last_timestamp === null);
  return (
    <Block title={t.history}>
      {empty || history === null ? (
        <UnavailableValue />
      ) : (
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-0.5">
          <dt className="text-ink-muted">{t.firstTransaction}</dt>
          <dd>{history.first_timestamp === null ? <UnavailableValue /> : <Timestamp value={history.first_timestamp} />}</dd>
          <dt className="text-ink-muted">{t.lastTransaction}</dt>
          <dd>{history.last_timestamp === null ? <UnavailableValue /> : <Timestamp value={history.last_timestamp} />}</dd>
        </dl>
      )}
    </Block>
  );
}
