/**
 * The shared cache of read results. One instance lives inside the security
 * gate and is thrown away when the workspace closes.
 *
 * Invariants:
 * - Concurrent unforced fetches of one key share a single load.
 * - A load's result is stored only while the entry still holds that load
 *   (a forced newer load replaces it; the older result is then dropped).
 * - A load that was running while the cache epoch moved is stored stale.
 * - At most `capacity` entries are held; the oldest entries that are not
 *   loading are dropped first. Every store moves its entry to the newest end.
 */
import { abortError, retryWhileBusy } from "./busyRetry";
import { QueryKey, queryKeyText } from "./queryKey";

export type Revision = string | number | null;

export type CacheEntry =
  | { status: "loading"; promise: Promise<unknown>; prior?: unknown; loadId: number }
  | { status: "ready"; data: unknown; revision: Revision; stale: boolean }
  | { status: "error"; error: unknown };

export interface FetchOptions {
  force?: boolean;
  retryBusy?: boolean;
  revisionOf?: (data: unknown) => Revision;
  busyDelays?: readonly number[];
}

export type CacheEvent =
  | "import-committed"
  | "adoption"
  | "reevaluation"
  | "resolution-action"
  | "contact-change"
  | "instant-sale";

export interface GroupEntry {
  key: QueryKey;
  loader: () => Promise<unknown>;
  revisionOf: (data: unknown) => Revision;
  retryBusy?: boolean;
}

export interface GroupOptions {
  maxAttempts?: number;
  refresh?: boolean;
  sequential?: boolean;
  signal?: AbortSignal;
}

export class MixedRevisionError extends Error {
  readonly revisions: Revision[][];
  constructor(revisions: Revision[][]) {
    super("Grouped queries returned different revisions");
    this.name = "MixedRevisionError";
    this.revisions = revisions;
  }
}

export const CACHE_CAPACITY = 300;

export class QueryCache {
  private readonly entries = new Map<string, CacheEntry>();
  private readonly listeners = new Set<() => void>();
  private epoch = 0;
  private nextLoadId = 1;
  private lastEventName: CacheEvent | null = null;

  constructor(private readonly capacity: number = CACHE_CAPACITY) {}

  get size(): number {
    return this.entries.size;
  }

  get lastEvent(): CacheEvent | null {
    return this.lastEventName;
  }

  peek(key: QueryKey | string): CacheEntry | undefined {
    return this.entries.get(typeof key === "string" ? key : queryKeyText(key));
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  fetch<T = unknown>(key: QueryKey, loader: () => Promise<T>, options: FetchOptions = {}): Promise<T> {
    const text = queryKeyText(key);
    const current = this.entries.get(text);
    if (!options.force && current) {
      if (current.status === "ready" && !current.stale) return Promise.resolve(current.data as T);
      if (current.status === "loading") return current.promise as Promise<T>;
    }
    const startEpoch = this.epoch;
    const loadId = this.nextLoadId++;
    const run = options.retryBusy === false ? loader : () => retryWhileBusy(loader, options.busyDelays);
    const prior = current?.status === "ready" ? current.data : current?.status === "loading" ? current.prior : undefined;
    const holdsThisLoad = () => {
      const entry = this.entries.get(text);
      return entry?.status === "loading" && entry.loadId === loadId;
    };
    const promise = Promise.resolve()
      .then(run)
      .then(
        (data) => {
          if (holdsThisLoad()) {
            const revision = options.revisionOf ? options.revisionOf(data) : null;
            this.store(text, { status: "ready", data, revision, stale: this.epoch !== startEpoch });
          }
          return data;
        },
        (error: unknown) => {
          if (holdsThisLoad()) this.store(text, { status: "error", error });
          throw error;
        },
      );
    const loading: CacheEntry = { status: "loading", promise, loadId };
    if (prior !== undefined) loading.prior = prior;
    this.store(text, loading);
    // A rejected load is observed by whoever awaits it; keep the stored
    // promise from reporting an unhandled rejection when nobody does.
    promise.catch(() => {});
    return promise;
  }

  /** Marks matching ready entries stale and drops matching error entries;
   * loading entries are left to finish (they arrive stale). */
  invalidate(predicate?: (keyText: string) => boolean): void {
    this.epoch += 1;
    let changed = false;
    for (const [text, entry] of [...this.entries]) {
      if (predicate && !predicate(text)) continue;
      if (entry.status === "ready" && !entry.stale) {
        this.entries.set(text, { ...entry, stale: true });
        changed = true;
      } else if (entry.status === "error") {
        this.entries.delete(text);
        changed = true;
      }
    }
    if (changed) this.notify();
  }

  invalidateFor(event: CacheEvent): void {
    this.lastEventName = event;
    this.invalidate();
  }

  /** Renaming an account touches every read that shows account labels. */
  invalidateAccountLabels(): void {
    this.invalidate((text) => text.includes("account") || text.includes("overview") || text.includes("committed_"));
  }

  async mutate<T>(event: CacheEvent, action: () => Promise<T>): Promise<T> {
    const result = await action();
    this.invalidateFor(event);
    return result;
  }

  async fetchGroup(entries: GroupEntry[], options: GroupOptions = {}): Promise<{ results: unknown[]; revision: Revision }> {
    const maxAttempts = options.maxAttempts ?? 3;
    const seen: Revision[][] = [];
    for (let round = 1; round <= maxAttempts; round += 1) {
      const force = round > 1 || options.refresh === true;
      const fetchOne = (entry: GroupEntry) =>
        this.fetch(entry.key, entry.loader, {
          force,
          revisionOf: entry.revisionOf,
          ...(entry.retryBusy === undefined ? {} : { retryBusy: entry.retryBusy }),
        });
      let results: unknown[];
      if (options.sequential) {
        results = [];
        for (const entry of entries) {
          if (options.signal?.aborted) throw abortError();
          results.push(await fetchOne(entry));
        }
      } else {
        results = await Promise.all(entries.map(fetchOne));
      }
      const revisions = entries.map((entry, index) => entry.revisionOf(results[index]));
      seen.push(revisions);
      if (revisions.every((revision) => revision === revisions[0])) {
        return { results, revision: revisions[0] ?? null };
      }
    }
    throw new MixedRevisionError(seen);
  }

  private store(text: string, entry: CacheEntry): void {
    this.entries.delete(text);
    this.entries.set(text, entry);
    this.evict();
    this.notify();
  }

  private evict(): void {
    if (this.entries.size <= this.capacity) return;
    for (const [text, entry] of this.entries) {
      if (this.entries.size <= this.capacity) break;
      if (entry.status !== "loading") this.entries.delete(text);
    }
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
