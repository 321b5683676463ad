/**
 * The transactions page's filter state and the filters it sends: the
 * results filter (with the status tab's section, statuses and conflict
 * states) and the counts filter (without them), the rules every change
 * follows, the search field's families, kinds, length cap and suggestion,
 * and the linked search or status of the page's address. Pure functions.
 */
import { encodeBound, rangeError } from "../components/kit/dateBounds";
import type { RangeError } from "../components/kit/dateBounds";
import { SearchKind, SEARCH_KINDS } from "../shell/preferences";
import { ALL_STATEMENTS, chosenImportId, StatementChoice } from "../statements/statementSummary";

export const TYPES = ["all", "Pay to merchant", "Administration", "Pay to Merchant for business"] as const;
export type TypeChoice = (typeof TYPES)[number];
export const CREDIT = "دائن";
export const DEBIT = "مدين";
export const DIRECTIONS = ["all", CREDIT, DEBIT] as const;
export type DirectionChoice = (typeof DIRECTIONS)[number];
export const STATUS_TABS = ["all", "Incoming", "Outgoing", "Matched", "Unmatched", "InstantSale", "Conflict", "NotMatchable"] as const;
export type StatusTab = (typeof STATUS_TABS)[number];
export const CONFLICT_SUBTABS = ["all", "Unresolved", "NeedsReview", "Resolved"] as const;
export type ConflictSubTab = (typeof CONFLICT_SUBTABS)[number];
/** The ledger opens newest first; `canonical` is the oldest first. */
export const SORTS = ["newest_first", "canonical", "amount_ascending", "amount_descending"] as const;
export const DEFAULT_SORT = "newest_first";
export type SortChoice = (typeof SORTS)[number];

/** The most characters a search term may have, counted as code points, as
 * the backend's filter counts them. */
export const MAX_SEARCH_TERM = 128;
/** A linked search's term is cut to this many characters. */
export const MAX_LINKED_TERM = 64;

export interface FilterState {
  type: TypeChoice;
  direction: DirectionChoice;
  /** Typed date texts that were valid together (or empty). */
  from: string;
  to: string;
  searchKind: SearchKind;
  searchTerm: string;
  statusTab: StatusTab;
  conflictSubTab: ConflictSubTab;
  sort: SortChoice;
}

export function defaultFilter(searchKind: SearchKind): FilterState {
  return { type: "all", direction: "all", from: "", to: "", searchKind, searchTerm: "", statusTab: "Incoming", conflictSubTab: "all", sort: DEFAULT_SORT };
}

export type Filter = Record<string, unknown>;

/** Whether the search is by transaction number (exact or by its start). A
 * transaction number names one transaction of the account, whichever of
 * its statements holds it, so such a search looks in every statement: the
 * backend sets a statement beside it aside, and the page leaves it out of
 * what it sends, counts and shows. */
export function searchesEveryStatement(state: Pick<FilterState, "searchKind" | "searchTerm">): boolean {
  return state.searchTerm !== "" && familyOf(state.searchKind) === "transaction";
}

/** The statement the filters are on: the chosen one, or every statement
 * while a transaction-number search sets the choice aside (the choice
 * itself is kept, and applies again when the search is cleared). */
export function scopeStatement(state: FilterState, statement: StatementChoice): StatementChoice {
  return searchesEveryStatement(state) ? ALL_STATEMENTS : statement;
}

function baseFilter(state: FilterState, accountId: number, chosen: StatementChoice): Filter {
  const statement = scopeStatement(state, chosen);
  const filter: Filter = { accounts: [accountId] };
  if (state.type !== "all") filter.types = [state.type];
  if (state.direction !== "all") filter.directions = [state.direction];
  const from = encodeBound(state.from, "from");
  const to = encodeBound(state.to, "to");
  if (from.kind === "valid") filter.from = from.text;
  if (to.kind === "valid") filter.to = to.text;
  const importId = chosenImportId(statement);
  if (importId !== null) filter.statement_import = importId;
  if (state.searchTerm !== "") filter.search = { kind: state.searchKind, term: state.searchTerm };
  return filter;
}

/** The `filter` of `committed_results_page`. */
export function resultsFilter(state: FilterState, accountId: number, statement: StatementChoice): Filter {
  const filter = baseFilter(state, accountId, statement);
  const tab = state.statusTab;
  if (tab === "Incoming") filter.directions = [CREDIT];
  else if (tab === "Outgoing" || tab === "InstantSale") filter.section = tab;
  else if (tab !== "all") {
    filter.section = "Matching";
    filter.statuses = [tab];
    if (tab === "Conflict" && state.conflictSubTab !== "all") filter.conflict_states = [state.conflictSubTab];
    // A conflict resolved by a decision shows as Matched (its display
    // status), so its sub-tab asks for the Matched rows in that state.
    if (tab === "Conflict" && state.conflictSubTab === "Resolved") filter.statuses = ["Matched"];
  }
  if (state.sort !== "canonical") filter.sort = state.sort;
  return filter;
}

/** The `filter` of `committed_status_counts`: the results filter without
 * the status tab. */
export function countsFilter(state: FilterState, accountId: number, statement: StatementChoice): Filter {
  const filter = baseFilter(state, accountId, statement);
  if (state.sort !== "canonical") filter.sort = state.sort;
  return filter;
}

/** Whether the Incoming count is asked for: only when the counts filter
 * has no direction or includes the credit direction. */
export function countsIncoming(filter: Filter): boolean {
  const directions = filter.directions as string[] | undefined;
  return directions === undefined || directions.includes(CREDIT);
}

export function chooseTab(state: FilterState, tab: StatusTab): FilterState {
  const next: FilterState = { ...state, statusTab: tab };
  if (tab !== "Conflict") next.conflictSubTab = "all";
  if (tab === "Incoming" && state.direction !== "all" && state.direction !== CREDIT) next.direction = "all";
  return next;
}

export function chooseDirection(state: FilterState, direction: DirectionChoice): FilterState {
  const next: FilterState = { ...state, direction };
  if (state.statusTab === "Incoming" && direction !== "all" && direction !== CREDIT) {
    next.statusTab = "all";
    next.conflictSubTab = "all";
  }
  return next;
}

/** New typed dates: the filter takes them only when they are valid
 * together; else it keeps its previous dates and the hint shows the error. */
export function applyTypedDates(state: FilterState, from: string, to: string): { state: FilterState; error: RangeError | null } {
  const error = rangeError(from, to);
  if (error !== null) return { state, error };
  if (state.from === from && state.to === to) return { state, error: null };
  return { state: { ...state, from, to }, error: null };
}

/** Filters counted by the "More filters" button: type, direction, import
 * file (not while a transaction-number search sets it aside) and sort. */
export function activeFilterCount(state: FilterState, statement: StatementChoice): number {
  const file = scopeStatement(state, statement) !== ALL_STATEMENTS;
  return (state.type !== "all" ? 1 : 0) + (state.direction !== "all" ? 1 : 0) + (file ? 1 : 0) + (state.sort !== DEFAULT_SORT ? 1 : 0);
}

/** Whether a filter beside the search narrows the rows: type, direction,
 * import file or dates (the sort orders them only). */
export function narrowsRows(state: FilterState, statement: StatementChoice): boolean {
  return state.type !== "all" || state.direction !== "all" || scopeStatement(state, statement) !== ALL_STATEMENTS || state.from !== "" || state.to !== "";
}

// ----- search -----

export type SearchFamily = "transaction" | "phone" | "contact";
export const FAMILIES: readonly SearchFamily[] = ["transaction", "phone", "contact"];

export const FAMILY_KINDS: Record<SearchFamily, readonly SearchKind[]> = {
  transaction: ["transaction_prefix", "transaction_exact"],
  phone: ["phone_key_exact", "raw_phone_contains"],
  contact: ["contact_prefix"],
};

export function familyOf(kind: SearchKind): SearchFamily {
  if (kind === "transaction_prefix" || kind === "transaction_exact") return "transaction";
  if (kind === "phone_key_exact" || kind === "raw_phone_contains") return "phone";
  return "contact";
}

export function defaultKind(family: SearchFamily): SearchKind {
  return FAMILY_KINDS[family][0] as SearchKind;
}

export function isSearchKind(value: string | null): value is SearchKind {
  return value !== null && (SEARCH_KINDS as readonly string[]).includes(value);
}

/** The first `max` code points of a text (a surrogate pair is never cut). */
export function capCodePoints(text: string, max: number = MAX_SEARCH_TERM): string {
  let count = 0;
  let end = 0;
  for (const char of text) {
    if (count === max) return text.slice(0, end);
    count += 1;
    end += char.length;
  }
  return text;
}

/** The length of the wallet's transaction numbers: a term of exactly this
 * many digits is one of them, never a phone (no phone form has 13 digits). */
export const TRANSACTION_NUMBER_DIGITS = 13;

/** The family a trimmed term of at least 2 characters looks like, or null. */
export function detectFamily(term: string): SearchFamily | null {
  const text = term.trim();
  if ([...text].length < 2) return null;
  if (new RegExp(`^\\d{${TRANSACTION_NUMBER_DIGITS}}$`).test(text)) return "transaction";
  if (/^(\+970|970|00970|05)/.test(text) || /^\d{7}/.test(text)) return "phone";
  if (/^tx/i.test(text)) return "transaction";
  if (/[\u0600-\u06FFA-Za-z]/.test(text)) return "contact";
  return null;
}

// ----- the page's address -----

export const LINK_STATUSES = ["Matched", "Unmatched", "Conflict", "NotMatchable", "NotApplicable"] as const;

export type PageLink =
  | { kind: "search"; key: string; term: string; searchKind: SearchKind }
  | { kind: "status"; key: string; tab: StatusTab }
  | { kind: "none" };

/** The linked search (q and kind) or, without one, the linked status of
 * the address. A linked search's term is cut to 64 characters; a pair whose
 * kind is not one of the five is ignored. */
export function pageLink(search: URLSearchParams): PageLink {
  const q = search.get("q");
  const kind = search.get("kind");
  if (q !== null && q !== "" && isSearchKind(kind)) {
    const term = capCodePoints(q, MAX_LINKED_TERM);
    return { kind: "search", key: `${kind}|${term}`, term, searchKind: kind };
  }
  const status = search.get("status");
  if (status !== null && (LINK_STATUSES as readonly string[]).includes(status)) {
    return { kind: "status", key: status, tab: status === "NotApplicable" ? "Outgoing" : (status as StatusTab) };
  }
  return { kind: "none" };
}

/** The filter state a link leaves: a linked search clears the status tab
 * and sub-tab to `all`; a linked status clears the search term, resets
 * the sub-tab and selects its tab. */
export function applyLink(state: FilterState, link: PageLink): FilterState {
  if (link.kind === "search") return { ...state, searchKind: link.searchKind, searchTerm: link.term, statusTab: "all", conflictSubTab: "all" };
  if (link.kind === "status") return chooseTab({ ...state, searchTerm: "", conflictSubTab: "all" }, link.tab);
  return state;
}

// ----- rows -----

export interface ResultRow {
  transaction_id: number;
  account_id: number;
  transaction_number: string;
  timestamp: string;
  direction: string;
  amount: string;
  current: boolean;
  status: string | null;
  conflict_state: string | null;
  attributed_contact: string | null;
  phone_key: string | null;
  source_name: string | null;
  source_phone: string | null;
  review_state: string;
  operational_classification: string;
  save_contact: { eligible: boolean };
}

export function rowKey(row: Pick<ResultRow, "account_id" | "transaction_number">): string {
  return `${row.account_id}|${row.transaction_number}`;
}

export function isApprovable(row: { review_state: string; operational_classification: string }): boolean {
  return row.review_state !== "Approved" && (row.operational_classification === "AwaitingDecision" || row.operational_classification === "NotMatchableNeutral");
}
