/**
 * The account records of the backend as the client reads them: the account
 * summary (one form in the whole system), the current-account view, the
 * catalog page, the accounts page with its figures, the balance chain and
 * the activation periods. A reply that does not have the shape is refused
 * (null) and handled like a failed read.
 */

export interface LatestBalance {
  available: boolean;
  amount: string | null;
  raw: string;
  transaction_number: string;
  timestamp: string;
}

export interface TransactionHistorySpan {
  first_timestamp: string | null;
  last_timestamp: string | null;
}

export interface ActivationPeriod {
  activation_id: number;
  account_id: number;
  previous_activation_id: number | null;
  kind: string;
  import_id: number | null;
  activated_at: string;
  ended_at: string | null;
  reconstructed: boolean;
}

export interface AccountSummary {
  account_id: number;
  account: string;
  label: string | null;
  /** "Current", "Previous" or "Legacy"; another text is shown as a legacy account. */
  role: string;
  latest_balance: LatestBalance | null;
  transaction_history: TransactionHistorySpan | null;
  latest_activation_period: ActivationPeriod | null;
}

export interface CurrentAccountView {
  revision: string;
  choice_required: boolean;
  head: AccountSummary | null;
  legacy_choice: { activation_id: number; account_id: number; activated_at: string } | null;
}

export interface CatalogPage {
  rows: AccountSummary[];
  next_offset: number | null;
  revision: string;
  count?: number;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isText = (value: unknown): value is string => typeof value === "string";
const isTextOrNull = (value: unknown): value is string | null => value === null || typeof value === "string";
const isId = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;

function parseBalance(value: unknown): LatestBalance | null | undefined {
  if (value === null) return null;
  if (!isObject(value) || typeof value.available !== "boolean" || !isTextOrNull(value.amount) || !isText(value.raw)) return undefined;
  if (!isText(value.transaction_number) || !isText(value.timestamp)) return undefined;
  return { available: value.available, amount: value.amount, raw: value.raw, transaction_number: value.transaction_number, timestamp: value.timestamp };
}

function parseHistory(value: unknown): TransactionHistorySpan | null | undefined {
  if (value === null) return null;
  if (!isObject(value) || !isTextOrNull(value.first_timestamp) || !isTextOrNull(value.last_timestamp)) return undefined;
  return { first_timestamp: value.first_timestamp, last_timestamp: value.last_timestamp };
}

function parsePeriod(value: unknown): ActivationPeriod | null | undefined {
  if (value === null) return null;
  if (!isObject(value) || !isId(value.activation_id) || !isId(value.account_id) || !isText(value.kind) || !isText(value.activated_at)) return undefined;
  if (!isTextOrNull(value.ended_at) || typeof value.reconstructed !== "boolean") return undefined;
  const optionalId = (field: unknown) => (isId(field) ? field : null);
  return {
    activation_id: value.activation_id,
    account_id: value.account_id,
    previous_activation_id: optionalId(value.previous_activation_id),
    kind: value.kind,
    import_id: optionalId(value.import_id),
    activated_at: value.activated_at,
    ended_at: value.ended_at,
    reconstructed: value.reconstructed,
  };
}

export function parseAccountSummary(value: unknown): AccountSummary | null {
  if (!isObject(value) || !isId(value.account_id) || !isText(value.account) || !isTextOrNull(value.label) || !isText(value.role)) return null;
  const latest_balance = parseBalance(value.latest_balance);
  const transaction_history = parseHistory(value.transaction_history ?? null);
  const latest_activation_period = parsePeriod(value.latest_activation_period ?? null);
  if (latest_balance === undefined || transaction_history === undefined || latest_activation_period === undefined) return null;
  return { account_id: value.account_id, account: value.account, label: value.label, role: value.role, latest_balance, transaction_history, latest_activation_period };
}

export function parseCurrentAccountView(value: unknown): CurrentAccountView | null {
  if (!isObject(value) || !isText(value.revision) || typeof value.choice_required !== "boolean") return null;
  const head = value.head === null ? null : parseAccountSummary(value.head);
  if (value.head !== null && head === null) return null;
  const legacy = value.legacy_choice;
  let legacy_choice: CurrentAccountView["legacy_choice"] = null;
  if (legacy !== null && legacy !== undefined) {
    if (!isObject(legacy) || !isId(legacy.activation_id) || !isId(legacy.account_id) || !isText(legacy.activated_at)) return null;
    legacy_choice = { activation_id: legacy.activation_id, account_id: legacy.account_id, activated_at: legacy.activated_at };
  }
  return { revision: value.revision, choice_required: value.choice_required, head, legacy_choice };
}

export function parseCatalogPage(value: unknown): CatalogPage | null {
  if (!isObject(value) || !Array.isArray(value.rows) || !isText(value.revision)) return null;
  const next = value.next_offset;
  if (next !== null && !(Number.isSafeInteger(next) && (next as number) >= 0)) return null;
  const rows: AccountSummary[] = [];
  for (const row of value.rows) {
    const summary = parseAccountSummary(row);
    if (!summary) return null;
    rows.push(summary);
  }
  const page: CatalogPage = { rows, next_offset: next as number | null, revision: value.revision };
  if (typeof value.count === "number") page.count = value.count;
  return page;
}

/** The name an account is shown by: its label, else its raw account text. */
export function accountName(summary: Pick<AccountSummary, "label" | "account">): string {
  return summary.label ?? summary.account;
}

/** Money of one direction in an accounts row: amounts are decimal texts of
 * minor units. */
export interface DirectionFigures {
  count: number;
  amount: string;
  total: string | null;
  fee: string | null;
  total_present: number;
  fee_present: number;
}

/** A row of `accounts_page`: the account summary with its incoming and
 * outgoing figures in the page's filter and its whole chain's counts. */
export interface AccountsRow extends AccountSummary {
  credit: DirectionFigures;
  debit: DirectionFigures;
  chain: { entries: number; breaks: number };
}

export interface AccountsPage {
  rows: AccountsRow[];
  has_stale: boolean;
  revision: string;
  next_offset: number | null;
  count?: number;
}

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

function parseDirection(value: unknown): DirectionFigures | null {
  if (!isObject(value) || !isCount(value.count) || !isText(value.amount)) return null;
  const optionalCount = (field: unknown) => (isCount(field) ? field : 0);
  return {
    count: value.count,
    amount: value.amount,
    total: isText(value.total) ? value.total : null,
    fee: isText(value.fee) ? value.fee : null,
    total_present: optionalCount(value.total_present),
    fee_present: optionalCount(value.fee_present),
  };
}

export function parseAccountsRow(value: unknown): AccountsRow | null {
  const summary = parseAccountSummary(value);
  if (!summary || !isObject(value)) return null;
  const credit = parseDirection(value.credit);
  const debit = parseDirection(value.debit);
  const chain = value.chain;
  if (!credit || !debit || !isObject(chain) || !isCount(chain.breaks)) return null;
  return { ...summary, credit, debit, chain: { entries: isCount(chain.entries) ? chain.entries : 0, breaks: chain.breaks } };
}

export function parseAccountsPage(value: unknown): AccountsPage | null {
  if (!isObject(value) || !Array.isArray(value.rows) || !isText(value.revision) || typeof value.has_stale !== "boolean") return null;
  const next = value.next_offset;
  if (next !== null && !(Number.isSafeInteger(next) && (next as number) >= 0)) return null;
  const rows: AccountsRow[] = [];
  for (const row of value.rows) {
    const parsed = parseAccountsRow(row);
    if (!parsed) return null;
    rows.push(parsed);
  }
  const page: AccountsPage = { rows, has_stale: value.has_stale, revision: value.revision, next_offset: next as number | null };
  if (isCount(value.count)) page.count = value.count;
  return page;
}

/** An entry of an account's balance chain: amounts are decimal texts (null
 * for an empty cell); a break carries the balance after of the entry
 * before it. */
export interface ChainEntry {
  transaction_number: string;
  timestamp: string;
  balance_before: string | null;
  balance_after: string | null;
  is_break: boolean;
  previous_balance_after: string | null;
}

export interface ChainPage {
  account_id: number;
  account: string;
  label: string | null;
  entries: number;
  breaks: number;
  breaks_only: boolean;
  count: number;
  revision: string;
  next_offset: number | null;
  rows: ChainEntry[];
}

function parseChainEntry(value: unknown): ChainEntry | null {
  if (!isObject(value) || !isText(value.transaction_number) || !isText(value.timestamp) || typeof value.is_break !== "boolean") return null;
  if (!isTextOrNull(value.balance_before) || !isTextOrNull(value.balance_after) || !isTextOrNull(value.previous_balance_after ?? null)) return null;
  return {
    transaction_number: value.transaction_number,
    timestamp: value.timestamp,
    balance_before: value.balance_before,
    balance_after: value.balance_after,
    is_break: value.is_break,
    previous_balance_after: (value.previous_balance_after ?? null) as string | null,
  };
}

export function parseChainPage(value: unknown): ChainPage | null {
  if (!isObject(value) || !isId(value.account_id) || !isText(value.account) || !isTextOrNull(value.label) || !isText(value.revision)) return null;
  if (!isCount(value.entries) || !isCount(value.breaks) || !isCount(value.count) || typeof value.breaks_only !== "boolean" || !Array.isArray(value.rows)) return null;
  const next = value.next_offset;
  if (next !== null && !(Number.isSafeInteger(next) && (next as number) >= 0)) return null;
  const rows: ChainEntry[] = [];
  for (const row of value.rows) {
    const entry = parseChainEntry(row);
    if (!entry) return null;
    rows.push(entry);
  }
  return {
    account_id: value.account_id,
    account: value.account,
    label: value.label,
    entries: value.entries,
    breaks: value.breaks,
    breaks_only: value.breaks_only,
    count: value.count,
    revision: value.revision,
    next_offset: next as number | null,
    rows,
  };
}

export interface ActivationPeriodsPage {
  rows: ActivationPeriod[];
  next_offset: number | null;
  revision: string;
}

export function parseActivationPeriodsPage(value: unknown): ActivationPeriodsPage | null {
  if (!isObject(value) || !Array.isArray(value.rows) || !isText(value.revision)) return null;
  const next = value.next_offset;
  if (next !== null && !(Number.isSafeInteger(next) && (next as number) >= 0)) return null;
  const rows: ActivationPeriod[] = [];
  for (const row of value.rows) {
    const period = parsePeriod(row);
    if (!period) return null;
    rows.push(period);
  }
  return { rows, next_offset: next as number | null, revision: value.revision };
}
