/**
 * The summary tab: the staged records by result, by transaction type,
 * direction, currency, matching result and shared-number state, the type
 * and currency names Tovren does not know, the phone numbers by state and
 * reason, and the totals of the new records; each row's "Show records"
 * opens the records tab filtered to that row.
 */
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { Placeholder } from "../components/ProgressBar";
import { Amount, Count, FreeText } from "../components/Values";
import { formatCount, minorUnitsAmount } from "../components/format";
import { useLanguage } from "../shell/LanguageProvider";
import { phoneReasonName, phoneStateName } from "./phoneNames";
import { PreviewErrorPanel } from "./PreviewError";
import { valueName, ValueKind } from "./previewNames";
import { readTxnSummary, ReviewContext, usePreviewRead } from "./previewReads";
import { LabelRows, OutcomeCounts, RESULT_KEYS, TxnSummary, ValueRow } from "./previewTypes";
import type { Drill } from "./recordsQuery";
import { ReviewTexts, useReviewTexts } from "./reviewTexts";

const RESULT_VALUES = ["New", "Duplicate", "InFileDuplicate", "Collision", "Invalid"] as const;

function SummaryTable({ id, title, caption, head, children }: { id: string; title: string; caption?: ReactNode; head: ReactNode; children: ReactNode }) {
  return (
    <section aria-labelledby={`summary-${id}`} data-summary-table={id} className="space-y-2">
      <h3 id={`summary-${id}`} className="font-semibold">
        {title}
      </h3>
      <div className="overflow-x-auto rounded-md border border-line">
        <table className="w-full border-collapse text-sm">
          <caption className="sr-only">{title}</caption>
          <thead>
            <tr className="border-b border-line bg-surface-sunken text-ink-muted">{head}</tr>
          </thead>
          <tbody>{children}</tbody>
        </table>
      </div>
      {caption}
    </section>
  );
}

const th = (text: ReactNode, end = false) => (
  <th scope="col" className={`px-3 py-2 font-medium ${end ? "text-end" : "text-start"}`}>
    {text}
  </th>
);
const num = (value: number) => (
  <td className="px-3 py-2 text-end tabular-nums">
    <Count value={value} />
  </td>
);

function ShowRecords({ disabled, onDrill, label }: { disabled: boolean; onDrill: () => void; label: string }) {
  const r = useReviewTexts();
  return (
    <td className="px-3 py-1.5 text-end">
      <Button size="small" variant="ghost" disabled={disabled} onClick={onDrill} aria-label={`${r.showRecords}: ${label}`}>
        {r.showRecords}
      </Button>
    </td>
  );
}

function resultHeads(r: ReviewTexts, language: "en" | "ar"): ReactNode {
  return (
    <>
      {RESULT_VALUES.map((value) => (
        <th key={value} scope="col" className="px-3 py-2 text-end font-medium">
          {valueName("result", value, language)}
        </th>
      ))}
      {th(r.total, true)}
    </>
  );
}

function countCells(counts: OutcomeCounts) {
  return (
    <>
      {RESULT_KEYS.map((key) => (
        <td key={key} className="px-3 py-2 text-end tabular-nums">
          <Count value={counts[key]} />
        </td>
      ))}
      {num(counts.total)}
    </>
  );
}

function ValueTable({ id, title, kind, rows, drill, onDrill }: { id: string; title: string; kind: ValueKind; rows: ValueRow[]; drill: (value: string) => Drill; onDrill: (drill: Drill) => void }) {
  const r = useReviewTexts();
  const { language } = useLanguage();
  if (rows.length === 0) return null;
  return (
    <SummaryTable
      id={id}
      title={title}
      head={
        <>
          {th(r.value)}
          {resultHeads(r, language)}
          {th(<span className="sr-only">{r.showRecords}</span>, true)}
        </>
      }
    >
      {rows.map((row) => {
        const name = valueName(kind, row.value, language);
        return (
          <tr key={row.value} className="border-b border-line/60 last:border-0" data-value={row.value}>
            <td className="px-3 py-2">{name}</td>
            {countCells(row.counts)}
            <ShowRecords disabled={row.counts.total === 0} label={name} onDrill={() => onDrill(drill(row.value))} />
          </tr>
        );
      })}
    </SummaryTable>
  );
}

function LabelTable({ id, title, labels, drill, onDrill }: { id: string; title: string; labels: LabelRows; drill: (label: string) => Drill; onDrill: (drill: Drill) => void }) {
  const r = useReviewTexts();
  const { language } = useLanguage();
  if (labels.rows.length === 0 && labels.other.total === 0) return null;
  return (
    <SummaryTable
      id={id}
      title={title}
      caption={labels.truncated && <p className="text-sm text-ink-muted">{r.listCut}</p>}
      head={
        <>
          {th(r.value)}
          {resultHeads(r, language)}
          {th(<span className="sr-only">{r.showRecords}</span>, true)}
        </>
      }
    >
      {labels.rows.map((row, index) => (
        <tr key={index} className="border-b border-line/60 last:border-0" data-label={row.label}>
          <td className="px-3 py-2">
            <FreeText value={row.label} />
            {row.label_truncated && " …"}
          </td>
          {countCells(row.counts)}
          <ShowRecords disabled={row.label_truncated || row.counts.total === 0} label={row.label} onDrill={() => onDrill(drill(row.label))} />
        </tr>
      ))}
      {labels.other.total > 0 && (
        <tr className="border-b border-line/60 last:border-0" data-label-other="">
          <td className="px-3 py-2 text-ink-muted">{r.otherValues}</td>
          {countCells(labels.other)}
          <td />
        </tr>
      )}
    </SummaryTable>
  );
}

function SummaryContent({ summary, onDrill }: { summary: TxnSummary; onDrill: (drill: Drill) => void }) {
  const r = useReviewTexts();
  const { language } = useLanguage();
  const results: Array<{ value: string; count: number }> = [
    ...RESULT_VALUES.map((value, index) => ({ value, count: summary.classification[RESULT_KEYS[index]!] })),
    { value: "Empty", count: summary.empty_rows },
  ];
  const fresh = summary.newTotals;
  const present = (n: number) => <span className="text-xs text-ink-muted">{r.presentIn(formatCount(n) ?? "0")}</span>;
  const sum = (amount: string | null) => (amount === null ? "—" : <Amount value={minorUnitsAmount(amount)} />);
  return (
    <div className="space-y-6" data-summary="">
      <SummaryTable
        id="results"
        title={r.byResult}
        caption={
          <p className="text-sm">
            {r.accountsInFile}:{" "}
            <span data-accounts-total="">
              <Count value={summary.accounts_total} />
            </span>{" "}
            · <span className="text-ink-muted">{r.columnD}</span>
          </p>
        }
        head={
          <>
            {th(r.result)}
            {th(r.total, true)}
            {th(<span className="sr-only">{r.showRecords}</span>, true)}
          </>
        }
      >
        {results.map(({ value, count }) => {
          const name = valueName("result", value, language);
          return (
            <tr key={value} className="border-b border-line/60 last:border-0" data-result={value}>
              <td className="px-3 py-2">{name}</td>
              {num(count)}
              <ShowRecords disabled={count === 0} label={name} onDrill={() => onDrill({ kind: "result", value })} />
            </tr>
          );
        })}
      </SummaryTable>
      <ValueTable id="types" title={r.byType} kind="type" rows={summary.types} drill={(value) => ({ kind: "type", value })} onDrill={onDrill} />
      <LabelTable id="unknown-types" title={r.unknownTypes} labels={summary.unknown_type_labels} drill={(label) => ({ kind: "unknownType", label })} onDrill={onDrill} />
      <ValueTable id="directions" title={r.byDirection} kind="direction" rows={summary.directions} drill={(value) => ({ kind: "direction", value })} onDrill={onDrill} />
      <ValueTable id="currencies" title={r.byCurrency} kind="currency" rows={summary.currencies} drill={(value) => ({ kind: "currency", value })} onDrill={onDrill} />
      <LabelTable id="other-currencies" title={r.otherCurrencies} labels={summary.other_currency_labels} drill={(label) => ({ kind: "otherCurrency", label })} onDrill={onDrill} />
      <ValueTable id="matches" title={r.byMatch} kind="match" rows={summary.match_statuses} drill={(value) => ({ kind: "match", value })} onDrill={onDrill} />
      <ValueTable id="conflicts" title={r.byConflict} kind="conflict" rows={summary.conflict_states} drill={(value) => ({ kind: "conflict", value })} onDrill={onDrill} />
      {summary.phones.length > 0 && (
        <SummaryTable
          id="phones"
          title={r.phones}
          head={
            <>
              {th(r.phoneStatus)}
              {th(r.phoneReason)}
              {th(r.total, true)}
              {th(<span className="sr-only">{r.showRecords}</span>, true)}
            </>
          }
        >
          {summary.phones.map((phone) => {
            const label = `${phoneStateName(phone.state, language)} · ${phoneReasonName(phone.reason, language)}`;
            return (
              <tr key={`${phone.state}-${phone.reason}`} className="border-b border-line/60 last:border-0" data-phone={`${phone.state}-${phone.reason}`}>
                <td className="px-3 py-2">{phoneStateName(phone.state, language)}</td>
                <td className="px-3 py-2">{phoneReasonName(phone.reason, language)}</td>
                {num(phone.count)}
                <ShowRecords disabled={phone.count === 0} label={label} onDrill={() => onDrill({ kind: "phone", state: phone.state, reason: phone.reason })} />
              </tr>
            );
          })}
        </SummaryTable>
      )}
      {fresh.count > 0 && (
        <section aria-labelledby="summary-new-totals" data-summary-table="new-totals" className="space-y-2">
          <h3 id="summary-new-totals" className="font-semibold">
            {r.newTotals}
          </h3>
          <div className="overflow-x-auto rounded-md border border-line">
            <table className="w-full border-collapse text-sm">
              <caption className="px-3 py-2 text-start text-sm text-ink-muted">{r.newByDirection}</caption>
              <thead>
                <tr className="border-b border-line bg-surface-sunken text-ink-muted">
                  {th(r.direction)}
                  {th(r.toBeAdded, true)}
                  {th(r.amount, true)}
                  {th(r.total, true)}
                  {th(r.fee, true)}
                </tr>
              </thead>
              <tbody>
                {fresh.by_direction.map((row) => (
                  <tr key={row.direction} className="border-b border-line/60 last:border-0" data-direction={row.direction}>
                    <td className="px-3 py-2">{valueName("direction", row.direction, language)}</td>
                    {num(row.count)}
                    <td className="px-3 py-2 text-end">{sum(row.amount)}</td>
                    <td className="px-3 py-2 text-end">
                      {sum(row.total)} {present(row.total_present)}
                    </td>
                    <td className="px-3 py-2 text-end">
                      {sum(row.fee)} {present(row.fee_present)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
    </div>
  );
}

export function SummaryTab({ context, onDrill }: { context: ReviewContext; onDrill: (drill: Drill) => void }) {
  const summary = usePreviewRead(() => readTxnSummary(context), [context.attemptHandle, context.previewHandle]);
  if (summary.status === "loading") {
    return (
      <div role="status" aria-busy="true" className="space-y-3">
        {Array.from({ length: 4 }, (_, index) => (
          <Placeholder key={index} className="h-10 w-full" />
        ))}
      </div>
    );
  }
  if (summary.status === "error") return <PreviewErrorPanel error={summary.error} />;
  return <SummaryContent summary={summary.data} onDrill={onDrill} />;
}
