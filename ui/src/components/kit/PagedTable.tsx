/**
 * A table fed by the offset pager: the error panel when the first page
 * failed, else the table (placeholder rows while the first page loads,
 * faded while a later one loads) and the pager line under it.
 */
import type { PagerApi } from "../../client/usePager";
import { PagerLine, pagerLineControls } from "../PagerLine";
import { Column, Table, TableSelection } from "../Table";
import { ErrorPanel } from "./ErrorPanel";

export interface PagedTableProps<Row> {
  pager: PagerApi<Row>;
  columns: Column<Row>[];
  rowKey: (row: Row) => string;
  caption: string;
  empty?: string;
  highlightKey?: string | null;
  selection?: TableSelection;
}

export function PagedTable<Row>({ pager, columns, rowKey, caption, empty, highlightKey, selection }: PagedTableProps<Row>) {
  if (pager.error !== null && pager.page === null) return <ErrorPanel error={pager.error} retry={pager.retry} />;
  const rows = pager.page?.rows ?? [];
  return (
    <div>
      <Table
        caption={caption}
        columns={columns}
        rows={rows}
        rowKey={rowKey}
        loading={pager.loading && pager.page === null}
        dimmed={pager.loading && pager.page !== null}
        highlightKey={highlightKey ?? null}
        {...(selection !== undefined ? { selection } : {})}
        {...(empty !== undefined ? { emptyText: empty } : {})}
      />
      <PagerLine
        {...pagerLineControls(pager)}
        shown={rows.length}
        total={pager.page?.count ?? null}
      />
    </div>
  );
}
