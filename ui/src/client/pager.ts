/**
 * The offset pager: pages through a paged command by offset, carrying the
 * revision of the page shown so the backend can refuse a page of changed
 * data (VIEW_STALE), in which case the pager restarts from the first page.
 *
 * Invariants:
 * - Every request gets the next sequence number; only the reply to the
 *   latest request is applied.
 * - The stack of earlier offsets changes only when a page arrives (the
 *   pending request carries the stack it will install).
 * - A failed later page keeps the page already shown.
 */
import { retryWhileBusy } from "./busyRetry";
import { normalizeGeneralError } from "./errors";
import type { Revision } from "./queryCache";

export interface OffsetPage<Row> {
  rows: Row[];
  next_offset: number | null;
  revision: Revision;
  count?: number;
}

export interface PageRequest {
  offset: number;
  limit: number;
  /** The revision of the page shown; null for a first page. */
  revision: Revision;
  /** Raised by each restart after VIEW_STALE, so a cached first page is not reused. */
  restart: number;
}

export type PageLoad<Row> = (request: PageRequest) => Promise<OffsetPage<Row>>;

export interface PagerState<Row> {
  page: OffsetPage<Row> | null;
  offset: number;
  loading: boolean;
  error: string | null;
  restarted: boolean;
  canPrevious: boolean;
  canNext: boolean;
  canFirst: boolean;
}

export const DEFAULT_PAGE_LIMIT = 25;

/** The `page` argument of a paged command for a request: offset, limit,
 * and the revision of the page shown when there is one. */
export function pageArgument(request: PageRequest): Record<string, unknown> {
  const page: Record<string, unknown> = { offset: request.offset, limit: request.limit };
  if (request.revision !== null) page.revision = request.revision;
  return page;
}

export class OffsetPager<Row> {
  private sequence = 0;
  private request: PageRequest;
  private pendingStack: number[] = [];
  private stack: number[] = [];
  private shownOffset = 0;
  private page: OffsetPage<Row> | null = null;
  private error: string | null = null;
  private loading = false;
  private restarted = false;
  private restartCount = 0;
  private disposed = false;
  private snapshot: PagerState<Row>;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly load: PageLoad<Row>,
    private readonly limit: number = DEFAULT_PAGE_LIMIT,
    private readonly busyDelays?: readonly number[],
  ) {
    this.request = { offset: 0, limit, revision: null, restart: 0 };
    this.snapshot = this.buildSnapshot();
  }

  /** Loads the first page; called once the owner is ready, and on reset. */
  start(): void {
    this.disposed = false;
    this.error = null;
    this.restarted = false;
    this.issue({ offset: 0, limit: this.limit, revision: null, restart: this.restartCount }, []);
  }

  next(): void {
    const nextOffset = this.page?.next_offset;
    if (this.loading || nextOffset === null || nextOffset === undefined || !this.page) return;
    this.issue(
      { offset: nextOffset, limit: this.limit, revision: this.page.revision, restart: this.restartCount },
      [...this.stack, this.shownOffset],
    );
  }

  previous(): void {
    if (this.loading || this.stack.length === 0) return;
    const target = this.stack[this.stack.length - 1] ?? 0;
    const revision = target === 0 ? null : (this.page?.revision ?? null);
    this.issue({ offset: target, limit: this.limit, revision, restart: this.restartCount }, this.stack.slice(0, -1));
  }

  first(): void {
    if (this.loading || this.stack.length <= 1) return;
    this.issue({ offset: 0, limit: this.limit, revision: null, restart: this.restartCount }, []);
  }

  retry(): void {
    if (this.loading) return;
    this.error = null;
    this.issue({ ...this.request }, this.pendingStack);
  }

  dismissRestart(): void {
    if (!this.restarted) return;
    this.restarted = false;
    this.changed();
  }

  dispose(): void {
    this.disposed = true;
    this.sequence += 1;
    this.listeners.clear();
  }

  getState(): PagerState<Row> {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private issue(request: PageRequest, stackAfter: number[]): void {
    if (this.disposed) return;
    const sequence = ++this.sequence;
    this.request = request;
    this.pendingStack = stackAfter;
    this.loading = true;
    this.changed();
    retryWhileBusy(() => this.load(request), this.busyDelays).then(
      (page) => {
        if (sequence !== this.sequence) return;
        this.page = page;
        this.shownOffset = request.offset;
        this.stack = stackAfter;
        this.error = null;
        this.loading = false;
        this.changed();
      },
      (failure: unknown) => {
        if (sequence !== this.sequence) return;
        const code = normalizeGeneralError(failure).code;
        if (code === "VIEW_STALE" && request.revision !== null) {
          this.restartCount += 1;
          this.restarted = true;
          this.issue({ offset: 0, limit: this.limit, revision: null, restart: this.restartCount }, []);
          return;
        }
        this.error = code;
        this.loading = false;
        this.changed();
      },
    );
  }

  private buildSnapshot(): PagerState<Row> {
    return {
      page: this.page,
      offset: this.shownOffset,
      loading: this.loading,
      error: this.error,
      restarted: this.restarted,
      canPrevious: this.stack.length > 0 && !this.loading,
      canNext: !this.loading && this.page !== null && this.page.next_offset !== null,
      canFirst: this.stack.length > 1 && !this.loading,
    };
  }

  private changed(): void {
    this.snapshot = this.buildSnapshot();
    for (const listener of [...this.listeners]) listener();
  }
}
