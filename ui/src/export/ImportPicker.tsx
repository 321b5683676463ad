/**
 * The export panel's import picker: the committed statement imports, 25 a
 * page, in a select whose selected import stays the first option when it is
 * not on the page shown; the selected import's scope with its occurrence
 * counts, the stale and row-limit warnings that keep the export closed, and
 * a refresh of the scope.
 */
import { invokeCommand } from "../client/invoke";
import type { PageRequest } from "../client/pager";
import { usePager } from "../client/usePager";
import { Button } from "../components/Button";
import { Notice } from "../components/Notice";
import { PagerLine, pagerLineControls } from "../components/PagerLine";
import { Count, FileName } from "../components/Values";
import { ImportRow, parseImportRow, parseOffsetPage } from "../imports/history/historyRules";
import { useExportSession } from "./ExportSessionProvider";
import { exportMessage, useExportTexts } from "./exportTexts";

const STATEMENTS_FILTER = { source_kind: "TransactionsXlsx" };

function loadImports(request: PageRequest) {
  const page: Record<string, unknown> = { offset: request.offset, limit: request.limit };
  if (request.revision !== null) page.revision = request.revision;
  return invokeCommand("history_imports_page", { filter: STATEMENTS_FILTER, page }).then((reply) => parseOffsetPage(reply, parseImportRow));
}

/** A file name and an id as one option text, each in its own isolate. */
const optionText = (fileName: string, id: number) => `\u2068${fileName}\u2069 (\u2066${id}\u2069)`;

export function ImportPicker() {
  const t = useExportTexts();
  const { importId, importScope, importLoading, importError, submitting, session } = useExportSession();
  const pager = usePager<ImportRow>(loadImports, 25);
  const rows = pager.page?.rows ?? [];
  const listLoading = pager.loading && pager.page === null;
  const selectedShown = importId !== null && rows.some((row) => row.import_id === importId);
  return (
    <div className="space-y-3" data-import-picker="">
      <label className="block space-y-1 text-sm">
        <span className="font-medium">{t.importFile}</span>
        <select
          className="h-9 w-full rounded-md border border-line bg-surface px-2 text-sm text-ink"
          value={importId === null ? "" : String(importId)}
          disabled={submitting || importLoading || pager.loading}
          onChange={(event) => {
            const id = Number(event.target.value);
            if (Number.isSafeInteger(id) && id > 0) session.selectImport(id);
          }}
        >
          <option value="" disabled>
            {t.importPlaceholder}
          </option>
          {importId !== null && !selectedShown && <option value={String(importId)}>{optionText(importScope?.file_name ?? "", importId)}</option>}
          {rows.map((row) => (
            <option key={row.import_id} value={String(row.import_id)}>
              {optionText(row.file_name, row.import_id)}
            </option>
          ))}
        </select>
      </label>
      {pager.page && (
        <PagerLine
          {...pagerLineControls(pager)}
          shown={rows.length}
          total={pager.page.count ?? null}
        />
      )}
      {pager.error !== null && pager.page === null && <Notice tone="danger" compact detail={exportMessage(t, pager.error)} />}
      {(listLoading || importLoading) && (
        <p role="status" className="text-sm text-ink-muted">
          {t.loadingScope}
        </p>
      )}
      {pager.page !== null && rows.length === 0 && pager.offset === 0 && <p className="text-sm text-ink-muted">{t.noImports}</p>}
      {importError !== null && <Notice tone="danger" compact detail={exportMessage(t, importError)} />}
      {importScope && (
        <section className="space-y-2 rounded-md border border-line p-3" data-import-scope={importScope.import_id}>
          <p className="font-medium">
            <FileName value={importScope.file_name} />
          </p>
          <h4 className="text-sm font-semibold">{t.occurrenceCounts}</h4>
          <dl className="grid grid-cols-[1fr_max-content] gap-x-4 gap-y-1 text-sm">
            {(
              [
                [t.exported, importScope.counts.total_rows, "total_rows"],
                [t.newRows, importScope.counts.new, "new"],
                [t.duplicate, importScope.counts.duplicate, "duplicate"],
                [t.inFileDuplicate, importScope.counts.in_file_duplicate, "in_file_duplicate"],
                [t.emptyRows, importScope.counts.empty_rows, "empty_rows"],
                [t.distinct, importScope.counts.distinct_transactions, "distinct_transactions"],
              ] as const
            ).map(([label, value, key]) => (
              <div key={key} className="contents">
                <dt className="text-ink-muted">{label}</dt>
                <dd className="text-end" data-count={key}>
                  <Count value={value} />
                </dd>
              </div>
            ))}
          </dl>
          <p className="text-xs text-ink-muted">{t.countsNote}</p>
          {importScope.has_stale && <Notice tone="warning" compact detail={t.stale} />}
          {importScope.row_limit_exceeded && (
            <Notice
              tone="warning"
              compact
              detail={
                <>
                  {t.rowLimit} <Count value={importScope.max_data_rows} />
                </>
              }
            />
          )}
          <Button size="small" disabled={submitting || importLoading} onClick={() => session.refreshScope()}>
            {t.refreshScope}
          </Button>
        </section>
      )}
    </div>
  );
}
