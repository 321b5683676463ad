/**
 * Quick search: what the typed text is (a phone or transaction number, a
 * transaction number, or a name), the requests it sends (at most three,
 * the first five rows each, results limited to the current account), the
 * merge of their rows into groups, and the controller that waits 180 ms
 * after the last change and drops every search a later change or the close
 * made useless.
 *
 * Invariants:
 * - Only the latest search may set results: every change, close and search
 *   raises the sequence, and a reply of an older sequence is dropped.
 * - The text keeps at most 64 characters (code points).
 */
import type { Invoker } from "../client/invoke";
import { buildRoute } from "../shell/route";
import { latinDigits } from "../components/format";

export const QUICK_SEARCH_DELAY_MS = 180;
export const QUICK_SEARCH_MAX_CHARS = 64;
export const QUICK_SEARCH_ROWS = 5;

export type SearchClass = "phone" | "transaction" | "name";


/** The text cut to its first 64 characters. */
export function capSearchText(text: string): string {
  const chars = [...text];
  return chars.length > QUICK_SEARCH_MAX_CHARS ? chars.slice(0, QUICK_SEARCH_MAX_CHARS).join("") : text;
}

export interface Classified {
  kind: SearchClass;
  /** The trimmed text, digits converted. */
  trimmed: string;
  /** The converted text with all white space removed. */
  compact: string;
}

export function classify(text: string): Classified {
  const converted = latinDigits(text);
  const trimmed = converted.trim();
  const compact = converted.replace(/\s+/g, "");
  const digits = (trimmed.match(/\d/g) ?? []).length;
  let kind: SearchClass = "name";
  if (/^[+\d][\d -]*$/.test(trimmed) && digits >= 3) kind = "phone";
  else if (/\d/.test(trimmed) && /^[A-Za-z\d-]+$/.test(trimmed)) kind = "transaction";
  return { kind, trimmed, compact };
}

export type SearchRequest =
  | { source: "phone" | "transaction" | "name"; command: "committed_results_page"; kind: string; term: string }
  | { source: "contacts"; command: "committed_contacts_page"; filter: { query: string } | { name_prefix: string } };

/** The requests of a search; the results pages only when the current
 * account is known. */
export function searchRequests(search: Classified, accountKnown: boolean): SearchRequest[] {
  const results = (source: "phone" | "transaction" | "name", kind: string, term: string): SearchRequest[] =>
    accountKnown ? [{ source, command: "committed_results_page", kind, term }] : [];
  switch (search.kind) {
    case "phone":
      return [
        ...results("phone", "raw_phone_contains", search.compact),
        ...results("transaction", "transaction_prefix", search.compact.toUpperCase()),
        { source: "contacts", command: "committed_contacts_page", filter: { query: search.compact } },
      ];
    case "transaction":
      return results("transaction", "transaction_prefix", search.compact.toUpperCase());
    case "name":
      return [...results("name", "contact_prefix", search.trimmed), { source: "contacts", command: "committed_contacts_page", filter: { name_prefix: search.trimmed } }];
  }
}

export function requestArguments(request: SearchRequest, accountId: number | null): Record<string, unknown> {
  const page = { offset: 0, limit: QUICK_SEARCH_ROWS };
  if (request.command === "committed_contacts_page") return { filter: request.filter, page };
  return { filter: { accounts: [accountId], search: { kind: request.kind, term: request.term } }, page };
}

export interface TransactionHit {
  group: "transactions";
  key: string;
  transactionNumber: string;
  contact: string | null;
  amount: string | null;
  timestamp: string | null;
  /** Found by the phone search: its own icon, no highlight. */
  byPhone: boolean;
  link: string;
}

export interface ContactHit {
  group: "contacts";
  key: string;
  contactId: number;
  name: string | null;
  phone: string | null;
  phoneCount: number;
  link: string;
}

export interface MoreHit {
  group: "more";
  key: string;
  link: string;
}

export type SearchHit = TransactionHit | ContactHit | MoreHit;

export interface PageReply {
  request: SearchRequest;
  rows: Record<string, unknown>[];
  count: number;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export function parsePageReply(request: SearchRequest, reply: unknown): PageReply {
  const body = isObject(reply) ? reply : {};
  const rows = Array.isArray(body.rows) ? body.rows.filter(isObject) : [];
  return { request, rows, count: typeof body.count === "number" ? body.count : rows.length };
}

/** The rows of every reply in groups: transactions (prefix rows, phone rows,
 * name rows, each number once) and contacts, contacts first for a name
 * search; then "see all" for the first results page (phone, name,
 * transaction) that has more matches than it returned. */
export function mergeResults(search: Classified, replies: PageReply[]): SearchHit[] {
  const of = (source: string) => replies.find((reply) => reply.request.source === source);
  const transactions: TransactionHit[] = [];
  const seen = new Set<string>();
  for (const source of ["transaction", "phone", "name"] as const) {
    for (const row of of(source)?.rows ?? []) {
      const number = text(row.transaction_number);
      if (number === null || seen.has(number)) continue;
      seen.add(number);
      transactions.push({
        group: "transactions",
        key: `t:${number}`,
        transactionNumber: number,
        contact: text(row.attributed_contact),
        amount: text(row.amount),
        timestamp: text(row.timestamp),
        byPhone: source === "phone",
        link: buildRoute("transactions", [], { q: number, kind: "transaction_exact" }),
      });
    }
  }
  const contacts: ContactHit[] = (of("contacts")?.rows ?? []).flatMap((row) => {
    if (typeof row.contact_id !== "number") return [];
    const ordinary = isObject(row.ordinary_phone) ? text(row.ordinary_phone.raw) : null;
    return [
      {
        group: "contacts" as const,
        key: `c:${row.contact_id}`,
        contactId: row.contact_id,
        name: text(row.display_name),
        phone: ordinary,
        phoneCount: typeof row.phone_count === "number" ? row.phone_count : 0,
        link: buildRoute("contacts", [String(row.contact_id)]),
      },
    ];
  });
  const hits: SearchHit[] = search.kind === "name" ? [...contacts, ...transactions] : [...transactions, ...contacts];
  for (const source of ["phone", "name", "transaction"] as const) {
    const reply = of(source);
    if (reply && reply.request.command === "committed_results_page" && reply.count > reply.rows.length) {
      hits.push({ group: "more", key: "more", link: buildRoute("transactions", [], { q: reply.request.term, kind: reply.request.kind }) });
      break;
    }
  }
  return hits;
}

/** Splits `value` around each case-insensitive occurrence of `term`. */
export function highlightParts(value: string, term: string): Array<{ text: string; match: boolean }> {
  if (term === "") return [{ text: value, match: false }];
  const parts: Array<{ text: string; match: boolean }> = [];
  const lower = value.toLowerCase();
  const needle = term.toLowerCase();
  let from = 0;
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
    if (at > from) parts.push({ text: value.slice(from, at), match: false });
    parts.push({ text: value.slice(at, at + needle.length), match: true });
    from = at + needle.length;
  }
  if (from < value.length) parts.push({ text: value.slice(from), match: false });
  return parts;
}

export type SearchStatus = "idle" | "loading" | "ready" | "failed";

export interface QuickSearchSnapshot {
  text: string;
  status: SearchStatus;
  search: Classified | null;
  hits: SearchHit[];
  active: number;
}

const EMPTY: QuickSearchSnapshot = { text: "", status: "idle", search: null, hits: [], active: 0 };

export class QuickSearchController {
  private snapshotValue: QuickSearchSnapshot = EMPTY;
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sequence = 0;

  /** `accountId` answers the current account's id, or null while it is
   * not known. */
  constructor(
    private readonly invoke: Invoker,
    private readonly accountId: () => number | null,
  ) {}

  get snapshot(): QuickSearchSnapshot {
    return this.snapshotValue;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setText(typed: string): void {
    const text = capSearchText(typed);
    this.cancelPending();
    if (text.trim() === "") {
      this.set({ ...EMPTY, text });
      return;
    }
    // The rows shown stay until the new ones arrive; the search runs once
    // the typing pauses.
    this.set({ text, status: "loading" });
    const sequence = this.sequence;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(sequence, text);
    }, QUICK_SEARCH_DELAY_MS);
  }

  /** Empties the text, the results and the active row; drops any search. */
  clear(): void {
    this.cancelPending();
    this.set(EMPTY);
  }

  move(by: 1 | -1): void {
    const { hits, active } = this.snapshotValue;
    if (hits.length === 0) return;
    this.set({ active: (active + by + hits.length) % hits.length });
  }

  activate(index: number): void {
    if (index >= 0 && index < this.snapshotValue.hits.length && index !== this.snapshotValue.active) this.set({ active: index });
  }

  dispose(): void {
    this.cancelPending();
    this.listeners.clear();
  }

  private cancelPending(): void {
    this.sequence += 1;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(sequence: number, text: string): Promise<void> {
    const search = classify(text);
    const accountId = this.accountId();
    const requests = searchRequests(search, accountId !== null);
    let replies: PageReply[];
    try {
      replies = await Promise.all(
        requests.map(async (request) => parsePageReply(request, await this.invoke(request.command, requestArguments(request, accountId)))),
      );
    } catch {
      if (sequence === this.sequence) this.set({ status: "failed", search, hits: [], active: 0 });
      return;
    }
    if (sequence !== this.sequence) return;
    this.set({ status: "ready", search, hits: mergeResults(search, replies), active: 0 });
  }

  private set(change: Partial<QuickSearchSnapshot>): void {
    this.snapshotValue = { ...this.snapshotValue, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
