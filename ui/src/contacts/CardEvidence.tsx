/**
 * The imported card's evidence in the contact's panel, read-only: where the
 * card appeared (file, import, card number, first line, property count and
 * the result of each appearance) and every property of the card as it was
 * written, 50 a page.
 */
import { useMemo, useState } from "react";
import { usePager } from "../client/usePager";
import { PagedTable } from "../components/kit/PagedTable";
import { Notice } from "../components/Notice";
import { Column, Table } from "../components/Table";
import { Count, FileName, FreeText, Identifier } from "../components/Values";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import { fillNodes } from "../shell/texts";
import type { CardOccurrence, ContactDetail, PropertyRow } from "./contactRecords";
import { loadProperties } from "./contactReads";
import { PROPERTY_PAGE_LIMIT } from "./contactRules";
import { ContactTexts, useContactTexts } from "./texts";

const dash = <span aria-hidden="true">—</span>;

function resultText(t: ContactTexts, classification: string): string {
  return t.occurrenceResults[classification] ?? t.otherResult;
}

function Appearances({ detail }: { detail: ContactDetail }) {
  const t = useContactTexts();
  const { navigate } = useRouter();
  const columns: Column<CardOccurrence>[] = useMemo(
    () => [
      { key: "file", header: t.file, cell: (row) => <FileName value={row.file_name} /> },
      {
        key: "import",
        header: t.importColumn,
        cell: (row) => (
          <a
            href={buildRoute("imports", ["history", String(row.import_id)])}
            onClick={(event) => {
              event.preventDefault();
              navigate("imports", ["history", String(row.import_id)]);
            }}
            className="font-medium text-accent hover:underline"
          >
            {fillNodes(t.importLink, { n: <Identifier value={String(row.import_id)} /> })}
          </a>
        ),
      },
      { key: "card", header: t.cardNumber, align: "end", cell: (row) => <Count value={row.position} /> },
      { key: "line", header: t.firstLine, align: "end", cell: (row) => <Count value={row.physical_line_start} /> },
      { key: "properties", header: t.properties, align: "end", cell: (row) => <Count value={row.property_count} /> },
      { key: "result", header: t.result, cell: (row) => resultText(t, row.classification) },
    ],
    [t, navigate],
  );
  return (
    <div className="space-y-2" data-card-appearances="">
      <h4 className="text-sm font-semibold">{t.whereAppeared}</h4>
      <div className="overflow-x-auto">
        <Table caption={t.appearances} columns={columns} rows={detail.occurrences} rowKey={(row) => String(row.occurrence_id)} />
      </div>
      {detail.occurrences_truncated && <Notice tone="info" compact detail={t.appearancesTruncated} />}
    </div>
  );
}

function DecodedValue({ row }: { row: PropertyRow }) {
  const t = useContactTexts();
  if (row.omitted) {
    return (
      <span className="text-ink-muted">
        {t.omittedValue} (<Count value={row.value_bytes} /> {t.bytes})
      </span>
    );
  }
  return row.decoded_value === null ? dash : <FreeText value={row.decoded_value} />;
}

function Properties({ contactId }: { contactId: number }) {
  const t = useContactTexts();
  const pager = usePager<PropertyRow>((request) => loadProperties(contactId, request), PROPERTY_PAGE_LIMIT, { contactId });
  const columns: Column<PropertyRow>[] = useMemo(
    () => [
      { key: "ordinal", header: t.ordinal, align: "end", cell: (row) => <Count value={row.ordinal} /> },
      { key: "property", header: t.property, cell: (row) => <Identifier value={row.name_raw} /> },
      { key: "recognized", header: t.recognizedAs, cell: (row) => (row.recognized_name === "" ? dash : <Identifier value={row.recognized_name} />) },
      { key: "parameters", header: t.parameters, cell: (row) => (row.parameters_raw === "" ? dash : <Identifier value={row.parameters_raw} />) },
      { key: "value", header: t.decodedValue, cell: (row) => <DecodedValue row={row} /> },
      {
        key: "line",
        header: t.originalLine,
        cell: (row) =>
          row.omitted || row.logical_line_raw === null || row.logical_line_raw === "" ? (
            dash
          ) : (
            <span className="font-mono text-xs">
              <Identifier value={row.logical_line_raw} />
            </span>
          ),
      },
    ],
    [t],
  );
  return (
    <div className="space-y-2" data-card-properties="">
      <h4 className="text-sm font-semibold">{t.cardProperties}</h4>
      <div className="overflow-x-auto">
        <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.ordinal)} caption={t.cardPropertiesCaption} />
      </div>
    </div>
  );
}

export function CardEvidence({ detail }: { detail: ContactDetail }) {
  const t = useContactTexts();
  // The sections are read only while shown.
  const [open, setOpen] = useState(false);
  return (
    <details className="group rounded-md border border-line" data-evidence="" open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary className="cursor-pointer select-none px-4 py-3">
        <span className="font-semibold">{t.evidence}</span>
        <span className="block text-sm text-ink-muted">{t.evidenceHint}</span>
      </summary>
      {open && (
        <div className="space-y-5 border-t border-line px-4 py-4">
          <Appearances detail={detail} />
          <Properties contactId={detail.contact_id} />
        </div>
      )}
    </details>
  );
}
