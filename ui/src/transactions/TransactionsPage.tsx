/**
 * The transactions area: the ledger of one account's committed
 * transactions (the current account, or a previous one reached through
 * `?account=`), on the statement choice (the latest statement by default),
 * with the search, the filters, the status tabs with their counts, the
 * paged table with its row actions and selection, the bulk approval of
 * instant sales, and the transaction inspector beside the table.
 *
 * The page waits for its account scope, then for the statement choice.
 * A results page is shown only at the scope's revision: one at another is
 * withheld and its revision observed, so the current account is read
 * again and the page reloads at the new revision. The filter state lives
 * in the page view, which stays (with the refresh notice above it, and any
 * flow it shows) while the same account's scope is read again after a
 * change of the workspace.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { checkAccountLink } from "../accounts/accountLink";
import { HistoricalBanner, ScopeStateBlock } from "../accounts/AccountBlocks";
import type { AccountSummary } from "../accounts/accountTypes";
import { useCurrentAccount } from "../accounts/CurrentAccountProvider";
import { acceptRevision, AccountScope, accountScope, CurrentAccountStore } from "../accounts/currentAccountStore";
import { useLinkedAccount, viewRevisionOf } from "../accounts/useLinkedAccount";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import type { PageRequest } from "../client/pager";
import { usePager } from "../client/usePager";
import { ExportButton } from "../export/ExportPanel";
import { useExportSession } from "../export/ExportSessionProvider";
import { Button } from "../components/Button";
import { DateRangeField } from "../components/kit/DateRangeField";
import { FilterToolbar } from "../components/kit/FilterToolbar";
import { PageFrame } from "../components/kit/PageFrame";
import { EmptyState } from "../components/kit/ViewBits";
import { Notice } from "../components/Notice";
import { PagerLine, pagerLineControls } from "../components/PagerLine";
import { Placeholder } from "../components/ProgressBar";
import { captureFocusReturn } from "../components/returnFocus";
import type { SelectionState } from "../components/selection";
import { Table } from "../components/Table";
import { formatCount } from "../components/format";
import { IconList } from "../components/icons";
import type { RangeError } from "../components/kit/dateBounds";
import { readSearchKind, SearchKind, writeSearchKind } from "../shell/preferences";
import type { PageProps } from "../shell/pages";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import { useCompact } from "../shell/windowWidth";
import { StatementCard } from "../statements/StatementCard";
import { ALL_STATEMENTS, chosenImportId, StatementChoice, StatementSummary } from "../statements/statementSummary";
import { readStatementSummary, StatementChoiceApi, SUMMARY_COMMAND, useStatementChoice } from "../statements/useStatementChoice";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { BulkApproval } from "./BulkApproval";
import {
  activeFilterCount,
  applyLink,
  applyTypedDates,
  chooseDirection,
  chooseTab,
  countsFilter,
  defaultFilter,
  DirectionChoice,
  DIRECTIONS,
  FilterState,
  isApprovable,
  narrowsRows,
  pageLink,
  ResultRow,
  resultsFilter,
  rowKey,
  scopeStatement,
  searchesEveryStatement,
  SortChoice,
  SORTS,
  StatusTab,
  TypeChoice,
  TYPES,
} from "./filterState";
import { FlowKind, RequestedAction, TransactionInspector } from "./inspector/TransactionInspector";
import { countOfTab, parseResultsPage, ResultsPage } from "./replies";
import { resultColumns } from "./resultColumns";
import { SearchField } from "./SearchField";
import { StatusTabs } from "./StatusTabs";
import { useTransactionTexts } from "./texts";
import type { TransactionTexts } from "./texts";
import { ImportOption, useImportOptions } from "./useImportOptions";
import { useStatusCounts } from "./useStatusCounts";

export const RESULTS_PAGE = 25;
const PAGE_NAME = "transactions";

type ReadyScope = Extract<AccountScope, { ready: true }>;

function loadResults(filter: Record<string, unknown>) {
  return (request: PageRequest) => {
    const page: Record<string, unknown> = { offset: request.offset, limit: request.limit };
    if (request.revision !== null) page.revision = request.revision;
    return invokeCommand("committed_results_page", { filter, page }).then(parseResultsPage);
  };
}

function Frame({ actions, children }: { actions?: ReactNode; children: ReactNode }) {
  const t = useTransactionTexts();
  return (
    <PageFrame title={t.title} subtitle={t.subtitle} actions={actions}>
      {children}
    </PageFrame>
  );
}

const control = "h-9 w-full rounded-md border border-line bg-surface px-2 text-sm text-ink";
const fsi = (text: string) => `\u2068${text}\u2069`;

function MoreFilters({
  state,
  choice,
  options,
  onChange,
  onChoice,
}: {
  state: FilterState;
  choice: StatementChoice;
  options: ImportOption[];
  onChange: (state: FilterState) => void;
  onChoice: (choice: StatementChoice) => void;
}) {
  const t = useTransactionTexts();
  // A transaction-number search looks in every file: the choice shows
  // every file, and waits (kept) until the search is cleared.
  const aside = searchesEveryStatement(state);
  return (
    <div className="space-y-3 text-sm" data-more-filters="">
      <label className="block space-y-1">
        <span className="text-ink-muted">{t.type}</span>
        <select className={control} value={state.type} onChange={(event) => onChange({ ...state, type: event.target.value as TypeChoice })}>
          {TYPES.map((type) => (
            <option key={type} value={type}>
              {t.types[type]}
            </option>
          ))}
        </select>
      </label>
      <label className="block space-y-1">
        <span className="text-ink-muted">{t.direction}</span>
        <select className={control} value={state.direction} onChange={(event) => onChange(chooseDirection(state, event.target.value as DirectionChoice))}>
          {DIRECTIONS.map((direction) => (
            <option key={direction} value={direction}>
              {t.directions[direction]}
            </option>
          ))}
        </select>
      </label>
      {options.length > 0 && (
        <label className="block space-y-1">
          <span className="text-ink-muted">{t.importFile}</span>
          <select
            className={`${control} disabled:cursor-not-allowed disabled:opacity-60`}
            value={scopeStatement(state, choice)}
            disabled={aside}
            aria-describedby={aside ? "transactions-file-aside" : undefined}
            onChange={(event) => onChoice(event.target.value)}
            data-import-select=""
          >
            <option value={ALL_STATEMENTS}>{t.allFiles}</option>
            {options.map((option) => (
              <option key={option.import_id} value={String(option.import_id)}>
                {`${fsi(option.file_name)} (#${option.import_id})`}
              </option>
            ))}
          </select>
          {aside && (
            <span id="transactions-file-aside" className="block text-xs text-ink-muted" data-file-aside="">
              {t.fileSetAside}
            </span>
          )}
        </label>
      )}
      <label className="block space-y-1">
        <span className="text-ink-muted">{t.sort}</span>
        <select className={control} value={state.sort} onChange={(event) => onChange({ ...state, sort: event.target.value as SortChoice })} data-sort-select="">
          {SORTS.map((sort) => (
            <option key={sort} value={sort}>
              {t.sorts[sort]}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

/** What is wrong with the typed dates, or null. */
function dateProblem(error: RangeError | null, t: TransactionTexts): string | null {
  return error === null ? null : error === "range" ? t.dateReversed : t.dateInvalid;
}

function DateHint({ error }: { error: RangeError | null }) {
  const t = useTransactionTexts();
  if (error === "range") {
    return (
      <p role="alert" className="text-xs text-danger" data-date-hint="range">
        {t.dateReversed}
      </p>
    );
  }
  if (error !== null) {
    return (
      <p className="text-xs text-danger" data-date-hint="invalid">
        {t.dateInvalid}
      </p>
    );
  }
  return (
    <p id="transactions-date-hint" className="text-xs text-ink-muted" data-date-hint="valid">
      {t.dateHint}
    </p>
  );
}

/** The name of the tab the table shows: the conflict sub-tab's under
 * Conflict (but for its first), else the tab's. */
function tabName(filter: FilterState, t: TransactionTexts): string {
  return filter.statusTab === "Conflict" && filter.conflictSubTab !== "all" ? t.subTabs[filter.conflictSubTab] : t.tabs[filter.statusTab];
}

interface ViewState {
  filter: FilterState;
  typedFrom: string;
  typedTo: string;
  dateError: RangeError | null;
  openNumber: string | null;
  action: RequestedAction | null;
  /** A linked search asks for every statement once the choice is ready. */
  wantAll: boolean;
}

/** The statement card of the table's scope: the latest statement's summary
 * when the table is on it, else the chosen statement's, or the account's
 * cumulative summary when the table shows every statement. */
function ScopeCard({ scope, choice, statement }: { scope: ReadyScope; choice: StatementChoiceApi; statement: StatementChoice }) {
  const { accountId, revision } = scope;
  const latestId = choice.latest?.latest_statement?.import_id ?? null;
  const own = latestId === null || statement !== String(latestId);
  const query = useCachedQuery<StatementSummary>(
    { command: SUMMARY_COMMAND, filter: { account_id: accountId, choice: statement }, revision },
    () => readStatementSummary({ account_id: accountId, import_id: chosenImportId(statement), cumulative: statement === ALL_STATEMENTS, revision }),
    { enabled: own, revisionOf: (data) => (data as StatementSummary).revision },
  );
  if (!own) return <StatementCard summary={choice.latest} form="compact" />;
  const reply = query.status === "ready" && query.data.revision === revision ? query.data : null;
  // While the chosen summary is read, nothing stands for it: the latest
  // statement's card would name another scope than the table's.
  return <StatementCard summary={reply} form="compact" scope={statement === ALL_STATEMENTS ? "all" : "chosen"} />;
}

interface LedgerProps {
  scope: ReadyScope;
  view: ViewState;
  setView: (update: (view: ViewState) => ViewState) => void;
  store: CurrentAccountStore;
  banner: ReactNode;
}

function Ledger({ scope, view, setView, store, banner }: LedgerProps) {
  const t = useTransactionTexts();
  const choice = useStatementChoice(PAGE_NAME, scope);
  if (!choice.ready) {
    return (
      <Frame>
        {banner}
        {choice.error ? (
          <Notice
            tone="warning"
            detail={t.statementFailed}
            actions={
              <Button size="small" onClick={choice.retry}>
                {t.retry}
              </Button>
            }
          />
        ) : (
          <div role="status" aria-busy="true" className="space-y-2" data-statement-loading="">
            <p className="text-sm text-ink-muted">{t.statementLoading}</p>
            <Placeholder className="h-24 w-full" />
          </div>
        )}
      </Frame>
    );
  }
  return <LedgerBody scope={scope} view={view} setView={setView} store={store} banner={banner} choice={choice} />;
}

function LedgerBody({ scope, view, setView, store, banner, choice }: LedgerProps & { choice: StatementChoiceApi }) {
  const t = useTransactionTexts();
  const compact = useCompact();
  const options = useImportOptions(scope.accountId);
  const searchRef = useRef<HTMLInputElement>(null);
  const ledgerRef = useRef<HTMLDivElement>(null);
  const [reloads, setReloads] = useState(0);
  const [selection, setSelection] = useState<{ key: string; state: SelectionState }>({ key: "", state: { selected: new Set(), anchor: null } });
  const remembered = useRef(new Map<string, number>());
  const [bulk, setBulk] = useState<{ ids: number[]; revision: string } | null>(null);
  const { filter } = view;

  // A linked search was made over every statement of the account: this
  // visit shows all of them, as the search counted, while the statement
  // choice (which outlives the page) stays as it was, so the next visit
  // opens on the latest statement again.
  const statement: StatementChoice = view.wantAll ? ALL_STATEMENTS : choice.choice;
  const chooseStatement = (next: StatementChoice) => {
    setView((current) => ({ ...current, wantAll: false }));
    choice.select(next);
  };

  const results = resultsFilter(filter, scope.accountId, statement);
  const resultsText = JSON.stringify(results);
  const counting = countsFilter(filter, scope.accountId, statement);
  const load = useMemo(() => loadResults(results), [resultsText]);
  const pager = usePager<ResultRow>(load as (request: PageRequest) => Promise<ResultsPage>, RESULTS_PAGE, { results: resultsText, revision: scope.revision, reloads });
  const page = pager.page as ResultsPage | null;
  const shown = page !== null && page.revision === scope.revision ? page : null;

  useEffect(() => {
    if (page !== null && page.revision !== scope.revision) acceptRevision(store, scope, page.revision);
  }, [page, scope, store]);

  const resultsError = shown === null && !pager.loading ? pager.error : null;
  const stale = resultsError === "MATCH_STATE_NOT_CURRENT" || shown?.has_stale === true;
  const counts = useStatusCounts(counting, shown !== null && !stale ? shown.revision : null);

  // The selection is forgotten when the scope revision or the results
  // filter changes.
  const selectionKey = `${scope.revision}|${resultsText}`;
  const selected = selection.key === selectionKey ? selection.state : { selected: new Set<string>(), anchor: null };
  if (shown) for (const row of shown.rows) remembered.current.set(rowKey(row), row.transaction_id);

  // Back to the ledger's top when the page offset changes.
  const offset = pager.offset;
  const firstOffset = useRef(true);
  useEffect(() => {
    if (firstOffset.current) {
      firstOffset.current = false;
      return;
    }
    const top = ledgerRef.current?.getBoundingClientRect().top;
    if (top !== undefined && top < 0) ledgerRef.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [offset]);

  // A row's menu asks for a flow while its item has the focus: where the
  // focus goes back as the flow ends is taken then, before the menu closes.
  const openRow = useCallback(
    (number: string | null, action: FlowKind | null = null) => {
      const focusReturn = captureFocusReturn();
      setView((current) => ({
        ...current,
        openNumber: number,
        action: action === null || number === null ? current.action : { kind: action, number, sequence: (current.action?.sequence ?? 0) + 1, focusReturn },
      }));
    },
    [setView],
  );

  const reloadAll = useCallback(
    (revision: string | null) => {
      if (revision !== null) void store.refresh({ expectedRevision: revision, quiet: true });
      setReloads((n) => n + 1);
      counts.retry();
      choice.retry();
    },
    [store, counts, choice],
  );

  const docked = view.openNumber !== null && !compact;
  const columns = useMemo(
    () =>
      resultColumns(filter.statusTab, t, {
        open: (row) => setView((current) => ({ ...current, openNumber: row.transaction_number })),
        toggle: (row) => setView((current) => ({ ...current, openNumber: current.openNumber === row.transaction_number ? null : row.transaction_number })),
        flow: (row, kind) => openRow(row.transaction_number, kind),
        navigate: (hash) => {
          window.location.hash = hash;
        },
      }, docked),
    [filter.statusTab, t, setView, openRow, docked],
  );

  // "/" outside a field focuses the search; Escape closes the inspector
  // and returns to its row's number button.
  const openNumber = view.openNumber;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      const editing = target !== null && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
      if (event.key === "/" && !editing && !event.ctrlKey && !event.metaKey && !event.altKey) {
        event.preventDefault();
        searchRef.current?.focus();
        return;
      }
      if (event.key === "Escape" && openNumber !== null && !event.defaultPrevented) {
        event.preventDefault();
        setView((current) => ({ ...current, openNumber: null }));
        const table = ledgerRef.current?.querySelector("table");
        const button =
          table?.querySelector<HTMLButtonElement>(`button[data-number-button="${CSS.escape(openNumber)}"]`) ?? table?.querySelector<HTMLButtonElement>("button[data-number-button]");
        (button ?? table)?.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [openNumber, setView]);

  // A search whose results do not hold the open transaction closes its
  // details, which would stand beside rows they are not among: checked once
  // a new search's first page is in. A cleared search closes nothing, nor
  // does the search the page opened with (a linked one opens its number).
  const searchKey = filter.searchTerm === "" ? "" : `${filter.searchKind}|${filter.searchTerm}`;
  const checkedSearch = useRef(searchKey);
  useEffect(() => {
    if (searchKey === checkedSearch.current || shown === null || pager.loading) return;
    checkedSearch.current = searchKey;
    if (searchKey === "" || openNumber === null) return;
    if (!shown.rows.some((row) => row.transaction_number === openNumber)) setView((current) => ({ ...current, openNumber: null }));
  }, [searchKey, shown, pager.loading, openNumber, setView]);

  const update = (next: FilterState) => setView((current) => ({ ...current, filter: next }));
  // The toolbar's "Clear filters" restores every default; an empty tab's
  // keeps the tab (and its sub-tab) whose rows it offers to show.
  const clearFilters = (keepTab = false) => {
    choice.select(ALL_STATEMENTS);
    setView((current) => {
      const cleared = defaultFilter(readSearchKind());
      const filter = keepTab ? { ...cleared, statusTab: current.filter.statusTab, conflictSubTab: current.filter.conflictSubTab } : cleared;
      return { ...current, filter, typedFrom: "", typedTo: "", dateError: null, wantAll: false };
    });
  };
  const commitSearch = (kind: SearchKind, term: string) => {
    if (kind !== filter.searchKind) writeSearchKind(kind);
    setView((current) => (current.filter.searchKind === kind && current.filter.searchTerm === term ? current : { ...current, filter: { ...current.filter, searchKind: kind, searchTerm: term } }));
  };
  const typeDates = (from: string, to: string) =>
    setView((current) => {
      const applied = applyTypedDates(current.filter, from, to);
      return { ...current, typedFrom: from, typedTo: to, dateError: applied.error, filter: applied.state };
    });
  const retryAll = () => {
    counts.retry();
    choice.retry();
    pager.retry();
  };

  // The export panel opens on the page's results filter, and says when the
  // page's filter drifted from the one it froze.
  const { session: exports } = useExportSession();
  useEffect(() => exports.reportPageFilter(results), [exports, resultsText]);
  useEffect(() => () => exports.reportPageFilter(null), [exports]);
  const exportAction = <ExportButton request={() => ({ kind: "filtered", filter: results, revision: scope.revision })} />;

  const rows = shown?.rows ?? [];
  // An empty tab narrowed by the filters offers to clear them only where
  // that would show rows: the tab's count without the user's filters (every
  // statement, no search, type, direction or dates) tells, read only then.
  const narrowed = filter.searchTerm !== "" || narrowsRows(filter, statement);
  const unfiltered = useStatusCounts(
    countsFilter(defaultFilter(filter.searchKind), scope.accountId, ALL_STATEMENTS),
    shown !== null && rows.length === 0 && narrowed && !stale ? shown.revision : null,
  );
  const unfilteredCount = narrowed ? countOfTab(unfiltered.counts, filter.statusTab, filter.conflictSubTab) : null;
  const clearShowsRows = (unfilteredCount ?? 0) > 0;
  const selectable = (key: string) => {
    const row = rows.find((candidate) => rowKey(candidate) === key);
    return row !== undefined && row.current && isApprovable(row);
  };
  const selectedIds = [...selected.selected].map((key) => remembered.current.get(key)).filter((id): id is number => id !== undefined);
  const firstLoading = shown === null && resultsError === null;
  const failureNotice =
    resultsError !== null && resultsError !== "MATCH_STATE_NOT_CURRENT" ? (
      <Notice
        tone="danger"
        detail={resultsError === "WORKSPACE_BUSY" ? t.resultsBusy : t.resultsFailed}
        actions={
          <Button size="small" onClick={retryAll}>
            {t.retry}
          </Button>
        }
      />
    ) : counts.failed ? (
      <Notice
        tone="warning"
        detail={t.countsFailed}
        actions={
          <Button size="small" onClick={retryAll}>
            {t.retry}
          </Button>
        }
      />
    ) : null;

  return (
    <Frame actions={exportAction}>
      {banner}
      <div className="space-y-2">
        <FilterToolbar
          search={<SearchField ref={searchRef} kind={filter.searchKind} term={filter.searchTerm} onCommit={commitSearch} />}
          filters={
            <DateRangeField
              from={view.typedFrom}
              to={view.typedTo}
              onChange={typeDates}
              withTime
              invalid={view.dateError !== null}
              problem={dateProblem(view.dateError, t)}
              {...(view.dateError === null ? { describedBy: "transactions-date-hint" } : {})}
            />
          }
          more={<MoreFilters state={filter} choice={statement} options={options} onChange={update} onChoice={chooseStatement} />}
          activeCount={activeFilterCount(filter, statement)}
          onClear={() => clearFilters()}
        />
        <DateHint error={view.dateError} />
      </div>
      {searchesEveryStatement(filter) && statement !== ALL_STATEMENTS ? (
        <Notice tone="info" compact detail={t.everyStatement} />
      ) : (
        view.wantAll && <Notice tone="info" compact detail={t.linkedEveryStatement} />
      )}
      <ScopeCard scope={scope} choice={choice} statement={scopeStatement(filter, statement)} />
      {stale && <Notice tone="warning" detail={t.notCurrent} />}
      <div className="flex items-start gap-4">
        <div ref={ledgerRef} className="min-w-0 flex-1 scroll-mt-4 space-y-3" data-ledger="">
          {failureNotice}
          <StatusTabs
            tab={filter.statusTab}
            subTab={filter.conflictSubTab}
            counts={counts.counts}
            loading={counts.loading}
            onTab={(tab: StatusTab) => update(chooseTab(filter, tab))}
            onSubTab={(subTab) => update({ ...filter, conflictSubTab: subTab })}
          />
          {resultsError !== null ? null : shown !== null && rows.length === 0 ? (
            <div data-results-empty={filter.searchTerm !== "" ? "search" : "tab"} data-unfiltered-count={unfilteredCount ?? undefined}>
              {/* Without a search, an empty tab says so; it offers to clear
                  the filters that narrow it only where the tab holds rows
                  without them. */}
              <EmptyState
                icon={<IconList />}
                title={filter.searchTerm !== "" ? t.emptyTitle : t.emptyTab(tabName(filter, t))}
                description={clearShowsRows ? (filter.searchTerm !== "" ? t.emptyBody : t.emptyTabFiltered) : undefined}
                action={
                  clearShowsRows ? (
                    <Button size="small" onClick={() => clearFilters(true)}>
                      {t.clearFilters}
                    </Button>
                  ) : undefined
                }
              />
            </div>
          ) : (
            <div className="overflow-x-auto rounded-lg border border-line bg-surface-raised" data-results-table="">
              <Table
                caption={t.caption}
                columns={columns}
                rows={rows}
                rowKey={rowKey}
                loading={firstLoading}
                placeholderRows={10}
                dense={openNumber !== null && !compact}
                dimmed={pager.loading && shown !== null}
                highlightKey={openNumber !== null ? `${scope.accountId}|${openNumber}` : null}
                selection={{
                  state: selected,
                  onChange: (next) => setSelection({ key: selectionKey, state: next }),
                  selectable,
                  allLabel: t.selectPage,
                  rowLabel: (key) => t.selectRow(key.slice(key.indexOf("|") + 1)),
                  hideUnselectable: true,
                }}
              />
            </div>
          )}
          <div className="sticky bottom-0 z-10 space-y-2 bg-surface pb-2 pt-1" data-ledger-footer="">
            {selected.selected.size > 0 && (
              <div className="flex items-center gap-3 rounded-md border border-accent/40 bg-accent-wash px-3 py-2 text-sm" data-selection-bar="">
                <span className="font-medium">
                  <bdi dir="ltr">{t.selected(formatCount(selected.selected.size) ?? "0")}</bdi>
                </span>
                <span className="flex-1" />
                <Button
                  size="small"
                  variant="primary"
                  disabled={shown === null}
                  onClick={() => {
                    if (!shown) return;
                    setView((current) => ({ ...current, openNumber: null }));
                    setBulk({ ids: selectedIds, revision: shown.revision });
                  }}
                >
                  {t.approveSelected}
                </Button>
              </div>
            )}
            {shown !== null && (
              <PagerLine
                {...pagerLineControls(pager)}
                shown={rows.length}
                total={shown.count}
              />
            )}
          </div>
        </div>
        {!compact && (
          <TransactionInspector
            number={openNumber}
            accountId={scope.accountId}
            action={view.action}
            onChanged={reloadAll}
            onClose={() => setView((current) => ({ ...current, openNumber: null }))}
            docked
          />
        )}
      </div>
      {compact && (
        <TransactionInspector
          number={openNumber}
          accountId={scope.accountId}
          action={view.action}
          onChanged={reloadAll}
          onClose={() => setView((current) => ({ ...current, openNumber: null }))}
          docked={false}
        />
      )}
      {bulk && (
        <BulkApproval
          accountId={scope.accountId}
          transactionIds={bulk.ids}
          revision={bulk.revision}
          onClose={(reload, revision) => {
            setBulk(null);
            if (!reload) return;
            setSelection({ key: "", state: { selected: new Set(), anchor: null } });
            reloadAll(revision);
          }}
        />
      )}
    </Frame>
  );
}

/** The page view of one account: its filter state, kept while the scope
 * is read again, and the ledger while the scope is ready. */
function TransactionsView({ scope, refreshing, route, banner, store }: { scope: ReadyScope; refreshing: boolean; route: PageProps["route"]; banner: ReactNode; store: CurrentAccountStore }) {
  const link = pageLink(route.search);
  const [view, setViewState] = useState<ViewState>(() => {
    const filter = applyLink(defaultFilter(readSearchKind()), link);
    const exact = link.kind === "search" && link.searchKind === "transaction_exact";
    return { filter, typedFrom: "", typedTo: "", dateError: null, openNumber: exact ? link.term : null, action: null, wantAll: link.kind === "search" };
  });
  const setView = useCallback((update: (view: ViewState) => ViewState) => setViewState(update), []);

  // A linked search or status is applied once each time it changes.
  const applied = useRef(link.kind === "none" ? null : link.key);
  useEffect(() => {
    if (link.kind === "none" || applied.current === link.key) return;
    applied.current = link.key;
    setViewState((current) => ({
      ...current,
      filter: applyLink(current.filter, link),
      openNumber: link.kind === "search" && link.searchKind === "transaction_exact" ? link.term : current.openNumber,
      wantAll: current.wantAll || link.kind === "search",
    }));
    // `link` is rebuilt on every render; its key says when it changed.
  }, [link.kind === "none" ? null : link.key]);

  const shownBanner = (
    <>
      {banner}
      {refreshing && <ScopeStateBlock scope={{ ready: false, state: "stale" }} onRetry={() => void store.refresh()} />}
    </>
  );
  return <Ledger scope={scope} view={view} setView={setView} store={store} banner={shownBanner} />;
}

export function TransactionsPage({ route }: PageProps) {
  const t = useTransactionTexts();
  const { replaceRoute } = useRouter();
  const { state, store } = useCurrentAccount();
  const [redirected, setRedirected] = useState(false);
  const parameter = route.search.get("account");
  const check = checkAccountLink("transactions", parameter, state);
  const linked = useLinkedAccount(check.kind === "catalog" ? check.accountId : null, viewRevisionOf(state), store);
  const read = check.kind === "catalog" ? linked.read : null;
  const resolution = read?.status === "done" ? read.resolution : null;
  const mustRedirect = check.kind === "redirect" || resolution?.kind === "redirect";
  const historical = resolution?.kind === "historical" ? resolution.scope : null;
  const historicalAccount: AccountSummary | null = read?.status === "done" ? read.account : null;
  const scope = useMemo(() => accountScope(state, historical), [state, historical]);
  const lastReady = useRef<ReadyScope | null>(null);

  useEffect(() => {
    if (!mustRedirect) return;
    setRedirected(true);
    replaceRoute("transactions");
  }, [mustRedirect, replaceRoute]);

  const notice = redirected && <Notice tone="info" compact detail={t.invalidLink} onDismiss={() => setRedirected(false)} />;
  const banner = (
    <>
      {notice}
      {historical && historicalAccount && <HistoricalBanner role={historical.role} summary={historicalAccount} backHref={buildRoute("transactions")} />}
    </>
  );

  if (read?.status === "error") {
    return (
      <Frame>
        {notice}
        <ScopeStateBlock scope={{ ready: false, state: "error", error: normalizeGeneralError(read.error) }} onRetry={linked.retry} />
      </Frame>
    );
  }
  const waiting = check.kind === "wait" || (check.kind === "catalog" && resolution?.kind !== "historical") || mustRedirect;
  if (scope.ready && !waiting) lastReady.current = scope;
  const kept = lastReady.current;
  const viewKey = (ready: ReadyScope) => `${ready.mode}|${ready.accountId}`;

  if (scope.ready && !waiting) {
    return <TransactionsView key={viewKey(scope)} scope={scope} refreshing={false} route={route} banner={banner} store={store} />;
  }
  // While the same account's scope is read again (after a change of the
  // workspace), the page view stays, with its flows and filters, at the
  // revision it showed; the new revision then reloads it.
  const sameAccount = kept !== null && (historical === null ? kept.mode === "current" : kept.mode === "historical" && kept.accountId === historical.accountId);
  if (kept !== null && sameAccount && (waiting || (!scope.ready && scope.state === "stale"))) {
    return <TransactionsView key={viewKey(kept)} scope={kept} refreshing route={route} banner={banner} store={store} />;
  }
  return (
    <Frame>
      {notice}
      {waiting || scope.ready ? <ScopeStateBlock scope={{ ready: false, state: "loading" }} onRetry={() => void store.refresh()} /> : <ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />}
    </Frame>
  );
}
