/**
 * The check for keys whose decision in force gained a contact: the ledger's
 * active decisions walked page by page (each page after the first at the
 * revision of the page before it) until the last page; a current decision
 * whose key now has more holders than it was decided among marks its key.
 */
import type { LedgerRow, Page } from "./conflictTypes";

export const GAINED_PAGE_LIMIT = 50;

export type GainedCheck =
  | { status: "running"; gained: ReadonlySet<string> }
  | { status: "done"; gained: ReadonlySet<string> }
  | { status: "failed"; gained: ReadonlySet<string> };

export function gainedKey(row: LedgerRow): boolean {
  return row.is_current && row.current_holders > row.snapshot_holders;
}

export type LedgerPageLoad = (offset: number, revision: string | null) => Promise<Page<LedgerRow>>;

/** Walks the ledger, telling `report` after every page; stops quietly when
 * `cancelled` turns true. */
export async function walkGained(load: LedgerPageLoad, report: (check: GainedCheck) => void, cancelled: () => boolean = () => false): Promise<void> {
  const gained = new Set<string>();
  let offset: number | null = 0;
  let revision: string | null = null;
  report({ status: "running", gained: new Set(gained) });
  try {
    while (offset !== null) {
      const page: Page<LedgerRow> = await load(offset, revision);
      if (cancelled()) return;
      for (const row of page.rows) if (gainedKey(row)) gained.add(row.key);
      offset = page.next_offset;
      revision = page.revision;
      if (offset !== null) report({ status: "running", gained: new Set(gained) });
    }
  } catch {
    if (!cancelled()) report({ status: "failed", gained: new Set(gained) });
    return;
  }
  report({ status: "done", gained: new Set(gained) });
}

/** The badges shown in the list: every gained key once the walk is done,
 * the ones found so far after a failure, none while it runs. */
export function shownGained(check: GainedCheck | null): ReadonlySet<string> {
  if (!check || check.status === "running") return new Set();
  return check.gained;
}

/** The note under the list: unavailable while the walk runs or after a
 * failure that found nothing; incomplete after a failure that found some. */
export function gainedNote(check: GainedCheck | null): "unavailable" | "incomplete" | null {
  if (!check || check.status === "done") return null;
  if (check.status === "running") return "unavailable";
  return check.gained.size > 0 ? "incomplete" : "unavailable";
}
