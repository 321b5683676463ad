/**
 * The statement financial summary as the client reads it, and the
 * statement choice store: per page and account, the latest statement import
 * the page last saw and the user's choice (`all` or the decimal id of a
 * statement import). A newer latest statement replaces the entry, and with
 * it the user's choice. A reply that does not have the summary's shape is
 * refused (null) and handled like a failed read.
 */

export interface ImportRef {
  import_id: number;
  file_name: string;
  committed_at: string;
}

export interface DirectionTotal {
  count: number;
  amount: string;
}

export interface BalanceEvidence {
  amount: string;
  transaction_number: string;
}

export interface PresenceAmount {
  amount: string | null;
  present: number;
}

export interface StatementSummary {
  revision: string;
  cumulative: boolean;
  latest_statement: ImportRef | null;
  statement: ImportRef | null;
  incoming: DirectionTotal;
  outgoing: DirectionTotal;
  opening_balance: BalanceEvidence | null;
  closing_balance: BalanceEvidence | null;
  fees: PresenceAmount;
  /** Four entries, columns J, K, L and M. */
  commissions: PresenceAmount[];
  commission_total: string | null;
  balance_evidence_complete: boolean;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const isText = (value: unknown): value is string => typeof value === "string";

function importRef(value: unknown): ImportRef | null | undefined {
  if (value === null) return null;
  if (!isObject(value) || !Number.isSafeInteger(value.import_id) || !isText(value.file_name) || !isText(value.committed_at)) return undefined;
  return { import_id: value.import_id as number, file_name: value.file_name, committed_at: value.committed_at };
}

function directionTotal(value: unknown): DirectionTotal | undefined {
  if (!isObject(value) || !isCount(value.count) || !isText(value.amount)) return undefined;
  return { count: value.count, amount: value.amount };
}

function evidence(value: unknown): BalanceEvidence | null | undefined {
  if (value === null || value === undefined) return null;
  if (!isObject(value) || !isText(value.amount) || !isText(value.transaction_number)) return undefined;
  return { amount: value.amount, transaction_number: value.transaction_number };
}

function presence(value: unknown): PresenceAmount | undefined {
  if (!isObject(value) || !isCount(value.present) || !(value.amount === null || isText(value.amount))) return undefined;
  return { amount: value.amount, present: value.present };
}

export function parseStatementSummary(value: unknown): StatementSummary | null {
  if (!isObject(value) || !isText(value.revision) || typeof value.cumulative !== "boolean" || typeof value.balance_evidence_complete !== "boolean") return null;
  const latest = importRef(value.latest_statement ?? null);
  const statement = importRef(value.statement ?? null);
  const incoming = directionTotal(value.incoming);
  const outgoing = directionTotal(value.outgoing);
  const opening = evidence(value.opening_balance);
  const closing = evidence(value.closing_balance);
  const fees = presence(value.fees);
  if (latest === undefined || statement === undefined || !incoming || !outgoing || opening === undefined || closing === undefined || !fees) return null;
  if (!Array.isArray(value.commissions) || value.commissions.length !== 4) return null;
  const commissions: PresenceAmount[] = [];
  for (const item of value.commissions) {
    const parsed = presence(item);
    if (!parsed) return null;
    commissions.push(parsed);
  }
  const total = value.commission_total ?? null;
  if (!(total === null || isText(total))) return null;
  return {
    revision: value.revision,
    cumulative: value.cumulative,
    latest_statement: latest,
    statement,
    incoming,
    outgoing,
    opening_balance: opening,
    closing_balance: closing,
    fees,
    commissions,
    commission_total: total,
    balance_evidence_complete: value.balance_evidence_complete,
  };
}

/** `all`, or the decimal id of a statement import. */
export type StatementChoice = string;
export const ALL_STATEMENTS = "all";

export interface ChoiceEntry {
  latest: number | null;
  choice: StatementChoice;
}

export function choiceKey(page: string, accountId: number): string {
  return `${page}|${accountId}`;
}

/** The import id a choice names, or null for `all` (or any text that is not
 * a positive safe integer). */
export function chosenImportId(choice: StatementChoice): number | null {
  if (!/^[1-9][0-9]*$/.test(choice)) return null;
  const id = Number(choice);
  return Number.isSafeInteger(id) ? id : null;
}

export class StatementChoiceStore {
  private readonly entries = new Map<string, ChoiceEntry>();
  private readonly listeners = new Set<() => void>();

  get(key: string): ChoiceEntry | undefined {
    return this.entries.get(key);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** The latest statement a page saw in an accepted reply: a new latest
   * (or a first entry) puts the page back on it. */
  sync(key: string, latest: number | null): void {
    const entry = this.entries.get(key);
    if (entry && entry.latest === latest) return;
    this.entries.set(key, { latest, choice: latest === null ? ALL_STATEMENTS : String(latest) });
    this.notify();
  }

  select(key: string, choice: StatementChoice): void {
    const entry = this.entries.get(key);
    if (!entry || entry.choice === choice) return;
    this.entries.set(key, { ...entry, choice });
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The choices of the whole front end: they survive page changes. */
export const statementChoices = new StatementChoiceStore();
