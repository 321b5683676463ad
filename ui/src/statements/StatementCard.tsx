/**
 * The statement summary card, compact (transactions page) or detailed
 * (accounts page): the statement's file and commit time, the incoming and
 * outgoing totals, the reported opening and closing balances, the fees and
 * the four commissions each as reported, and the backend's commission
 * total. Every figure is the backend's; the card adds nothing up. Nothing is
 * shown without a reply or a statement.
 */
import type { ReactNode } from "react";
import { Amount, FileName, Identifier, Timestamp } from "../components/Values";
import { minorUnitsAmount } from "../components/format";
import type { StatementSummary } from "./statementSummary";
import { useStatementTexts } from "./texts";

export type CardForm = "compact" | "detail";

function Money({ minor }: { minor: string }) {
  return <Amount value={minorUnitsAmount(minor)} />;
}

function Cell({ label, tone, children, field }: { label: string; tone?: "teal"; children: ReactNode; field: string }) {
  return (
    <div className="min-w-0 rounded-md bg-surface-sunken/60 px-4 py-3" data-statement-cell={field}>
      <p className={`text-xs font-medium ${tone === "teal" ? "text-accent" : "text-ink-muted"}`}>{label}</p>
      <div className="mt-1 space-y-0.5">{children}</div>
    </div>
  );
}

/** What the card's header names: the latest statement (the default), a
 * statement the user chose, or every statement of the account (a cumulative
 * summary, whose header names no file). */
export type CardScope = "latest" | "chosen" | "all";

export function StatementCard({ summary, form, scope = "latest" }: { summary: StatementSummary | null; form: CardForm; scope?: CardScope }) {
  const t = useStatementTexts();
  const statement = summary?.statement ?? summary?.latest_statement ?? null;
  if (!summary || !statement) return null;
  const heading = scope === "all" ? t.allStatements : scope === "chosen" ? t.chosenStatement : t.latestStatement;
  const detail = form === "detail";
  const empty = summary.incoming.count === 0 && summary.outgoing.count === 0;

  const flow = (label: string, total: StatementSummary["incoming"], field: string, tone?: "teal") => (
    <Cell label={label} field={field} {...(tone ? { tone } : {})}>
      <p className="text-lg font-semibold">
        <Money minor={total.amount} />
      </p>
      <p className="text-xs text-ink-muted">
        {t.transactions(total.count)}
      </p>
    </Cell>
  );

  const charges: Array<{ key: string; label: string; amount: string; present?: number; bold?: boolean }> = [];
  if (detail && summary.fees.amount !== null) charges.push({ key: "fees", label: t.totalFees, amount: summary.fees.amount, present: summary.fees.present });
  summary.commissions.forEach((commission, index) => {
    if (commission.amount !== null) charges.push({ key: `commission-${index}`, label: t.commissionNames[index] ?? "", amount: commission.amount, present: commission.present });
  });
  if (summary.commission_total !== null) charges.push({ key: "total", label: t.totalCommissions, amount: summary.commission_total, bold: true });

  return (
    <section
      className="space-y-3 rounded-lg border border-line bg-surface-raised p-4"
      data-statement-card={form}
      data-statement-scope={scope}
      data-statement-import={scope === "all" ? "all" : statement.import_id}
    >
      <header className="flex flex-wrap items-baseline gap-x-3 gap-y-1">
        <h2 className="text-sm font-semibold">{heading}</h2>
        {scope !== "all" && (
          <>
            <span className="min-w-0 text-sm font-medium" data-statement-file="">
              <FileName value={statement.file_name} />
            </span>
            <span className="text-xs text-ink-muted">
              <Timestamp value={statement.committed_at} />
            </span>
          </>
        )}
        {empty && <p className="text-sm text-ink-muted">{t.noTransactions}</p>}
      </header>
      {!empty && (
        <>
          <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
            {flow(t.incoming, summary.incoming, "incoming", "teal")}
            {flow(t.outgoing, summary.outgoing, "outgoing")}
            {detail && summary.opening_balance && (
              <Cell label={t.openingBalance} field="opening">
                <p className="text-lg font-semibold">
                  <Money minor={summary.opening_balance.amount} />
                </p>
                <p className="text-xs text-ink-muted">
                  {t.fromTransaction} <Identifier value={summary.opening_balance.transaction_number} />
                </p>
              </Cell>
            )}
            {summary.closing_balance && (
              <Cell label={t.closingBalance} field="closing">
                <p className="text-lg font-semibold">
                  <Money minor={summary.closing_balance.amount} />
                </p>
                {detail && (
                  <p className="text-xs text-ink-muted">
                    {t.fromTransaction} <Identifier value={summary.closing_balance.transaction_number} />
                  </p>
                )}
              </Cell>
            )}
            {!detail && summary.fees.amount !== null && (
              <Cell label={t.totalFees} field="fees">
                <p className="text-lg font-semibold">
                  <Money minor={summary.fees.amount} />
                </p>
              </Cell>
            )}
          </div>
          {charges.length > 0 && (
            <div className="flex flex-wrap items-baseline gap-x-5 gap-y-1 border-t border-line pt-3 text-sm" data-statement-charges="">
              <span className="text-xs font-medium text-ink-muted">{detail ? t.feesAndCommissions : t.commissions}</span>
              {charges.map((item) => (
                <span key={item.key} className={item.bold ? "font-bold" : ""} data-charge={item.key}>
                  {item.label}: <Money minor={item.amount} />
                  {detail && item.present !== undefined && (
                    <span className="text-xs text-ink-muted">
                      {" "}
                      {t.from} {t.present(item.present)}
                    </span>
                  )}
                </span>
              ))}
            </div>
          )}
          {detail && !summary.balance_evidence_complete && <p className="text-sm text-ink-muted">{t.evidenceIncomplete}</p>}
        </>
      )}
    </section>
  );
}
