/**
 * The staged records as a cursor list (the records tab, and the group view
 * of the record sheet without "Open"), with the displays of a record's
 * amount and matching result.
 */
import { useMemo } from "react";
import { Button } from "../components/Button";
import { CursorPagerLine } from "../components/CursorPagerLine";
import { Column, Table } from "../components/Table";
import { MatchStatusBadge } from "../components/kit/MatchStatusBadge";
import { matchStatusOf } from "../components/kit/matchStatus";
import { UnavailableValue } from "../components/kit/ViewBits";
import { Amount, FreeText } from "../components/Values";
import { minorUnitsAmount } from "../components/format";
import type { CursorLoader } from "../client/cursorList";
import { useCursorList } from "../client/useCursorList";
import { useLanguage } from "../shell/LanguageProvider";
import { PreviewErrorPanel } from "./PreviewError";
import { valueName } from "./previewNames";
import type { StagedRecord } from "./previewTypes";
import { useReviewTexts } from "./reviewTexts";

/** An amount of minor units: in shekels for a record in ILS, else bare. */
export function RecordAmount({ value, ils }: { value: string | null; ils: boolean }) {
  if (value === null) return <UnavailableValue />;
  return <Amount value={minorUnitsAmount(value)} currency={ils ? "ILS" : ""} />;
}

/** The records table's columns; the group view uses them without "Open".
 * One array per language and `onOpen`, so the rows of a page shown again
 * are not drawn again. */
export function useRecordColumns(onOpen?: (record: StagedRecord) => void): Column<StagedRecord>[] {
  const r = useReviewTexts();
  const { language } = useLanguage();
  return useMemo(() => recordColumns(r, language, onOpen), [r, language, onOpen]);
}

function recordColumns(r: ReturnType<typeof useReviewTexts>, language: ReturnType<typeof useLanguage>["language"], onOpen?: (record: StagedRecord) => void): Column<StagedRecord>[] {
  const columns: Column<StagedRecord>[] = [
    {
      key: "row",
      header: r.row,
      align: "end",
      cell: (record) => (
        <bdi dir="ltr" className="value-ltr">
          {record.source_row}
        </bdi>
      ),
    },
    { key: "result", header: r.result, cell: (record) => valueName("result", record.classification, language) },
    {
      key: "account",
      header: r.account,
      cell: (record) => (record.account === "" ? <span className="text-ink-muted">{r.emptyAccount}</span> : <FreeText value={record.account} />),
    },
    {
      key: "type",
      header: r.type,
      cell: (record) => (record.interpreted.transaction_type === null ? <UnavailableValue /> : valueName("type", record.interpreted.transaction_type, language)),
    },
    {
      key: "direction",
      header: r.direction,
      cell: (record) => (record.interpreted.direction === null ? <UnavailableValue /> : valueName("direction", record.interpreted.direction, language)),
    },
    { key: "amount", header: r.amount, align: "end", cell: (record) => <RecordAmount value={record.interpreted.amount} ils={record.interpreted.currency_is_ils} /> },
    { key: "matching", header: r.matching, cell: (record) => <RecordMatch record={record} /> },
  ];
  if (onOpen) {
    columns.push({
      key: "open",
      header: <span className="sr-only">{r.open}</span>,
      align: "end",
      cell: (record) => (
        <Button size="small" variant="ghost" aria-label={r.openRow(record.source_row)} onClick={() => onOpen(record)}>
          {r.open}
        </Button>
      ),
    });
  }
  return columns;
}

/** The match name; an outgoing record that needs no matching says so. */
export function RecordMatch({ record }: { record: StagedRecord }) {
  const { language } = useLanguage();
  if (record.match === null) return <span aria-hidden="true">—</span>;
  const status = matchStatusOf({ status: record.match.status, conflict_state: record.match.conflict_state });
  if (record.match.status === "NotApplicable" && status && record.interpreted.direction === "Debit") return <MatchStatusBadge status={status} direction="Debit" />;
  return <span data-match={record.match.status}>{valueName("match", record.match.status, language)}</span>;
}

/** `query` names what the list shows (its records query, or its group). */
export function RecordsList({ loader, caption, query, onOpen }: { loader: CursorLoader<StagedRecord>; caption: string; query: string; onOpen?: (record: StagedRecord) => void }) {
  const r = useReviewTexts();
  const list = useCursorList(loader);
  const columns = useRecordColumns(onOpen);
  if (list.error) {
    return (
      <div data-records-list="" data-records-query={query} data-records-state="error">
        <PreviewErrorPanel error={list.error} retry={list.firstPage} />
      </div>
    );
  }
  return (
    <div data-records-list="" data-records-query={query} data-records-state={list.loading ? "loading" : list.busy ? "busy" : "ready"}>
      <div className="overflow-x-auto">
        <Table caption={caption} columns={columns} rows={list.rows} rowKey={(record) => String(record.source_row)} placeKeyed loading={list.loading} placeholderRows={5} dimmed={list.busy} emptyText={r.noRecords} />
      </div>
      {!list.loading && <CursorPagerLine page={list.page} hasNext={list.next !== null} busy={list.busy} onFirst={list.firstPage} onNext={list.nextPage} />}
    </div>
  );
}

