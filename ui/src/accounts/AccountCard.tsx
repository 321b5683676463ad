/**
 * The card of an account on the accounts page: its name and role, the last
 * recorded balance over its whole history, its activation period and
 * transaction history under "Account history", the incoming and outgoing
 * figures of the page's filter with their details, and its balance chain
 * with the number of gaps and the link to the chain.
 */
import type { ReactNode } from "react";
import { ScopePill } from "../components/kit/ViewBits";
import { formatCount, minorUnitsAmount } from "../components/format";
import { Notice } from "../components/Notice";
import { Amount, FreeText, Identifier } from "../components/Values";
import { buildRoute } from "../shell/route";
import { fillNodes } from "../shell/texts";
import type { AccountsRow, DirectionFigures } from "./accountTypes";
import { ActivationPeriodBlock, LastBalanceBlock, RoleBadge, TransactionHistoryBlock } from "./AccountBlocks";
import { useAccountTexts } from "./texts";

const ltr = (text: string) => (
  <bdi dir="ltr" className="value-ltr">
    {text}
  </bdi>
);
const count = (value: number) => formatCount(value) ?? String(value);

function Disclosure({ summary, children, name }: { summary: ReactNode; children: ReactNode; name: string }) {
  return (
    <details data-disclosure={name} className="group rounded-md border border-line px-4 py-3">
      <summary className="cursor-pointer select-none text-sm font-medium">{summary}</summary>
      <div className="mt-3">{children}</div>
    </details>
  );
}

function Money({ minor }: { minor: string | null }) {
  return minor === null ? <span>—</span> : <Amount value={minorUnitsAmount(minor)} />;
}

function FigureCard({ title, figures, tone, filtered, name }: { title: string; figures: DirectionFigures; tone: "teal" | "ink"; filtered: boolean; name: string }) {
  const t = useAccountTexts();
  return (
    <div data-figure={name} className={`space-y-2 rounded-lg border p-4 ${tone === "teal" ? "border-accent/30 bg-accent-wash/50" : "border-line bg-surface-sunken/50"}`}>
      <p className={`text-sm font-medium ${tone === "teal" ? "text-accent" : "text-ink"}`}>{title}</p>
      <p className="text-2xl font-bold">
        <Amount value={minorUnitsAmount(figures.amount)} large />
      </p>
      <p className="text-sm text-ink-muted" data-figure-count={figures.count}>
        {fillNodes(t.movements(figures.count), { count: ltr(count(figures.count)) })}
      </p>
      {filtered && <ScopePill scope="filtered" />}
      <Disclosure name={`${name}-details`} summary={t.details}>
        <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-1 text-sm">
          <dt className="text-ink-muted">{t.total}</dt>
          <dd className="text-end">
            <Money minor={figures.total} />
          </dd>
          <dt className="text-ink-muted">{t.fee}</dt>
          <dd className="text-end">
            <Money minor={figures.fee} />
          </dd>
          <dt className="text-ink-muted">{t.rowsWithTotal}</dt>
          <dd className="text-end">{ltr(count(figures.total_present))}</dd>
          <dt className="text-ink-muted">{t.rowsWithFee}</dt>
          <dd className="text-end">{ltr(count(figures.fee_present))}</dd>
        </dl>
      </Disclosure>
    </div>
  );
}

export function AccountCard({ row, filtered, stale }: { row: AccountsRow; filtered: boolean; stale: boolean }) {
  const t = useAccountTexts();
  const gaps = row.chain.breaks > 0;
  return (
    <section aria-labelledby="account-card-title" data-account={row.account_id} className="space-y-5 rounded-lg border border-line bg-surface-raised p-6">
      <div>
        <div className="flex flex-wrap items-center gap-2">
          <h2 id="account-card-title" className="text-lg font-bold">
            {row.label ? <FreeText value={row.label} /> : <Identifier value={row.account} />}
          </h2>
          <RoleBadge role={row.role} />
        </div>
        <p className="mt-0.5 text-sm text-ink-muted">
          {t.accountInFile}: <Identifier value={row.account} />
        </p>
      </div>
      <div className="space-y-2" data-block="whole-history">
        <ScopePill scope="whole" />
        <LastBalanceBlock balance={row.latest_balance} large />
      </div>
      <Disclosure name="history" summary={t.accountHistory}>
        <div className="grid gap-6 md:grid-cols-2">
          <ActivationPeriodBlock period={row.latest_activation_period} />
          <TransactionHistoryBlock history={row.transaction_history} />
        </div>
      </Disclosure>
      {stale && <Notice tone="warning" compact detail={t.staleFigures} />}
      <div className="grid gap-4 md:grid-cols-2">
        <FigureCard name="incoming" title={t.incoming} figures={row.credit} tone="teal" filtered={filtered} />
        <FigureCard name="outgoing" title={t.outgoing} figures={row.debit} tone="ink" filtered={filtered} />
      </div>
      <Disclosure
        name="chain"
        summary={t.chainTitle}
      >
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
          <dt className="text-ink-muted">{t.entries}</dt>
          <dd>{ltr(count(row.chain.entries))}</dd>
          <dt className="text-ink-muted">{t.balanceGaps}</dt>
          <dd className="flex items-center gap-2">
            {ltr(count(row.chain.breaks))}
            <span className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${gaps ? "bg-warning-wash text-warning" : "bg-accent-wash text-accent"}`}>{gaps ? t.gapsFound : t.noGaps}</span>
          </dd>
        </dl>
      </Disclosure>
      <a href={buildRoute("accounts", [String(row.account_id)])} className="inline-block text-sm font-medium text-accent hover:underline">
        {t.openChain}
      </a>
    </section>
  );
}
