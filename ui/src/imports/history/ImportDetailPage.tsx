/**
 * The detail page of one saved import: what happened when it was saved
 * (the ledger, the findings by group, the acknowledged warnings) and its
 * audit evidence (file details, the historical summaries by account and of
 * phone numbers, every record with its original values, every finding).
 * The detail is a cached query read afresh on every visit; the lists are
 * offset pagers of 25. A disclosure's content exists only while it is open.
 */
import { useMemo, useState } from "react";
import type { ReactNode } from "react";
import { RoleBadge } from "../../accounts/AccountBlocks";
import { LinkButton } from "../../components/Button";
import { IconChevronEnd } from "../../components/icons";
import { ErrorPanel, TechnicalDetails } from "../../components/kit/ErrorPanel";
import { MatchStatusBadge } from "../../components/kit/MatchStatusBadge";
import { matchStatusOf } from "../../components/kit/matchStatus";
import { BackLink, PageFrame } from "../../components/kit/PageFrame";
import { PagedTable } from "../../components/kit/PagedTable";
import { ScopePill, UnavailableValue } from "../../components/kit/ViewBits";
import { Notice } from "../../components/Notice";
import { Placeholder } from "../../components/ProgressBar";
import { Column, Table } from "../../components/Table";
import { Amount, Count, FileName, FreeText, Hash, Identifier, Timestamp } from "../../components/Values";
import { minorUnitsAmount } from "../../components/format";
import { invokeCommand } from "../../client/invoke";
import { ExportButton } from "../../export/ExportPanel";
import { pageArgument, PageRequest } from "../../client/pager";
import { useCachedQuery } from "../../client/QueryCacheProvider";
import { usePager } from "../../client/usePager";
import { useLanguage } from "../../shell/LanguageProvider";
import { QuickSaveDialog, QuickSaveTarget } from "../../transactions/quickSave/QuickSaveDialog";
import { useQuickSaveTexts } from "../../transactions/quickSave/quickSaveTexts";
import { buildRoute } from "../../shell/route";
import { groupKey, groupSections } from "../findingGroups";
import { findingText, placesText, severityClass, severityName } from "../findingTexts";
import { SeverityMark } from "../FindingsPanel";
import { phoneReasonName, phoneStateName } from "../phoneNames";
import { useReviewTexts } from "../reviewTexts";
import {
  groupFindingsFilter,
  HistoricalSummary,
  HistoryFinding,
  historyFindingPlace,
  ImportDetail,
  isStatement,
  Occurrence,
  OCCURRENCE_CLASS_VALUES,
  occurrenceClassName,
  parseHistoryFinding,
  parseImportDetail,
  parseOccurrence,
  parseOffsetPage,
  rawLabels,
} from "./historyRules";
import { useHistoryTexts } from "./historyTexts";

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink";

function findingsLoad(importId: number, filter: Record<string, unknown>) {
  return (request: PageRequest) =>
    invokeCommand("history_import_findings_page", { importId, filter, page: pageArgument(request) }).then((reply) => parseOffsetPage(reply, parseHistoryFinding));
}

function occurrencesLoad(importId: number, filter: Record<string, unknown>) {
  return (request: PageRequest) =>
    invokeCommand("history_import_occurrences_page", { importId, filter, page: pageArgument(request) }).then((reply) => parseOffsetPage(reply, parseOccurrence));
}

function AmountText({ value }: { value: string | null }) {
  if (value === null || value === "") return <span aria-hidden="true">—</span>;
  return <Amount value={minorUnitsAmount(value)} />;
}

function Disclosure({ title, hint, name, children }: { title: string; hint?: string; name: string; children: () => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="rounded-md border border-line" data-disclosure={name}>
      <button type="button" aria-expanded={open} onClick={() => setOpen((shown) => !shown)} className="flex w-full items-center gap-2 px-4 py-3 text-start">
        <span aria-hidden="true" className={`inline-flex transition-transform duration-fast ${open ? "rotate-90" : "rtl:-scale-x-100"}`}>
          <IconChevronEnd />
        </span>
        <span className="font-medium">{title}</span>
        {hint && <span className="text-sm text-ink-muted">· {hint}</span>}
      </button>
      {open && <div className="space-y-3 border-t border-line px-4 py-3">{children()}</div>}
    </div>
  );
}

function Facts({ rows }: { rows: Array<[string, ReactNode]> }) {
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-ink-muted">{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function useFindingColumns(withKind: boolean): Column<HistoryFinding>[] {
  const h = useHistoryTexts();
  const { language } = useLanguage();
  return useMemo(() => {
    const columns: Column<HistoryFinding>[] = [];
    if (withKind) {
      columns.push(
        {
          key: "kind",
          header: h.kindFilter,
          cell: (row) => (
            <span className="inline-flex items-center gap-1.5 whitespace-nowrap">
              <SeverityMark severity={severityClass(row.severity)} />
              {severityName(row.severity, language)}
            </span>
          ),
        },
        { key: "what", header: h.whatFound, cell: (row) => findingText(row.code, language).title },
      );
    }
    columns.push(
      { key: "where", header: h.where, cell: (row) => <span data-finding-place="">{historyFindingPlace(row, language)}</span> },
      { key: "expected", header: h.expected, cell: (row) => <AmountText value={row.expected} /> },
      { key: "actual", header: h.actual, cell: (row) => <AmountText value={row.actual} /> },
      { key: "items", header: h.items, align: "end", cell: (row) => <Count value={row.item_count} /> },
    );
    return columns;
  }, [h, language, withKind]);
}

function GroupRows({ importId, group }: { importId: number; group: { code: string; severity: string } }) {
  const h = useHistoryTexts();
  const filter = groupFindingsFilter(group);
  const load = useMemo(() => findingsLoad(importId, filter), [importId, group.code, group.severity]);
  const pager = usePager(load, 25);
  const columns = useFindingColumns(false);
  return (
    <div className="space-y-2">
      {pager.page?.count !== undefined && <p className="text-sm font-medium">{h.findingCount(pager.page.count)}</p>}
      <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.finding_id)} caption={h.groupRows} />
    </div>
  );
}

function FindingGroups({ detail }: { detail: ImportDetail }) {
  const h = useHistoryTexts();
  const r = useReviewTexts();
  const { language } = useLanguage();
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const toggle = (key: string) =>
    setOpen((shown) => {
      const next = new Set(shown);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  if (detail.finding_counts.length === 0) return <Notice tone="info" compact detail={h.clean} />;
  return (
    <div className="space-y-4" data-history-findings="">
      {groupSections(detail.finding_counts).map(({ section, groups }) => (
        <section key={section} aria-labelledby={`history-findings-${section}`} data-section={section}>
          <h3 id={`history-findings-${section}`} className="mb-2 flex items-center gap-2 font-semibold">
            <SeverityMark severity={section} />
            {r.sections[section]}{" "}
            <span className="text-ink-muted">
              (<Count value={groups.length} />)
            </span>
          </h3>
        <ul className="space-y-2">
          {groups.map((group) => {
            const key = groupKey(group);
            const shown = open.has(key);
            return (
              <li key={key} className="rounded-md border border-line" data-group={group.code}>
                <button type="button" aria-expanded={shown} onClick={() => toggle(key)} className="flex w-full items-center gap-2 px-4 py-3 text-start">
                  <span aria-hidden="true" className={`inline-flex transition-transform duration-fast ${shown ? "rotate-90" : "rtl:-scale-x-100"}`}>
                    <IconChevronEnd />
                  </span>
                  <SeverityMark severity={section} />
                  <span className="font-medium">{findingText(group.code, language).title}</span>
                  <span className="text-sm text-ink-muted">· {placesText(group.items, language)}</span>
                </button>
                {shown && (
                  <div className="border-t border-line px-4 py-3">
                    <GroupRows importId={detail.import_id} group={group} />
                  </div>
                )}
              </li>
            );
          })}
        </ul>
        </section>
      ))}
      {detail.finding_counts_truncated && <Notice tone="info" compact detail={h.truncatedFindings} />}
    </div>
  );
}

function Ledger({ detail }: { detail: ImportDetail }) {
  const h = useHistoryTexts();
  const statement = isStatement(detail);
  const terms: Array<[string, number]> = [
    [statement ? h.transactionsAdded : h.contactsAdded, statement ? detail.new_transactions : detail.new_contacts],
    [h.alreadyPresent, detail.duplicate_records],
  ];
  if (statement) terms.push([h.repeatedInFile, detail.in_file_duplicates]);
  terms.push([statement ? h.emptyRows : h.emptyCards, statement ? detail.empty_rows : detail.empty_cards]);
  return (
    <div className="space-y-2">
      <div className="flex flex-wrap items-end gap-3" data-ledger="">
        {terms.map(([label, value], index) => (
          <div key={label} className="flex items-end gap-3">
            {index > 0 && (
              <span aria-hidden="true" className="pb-1 text-xl text-ink-muted">
                +
              </span>
            )}
            <div className={`rounded-md border px-3 py-2 ${index === 0 ? "border-accent bg-accent-wash" : "border-line"}`}>
              <p className="text-xs text-ink-muted">{label}</p>
              <p className={`text-xl ${index === 0 ? "font-bold" : "font-semibold"}`}>
                <Count value={value} />
              </p>
            </div>
          </div>
        ))}
        <span aria-hidden="true" className="pb-1 text-xl text-ink-muted">
          =
        </span>
        <div className="rounded-md border border-ink px-3 py-2">
          <p className="text-xs text-ink-muted">{h.recordsRead}</p>
          <p className="text-xl font-bold">
            <Count value={detail.records_read} />
          </p>
        </div>
      </div>
      <p className="text-sm text-ink-muted">{h.snapshotNote}</p>
    </div>
  );
}

function SummaryTable({ detail }: { detail: ImportDetail }) {
  const h = useHistoryTexts();
  const { language } = useLanguage();
  const columns: Column<HistoricalSummary>[] = useMemo(
    () => [
      {
        key: "account",
        header: h.account,
        cell: (row) => (
          <span className="inline-flex flex-wrap items-center gap-1.5">
            <Identifier value={row.account} />
            <RoleBadge role={row.role} />
          </span>
        ),
      },
      { key: "result", header: h.result, cell: (row) => occurrenceClassName(row.classification, language) },
      // A type or direction name stays on one line.
      { key: "type", header: h.type, cell: (row) => <span className="whitespace-nowrap"><FreeText value={row.transaction_type} /></span> },
      { key: "direction", header: h.direction, cell: (row) => <span className="whitespace-nowrap"><FreeText value={row.direction} /></span> },
      {
        key: "match",
        header: h.matchThen,
        cell: (row) => {
          const status = matchStatusOf({ status: row.status, conflict_state: row.conflict_state === "" ? null : row.conflict_state });
          return status ? <MatchStatusBadge status={status} direction={row.direction} compact /> : <FreeText value={row.status} />;
        },
      },
      { key: "records", header: h.records, align: "end", cell: (row) => <Count value={row.record_count} /> },
      { key: "earliest", header: h.earliest, cell: (row) => <Timestamp value={row.earliest_at} /> },
      { key: "latest", header: h.latestAt, cell: (row) => <Timestamp value={row.latest_at} /> },
      { key: "amount", header: h.amount, align: "end", cell: (row) => <AmountText value={row.amount_sum} /> },
      { key: "total", header: h.total, align: "end", cell: (row) => <AmountText value={row.total_sum} /> },
      { key: "fee", header: h.fee, align: "end", cell: (row) => <AmountText value={row.fee_sum} /> },
      { key: "withTotal", header: h.rowsWithTotal, align: "end", cell: (row) => <Count value={row.total_present_count} /> },
      { key: "withFee", header: h.rowsWithFee, align: "end", cell: (row) => <Count value={row.fee_present_count} /> },
    ],
    [h, language],
  );
  return (
    <>
      <ScopePill scope="historical" />
      <div className="overflow-x-auto">
        <Table caption={h.summaryCaption} columns={columns} rows={detail.historical_summaries} rowKey={(row) => `${row.account_id}-${row.classification}-${row.transaction_type}-${row.direction}-${row.status}-${row.conflict_state}`} />
      </div>
      {detail.historical_summaries_truncated && <p className="text-sm text-ink-muted">{h.moreRows}</p>}
    </>
  );
}

function PhoneTable({ detail }: { detail: ImportDetail }) {
  const h = useHistoryTexts();
  const { language } = useLanguage();
  type PhoneRow = ImportDetail["phone_summaries"][number];
  const columns: Column<PhoneRow>[] = [
    { key: "owner", header: h.belongsTo, cell: (row) => (row.owner_kind === "Contact" ? h.ownerContacts : row.owner_kind === "Transaction" ? h.ownerTransactions : row.owner_kind) },
    { key: "state", header: h.status, cell: (row) => phoneStateName(row.state, language) },
    { key: "reason", header: h.reason, cell: (row) => phoneReasonName(row.reason, language) },
    { key: "entries", header: h.entries, align: "end", cell: (row) => <Count value={row.entry_count} /> },
  ];
  return (
    <>
      <ScopePill scope="historical" />
      <Table caption={h.phoneCaption} columns={columns} rows={detail.phone_summaries} rowKey={(row) => `${row.owner_kind}-${row.state}-${row.reason}`} />
    </>
  );
}

function RawValues({ occurrence }: { occurrence: Occurrence }) {
  const h = useHistoryTexts();
  const [open, setOpen] = useState(false);
  if (occurrence.raw === null) return <span className="text-sm text-ink-muted">{h.noRaw}</span>;
  const labels = rawLabels(occurrence);
  return (
    <div className="text-sm">
      <LinkButton aria-expanded={open} onClick={() => setOpen((shown) => !shown)}>
        {h.showRaw}
      </LinkButton>
      {open && (
        <dl className="mt-1 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5" data-raw-values="">
          {occurrence.raw.map((value, index) => (
            <div key={index} className="contents">
              <dt className="text-ink-muted">
                {h.column}{" "}
                <bdi dir="ltr" data-raw-label="">
                  {labels[index]}
                </bdi>
              </dt>
              <dd>{value === "" ? <span className="text-ink-muted">{h.emptyValue}</span> : <FreeText value={value} />}</dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}

/** Opens the quick save of a record's transaction number. */
type SaveNumber = (target: QuickSaveTarget) => void;

function OccurrencesList({ detail, onSaveNumber }: { detail: ImportDetail; onSaveNumber: SaveNumber }) {
  const h = useHistoryTexts();
  const { language } = useLanguage();
  const [classification, setClassification] = useState("");
  const filter = classification === "" ? {} : { classifications: [classification] };
  const load = useMemo(() => occurrencesLoad(detail.import_id, filter), [detail.import_id, classification]);
  const pager = usePager(load, 25, classification);
  const statement = isStatement(detail);
  const quick = useQuickSaveTexts();
  const columns: Column<Occurrence>[] = useMemo(
    () => [
      { key: "position", header: h.position, align: "end", cell: (row) => <Count value={row.position} /> },
      { key: "result", header: h.result, cell: (row) => <span data-occurrence-class={row.classification}>{occurrenceClassName(row.classification, language)}</span> },
      statement
        ? {
            key: "transaction",
            header: h.transaction,
            cell: (row: Occurrence) => {
              const number = row.transaction_number;
              if (number === null) return <span aria-hidden="true">—</span>;
              return (
                <span className="flex flex-col items-start gap-0.5" data-record-transaction={number}>
                  <Identifier value={number} />
                  <LinkButton className="text-sm" onClick={() => onSaveNumber({ transactionNumber: number })}>
                    {quick.dialogTitle}
                  </LinkButton>
                </span>
              );
            },
          }
        : {
            key: "contact",
            header: h.contact,
            cell: (row: Occurrence) =>
              row.contact_id === null ? (
                <span aria-hidden="true">—</span>
              ) : (
                <a href={buildRoute("contacts", [String(row.contact_id)])} className="text-accent hover:underline">
                  <FreeText value={row.contact_name ?? ""} />
                </a>
              ),
          },
      { key: "line", header: h.firstLine, align: "end", cell: (row) => (row.physical_line_start === null ? <UnavailableValue /> : <Count value={row.physical_line_start} />) },
      { key: "properties", header: h.properties, align: "end", cell: (row) => (row.property_count === null ? <UnavailableValue /> : <Count value={row.property_count} />) },
      { key: "raw", header: h.originalValues, cell: (row) => <RawValues occurrence={row} /> },
    ],
    [h, language, statement, quick, onSaveNumber],
  );
  return (
    <div className="space-y-3" data-occurrences="">
      <label className="flex items-center gap-2 text-sm">
        <span className="text-ink-muted">{h.result}</span>
        <select className={control} value={classification} onChange={(event) => setClassification(event.target.value)}>
          <option value="">{h.anyResult}</option>
          {OCCURRENCE_CLASS_VALUES.map((value) => (
            <option key={value} value={value}>
              {occurrenceClassName(value, language)}
            </option>
          ))}
        </select>
      </label>
      <div className="overflow-x-auto">
        <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.occurrence_id)} caption={h.recordsInImport} />
      </div>
    </div>
  );
}

function AllFindings({ detail }: { detail: ImportDetail }) {
  const h = useHistoryTexts();
  const [severity, setSeverity] = useState("");
  const filter = severity === "" ? {} : { severity };
  const load = useMemo(() => findingsLoad(detail.import_id, filter), [detail.import_id, severity]);
  const pager = usePager(load, 25, severity);
  const columns = useFindingColumns(true);
  return (
    <div className="space-y-3" data-all-findings="">
      <label className="flex items-center gap-2 text-sm">
        <span className="text-ink-muted">{h.kindFilter}</span>
        <select className={control} value={severity} onChange={(event) => setSeverity(event.target.value)}>
          <option value="">{h.anyKind}</option>
          <option value="Warning">{h.warnings}</option>
          <option value="Info">{h.notesKind}</option>
        </select>
      </label>
      <div className="overflow-x-auto">
        <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.finding_id)} caption={h.findingsCaption} />
      </div>
    </div>
  );
}

function DetailBody({ detail, onSaveNumber }: { detail: ImportDetail; onSaveNumber: SaveNumber }) {
  const h = useHistoryTexts();
  const { language } = useLanguage();
  const statement = isStatement(detail);
  const section = (id: string, title: ReactNode, children: ReactNode, extra?: ReactNode) => (
    <section aria-labelledby={id} className="space-y-3">
      <h2 id={id} className="flex items-center gap-2 text-lg font-semibold">
        {title}
        {extra}
      </h2>
      {children}
    </section>
  );
  return (
    <div className="space-y-8" data-import-detail={detail.import_id} data-voided={detail.voided_at !== null || undefined}>
      {detail.voided_at !== null && (
        <Notice tone="warning">
          <p data-detail-deleted="">
            {h.deletedAt} <Timestamp value={detail.voided_at} />. {h.deletedText}
          </p>
        </Notice>
      )}
      {section("detail-happened", h.whatHappened, <Ledger detail={detail} />, <ScopePill scope="historical" />)}
      {section("detail-findings", h.findingsRecorded, <FindingGroups detail={detail} />)}
      {section(
        "detail-acks",
        h.acknowledged,
        detail.acknowledgements.length === 0 ? (
          <p className="text-sm text-ink-muted">{h.noAcks}</p>
        ) : (
          <ul className="space-y-2">
            {detail.acknowledgements.map((ack) => (
              <li key={ack.code} className="rounded-md border border-line px-4 py-2 text-sm">
                <p className="font-medium">{findingText(ack.code, language).title}</p>
                <p className="text-ink-muted">
                  {h.acknowledgedAt} <Timestamp value={ack.acknowledged_at} />
                </p>
                <TechnicalDetails code={ack.code} />
              </li>
            ))}
          </ul>
        ),
      )}
      {section(
        "detail-audit",
        h.audit,
        <div className="space-y-2">
          <Disclosure name="file" title={h.fileDetails} hint={h.fileDetailsHint}>
            {() => (
              <Facts
                rows={[
                  [h.fileName, <FileName key="n" value={detail.file_name} />],
                  [h.kind, statement ? h.transactionsFile : h.contactsFile],
                  [
                    h.size,
                    <span key="s">
                      <Count value={detail.size_bytes} /> {h.bytes}
                    </span>,
                  ],
                  [h.fingerprint, <Hash key="h" value={detail.sha256} />],
                  [h.started, <Timestamp key="st" value={detail.started_at} />],
                  [h.previewed, <Timestamp key="pv" value={detail.previewed_at} />],
                  [h.savedLabel, <Timestamp key="sv" value={detail.committed_at} />],
                  [h.rules, <Identifier key="r" value={detail.rule_version} />],
                  ...(statement
                    ? ([
                        [h.hiddenRows, <Count key="hr" value={detail.hidden_rows} />],
                        [h.hiddenColumns, <Count key="hc" value={detail.hidden_columns} />],
                        [h.ignoredCells, <Count key="ic" value={detail.ignored_trailing_header_cells} />],
                      ] as Array<[string, ReactNode]>)
                    : []),
                ]}
              />
            )}
          </Disclosure>
          {statement && (
            <Disclosure name="summary" title={h.summaryByAccount} hint={h.summaryHint}>
              {() => <SummaryTable detail={detail} />}
            </Disclosure>
          )}
          <Disclosure name="phones" title={h.phonesWhenSaved} hint={h.phonesHint}>
            {() => <PhoneTable detail={detail} />}
          </Disclosure>
          <Disclosure name="records" title={h.recordsInImport} hint={h.recordsHint}>
            {() => <OccurrencesList detail={detail} onSaveNumber={onSaveNumber} />}
          </Disclosure>
          <Disclosure name="findings" title={h.allFindings} hint={h.allFindingsHint}>
            {() => <AllFindings detail={detail} />}
          </Disclosure>
        </div>,
      )}
    </div>
  );
}

export function ImportDetailPage({ importId }: { importId: string }) {
  const h = useHistoryTexts();
  const id = /^[1-9]\d{0,15}$/.test(importId) ? Number(importId) : null;
  const query = useCachedQuery<ImportDetail>(
    { command: "history_import_detail", filter: { importId: id } },
    () => invokeCommand("history_import_detail", { importId: id }).then(parseImportDetail),
    { enabled: id !== null, revisionOf: (data) => (data as ImportDetail).revision },
  );
  const detail = query.status === "ready" ? query.data : null;
  // The record whose transaction's number is being saved as a contact. Held
  // here, above the detail's own loading, so that a reload of the detail
  // (the save marks it stale) never takes the dialog away.
  const [saving, setSaving] = useState<QuickSaveTarget | null>(null);
  const back = <BackLink area="imports" segments={["history"]} text={h.back} />;
  const subtitle = detail && (
    <>
      {isStatement(detail) ? h.transactionsFile : h.contactsFile} · {h.savedLabel} <Timestamp value={detail.committed_at} />
    </>
  );
  let body;
  if (id === null) body = <ErrorPanel error={{ code: "NOT_FOUND" }} />;
  else if (query.status === "error") body = <ErrorPanel error={query.error} retry={query.refetch} />;
  else if (detail) body = <DetailBody detail={detail} onSaveNumber={setSaving} />;
  else
    body = (
      <div role="status" aria-busy="true" className="space-y-3">
        {[0, 1, 2, 3, 4, 5].map((n) => (
          <Placeholder key={n} className="h-8 w-full" />
        ))}
      </div>
    );
  // A saved statement that still counts can be exported as it was imported.
  const exportable = detail !== null && isStatement(detail) && detail.voided_at === null;
  const actions = exportable ? <ExportButton request={() => ({ kind: "import", importId: detail.import_id })} /> : undefined;
  return (
    <PageFrame back={back} title={detail ? <FileName value={detail.file_name} /> : h.importTitle} subtitle={subtitle} actions={actions}>
      {body}
      <QuickSaveDialog target={saving} onDone={() => setSaving(null)} onClose={() => setSaving(null)} />
    </PageFrame>
  );
}
