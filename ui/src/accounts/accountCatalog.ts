/**
 * The accounts catalog: every account of the workspace, read page after
 * page (200 rows each, every later page carrying the first page's revision,
 * each page through the busy retry). A VIEW_STALE failure starts the whole
 * walk again, at most three times; after that, or on any other failure,
 * the walk fails with that failure.
 */
import { DEFAULT_BUSY_DELAYS, retryWhileBusy } from "../client/busyRetry";
import { normalizeGeneralError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import { AccountSummary, parseCatalogPage } from "./accountTypes";

export const CATALOG_PAGE_LIMIT = 200;
export const CATALOG_RESTARTS = 3;

export interface AccountCatalog {
  rows: AccountSummary[];
  revision: string;
}

export async function readAccountCatalog(
  invoke: Invoker,
  shouldAbort: () => boolean = () => false,
  busyDelays: readonly number[] = DEFAULT_BUSY_DELAYS,
): Promise<AccountCatalog> {
  for (let restart = 0; ; restart += 1) {
    try {
      return await walkOnce(invoke, shouldAbort, busyDelays);
    } catch (failure) {
      if (normalizeGeneralError(failure).code !== "VIEW_STALE" || restart >= CATALOG_RESTARTS) throw failure;
    }
  }
}

async function walkOnce(invoke: Invoker, shouldAbort: () => boolean, busyDelays: readonly number[]): Promise<AccountCatalog> {
  const rows: AccountSummary[] = [];
  let revision: string | null = null;
  let offset = 0;
  for (;;) {
    const page: Record<string, unknown> = { offset, limit: CATALOG_PAGE_LIMIT };
    if (revision !== null) page.revision = revision;
    const reply = await retryWhileBusy(() => invoke("accounts_catalog_page", { page }), busyDelays, shouldAbort);
    const parsed = parseCatalogPage(reply);
    // A page that does not move forward would loop for ever.
    if (!parsed || (parsed.next_offset !== null && parsed.next_offset <= offset)) throw { code: "HOST_UNAVAILABLE" };
    revision ??= parsed.revision;
    rows.push(...parsed.rows);
    if (parsed.next_offset === null) return { rows, revision };
    offset = parsed.next_offset;
  }
}
