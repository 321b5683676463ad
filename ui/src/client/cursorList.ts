/**
 * The cursor list: pages through a cursor-paged read (import previews, and
 * the history, activity and ledger lists) one page at a time. Given a page
 * loader (cursor to page; null asks for the first page) it reads the first
 * page at once, and again whenever the loader is replaced.
 *
 * Invariants:
 * - Only the reply to the latest request is applied; every request, and
 *   every replacement of the loader, raises the sequence number.
 * - A page number and its cursor move together: `nextPage` shows page n + 1
 *   only once its rows arrived; a failed read leaves the page shown as it
 *   was and sets the error.
 * - There is no previous page: `firstPage` reads the first page again.
 * - After `dispose` nothing is read or changed any more.
 */

/** One page as the list keeps it: its rows and the cursor of the next page
 * (null on the last page). */
export interface CursorPage<Row> {
  rows: Row[];
  next: string | null;
}

export type CursorLoader<Row> = (cursor: string | null) => Promise<CursorPage<Row>>;

export interface CursorListState<Row> {
  rows: Row[];
  next: string | null;
  /** 1 for the first page. */
  page: number;
  error: unknown;
  /** Nothing received yet for the current loader. */
  loading: boolean;
  /** A page is loading while rows of an earlier one are shown. */
  busy: boolean;
}

/** The reply of the import preview pages: `rows` and `next_cursor_handle`. */
export function previewCursorPage<Row>(reply: { rows: Row[]; next_cursor_handle: string | null }): CursorPage<Row> {
  return { rows: reply.rows, next: reply.next_cursor_handle };
}

/**
 * A loader whose first page is asked for at once, when the loader is made:
 * a screen makes its loader while it renders, so the backend reads the
 * page while the browser is still drawing the screen around the list. The
 * first request for the first page takes that read; every later one reads
 * afresh ("First page", "Try again").
 */
export function eagerFirstPage<Row>(loader: CursorLoader<Row>): CursorLoader<Row> {
  let early: Promise<CursorPage<Row>> | null;
  try {
    early = loader(null);
  } catch (failure) {
    early = Promise.reject(failure);
  }
  // Whoever takes the read handles its failure; until then it is no
  // unhandled rejection.
  early.catch(() => {});
  return (cursor) => {
    if (cursor === null && early !== null) {
      const taken = early;
      early = null;
      return taken;
    }
    return loader(cursor);
  };
}

export class CursorList<Row> {
  private sequence = 0;
  private disposed = false;
  private state: CursorListState<Row> = { rows: [], next: null, page: 1, error: null, loading: true, busy: false };
  private readonly listeners = new Set<() => void>();

  constructor(private loader: CursorLoader<Row>) {}

  get snapshot(): CursorListState<Row> {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Reads the first page of the current loader; called once the owner is
   * ready. */
  start(): void {
    this.disposed = false;
    this.read(null, 1, true);
  }

  /** A new query: the rows of the old one go, and its first page is read. */
  replace(loader: CursorLoader<Row>): void {
    this.loader = loader;
    this.read(null, 1, true);
  }

  nextPage(): void {
    const { next, page, busy, loading } = this.state;
    if (next === null || busy || loading) return;
    this.read(next, page + 1, false);
  }

  /** Reads the first page again: "First page", and "Try again" after a
   * failure. */
  firstPage(): void {
    this.read(null, 1, this.state.rows.length === 0);
  }

  dispose(): void {
    this.disposed = true;
    this.sequence += 1;
    this.listeners.clear();
  }

  private read(cursor: string | null, page: number, fresh: boolean): void {
    if (this.disposed) return;
    const sequence = ++this.sequence;
    this.set(fresh ? { rows: [], next: null, page: 1, error: null, loading: true, busy: false } : { ...this.state, error: null, busy: true });
    let pending: Promise<CursorPage<Row>>;
    try {
      pending = this.loader(cursor);
    } catch (failure) {
      pending = Promise.reject(failure);
    }
    pending.then(
      (result) => {
        if (sequence !== this.sequence) return;
        this.set({ rows: result.rows, next: result.next, page, error: null, loading: false, busy: false });
      },
      (failure: unknown) => {
        if (sequence !== this.sequence) return;
        this.set({ ...this.state, error: failure ?? { code: "HOST_UNAVAILABLE" }, loading: false, busy: false });
      },
    );
  }

  private set(state: CursorListState<Row>): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }
}
