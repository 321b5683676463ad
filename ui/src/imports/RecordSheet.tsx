/**
 * The record sheet: one staged record as Tovren read it (its values, its
 * matching, phones and findings, its original cells), and from it the
 * comparison with what is already saved under its transaction number and
 * the groups of rows that look the same. Its inner view starts at the
 * record for every record opened.
 */
import { useMemo, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { CursorPagerLine } from "../components/CursorPagerLine";
import { SideSheet } from "../components/Dialog";
import { IconArrowBack } from "../components/icons";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { UnavailableValue } from "../components/kit/ViewBits";
import { useViewTexts } from "../components/kit/viewTexts";
import { Placeholder } from "../components/ProgressBar";
import { Count, FreeText, Phone, Timestamp } from "../components/Values";
import { eagerFirstPage } from "../client/cursorList";
import { useCursorList } from "../client/useCursorList";
import { useLanguage } from "../shell/LanguageProvider";
import { columnLetters, findingText } from "./findingTexts";
import { phoneReasonName, phoneStateName } from "./phoneNames";
import { PreviewErrorPanel } from "./PreviewError";
import { valueName } from "./previewNames";
import { GroupBasis, groupLoader, ReviewContext, sideBySideLoader } from "./previewReads";
import type { SideBySideRow, StagedRecord } from "./previewTypes";
import { RecordAmount, RecordMatch, RecordsList } from "./RecordsList";
import { comparisonLines, differingLetters } from "./recordsQuery";
import { useReviewTexts } from "./reviewTexts";

type InnerView = { kind: "record" } | { kind: "compare" } | { kind: "group"; basis: GroupBasis };

function Pairs({ rows }: { rows: Array<[string, ReactNode]> }) {
  return (
    <dl className="grid grid-cols-[minmax(8rem,auto)_1fr] gap-x-4 gap-y-1.5 text-sm">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-ink-muted">{label}</dt>
          <dd className="min-w-0">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function Section({ title, children, id }: { title: string; children: ReactNode; id: string }) {
  return (
    <section aria-labelledby={`sheet-${id}`} className="space-y-2" data-sheet-section={id}>
      <h3 id={`sheet-${id}`} className="font-semibold">
        {title}
      </h3>
      {children}
    </section>
  );
}

const ltr = (value: ReactNode) => (
  <bdi dir="ltr" className="value-ltr">
    {value}
  </bdi>
);

function RecordView({ record, onView }: { record: StagedRecord; onView: (view: InnerView) => void }) {
  const r = useReviewTexts();
  const { language } = useLanguage();
  const i = record.interpreted;
  const amount = (value: string | null) => <RecordAmount value={value} ils={i.currency_is_ils} />;
  const named = (kind: "type" | "direction", value: string | null) => (value === null ? <UnavailableValue /> : valueName(kind, value, language));
  const cells = record.raw.map((text, position) => ({ text, position })).filter((cell) => cell.text !== "");
  return (
    <div className="space-y-5" data-sheet-view="record">
      <Pairs
        rows={[
          [r.rowInFile, ltr(record.source_row)],
          [r.result, valueName("result", record.classification, language)],
          [r.account, record.account === "" ? <span className="text-ink-muted">{r.emptyAccount}</span> : <FreeText value={record.account} />],
        ]}
      />
      <Section id="values" title={r.valuesRead}>
        <Pairs
          rows={[
            [r.time, i.timestamp === null ? <UnavailableValue /> : <Timestamp value={i.timestamp} />],
            [r.type, named("type", i.transaction_type)],
            [r.direction, named("direction", i.direction)],
            [r.currencyIls, i.currency_is_ils ? r.yes : r.no],
            [r.amount, amount(i.amount)],
            [r.total, amount(i.total)],
            [r.balanceBefore, amount(i.balance_before)],
            [r.balanceAfter, amount(i.balance_after)],
            [
              r.commissions,
              <span key="c" className="flex flex-wrap gap-x-2">
                {i.commissions.map((commission, index) => (
                  <span key={index}>
                    {index > 0 && <span aria-hidden="true">· </span>}
                    {amount(commission)}
                  </span>
                ))}
              </span>,
            ],
            [r.fee, amount(i.fee)],
          ]}
        />
      </Section>
      {record.match && (
        <Section id="matching" title={r.matching}>
          <Pairs
            rows={[
              [r.matching, <RecordMatch key="m" record={record} />],
              [r.sharedState, valueName("conflict", record.match.conflict_state, language)],
              [r.holders, <Count key="h" value={record.match.holder_count} />],
              ...(record.match.key !== null ? ([[r.cleanedNumber, <Phone key="k" value={record.match.key} />]] as Array<[string, ReactNode]>) : []),
            ]}
          />
        </Section>
      )}
      {record.phones.length > 0 && (
        <Section id="phones" title={r.phones}>
          <ul className="space-y-1 text-sm">
            {record.phones.map((phone, index) => (
              <li key={index} data-phone-column={phone.column}>
                {ltr(phone.column)}: {phoneStateName(phone.state, language)} · {phoneReasonName(phone.reason, language)}
                {phone.key !== null && (
                  <>
                    {" "}
                    · <Phone value={phone.key} />
                  </>
                )}
              </li>
            ))}
          </ul>
        </Section>
      )}
      {record.findings.length > 0 && (
        <Section id="findings" title={r.recordFindings}>
          <ul className="space-y-2 text-sm">
            {record.findings.map((finding, index) => (
              <li key={index} data-record-finding={finding.code}>
                <p>
                  {findingText(finding.code, language).title}
                  {finding.column !== null && <> · {ltr(columnLetters(finding.column))}</>}
                  {finding.related_row !== null && (
                    <>
                      {" "}
                      · {r.relatedRow} {ltr(finding.related_row)}
                    </>
                  )}
                  {finding.expected !== null && (
                    <>
                      {" "}
                      · {r.expected}: {amount(finding.expected)}
                    </>
                  )}
                  {finding.actual !== null && (
                    <>
                      {" "}
                      · {r.actual}: {amount(finding.actual)}
                    </>
                  )}
                </p>
                <TechnicalDetails code={finding.code} />
              </li>
            ))}
          </ul>
          {record.findings_truncated && <p className="text-sm text-ink-muted">{r.moreFindings}</p>}
        </Section>
      )}
      {(record.related_committed_transaction_id !== null || record.first_staged_row !== null) && (
        <div className="space-y-1 text-sm">
          {record.related_committed_transaction_id !== null && (
            <p data-saved-as={record.related_committed_transaction_id}>
              {r.savedAs}: {ltr(record.related_committed_transaction_id)}
            </p>
          )}
          {record.first_staged_row !== null && (
            <p data-first-seen={record.first_staged_row}>
              {r.firstSeen}: {ltr(record.first_staged_row)}
            </p>
          )}
        </div>
      )}
      <details className="rounded-md border border-line px-3 py-2 text-sm" data-original-values="">
        <summary className="cursor-pointer select-none font-medium">{r.originalValues}</summary>
        <dl className="mt-2 grid grid-cols-[3rem_1fr] gap-x-3 gap-y-1">
          {cells.map(({ text, position }) => (
            <div key={position} className="contents">
              <dt className="text-ink-muted">{ltr(columnLetters(position + 1))}</dt>
              <dd className="min-w-0">
                <FreeText value={text} />
                {record.raw_truncated.includes(position) && <span className="text-ink-muted"> ({r.shortened})</span>}
              </dd>
            </div>
          ))}
        </dl>
      </details>
      <div className="flex flex-wrap gap-2">
        <Button onClick={() => onView({ kind: "compare" })}>{r.compare}</Button>
        <Button onClick={() => onView({ kind: "group", basis: "raw" })}>{r.sameRaw}</Button>
        <Button onClick={() => onView({ kind: "group", basis: "value" })}>{r.sameValue}</Button>
      </div>
    </div>
  );
}

function ComparisonCard({ row }: { row: SideBySideRow }) {
  const r = useReviewTexts();
  const view = useViewTexts();
  const { language } = useLanguage();
  const lines = comparisonLines(row);
  return (
    <article className="space-y-3 rounded-md border border-line p-4" data-comparison-row={row.source_row}>
      <header className="flex flex-wrap items-baseline gap-x-3 gap-y-1 text-sm">
        <span className="font-semibold">
          {r.rowInFile} {ltr(row.source_row)}
        </span>
        <span>{valueName("result", row.classification, language)}</span>
        {row.committed && row.committed.transaction_id !== null && (
          <span>
            {r.savedAs}: {ltr(row.committed.transaction_id)}
          </span>
        )}
      </header>
      {!row.committed && <p className="text-sm text-ink-muted" data-no-saved="">{r.noSaved}</p>}
      <div className="overflow-x-auto">
        <table className="w-full border-collapse text-sm">
          <caption className="sr-only">{`${r.rowInFile} ${row.source_row}`}</caption>
          <thead>
            <tr className="border-b border-line text-ink-muted">
              <th scope="col" className="px-2 py-1.5 text-start font-medium">
                {r.position}
              </th>
              <th scope="col" className="px-2 py-1.5 text-start font-medium">
                {r.inThisFile}
              </th>
              <th scope="col" className="px-2 py-1.5 text-start font-medium">
                {r.alreadySaved}
              </th>
              <th scope="col" className="px-2 py-1.5 text-start font-medium">
                <span className="sr-only">{r.differs}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {lines.map((line) => (
              <tr key={line.position} data-differs={line.differs || undefined} className={`border-b border-line/60 ${line.differs ? "bg-warning-wash" : ""}`}>
                <td className="px-2 py-1.5 text-ink-muted">{ltr(line.letter)}</td>
                <td className="px-2 py-1.5">
                  <FreeText value={line.staged} />
                </td>
                <td className="px-2 py-1.5">{line.committed === null ? <span aria-hidden="true">—</span> : <FreeText value={line.committed} />}</td>
                <td className="px-2 py-1.5 font-medium text-warning">{line.differs ? r.differs : ""}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {row.committed && (
        <p className="text-sm" data-fields-differ="">
          {r.fieldsDiffer}: {row.differing.length > 0 ? ltr(differingLetters(row.differing)) : view.none}
        </p>
      )}
    </article>
  );
}

function ComparisonView({ record, context }: { record: StagedRecord; context: ReviewContext }) {
  const loader = useMemo(() => eagerFirstPage(sideBySideLoader(context, record.source_row)), [context.attemptHandle, context.previewHandle, record.source_row]);
  const list = useCursorList(loader);
  if (list.error) return <PreviewErrorPanel error={list.error} retry={list.firstPage} />;
  if (list.loading) {
    return (
      <div role="status" aria-busy="true" className="space-y-2">
        {Array.from({ length: 5 }, (_, index) => (
          <Placeholder key={index} className="h-6 w-full" />
        ))}
      </div>
    );
  }
  return (
    <div className={`space-y-3 ${list.busy ? "opacity-60" : ""}`}>
      {list.rows.map((row) => (
        <ComparisonCard key={row.source_row} row={row} />
      ))}
      <CursorPagerLine page={list.page} hasNext={list.next !== null} busy={list.busy} onFirst={list.firstPage} onNext={list.nextPage} />
    </div>
  );
}

function GroupView({ record, basis, context }: { record: StagedRecord; basis: GroupBasis; context: ReviewContext }) {
  const r = useReviewTexts();
  const loader = useMemo(() => eagerFirstPage(groupLoader(context, record.source_row, basis)), [context.attemptHandle, context.previewHandle, record.source_row, basis]);
  return <RecordsList loader={loader} caption={`${r.groupTitle} · ${basis === "raw" ? r.sameRaw : r.sameValue}`} query={`group:${basis}:${record.source_row}`} />;
}

export function RecordSheet({ record, context, onClose }: { record: StagedRecord | null; context: ReviewContext; onClose: () => void }) {
  const r = useReviewTexts();
  const [view, setView] = useState<InnerView>({ kind: "record" });
  const title = view.kind === "compare" ? r.compareTitle : view.kind === "group" ? `${r.groupTitle} · ${view.basis === "raw" ? r.sameRaw : r.sameValue}` : r.sheetTitle;
  return (
    <SideSheet
      open={record !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      title={title}
      wide
    >
      {record && (
        <div data-record-sheet={record.source_row} data-sheet-inner={view.kind}>
          {view.kind !== "record" && (
            <div className="mb-4">
              <Button size="small" variant="ghost" icon={<IconArrowBack />} mirrorIcon onClick={() => setView({ kind: "record" })}>
                {r.backToRecords}
              </Button>
            </div>
          )}
          {view.kind === "record" && <RecordView record={record} onView={setView} />}
          {view.kind === "compare" && <ComparisonView record={record} context={context} />}
          {view.kind === "group" && <GroupView record={record} basis={view.basis} context={context} />}
        </div>
      )}
    </SideSheet>
  );
}
