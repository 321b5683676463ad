/**
 * React binding of the offset pager, and `cachedPageLoader`, which sends a
 * page load through the query cache with the page's offset, limit and
 * revision (and the restart marker after a VIEW_STALE restart) in the key.
 */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { OffsetPager, PageLoad, PageRequest, PagerState, DEFAULT_PAGE_LIMIT, OffsetPage } from "./pager";
import type { QueryCache } from "./queryCache";
import type { QueryKey } from "./queryKey";

export interface PagerApi<Row> extends PagerState<Row> {
  next(): void;
  previous(): void;
  first(): void;
  retry(): void;
  dismissRestart(): void;
}

export function usePager<Row>(load: PageLoad<Row>, limit: number = DEFAULT_PAGE_LIMIT, resetKey: unknown = null): PagerApi<Row> {
  const loadRef = useRef(load);
  loadRef.current = load;
  const resetText = JSON.stringify(resetKey ?? null);
  const [pager, setPager] = useState(() => new OffsetPager<Row>((request) => loadRef.current(request), limit));
  const [pagerKey, setPagerKey] = useState(`${limit}|${resetText}`);
  if (pagerKey !== `${limit}|${resetText}`) {
    setPagerKey(`${limit}|${resetText}`);
    setPager(new OffsetPager<Row>((request) => loadRef.current(request), limit));
  }
  useEffect(() => {
    pager.start();
    return () => pager.dispose();
  }, [pager]);
  const state = useSyncExternalStore(
    (listener) => pager.subscribe(listener),
    () => pager.getState(),
  );
  return {
    ...state,
    next: () => pager.next(),
    previous: () => pager.previous(),
    first: () => pager.first(),
    retry: () => pager.retry(),
    dismissRestart: () => pager.dismissRestart(),
  };
}

export function pageQueryKey(query: QueryKey, request: PageRequest): QueryKey {
  const base = typeof query.filter === "object" && query.filter !== null ? (query.filter as Record<string, unknown>) : { filter: query.filter };
  const filter: Record<string, unknown> = { ...base, offset: request.offset, limit: request.limit, revision: request.revision };
  if (request.restart > 0) filter.restart = request.restart;
  return { command: query.command, filter };
}

/** The busy retry is left to the pager, so the cache does not retry again. */
export function cachedPageLoader<Row>(cache: QueryCache, query: QueryKey, load: PageLoad<Row>): PageLoad<Row> {
  return (request) =>
    cache.fetch<OffsetPage<Row>>(pageQueryKey(query, request), () => load(request), {
      retryBusy: false,
      revisionOf: (data) => (data as OffsetPage<Row>).revision,
    });
}
