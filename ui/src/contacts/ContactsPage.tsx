/**
 * The contacts area: the committed contacts, 25 a page, found by name or by
 * a phone number in any written form (the text applied 400 ms after the
 * last keystroke, or at once on Enter), narrowed by the four filters, with
 * row selection and bulk removal, and the danger zone's "Remove all
 * contacts". With a contact id in the route (#/contacts/<id>) its panel is
 * docked beside the list from a window width of 1280 px, otherwise shown as
 * a sheet from the end edge.
 *
 * Every correction runs through the contact change flow: in the panel, in
 * the quick edit's staged sequence, or in a sequence started from the list.
 * While a flow is busy (preparing, running, or its outcome uncertain) the
 * page is locked: the list's buttons, selection and bulk actions are
 * disabled and the panel cannot be closed.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { useCommonTexts } from "../components/commonTexts";
import { SideSheet } from "../components/Dialog";
import { IconClose, IconUsers } from "../components/icons";
import { FilterToolbar } from "../components/kit/FilterToolbar";
import { PageFrame } from "../components/kit/PageFrame";
import { PagedTable } from "../components/kit/PagedTable";
import { EmptyState } from "../components/kit/ViewBits";
import { Notice } from "../components/Notice";
import type { SelectionState } from "../components/selection";
import type { Column, TableSelection } from "../components/Table";
import { FreeText, Phone } from "../components/Values";
import { usePager } from "../client/usePager";
import { useRuleStateWatch } from "../operations/OperationsProvider";
import { useMediaQuery } from "../shell/mediaQuery";
import type { PageProps } from "../shell/pages";
import { useRouter } from "../shell/RouterProvider";
import { ContactDetailPanel } from "./ContactDetailPanel";
import { Counted } from "./Counted";
import type { ContactRow } from "./contactRecords";
import { loadContacts, useRevisionChanges } from "./contactReads";
import {
  CONTACT_PAGE_LIMIT,
  contactFilter,
  contactIdOf,
  ContactFilterState,
  DOCKED_MIN_WIDTH,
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
import { ContactTexts, useContactTexts } from "./texts";

const control = "h-9 rounded-md border border-line bg-surface px-3 text-sm text-ink";
const EMPTY_SELECTION: SelectionState = { selected: new Set(), anchor: null };

function Toggle({ pressed, disabled, onPress, children }: { pressed: boolean; disabled?: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <Button size="small" variant={pressed ? "primary" : "secondary"} aria-pressed={pressed} disabled={disabled} onClick={onPress}>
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
          <Phone value={phone.text} />
        </span>
      ) : (
        <span className="text-ink-muted" data-row-phone="none">
          <Counted template={t.numbersCount} n={row.phone_count} />
        </span>
      )}
      {phone && row.phone_count > 1 && (
        <span className="text-xs text-ink-muted">
          <Counted template={t.numbersCount} n={row.phone_count} />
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

export function ContactsPage({ params }: PageProps) {
  const t = useContactTexts();
  const common = useCommonTexts();
  const { navigate } = useRouter();
  const rules = useRuleStateWatch();
  const openId = contactIdOf(params.contactId);
  const docked = useMediaQuery(`(min-width: ${DOCKED_MIN_WIDTH}px)`);

  const [filter, setFilter] = useState<ContactFilterState>(INITIAL_FILTER);
  const [typed, setTyped] = useState("");
  const [refresh] = useState(0);
  const [selection, setSelection] = useState<SelectionState>(EMPTY_SELECTION);
  const [locked] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const applySearch = (text: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setFilter((current) => (current.query === text ? current : { ...current, query: text }));
  };
  const typeSearch = (text: string) => {
    const limited = limitSearch(text);
    setTyped(limited);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => applySearch(limited), SEARCH_DEBOUNCE_MS);
  };

  const ruleChanges = useRevisionChanges(rules.state?.revision);
  const argument = contactFilter(filter);
  const argumentText = JSON.stringify(argument);
  const load = useMemo(() => {
    const current = JSON.parse(argumentText) as Record<string, unknown>;
    return (request: Parameters<typeof loadContacts>[1]) => loadContacts(current, request);
  }, [argumentText]);
  const pager = usePager(load, CONTACT_PAGE_LIMIT, { filter: argumentText, ruleChanges, refresh });
  const page = pager.page;
  const showKeys = listShowsKeys(rules, page ? String(page.revision) : null, pager.loading);
  const staleSearch = (rules.verified && rules.state?.reevaluation_required === true) || pager.error === "MATCH_STATE_NOT_CURRENT";

  const rowsById = useMemo(() => new Map((page?.rows ?? []).map((row) => [String(row.contact_id), row])), [page]);
  const open = useCallback((row: ContactRow, element: HTMLElement) => {
    opener.current = element;
    navigate("contacts", [String(row.contact_id)]);
  }, [navigate]);

  const close = useCallback(() => {
    if (locked) return;
    const closedId = openId;
    navigate("contacts");
    setTimeout(() => {
      const back = opener.current && opener.current.isConnected ? opener.current : document.querySelector<HTMLElement>(`[data-contact-button="${closedId}"]`);
      (back ?? addButton.current)?.focus();
      opener.current = null;
    }, 0);
  }, [locked, navigate, openId]);

  const columns: Column<ContactRow>[] = useMemo(
    () => [
      {
        key: "name",
        header: t.name,
        cell: (row) => (
          <button
            type="button"
            data-contact-button={row.contact_id}
            aria-pressed={row.contact_id === openId}
            disabled={locked}
            onClick={(event) => open(row, event.currentTarget)}
            className={`rounded px-1 text-start font-medium hover:underline disabled:cursor-not-allowed disabled:opacity-60 ${row.contact_id === openId ? "text-accent underline" : "text-accent"}`}
          >
            {row.display_name.trim() === "" ? t.unnamed : <FreeText value={row.display_name} />}
          </button>
        ),
      },
      { key: "numbers", header: t.numbers, cell: (row) => <NumbersCell row={row} showKeys={showKeys} /> },
    ],
    [t, openId, locked, open, showKeys],
  );

  const tableSelection: TableSelection = {
    state: selection,
    onChange: setSelection,
    selectable: (key) => selectableRow(rowsById.get(key), locked),
    headerLabel: t.selectAllOnPage,
    rowLabel: (key) => t.select(rowsById.get(key)?.display_name || t.unnamed),
  };

  const empty = !pager.loading && pager.error === null && page !== null && page.rows.length === 0 && pager.offset === 0;
  const selectedCount = selection.selected.size;
  const list = (
    <div className="min-w-0 flex-1 space-y-4">
      <FilterToolbar
        search={
          <label className="flex min-w-[18rem] flex-1 flex-col gap-1">
            <span className="text-sm font-medium">{t.searchLabel}</span>
            <input
              ref={searchRef}
              type="search"
              dir="auto"
              className={`${control} w-full`}
              placeholder={t.searchPlaceholder}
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
            <div role="group" aria-label={t.filters} className="flex gap-1">
              <Toggle pressed={filter.sharedOnly} onPress={() => setFilter(toggleShared)}>
                {t.sharedOnly}
              </Toggle>
              <Toggle pressed={filter.removed} onPress={() => setFilter(toggleRemoved)}>
                {t.removedContacts}
              </Toggle>
            </div>
            <div role="group" aria-label={t.numbers} className="flex gap-1">
              {(["all", "invalid", "service_code", "any"] as const).map((choice) => (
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
      <p className="text-sm text-ink-muted">{t.searchHelp}</p>
      {staleSearch && <Notice tone="warning" compact detail={t.staleSearch} />}
      {rules.failed && <Notice tone="info" compact detail={t.ruleUnverified} />}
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
        <div className="sticky bottom-4 z-10 flex items-center gap-3 rounded-lg border border-line bg-surface-raised px-4 py-3 shadow-lg" data-selection-bar="">
          <span className="flex-1 text-sm font-medium">
            <Counted template={t.selectionCount(selectedCount)} n={selectedCount} />
          </span>
          <Button size="small" variant="ghost" disabled={locked} onClick={() => setSelection(EMPTY_SELECTION)}>
            {t.clear}
          </Button>
        </div>
      )}
    </div>
  );

  const panel = openId !== null && (
    <ContactDetailPanel key={openId} contactId={openId} rules={rules} locked={locked} historyOpen={historyOpen} onHistoryOpenChange={setHistoryOpen} refresh={refresh} actionName={(kind) => kind} />
  );
  return (
    <PageFrame
      title={t.title}
      subtitle={t.subtitle}
      actions={
        <Button ref={addButton} variant="primary" disabled={locked}>
          {t.addContact}
        </Button>
      }
    >
      <div className={docked && openId !== null ? "flex items-start gap-6" : ""}>
        {list}
        {docked && openId !== null && (
          <aside
            aria-label={t.contactDetails}
            data-contact-dock=""
            className="sticky top-6 max-h-[calc(100vh-3rem)] w-[30rem] shrink-0 overflow-y-auto rounded-lg border border-line bg-surface-raised"
            onKeyDown={(event) => {
              if (event.key !== "Escape" || event.defaultPrevented) return;
              event.preventDefault();
              close();
            }}
          >
            <div className="sticky top-0 z-10 flex items-center gap-3 border-b border-line bg-surface-raised px-5 py-3">
              <h2 className="min-w-0 flex-1 font-semibold">{t.contactDetails}</h2>
              <Button size="small" variant="ghost" iconOnly label={common.close} icon={<IconClose />} disabled={locked} onClick={close} />
            </div>
            <div className="px-5 py-4">{panel}</div>
          </aside>
        )}
      </div>
      {!docked && (
        <SideSheet
          open={openId !== null}
          onOpenChange={(next) => {
            if (!next) close();
          }}
          title={t.contactDetails}
          wide
          onCloseAutoFocus={(event) => event.preventDefault()}
        >
          {panel}
        </SideSheet>
      )}
    </PageFrame>
  );
}
