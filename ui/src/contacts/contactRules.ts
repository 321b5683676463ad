/**
 * The contacts area's rules that need no screen: the list's filter and its
 * toggles, the search text's limit, the route's contact segment, when phone
 * keys may be shown (in the list and in the panel), how a phone is written
 * when its key may not be shown, which phone a list row shows, and the
 * splitting of a selection into removal requests.
 */
import type { ReevaluationState } from "../operations/operationStatus";
import type { ContactDetail, ContactRow, DetailPhone, PhoneSample } from "./contactRecords";

export const CONTACT_PAGE_LIMIT = 25;
export const PROPERTY_PAGE_LIMIT = 50;
export const HISTORY_PAGE_LIMIT = 25;
export const SEARCH_LIMIT = 128;
export const SEARCH_DEBOUNCE_MS = 400;
export const REMOVAL_CHUNK = 500;
/** From this window width the contact's panel is docked beside the list. */
export const DOCKED_MIN_WIDTH = 1280;

// ----- the filter -----

export type PhoneFlagChoice = "all" | "invalid" | "service_code" | "any";
export const FLAG_CHOICES: readonly PhoneFlagChoice[] = ["all", "invalid", "service_code", "any"];

export interface ContactFilterState {
  /** The applied (debounced) search text. */
  query: string;
  sharedOnly: boolean;
  removed: boolean;
  flag: PhoneFlagChoice;
}

export const INITIAL_FILTER: ContactFilterState = { query: "", sharedOnly: false, removed: false, flag: "all" };

/** The `filter` argument: only the members in force. */
export function contactFilter(state: ContactFilterState): Record<string, unknown> {
  const filter: Record<string, unknown> = {};
  if (state.query !== "") filter.query = state.query;
  if (state.sharedOnly) filter.shared_key_only = true;
  if (state.removed) filter.removed = true;
  if (state.flag !== "all") filter.phone_flag = state.flag;
  return filter;
}

/** Whether any search or filter is in force (the empty list then says that
 * nothing matches). */
export function filtered(state: ContactFilterState): boolean {
  return state.query !== "" || state.sharedOnly || state.removed || state.flag !== "all";
}

/** "Shared numbers only" and "Removed contacts" exclude each other. */
export function toggleShared(state: ContactFilterState): ContactFilterState {
  const sharedOnly = !state.sharedOnly;
  return { ...state, sharedOnly, removed: sharedOnly ? false : state.removed };
}

export function toggleRemoved(state: ContactFilterState): ContactFilterState {
  const removed = !state.removed;
  return { ...state, removed, sharedOnly: removed ? false : state.sharedOnly };
}

/** The flag toggles act as one choice; pressing the active one returns to
 * "All numbers". */
export function pressFlag(state: ContactFilterState, pressed: PhoneFlagChoice): ContactFilterState {
  return { ...state, flag: state.flag === pressed ? "all" : pressed };
}

/** The search text cut to its first 128 code points. */
export function limitSearch(text: string): string {
  const points = Array.from(text);
  return points.length <= SEARCH_LIMIT ? text : points.slice(0, SEARCH_LIMIT).join("");
}

// ----- the route -----

/** The contact id of a route segment: a safe positive whole number written
 * in ASCII digits without a sign or leading zero; anything else opens no
 * panel. */
export function contactIdOf(segment: string | undefined): number | null {
  if (segment === undefined || !/^[1-9][0-9]*$/.test(segment)) return null;
  const id = Number(segment);
  return Number.isSafeInteger(id) ? id : null;
}

// ----- phones -----

export interface RuleReading {
  state: ReevaluationState | null;
  verified: boolean;
}

function rulesCurrent(rules: RuleReading): rules is { state: ReevaluationState; verified: true } {
  return rules.verified && rules.state !== null && !rules.state.reevaluation_required;
}

/** The list shows keys only while the rule state was read, does not require
 * re-evaluation, has the page's revision, and the page is not loading. */
export function listShowsKeys(rules: RuleReading, pageRevision: string | null, loading: boolean): boolean {
  return rulesCurrent(rules) && pageRevision !== null && rules.state.revision === pageRevision && !loading;
}

/** The contact's phones are current when the detail says so, the rule state
 * was read and does not require re-evaluation, the cached detail is not
 * stale, and the detail has the rule state's revision. */
export function detailPhonesCurrent(detail: ContactDetail, rules: RuleReading, stale: boolean): boolean {
  return detail.phones_current && rulesCurrent(rules) && !stale && detail.revision === rules.state.revision;
}

/** A phone shows its key only when it is usable. */
export function usablePhone(phonesCurrent: boolean, phone: Pick<DetailPhone, "current" | "effective" | "state" | "key">): boolean {
  return phonesCurrent && phone.current && phone.effective && phone.state === "Valid" && phone.key !== null;
}

/** A raw phone value with every hyphen-minus and every dash from U+2010 to
 * U+2015 removed. */
export function withoutDashes(raw: string): string {
  return raw.replace(/[-\u2010-\u2015]/g, "");
}

/** What a phone shows: its key when usable, else its raw value without
 * dashes. */
export function shownPhone(raw: string, key: string | null, usable: boolean): string {
  return usable && key !== null ? key : withoutDashes(raw);
}

export interface RowPhone {
  text: string;
  shared: boolean;
  /** The text is the phone as written (its key is not shown): it is not
   * to be turned into a local number. */
  asWritten: boolean;
}

function sampleUsable(sample: PhoneSample, showKeys: boolean): boolean {
  return showKeys && sample.current && sample.state === "Valid" && sample.key !== null;
}

function sampleText(sample: PhoneSample, showKeys: boolean): string {
  return shownPhone(sample.raw, sample.key, sampleUsable(sample, showKeys));
}

/** The phone a list row shows: its ordinary phone, else its shared phone
 * (in amber), else none (the row then shows just its phone count). */
export function rowPhone(row: ContactRow, showKeys: boolean): RowPhone | null {
  if (row.ordinary_phone) return { text: sampleText(row.ordinary_phone, showKeys), shared: false, asWritten: !sampleUsable(row.ordinary_phone, showKeys) };
  if (row.shared_phone) return { text: sampleText(row.shared_phone, showKeys), shared: true, asWritten: !sampleUsable(row.shared_phone, showKeys) };
  return null;
}

/** The chip of a row's phone flag: none for "none". */
export function flagChip(flag: string): "invalid" | "service" | null {
  if (flag === "none") return null;
  return flag === "invalid" ? "invalid" : "service";
}

export type PhoneChip = "notClassified" | "notUsable" | null;

/** The chip under a phone that is current and effective but not usable,
 * shown only while the contact's phones are current. */
export function phoneChip(phonesCurrent: boolean, phone: DetailPhone): PhoneChip {
  if (!phonesCurrent || !phone.current || !phone.effective || usablePhone(phonesCurrent, phone)) return null;
  return phone.state === "Unclassified" ? "notClassified" : "notUsable";
}

/** The shared key entry of a phone, when the phones are current and its key
 * is one of the contact's shared keys. */
export function sharedEntryOf(detail: ContactDetail, phonesCurrent: boolean, phone: DetailPhone): { key: string; holder_count: number } | null {
  if (!phonesCurrent || phone.key === null) return null;
  return detail.shared_keys.find((entry) => entry.key === phone.key) ?? null;
}

/** The phones a quick edit offers: those whose `effective` is not false. */
export function effectivePhones(detail: ContactDetail): DetailPhone[] {
  return detail.phones.filter((phone) => phone.effective);
}

// ----- selection -----

/** The selected ids in selection order, cut into requests of at most 500. */
export function removalChunks(ids: readonly number[], size: number = REMOVAL_CHUNK): number[][] {
  const chunks: number[][] = [];
  for (let start = 0; start < ids.length; start += size) chunks.push(ids.slice(start, start + size));
  return chunks;
}

/** Which rows can be selected: not a removed contact, and not while the
 * page is locked. */
export function selectableRow(row: ContactRow | undefined, locked: boolean): boolean {
  return row !== undefined && !row.removed && !locked;
}
