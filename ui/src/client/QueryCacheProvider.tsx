/**
 * React access to the query cache: the provider (one cache per unlocked
 * session), `useQueryCache`, and `useCachedQuery`, a screen's view of one
 * cache entry. A result is applied only while its component is mounted.
 */
import { createContext, useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { ReactNode } from "react";
import { QueryCache, Revision } from "./queryCache";
import { QueryKey, queryKeyText } from "./queryKey";

const QueryCacheContext = createContext<QueryCache | null>(null);

export function QueryCacheProvider({ children }: { children: ReactNode }) {
  const [cache] = useState(() => new QueryCache());
  return <QueryCacheContext.Provider value={cache}>{children}</QueryCacheContext.Provider>;
}

export function useQueryCache(): QueryCache {
  const cache = useContext(QueryCacheContext);
  if (!cache) throw new Error("useQueryCache requires a QueryCacheProvider");
  return cache;
}

export interface CachedQueryOptions {
  enabled?: boolean;
  revisionOf?: (data: unknown) => Revision;
  retryBusy?: boolean;
  keepPreviousData?: boolean;
  /** False: a mounting view takes the cached entry (or the load already
   * running for its key) instead of forcing a fresh load. */
  refreshOnMount?: boolean;
}

export type CachedQueryResult<T> =
  | { status: "ready"; data: T; revision: Revision; stale: boolean; refetch: () => void }
  | { status: "loading"; refetch: () => void }
  | { status: "error"; error: unknown; refetch: () => void }
  | { status: "idle"; refetch: () => void };

export function useCachedQuery<T>(key: QueryKey, loader: () => Promise<T>, options: CachedQueryOptions = {}): CachedQueryResult<T> {
  const cache = useQueryCache();
  const text = queryKeyText(key);
  const enabled = options.enabled ?? true;
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const keyRef = useRef(key);
  keyRef.current = key;
  const previousData = useRef<{ data: T; revision: Revision } | null>(null);

  const entry = useSyncExternalStore(
    (listener) => cache.subscribe(listener),
    () => cache.peek(text),
  );

  const load = useCallback(
    (force: boolean) => {
      const { revisionOf, retryBusy } = optionsRef.current;
      cache
        .fetch(keyRef.current, () => loaderRef.current(), {
          force,
          ...(revisionOf ? { revisionOf } : {}),
          ...(retryBusy === undefined ? {} : { retryBusy }),
        })
        .catch(() => {});
    },
    [cache],
  );

  // On mount (and on every key change) a fresh load; an entry in error is
  // reloaded too.
  useEffect(() => {
    if (enabled) load(optionsRef.current.refreshOnMount ?? true);
  }, [text, enabled, load]);

  useEffect(() => {
    if (!enabled) return;
    if (!entry || (entry.status === "ready" && entry.stale)) load(false);
  }, [entry, enabled, load]);

  const refetch = useCallback(() => load(true), [load]);

  if (entry?.status === "ready") {
    previousData.current = { data: entry.data as T, revision: entry.revision };
    return { status: "ready", data: entry.data as T, revision: entry.revision, stale: entry.stale, refetch };
  }
  if (entry?.status === "loading") {
    if (entry.prior !== undefined) return { status: "ready", data: entry.prior as T, revision: null, stale: true, refetch };
    if (options.keepPreviousData && previousData.current) {
      return { status: "ready", ...previousData.current, stale: true, refetch };
    }
    return { status: "loading", refetch };
  }
  if (entry?.status === "error") return { status: "error", error: entry.error, refetch };
  return enabled ? { status: "loading", refetch } : { status: "idle", refetch };
}
