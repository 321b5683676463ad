/**
 * The contact review's reads and rules that need no screen: the rows of
 * the card, phone, property, shared-number, holder and matching-effect
 * pages (read leniently, as they are only shown), the loaders of their
 * cursor lists, the list a cards query reads, the names of card results,
 * holder kinds and decision states, and when the review is busy.
 */
import { CursorLoader, previewCursorPage } from "../client/cursorList";
import { invokeCommand } from "../client/invoke";
import type { Language } from "../shell/preferences";
import type { ReviewContext } from "./previewReads";
import { malformed } from "./previewTypes";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const whole = (value: unknown): number | null => (typeof value === "number" && Number.isSafeInteger(value) ? value : null);

export interface CardRow {
  card_ordinal: number;
  display_name: string;
  classification: string;
  linked_contact_id: number | null;
  linked_display_name: string | null;
  same_name_count: number;
  property_count: number;
  phone_count: number;
  identical_groups: Array<{ key: string; lowest_card_ordinal: number }>;
}

export interface CardPhone {
  property_ordinal: number;
  raw_value: string;
  state: string;
  reason: string;
  normalized_key: string | null;
}

export interface CardProperty {
  property_ordinal: number;
  name_raw: string;
  decoded_value: string | null;
}

export interface SharedKey {
  key: string;
  staged_card_count: number;
  committed_contact_count: number;
  lowest_card_ordinal: number | null;
}

export interface KeyHolder {
  kind: string;
  id: number;
  display_name: string;
  is_additional: boolean;
}

export interface AccountEffect {
  account_label: string;
  unmatched_to_matched: number;
  unmatched_to_conflict: number;
  matched_to_conflict: number;
  matched_to_resolved: number;
  resolved_additional: number;
}

export interface DecidedNumber {
  key: string;
  resolution_state: string;
  holder_count: number;
  additional_count: number;
}

/** A cursor page of `parse`d rows; a reply without `rows` is malformed. */
function cursorRows<Row>(value: unknown, parse: (row: Record<string, unknown>) => Row): { rows: Row[]; next_cursor_handle: string | null } {
  if (!isObject(value) || !Array.isArray(value.rows)) throw malformed("contact page");
  return { rows: value.rows.filter(isObject).map(parse), next_cursor_handle: text(value.next_cursor_handle) };
}

export function parseCardRow(row: Record<string, unknown>): CardRow {
  return {
    card_ordinal: count(row.card_ordinal),
    display_name: text(row.display_name) ?? "",
    classification: text(row.classification) ?? "",
    linked_contact_id: whole(row.linked_contact_id),
    linked_display_name: text(row.linked_display_name),
    same_name_count: count(row.same_name_count),
    property_count: count(row.property_count),
    phone_count: count(row.phone_count),
    identical_groups: (Array.isArray(row.identical_groups) ? row.identical_groups : [])
      .filter(isObject)
      .map((group) => ({ key: text(group.key) ?? "", lowest_card_ordinal: count(group.lowest_card_ordinal) })),
  };
}

const parsePhone = (row: Record<string, unknown>): CardPhone => ({
  property_ordinal: count(row.property_ordinal),
  raw_value: text(row.raw_value) ?? "",
  state: text(row.state) ?? "",
  reason: text(row.reason) ?? "",
  normalized_key: text(row.normalized_key),
});

const parseProperty = (row: Record<string, unknown>): CardProperty => ({
  property_ordinal: count(row.property_ordinal),
  name_raw: text(row.name_raw) ?? "",
  decoded_value: text(row.decoded_value),
});

const parseSharedKey = (row: Record<string, unknown>): SharedKey => ({
  key: text(row.key) ?? "",
  staged_card_count: count(row.staged_card_count),
  committed_contact_count: count(row.committed_contact_count),
  lowest_card_ordinal: whole(row.lowest_card_ordinal),
});

const parseHolder = (row: Record<string, unknown>): KeyHolder => ({
  kind: text(row.kind) ?? "",
  id: count(row.id),
  display_name: text(row.display_name) ?? "",
  is_additional: row.is_additional === true,
});

const parseEffect = (row: Record<string, unknown>): AccountEffect => ({
  account_label: text(row.account_label) ?? "",
  unmatched_to_matched: count(row.unmatched_to_matched),
  unmatched_to_conflict: count(row.unmatched_to_conflict),
  matched_to_conflict: count(row.matched_to_conflict),
  matched_to_resolved: count(row.matched_to_resolved),
  resolved_additional: count(row.resolved_additional),
});

const parseDecided = (row: Record<string, unknown>): DecidedNumber => ({
  key: text(row.key) ?? "",
  resolution_state: text(row.resolution_state) ?? "",
  holder_count: count(row.holder_count),
  additional_count: count(row.additional_count),
});

const handles = (context: ReviewContext) => ({ attemptHandle: context.attemptHandle, previewHandle: context.previewHandle });

function pageLoader<Row>(name: string, args: Record<string, unknown>, parse: (row: Record<string, unknown>) => Row): CursorLoader<Row> {
  return (cursor) => invokeCommand(name, { ...args, cursorHandle: cursor }).then((reply) => previewCursorPage(cursorRows(reply, parse)));
}

/** The card classifications of the filter buttons, after "All". */
export const CARD_FILTERS = ["New", "Duplicate", "Empty", "Invalid"] as const;
export type CardFilter = (typeof CARD_FILTERS)[number] | null;

/** What the cards tab lists: a search when one is applied, else the
 * chosen classification (null for all). */
export type CardsQuery = { search: string } | { classification: CardFilter };

/** The command and arguments (without the handles and cursor) of a cards
 * query. */
export function cardsRequest(query: CardsQuery): { command: string; args: Record<string, unknown> } {
  if ("search" in query) return { command: "import_contacts_search", args: { query: query.search, sort: "display_name" } };
  return { command: "import_contacts_cards", args: { classification: query.classification } };
}

export function cardsLoader(context: ReviewContext, query: CardsQuery): CursorLoader<CardRow> {
  const { command, args } = cardsRequest(query);
  return pageLoader(command, { ...handles(context), ...args }, parseCardRow);
}

export function cardPhonesLoader(context: ReviewContext, cardOrdinal: number): CursorLoader<CardPhone> {
  return pageLoader("import_contacts_card_phones", { ...handles(context), cardOrdinal }, parsePhone);
}

export function cardPropertiesLoader(context: ReviewContext, cardOrdinal: number): CursorLoader<CardProperty> {
  return pageLoader("import_contacts_card_properties", { ...handles(context), cardOrdinal }, parseProperty);
}

export const SHARED_SECTIONS = ["in_file", "staged_vs_committed", "identical_content"] as const;
export type SharedSection = (typeof SHARED_SECTIONS)[number];

export function sharedKeysLoader(context: ReviewContext, section: SharedSection): CursorLoader<SharedKey> {
  return pageLoader("import_contacts_shared_keys", { ...handles(context), section }, parseSharedKey);
}

export function keyHoldersLoader(context: ReviewContext, key: string): CursorLoader<KeyHolder> {
  return pageLoader("import_contacts_key_holders", { ...handles(context), key }, parseHolder);
}

export function effectLoader(context: ReviewContext): CursorLoader<AccountEffect> {
  return pageLoader("import_contacts_mat20", handles(context), parseEffect);
}

export function decidedLoader(context: ReviewContext): CursorLoader<DecidedNumber> {
  return pageLoader("import_contacts_cf20", handles(context), parseDecided);
}

type Names = Record<string, Record<Language, string>>;

const CARD_RESULTS: Names = {
  New: { en: "New", ar: "جديدة" },
  Duplicate: { en: "Already present", ar: "موجودة مسبقًا" },
  Empty: { en: "Empty", ar: "فارغة" },
  Invalid: { en: "Cannot be read", ar: "تتعذر قراءتها" },
};

/** A card's result; any other value is shown as its own text. */
export function cardResultName(classification: string, language: Language): string {
  return CARD_RESULTS[classification]?.[language] ?? classification;
}

const HOLDER_KINDS: Names = {
  staged_card: { en: "In this file", ar: "في هذا الملف" },
  committed_contact: { en: "Already saved", ar: "محفوظة مسبقًا" },
};

export function holderKindName(kind: string, language: Language): string {
  return HOLDER_KINDS[kind]?.[language] ?? kind;
}

const DECISIONS: Names = {
  Active: { en: "Resolved by your decision", ar: "محلول بقرارك" },
  NeedsReview: { en: "Needs re-confirmation", ar: "يحتاج إعادة تأكيد" },
  Revoked: { en: "Decision revoked", ar: "القرار ملغى" },
};

const UNDECIDED: Record<Language, string> = { en: "Needs your decision", ar: "يحتاج قرارك" };

/** The label of a decided number's state; any other state needs a decision. */
export function decisionName(state: string, language: Language): string {
  return DECISIONS[state]?.[language] ?? UNDECIDED[language];
}

/** The conflict state the decision's mark shows. */
export function decisionConflict(state: string): "Resolved" | "NeedsReview" | "Unresolved" {
  if (state === "Active") return "Resolved";
  if (state === "NeedsReview") return "NeedsReview";
  return "Unresolved";
}

export interface ContactBusyInput {
  flowBusy: boolean;
  acknowledging: boolean;
  cancelling: boolean;
  stale: boolean;
  unknown: boolean;
  state: string | null;
  errorCode: string | null;
}

/** The contact review is busy while anything runs or the attempt can no
 * longer be saved as it stands. */
export function contactReviewBusy(input: ContactBusyInput): boolean {
  return (
    input.flowBusy ||
    input.acknowledging ||
    input.cancelling ||
    input.stale ||
    input.unknown ||
    input.state === "failed" ||
    input.state === "committing" ||
    input.state === "closed" ||
    input.errorCode === "COMMIT_IN_PROGRESS"
  );
}
