/**
 * The status counts of the transactions page's tabs. They are asked for
 * only while a results page is displayed and the results are current,
 * keyed by the counts filter and that page's revision, and kept in the
 * query cache: finished counts survive navigation, and a read already
 * running for a key is shared by every view of it. Two reads run together,
 * both pinned to the page's revision and each with the busy retry: the
 * counts filter, and (when the filter may hold incoming transactions) the
 * same filter limited to them.
 */
import { retryWhileBusy } from "../client/busyRetry";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { countsIncoming, CREDIT, Filter } from "./filterState";
import { CountsReply, NO_COUNTS, parseCountsReply, TabCounts, tabCounts } from "./replies";

export const COUNTS_QUERY = "transactions_status_counts";

export interface StatusCountsApi {
  counts: TabCounts;
  /** A failure other than MATCH_STATE_NOT_CURRENT (and VIEW_STALE: the
   * workspace moved on since the page shown, which reloads at the new
   * revision and asks again). */
  failed: boolean;
  /** The counts are being read: the tabs show their placeholders. */
  loading: boolean;
  retry: () => void;
}

function readCounts(filter: Filter, revision: string): Promise<CountsReply> {
  return retryWhileBusy(() => invokeCommand("committed_status_counts", { filter, pin: { revision } })).then(parseCountsReply);
}

export function useStatusCounts(filter: Filter, revision: string | null): StatusCountsApi {
  const incoming = countsIncoming(filter);
  const query = useCachedQuery<TabCounts>(
    { command: COUNTS_QUERY, filter: { filter, incoming }, revision },
    async () => {
      const pinned = revision as string;
      const [all, credit] = await Promise.all([readCounts(filter, pinned), incoming ? readCounts({ ...filter, directions: [CREDIT] }, pinned) : Promise.resolve(null)]);
      return tabCounts(all, credit);
    },
    { enabled: revision !== null, retryBusy: false, refreshOnMount: false },
  );
  // Nothing is asked while no page is displayed.
  const retry = revision === null ? () => {} : query.refetch;
  if (query.status === "ready") return { counts: query.data, failed: false, loading: query.stale, retry };
  const code = query.status === "error" ? normalizeGeneralError(query.error).code : null;
  const failed = code !== null && code !== "MATCH_STATE_NOT_CURRENT" && code !== "VIEW_STALE";
  return { counts: NO_COUNTS, failed, loading: revision !== null && query.status === "loading", retry };
}
