/**
 * The cursor list: pages through a cursor-paged read (import previews, and
 * the history, activity and ledger lists) one page at a time, or, as a
 * feed, keeps every page read so far, each later page appended to the
 * rows. Given a page loader (cursor to page; null asks for the first page)
 * it reads the first page at once, and again whenever the loader is
 * replaced.
 *
 * Invariants:
 * - Only the reply to the latest request is applied; every request, and
 *   every replacement of the loader, raises the sequence number.
 * - A page number and its cursor move together: `nextPage` shows page n + 1
 *   only once its rows arrived; a failed read leaves the page shown as it
 *   was and sets the error.
 * - There is no previous page: `firstPage` reads the first page again (a
 *   feed then shows that page alone).
 * - After `dispose` nothing is read or changed any more.
 */

/** One page as the list keeps it: its rows, the cursor of the next page
 * (null on the last page) and what else the reply says about the whole
 * list (kept from the page read last). */
export interface CursorPage<Row, Info = undefined> {
  rows: Row[];
  next: string | null;
  info?: Info;
}

export type CursorLoader<Row, Info = undefined> = (cursor: string | null) => Promise<CursorPage<Row, Info>>;

/** "pages" shows one page at a time; "feed" appends each later page. */
export type CursorListMode = "pages" | "feed";

export interface CursorListState<Row, Info = undefined> {
  rows: Row[];
  next: string | null;
  /** 1 for the first page. */
  page: number;
  /** The `info` of the page read last; null before the first. */
  info: Info | null;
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
export function eagerFirstPage<Row, Info = undefined>(loader: CursorLoader<Row, Info>): CursorLoader<Row, Info> {
  let early: Promise<CursorPage<Row, Info>> | null;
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

const EMPTY = { rows: [], next: null, page: 1, info: null, error: null, loading: true, busy: false } as const;

export class CursorList<Row, Info = undefined> {
  private sequence = 0;
  private disposed = false;
  private state: CursorListState<Row, Info> = { ...EMPTY, rows: [] };
  private readonly listeners = new Set<() => void>();

  constructor(
    private loader: CursorLoader<Row, Info>,
    private readonly mode: CursorListMode = "pages",
  ) {}

  get snapshot(): CursorListState<Row, Info> {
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
  replace(loader: CursorLoader<Row, Info>): void {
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
    this.set(fresh ? { ...EMPTY, rows: [] } : { ...this.state, error: null, busy: true });
    let pending: Promise<CursorPage<Row, Info>>;
    try {
      pending = this.loader(cursor);
    } catch (failure) {
      pending = Promise.reject(failure);
    }
    pending.then(
      (result) => {
        if (sequence !== this.sequence) return;
        const rows = this.mode === "feed" && page > 1 ? [...this.state.rows, ...result.rows] : result.rows;
        this.set({ rows, next: result.next, page, info: result.info ?? null, error: null, loading: false, busy: false });
      },
      (failure: unknown) => {
        if (sequence !== this.sequence) return;
        this.set({ ...this.state, error: failure ?? { code: "HOST_UNAVAILABLE" }, loading: false, busy: false });
      },
    );
  }

  private set(state: CursorListState<Row, Info>): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }
}
