/**
 * The list of the contacts area: the search (applied 400 ms after the last
 * keystroke, or at once on Enter; at most 128 characters), the two
 * exclusive toggles and the flag choice, the count, the notices about the
 * rule state, the table (25 a page, restarted when the filter, the rule
 * state's revision or the page's refresh counter changes) with its
 * selection and each row's quick actions (shown on hover or focus; beside
 * the docked panel, where the list is narrow, in a menu of the row), and
 * the bar of the selection. The list keeps its filters while the page is
 * shown.
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useMemo, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { IconMenu, IconUsers } from "../components/icons";
import { FilterToolbar } from "../components/kit/FilterToolbar";
import { PagedTable } from "../components/kit/PagedTable";
import { useDelayedCall } from "../components/useDelayedCall";
import { EmptyState } from "../components/kit/ViewBits";
import { Notice } from "../components/Notice";
import type { SelectionState } from "../components/selection";
import type { Column, TableSelection } from "../components/Table";
import { ContactName, Phone } from "../components/Values";
import { usePager } from "../client/usePager";
import type { RuleStateValue } from "../operations/OperationsProvider";
import type { ContactRow } from "./contactRecords";
import { loadContacts, useRevisionChanges } from "./contactReads";
import {
  CONTACT_PAGE_LIMIT,
  contactFilter,
  ContactFilterState,
  FLAG_CHOICES,
  filtered,
  flagChip,
  INITIAL_FILTER,
  limitSearch,
  listShowsKeys,
  PhoneFlagChoice,
  pressFlag,
  rowPhone,
  SEARCH_DEBOUNCE_MS,
  selectableRow,
  toggleRemoved,
  toggleShared,
} from "./contactRules";
import { Counted } from "./Counted";
import { ContactTexts, useContactTexts } from "./texts";

const control = "h-9 rounded-md border border-line bg-surface px-3 text-sm text-ink";

function Toggle({ pressed, onPress, children }: { pressed: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <Button size="small" variant={pressed ? "primary" : "secondary"} aria-pressed={pressed} onClick={onPress}>
      {children}
    </Button>
  );
}

function flagLabel(t: ContactTexts, choice: PhoneFlagChoice): string {
  switch (choice) {
    case "all":
      return t.allNumbers;
    case "invalid":
      return t.invalid;
    case "service_code":
      return t.serviceNumbers;
    case "any":
      return t.anyFlagged;
  }
}

function NumbersCell({ row, showKeys }: { row: ContactRow; showKeys: boolean }) {
  const t = useContactTexts();
  const phone = rowPhone(row, showKeys);
  const chip = flagChip(row.phone_flag);
  return (
    <span className="flex flex-wrap items-center gap-x-2 gap-y-1">
      {phone ? (
        <span className={phone.shared ? "font-medium text-warning" : ""} data-row-phone={phone.shared ? "shared" : "ordinary"}>
          <Phone value={phone.text} unusable={phone.asWritten} />
        </span>
      ) : (
        <span className="text-ink-muted" data-row-phone="none">
          <Counted template={t.numbersCount(row.phone_count)} n={row.phone_count} />
        </span>
      )}
      {phone && row.phone_count > 1 && (
        <span className="text-xs text-ink-muted">
          <Counted template={t.numbersCount(row.phone_count)} n={row.phone_count} />
        </span>
      )}
      {chip && (
        <span className={`rounded-full px-2 py-0.5 text-xs font-medium ${chip === "invalid" ? "bg-warning-wash text-warning" : "bg-surface-sunken text-ink"}`} data-flag-chip={chip}>
          {chip === "invalid" ? t.flagInvalid : t.flagService}
        </span>
      )}
    </span>
  );
}

export interface ContactListProps {
  rules: RuleStateValue;
  openId: number | null;
  locked: boolean;
  refresh: number;
  selection: SelectionState;
  onSelection: (selection: SelectionState) => void;
  onOpen: (row: ContactRow, element: HTMLElement) => void;
  onQuickEdit: (row: ContactRow) => void;
  onRemove: (row: ContactRow) => void;
  onRestore: (row: ContactRow) => void;
  onDeleteSelected: () => void;
  /** The panel is docked beside the list: each row's actions go in a menu. */
  narrow?: boolean;
}

const menuItem = "cursor-pointer rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken";

/** A row's actions in a menu, for the narrow list beside the docked panel. */
function RowActionsMenu({ row, locked, onQuickEdit, onRemove, onRestore }: { row: ContactRow; locked: boolean; onQuickEdit: (row: ContactRow) => void; onRemove: (row: ContactRow) => void; onRestore: (row: ContactRow) => void }) {
  const t = useContactTexts();
  const label = `${t.contactActions}: ${row.display_name.trim() === "" ? t.unnamed : row.display_name}`;
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button size="small" variant="ghost" iconOnly label={label} icon={<IconMenu />} disabled={locked} data-row-menu={row.contact_id} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-44 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
          {row.removed ? (
            <DropdownMenu.Item className={menuItem} onSelect={() => onRestore(row)}>
              {t.restoreContact}
            </DropdownMenu.Item>
          ) : (
            <>
              <DropdownMenu.Item className={menuItem} onSelect={() => onQuickEdit(row)}>
                {t.editContact}
              </DropdownMenu.Item>
              <DropdownMenu.Item className={`${menuItem} text-danger`} onSelect={() => onRemove(row)}>
                {t.removeContact}
              </DropdownMenu.Item>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function ContactList({ rules, openId, locked, refresh, selection, onSelection, onOpen, onQuickEdit, onRemove, onRestore, onDeleteSelected, narrow = false }: ContactListProps) {
  const t = useContactTexts();
  const [filter, setFilter] = useState<ContactFilterState>(INITIAL_FILTER);
  const [typed, setTyped] = useState("");
  const delayed = useDelayedCall();
  const applySearch = (text: string) => {
    delayed.cancel();
    setFilter((current) => (current.query === text ? current : { ...current, query: text }));
  };
  const typeSearch = (text: string) => {
    const limited = limitSearch(text);
    setTyped(limited);
    delayed.schedule(() => applySearch(limited), SEARCH_DEBOUNCE_MS);
  };

  const ruleChanges = useRevisionChanges(rules.state?.revision);
  const argumentText = JSON.stringify(contactFilter(filter));
  const load = useMemo(() => {
    const argument = JSON.parse(argumentText) as Record<string, unknown>;
    return (request: Parameters<typeof loadContacts>[1]) => loadContacts(argument, request);
  }, [argumentText]);
  const pager = usePager(load, CONTACT_PAGE_LIMIT, { filter: argumentText, ruleChanges, refresh });
  const page = pager.page;
  const showKeys = listShowsKeys(rules, page ? String(page.revision) : null, pager.loading);
  const staleSearch = (rules.verified && rules.state?.reevaluation_required === true) || pager.error === "MATCH_STATE_NOT_CURRENT";
  const rowsById = useMemo(() => new Map((page?.rows ?? []).map((row) => [String(row.contact_id), row])), [page]);

  const columns: Column<ContactRow>[] = useMemo(
    () => [
      {
        key: "name",
        header: t.name,
        cell: (row) => (
          // The name keeps a column of its own width beside a docked panel
          // (not a word a line), is cut after two lines, and shows whole in
          // its hover text and while it has the focus.
          <button
            type="button"
            data-contact-button={row.contact_id}
            aria-pressed={row.contact_id === openId}
            disabled={locked}
            title={row.display_name.trim() === "" ? undefined : row.display_name}
            onClick={(event) => onOpen(row, event.currentTarget)}
            className={`line-clamp-2 min-w-[11rem] rounded px-1 text-start font-medium hover:underline focus:line-clamp-none disabled:cursor-not-allowed disabled:opacity-60 ${row.contact_id === openId ? "text-accent underline" : "text-accent"}`}
          >
            <ContactName value={row.display_name} />
          </button>
        ),
      },
      { key: "numbers", header: t.numbers, cell: (row) => <NumbersCell row={row} showKeys={showKeys} /> },
      {
        key: "actions",
        header: <span className="sr-only">{t.actions}</span>,
        align: "end",
        cell: (row) =>
          narrow ? (
            <RowActionsMenu row={row} locked={locked} onQuickEdit={onQuickEdit} onRemove={onRemove} onRestore={onRestore} />
          ) : (
            <span className="inline-flex gap-1 whitespace-nowrap opacity-0 transition-opacity duration-fast focus-within:opacity-100 [tr:hover_&]:opacity-100" data-row-actions={row.contact_id}>
              {row.removed ? (
                <Button size="small" variant="ghost" disabled={locked} onClick={() => onRestore(row)}>
                  {t.restoreContact}
                </Button>
              ) : (
                <>
                  <Button size="small" variant="ghost" disabled={locked} onClick={() => onQuickEdit(row)}>
                    {t.editContact}
                  </Button>
                  <Button size="small" variant="ghost" className="text-danger" disabled={locked} onClick={() => onRemove(row)}>
                    {t.removeContact}
                  </Button>
                </>
              )}
            </span>
          ),
      },
    ],
    [t, openId, locked, onOpen, onQuickEdit, onRemove, onRestore, showKeys, narrow],
  );

  const tableSelection: TableSelection = {
    state: selection,
    onChange: onSelection,
    selectable: (key) => selectableRow(rowsById.get(key), locked),
    allLabel: t.selectAllOnPage,
    rowLabel: (key) => t.select(rowsById.get(key)?.display_name || t.unnamed),
  };

  const empty = !pager.loading && pager.error === null && page !== null && page.rows.length === 0 && pager.offset === 0;
  const selectedCount = selection.selected.size;
  return (
    <div className="min-w-0 flex-1 space-y-4" data-contacts-state={pager.loading ? "loading" : "ready"}>
      <FilterToolbar
        search={
          <label className="flex min-w-[16rem] flex-1 flex-col gap-1">
            <span className="text-sm font-medium">{filter.removed ? t.searchLabelRemoved : t.searchLabel}</span>
            <input
              type="search"
              dir="auto"
              className={`${control} w-full`}
              placeholder={filter.removed ? t.searchPlaceholderRemoved : t.searchPlaceholder}
              value={typed}
              onChange={(event) => typeSearch(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  applySearch(typed);
                }
              }}
            />
          </label>
        }
        filters={
          <div className="flex flex-wrap items-center gap-3 self-end">
            <div role="group" aria-label={t.filters} className="flex flex-wrap gap-1">
              <Toggle pressed={filter.sharedOnly} onPress={() => setFilter(toggleShared)}>
                {t.sharedOnly}
              </Toggle>
              <Toggle pressed={filter.removed} onPress={() => setFilter(toggleRemoved)}>
                {t.removedContacts}
              </Toggle>
            </div>
            <div role="group" aria-label={t.numbers} className="flex flex-wrap gap-1">
              {FLAG_CHOICES.map((choice) => (
                <Toggle key={choice} pressed={filter.flag === choice} onPress={() => setFilter((current) => pressFlag(current, choice))}>
                  {flagLabel(t, choice)}
                </Toggle>
              ))}
            </div>
          </div>
        }
        actions={
          page?.count !== undefined && (
            <span className="self-end pb-2 text-sm text-ink-muted" data-contact-count={page.count}>
              <Counted template={t.listCount(page.count)} n={page.count} />
            </span>
          )
        }
      />
      <p className="text-sm text-ink-muted" data-search-help={filter.removed ? "removed" : "all"}>
        {filter.removed ? t.searchHelpRemoved : t.searchHelp}
      </p>
      {staleSearch && (
        <div data-notice="stale-search">
          <Notice tone="warning" compact detail={t.staleSearch} />
        </div>
      )}
      {rules.failed && (
        <div data-notice="rule-unverified">
          <Notice tone="info" compact detail={t.ruleUnverified} />
        </div>
      )}
      {empty ? (
        <div data-contacts-empty={filtered(filter) ? "filtered" : "none"}>
          <EmptyState icon={<IconUsers />} title={filtered(filter) ? t.emptyFiltered : t.empty} />
        </div>
      ) : (
        <div className="overflow-x-auto" data-contacts-list="">
          <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.contact_id)} caption={t.contacts} highlightKey={openId === null ? null : String(openId)} selection={tableSelection} />
        </div>
      )}
      {selectedCount > 0 && (
        <div className="sticky bottom-4 z-10 flex flex-wrap items-center gap-3 rounded-lg border border-line bg-surface-raised px-4 py-3 shadow-lg" data-selection-bar={selectedCount}>
          <span className="flex-1 text-sm font-medium">
            <Counted template={t.selectionCount(selectedCount)} n={selectedCount} />
          </span>
          <Button size="small" variant="danger" disabled={locked} aria-label={t.deleteSelected} onClick={onDeleteSelected}>
            {t.delete}
          </Button>
          <Button size="small" variant="ghost" disabled={locked} onClick={() => onSelection({ selected: new Set(), anchor: null })}>
            {t.clear}
          </Button>
        </div>
      )}
    </div>
  );
}
