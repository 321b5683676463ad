/**
 * Tables: a hidden caption, columns with their cell renderers and
 * alignment, placeholder rows while loading (and past a second the note
 * that the workspace is saving), the empty text, an optional
 * highlighted row and an optional selection column. A row is drawn again
 * only when its record, the columns, its highlight or the selection
 * changed, so a screen that re-renders around an unchanged page (a read in
 * progress dimming it, a form above it) leaves its rows alone; a screen
 * keeps its columns in one array (useMemo) for that to hold.
 */
import { memo, useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { useCommonTexts } from "./commonTexts";
import { Placeholder } from "./ProgressBar";
import { SavingNote } from "./SavingNote";
import { headerBoxState, SelectionState, toggleAll, toggleRow } from "./selection";

export interface Column<Row> {
  key: string;
  header: ReactNode;
  cell: (row: Row) => ReactNode;
  align?: "start" | "end";
  tooltip?: string;
}

export interface TableSelection {
  state: SelectionState;
  onChange: (state: SelectionState) => void;
  selectable: (key: string) => boolean;
  /** The header box's label (else "Select all"). */
  allLabel?: string;
  /** A row box's label (else "Select row"). */
  rowLabel?: (key: string) => string;
  /** Rows that cannot be selected show no box rather than a disabled one. */
  hideUnselectable?: boolean;
}

export interface TableProps<Row> {
  caption: string;
  columns: Column<Row>[];
  rows: Row[];
  rowKey: (row: Row) => string;
  loading?: boolean;
  placeholderRows?: number;
  emptyText?: string;
  highlightKey?: string | null;
  selection?: TableSelection;
  dimmed?: boolean;
  /** Rows keyed by their place on the page rather than by `rowKey`: the
   * next page of a paged list then fills the rows already drawn instead of
   * drawing every row anew. Only for tables without selection or
   * highlight. */
  placeKeyed?: boolean;
  /** Narrower cells, for a table that shares its width with a panel. */
  dense?: boolean;
}

function HeaderBox({ selection, keys, label }: { selection: TableSelection; keys: string[]; label: string }) {
  const ref = useRef<HTMLInputElement>(null);
  const state = headerBoxState(selection.state, keys, selection.selectable);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === "mixed";
  }, [state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={label}
      checked={state === "checked"}
      aria-checked={state === "mixed" ? "mixed" : state === "checked"}
      disabled={state === "disabled"}
      onChange={() => selection.onChange(toggleAll(selection.state, keys, selection.selectable))}
    />
  );
}

const cellAlign = (column: { align?: "start" | "end" }) => (column.align === "end" ? "text-end" : "text-start");

interface TableRowProps<Row> {
  row: Row;
  rowKey: string;
  columns: Column<Row>[];
  highlighted: boolean;
  selection?: TableSelection | undefined;
  keys?: string[] | undefined;
  pad: string;
}

function TableRowView<Row>({ row, rowKey: key, columns, highlighted, selection, keys, pad }: TableRowProps<Row>) {
  const t = useCommonTexts();
  const canSelect = selection?.selectable(key) ?? false;
  return (
    <tr data-highlighted={highlighted || undefined} className={`border-b border-line/60 ${highlighted ? "bg-accent-wash" : ""}`}>
      {selection && keys && (
        <td className={pad}>
          {(canSelect || !selection.hideUnselectable) && (
            <input
              type="checkbox"
              aria-label={selection.rowLabel?.(key) ?? t.selectRow}
              disabled={!canSelect}
              checked={selection.state.selected.has(key)}
              onChange={() => {}}
              onClick={(event) => selection.onChange(toggleRow(selection.state, keys, selection.selectable, key, event.shiftKey))}
            />
          )}
        </td>
      )}
      {columns.map((column) => (
        <td key={column.key} className={`${pad} ${cellAlign(column)}`}>
          {column.cell(row)}
        </td>
      ))}
    </tr>
  );
}

const TableRow = memo(TableRowView) as typeof TableRowView;

export function Table<Row>({ caption, columns, rows, rowKey, loading, placeholderRows = 8, emptyText, highlightKey, selection, dimmed, placeKeyed = false, dense = false }: TableProps<Row>) {
  const t = useCommonTexts();
  const pad = dense ? "px-2 py-2" : "px-3 py-2";
  const keys = rows.map(rowKey);
  const span = columns.length + (selection ? 1 : 0);
  return (
    <table aria-busy={dimmed || (loading && rows.length === 0) || undefined} className={`w-full border-collapse text-sm transition-opacity duration-fast ${dimmed ? "opacity-60" : ""}`}>
      <caption className="sr-only">{caption}</caption>
      <thead>
        <tr className="border-b border-line text-ink-muted">
          {selection && (
            <th scope="col" className={`${dense ? "w-8" : "w-10"} ${pad}`}>
              <HeaderBox selection={selection} keys={keys} label={selection.allLabel ?? t.selectAll} />
            </th>
          )}
          {columns.map((column) => (
            <th key={column.key} scope="col" title={column.tooltip} className={`${pad} font-medium ${cellAlign(column)}`}>
              {column.header}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {loading && rows.length === 0
          ? [
              <tr key="saving">
                <td colSpan={span} className="px-3 empty:hidden">
                  <SavingNote />
                </td>
              </tr>,
              ...Array.from({ length: placeholderRows }, (_, index) => (
                <tr key={index} className="border-b border-line/60">
                  <td colSpan={span} className="px-3 py-2.5">
                    <Placeholder />
                  </td>
                </tr>
              )),
            ]
          : rows.length === 0 && (
              <tr>
                <td colSpan={span} className="px-3 py-8 text-center text-ink-muted">
                  {emptyText ?? t.emptyTable}
                </td>
              </tr>
            )}
        {rows.map((row, index) => {
          const key = keys[index]!;
          return <TableRow key={placeKeyed ? index : key} row={row} rowKey={key} columns={columns} highlighted={highlightKey === key} selection={selection} keys={selection ? keys : undefined} pad={pad} />;
        })}
      </tbody>
    </table>
  );
}
