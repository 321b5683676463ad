/**
 * The import history under the imports area's header: the filter toolbar
 * (file name search applied 400 ms after the last keystroke or at once on
 * Enter, the kind toggles, the order, and under "more filters" the deleted
 * statements and the saved-date range), the saved imports as an offset
 * pager of 25, each with its actions menu, and the deletion dialog of a
 * statement. The filters live while the page is shown.
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useCallback, useMemo, useRef, useState } from "react";
import type { FormEvent } from "react";
import { Button } from "../components/Button";
import { IconCheck, IconMenu } from "../components/icons";
import { DateRangeField } from "../components/kit/DateRangeField";
import { FilterToolbar } from "../components/kit/FilterToolbar";
import { PagedTable } from "../components/kit/PagedTable";
import { useDelayedCall } from "../components/useDelayedCall";
import { UnavailableValue } from "../components/kit/ViewBits";
import type { Column } from "../components/Table";
import { Tooltip } from "../components/Tooltip";
import { FileName, Timestamp } from "../components/Values";
import { convertTimestamp, formatCount } from "../components/format";
import { invokeCommand } from "../client/invoke";
import type { PageRequest } from "../client/pager";
import { usePager } from "../client/usePager";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import type { PageProps } from "../shell/pages";
import { DeletionDialog } from "./history/DeletionDialog";
import {
  addedCount,
  dateRange,
  filtersNarrow,
  HistoryFilterState,
  historyFilter,
  ImportRow,
  INITIAL_FILTER,
  isStatement,
  moreFilterCount,
  parseImportRow,
  parseOffsetPage,
  periodText,
  toggleKind,
} from "./history/historyRules";
import { useHistoryTexts } from "./history/historyTexts";
import { ImportDetailPage } from "./history/ImportDetailPage";
import { ImportsFrame } from "./ImportsPage";

export const SEARCH_DELAY_MS = 400;

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink";

function loadImports(filter: Record<string, unknown>) {
  return (request: PageRequest) => {
    const page: Record<string, unknown> = { offset: request.offset, limit: request.limit };
    if (request.revision !== null) page.revision = request.revision;
    return invokeCommand("history_imports_page", { filter, page }).then((reply) => parseOffsetPage(reply, parseImportRow));
  };
}

function ActionsMenu({ row, onDelete, buttonRef }: { row: ImportRow; onDelete: () => void; buttonRef: (element: HTMLButtonElement | null) => void }) {
  const h = useHistoryTexts();
  const { navigate } = useRouter();
  const item = "cursor-pointer rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken";
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button ref={buttonRef} size="small" iconOnly label={h.actionsFor(row.file_name)} icon={<IconMenu />} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-44 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
          <DropdownMenu.Item className={item} onSelect={() => navigate("imports", ["history", String(row.import_id)])}>
            {h.openDetails}
          </DropdownMenu.Item>
          {isStatement(row) && row.voided_at === null && (
            <>
              <DropdownMenu.Separator className="my-1 h-px bg-line" />
              <DropdownMenu.Item className={`${item} text-danger`} onSelect={onDelete}>
                {h.deleteStatement}
              </DropdownMenu.Item>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function HistoryList() {
  const h = useHistoryTexts();
  const [filter, setFilter] = useState<HistoryFilterState>(INITIAL_FILTER);
  const [typed, setTyped] = useState("");
  const [typedFrom, setTypedFrom] = useState("");
  const [typedTo, setTypedTo] = useState("");
  const [dateError, setDateError] = useState(false);
  const [reloads, setReloads] = useState(0);
  const [deleting, setDeleting] = useState<ImportRow | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const actionButtons = useRef(new Map<number, HTMLButtonElement>());
  const delayed = useDelayedCall();

  const applySearch = (text: string) => {
    delayed.cancel();
    setFilter((current) => (current.search === text ? current : { ...current, search: text }));
  };
  const typeSearch = (text: string) => {
    setTyped(text);
    delayed.schedule(() => applySearch(text), SEARCH_DELAY_MS);
  };

  const argument = historyFilter(filter);
  const argumentText = JSON.stringify(argument);
  const load = useMemo(() => loadImports(argument), [argumentText]);
  const pager = usePager(load, 25, { filter: argumentText, reloads });
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  const applyDates = (event: FormEvent) => {
    event.preventDefault();
    const range = dateRange(typedFrom, typedTo);
    if (range === null) {
      setDateError(true);
      return;
    }
    setDateError(false);
    setFilter((current) => ({ ...current, ...range }));
  };
  const clearAll = () => {
    delayed.cancel();
    setTyped("");
    setTypedFrom("");
    setTypedTo("");
    setDateError(false);
    setFilter(INITIAL_FILTER);
  };

  const columns: Column<ImportRow>[] = useMemo(
    () => [
      {
        key: "file",
        header: h.file,
        cell: (row) => {
          const deleted = row.voided_at !== null;
          return (
            <div className="min-w-0 space-y-1" data-import-row={row.import_id} data-deleted={deleted || undefined}>
              <Tooltip label={<FileName value={row.file_name} tooltip={false} />}>
                <a href={buildRoute("imports", ["history", String(row.import_id)])} className={`block max-w-[22rem] truncate font-medium hover:underline ${deleted ? "text-ink-muted" : "text-accent"}`}>
                  <FileName value={row.file_name} tooltip={false} />
                </a>
              </Tooltip>
              <div className="flex flex-wrap items-center gap-1.5 text-xs text-ink-muted">
                <span>{isStatement(row) ? h.statementKind : h.contactsKind}</span>
                {row.is_latest_statement && !deleted && <span className="rounded-full bg-accent-wash px-2 py-0.5 font-medium text-accent">{h.latest}</span>}
                {deleted && (
                  <span className="rounded-full bg-danger-wash px-2 py-0.5 font-medium text-danger" data-badge="deleted">
                    {h.deletedBadge} <Timestamp value={row.voided_at!} />
                  </span>
                )}
              </div>
            </div>
          );
        },
      },
      {
        key: "period",
        header: h.period,
        cell: (row) => {
          const period = periodText(row);
          if (period === null) return <UnavailableValue />;
          const tip = [row.earliest_at, row.latest_at]
            .filter((end): end is string => end !== null)
            .map(convertTimestamp)
            .join(" - ");
          return (
            <bdi dir="ltr" className={`value-ltr whitespace-nowrap ${row.voided_at !== null ? "text-ink-muted" : ""}`} title={tip}>
              {period}
            </bdi>
          );
        },
      },
      {
        key: "transactions",
        header: h.transactions,
        align: "end",
        cell: (row) =>
          isStatement(row) ? (
            <bdi dir="ltr" className={`value-ltr ${row.voided_at !== null ? "text-ink-muted" : ""}`}>
              {formatCount(row.transaction_count)}
            </bdi>
          ) : (
            <UnavailableValue />
          ),
      },
      {
        key: "saved",
        header: h.saved,
        cell: (row) => (
          <span className={row.voided_at !== null ? "text-ink-muted" : ""}>
            <Timestamp value={row.committed_at} />
          </span>
        ),
      },
      {
        key: "result",
        header: h.result,
        cell: (row) => {
          const added = addedCount(row);
          return (
            <div className="space-y-0.5 text-sm">
              {added > 0 ? (
                <span className="inline-flex items-center gap-1 font-medium text-accent">
                  <IconCheck />
                  {h.added(added)}
                </span>
              ) : (
                <span className="text-ink-muted">{h.nothingNew}</span>
              )}
              {row.in_file_duplicates > 0 && <span className="block text-warning">{h.repeated(row.in_file_duplicates)}</span>}
            </div>
          );
        },
      },
      {
        key: "actions",
        header: <span className="sr-only">{h.actions}</span>,
        align: "end",
        cell: (row) => (
          <ActionsMenu
            row={row}
            onDelete={() => setDeleting(row)}
            buttonRef={(element) => {
              if (element) actionButtons.current.set(row.import_id, element);
              else actionButtons.current.delete(row.import_id);
            }}
          />
        ),
      },
    ],
    [h],
  );

  const kindToggle = (kind: "TransactionsXlsx" | "ContactsVcf", label: string) => {
    const pressed = filter.kind === kind;
    return (
      <Button size="small" variant={pressed ? "primary" : "secondary"} aria-pressed={pressed} onClick={() => setFilter((current) => ({ ...current, kind: toggleKind(current.kind, kind) }))}>
        {label}
      </Button>
    );
  };

  const more = (
    <div className="space-y-3 text-sm">
      <label className="flex items-center gap-2">
        <input type="checkbox" className="h-4 w-4" checked={filter.includeVoided} onChange={(event) => setFilter((current) => ({ ...current, includeVoided: event.target.checked }))} />
        {h.showDeleted}
      </label>
      <form onSubmit={applyDates} className="space-y-2" data-date-form="">
        <p className="text-ink-muted">
          {h.savedFrom} – {h.savedTo}
        </p>
        <DateRangeField
          from={typedFrom}
          to={typedTo}
          onChange={(from, to) => {
            setTypedFrom(from);
            setTypedTo(to);
          }}
          format="iso"
          label={`${h.savedFrom} – ${h.savedTo}`}
          fromLabel={h.savedFrom}
          toLabel={h.savedTo}
          invalid={dateError}
        />
        {dateError && (
          <p role="alert" className="text-danger">
            {h.dateForm}
          </p>
        )}
        <Button type="submit" size="small">
          {h.apply}
        </Button>
      </form>
    </div>
  );

  const total = pager.page?.count;
  const narrow = filtersNarrow(filter);
  const empty = !pager.loading && pager.error === null && pager.page !== null && pager.page.rows.length === 0 && pager.offset === 0;

  const closeDialog = (row: ImportRow) => {
    setDeleting(null);
    // Back to the row's actions button when it is still shown, else to the search.
    setTimeout(() => {
      const button = actionButtons.current.get(row.import_id);
      if (button && button.isConnected) button.focus();
      else searchRef.current?.focus();
    }, 0);
  };

  return (
    <div className="space-y-4" data-history="">
      <FilterToolbar
        search={
          <input
            ref={searchRef}
            type="search"
            dir="auto"
            aria-label={h.search}
            placeholder={h.search}
            className={`${control} w-64`}
            value={typed}
            onChange={(event) => typeSearch(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                applySearch(typed);
              }
            }}
          />
        }
        filters={
          <>
            <div role="group" aria-label={h.kindGroup} className="flex gap-1">
              {kindToggle("TransactionsXlsx", h.kindTransactions)}
              {kindToggle("ContactsVcf", h.kindContacts)}
            </div>
            <label className="flex items-center gap-2 text-sm">
              <span className="text-ink-muted">{h.order}</span>
              <select className={control} value={filter.sort} onChange={(event) => setFilter((current) => ({ ...current, sort: event.target.value as "newest" | "oldest" }))}>
                <option value="newest">{h.newest}</option>
                <option value="oldest">{h.oldest}</option>
              </select>
            </label>
          </>
        }
        more={more}
        activeCount={moreFilterCount(filter)}
        onClear={clearAll}
        actions={
          total !== undefined && (
            <span className="text-sm text-ink-muted" data-import-count={total}>
              {h.imports(total)}
            </span>
          )
        }
      />
      {empty ? (
        <div className="rounded-lg border border-line px-6 py-10 text-center" data-history-empty={narrow ? "filtered" : "none"}>
          <p className="font-medium">{narrow ? h.noMatch : h.nothingYet}</p>
          {!narrow && (
            <a href={buildRoute("imports")} className="mt-2 inline-block text-sm font-medium text-accent hover:underline">
              {h.importFile}
            </a>
          )}
        </div>
      ) : (
        <div className="overflow-x-auto">
          <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.import_id)} caption={h.caption} />
        </div>
      )}
      {deleting && <DeletionDialog key={deleting.import_id} row={deleting} onReload={reload} onClose={() => closeDialog(deleting)} />}
    </div>
  );
}

export function ImportHistoryPage({ params }: PageProps) {
  const h = useHistoryTexts();
  if (params.importId !== undefined) return <ImportDetailPage importId={params.importId} />;
  return (
    <ImportsFrame current="history" title={h.title}>
      <HistoryList />
    </ImportsFrame>
  );
}
