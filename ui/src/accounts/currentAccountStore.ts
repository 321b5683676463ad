/**
 * The one client-side source of truth for the current account: the state
 * read from `current_account`, the refreshes that follow writes elsewhere,
 * the revision agreement of financial views, and renaming.
 *
 * Invariants:
 * - Only the latest refresh may set the state (a load generation); the busy
 *   retry of an older refresh stops once a newer one started or the store
 *   was disposed.
 * - A quiet refresh keeps the state shown until its answer; any other
 *   refresh first marks the state stale (a loading state stays loading).
 * - A revision seen elsewhere triggers at most one refresh.
 */
import { DEFAULT_BUSY_DELAYS, retryWhileBusy } from "../client/busyRetry";
import { CommandError, normalizeGeneralError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import type { QueryCache } from "../client/queryCache";
import { AccountSummary, CurrentAccountView, parseCurrentAccountView } from "./accountTypes";

export type AccountState =
  | { name: "loading" }
  | { name: "choice-required"; view: CurrentAccountView }
  | { name: "none-yet"; view: CurrentAccountView }
  | { name: "ready"; view: CurrentAccountView; head: AccountSummary }
  | { name: "stale" }
  | { name: "error"; error: CommandError };

export interface AccountSnapshot {
  state: AccountState;
  /** Raised by every rename, so that views showing labels read again. */
  labelsVersion: number;
}

export interface RefreshOptions {
  expectedRevision?: string;
  quiet?: boolean;
}

/** The scope a page asks for. */
export type AccountScope =
  | { ready: true; accountId: number; mode: "current" | "historical"; revision: string; role?: string }
  | { ready: false; state: "loading" | "stale" | "none-yet" | "choice-required" | "error"; error?: CommandError };

/** The frozen triple of a previous or legacy account reached by a link. */
export interface HistoricalScope {
  accountId: number;
  revision: string;
  role: string;
}

const MALFORMED: CommandError = { code: "HOST_UNAVAILABLE" };

export function stateFromView(view: CurrentAccountView): AccountState {
  if (view.choice_required) return { name: "choice-required", view };
  if (view.head === null) return { name: "none-yet", view };
  return { name: "ready", view, head: view.head };
}

export class CurrentAccountStore {
  private snapshotValue: AccountSnapshot = { state: { name: "loading" }, labelsVersion: 0 };
  private readonly listeners = new Set<() => void>();
  private generation = 0;
  private disposed = false;
  private observedRevision: string | null = null;

  constructor(
    private readonly invoke: Invoker,
    private readonly cache: QueryCache | null,
    private readonly busyDelays: readonly number[] = DEFAULT_BUSY_DELAYS,
  ) {}

  get snapshot(): AccountSnapshot {
    return this.snapshotValue;
  }

  get state(): AccountState {
    return this.snapshotValue.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async refresh(options: RefreshOptions = {}): Promise<void> {
    if (this.disposed) return;
    const state = this.snapshotValue.state;
    if (options.expectedRevision !== undefined && state.name === "ready" && state.view.revision === options.expectedRevision) return;
    if (!options.quiet && state.name !== "loading" && state.name !== "stale") this.setState({ name: "stale" });
    const generation = ++this.generation;
    const superseded = () => this.disposed || generation !== this.generation;
    let reply: unknown;
    try {
      reply = await retryWhileBusy(() => this.invoke("current_account", {}), this.busyDelays, superseded);
    } catch (failure) {
      if (!superseded()) this.setState({ name: "error", error: normalizeGeneralError(failure) });
      return;
    }
    if (superseded()) return;
    const view = parseCurrentAccountView(reply);
    this.setState(view ? stateFromView(view) : { name: "error", error: MALFORMED });
  }

  /** A financial view answered at revision `revision`: when that is not the
   * revision of the view shown, read the current account again (once per
   * revision). */
  observeRevision(revision: string): void {
    const state = this.snapshotValue.state;
    if (state.name !== "ready" || state.view.revision === revision || revision === this.observedRevision) return;
    this.observedRevision = revision;
    void this.refresh();
  }

  /** Sets (or, with null, clears) the label of an account; resolves with
   * the label as stored. Failures reach the caller. */
  async rename(accountId: number, label: string | null): Promise<string | null> {
    const reply = await this.invoke("account_label_set", { accountId, label });
    this.cache?.invalidateAccountLabels();
    this.snapshotValue = { ...this.snapshotValue, labelsVersion: this.snapshotValue.labelsVersion + 1 };
    this.notify();
    void this.refresh({ quiet: true });
    const stored = typeof reply === "object" && reply !== null ? (reply as { label?: unknown }).label : undefined;
    return typeof stored === "string" ? stored : null;
  }

  dispose(): void {
    this.disposed = true;
    this.listeners.clear();
  }

  private setState(state: AccountState): void {
    this.snapshotValue = { ...this.snapshotValue, state };
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The scope of a page: the current account, or the historical account a
 * link named while its revision is still the view's. */
export function accountScope(state: AccountState, historical?: HistoricalScope | null): AccountScope {
  if (state.name !== "ready") {
    return state.name === "error" ? { ready: false, state: "error", error: state.error } : { ready: false, state: state.name };
  }
  if (!historical) return { ready: true, accountId: state.head.account_id, mode: "current", revision: state.view.revision };
  if (historical.revision !== state.view.revision) return { ready: false, state: "stale" };
  return { ready: true, accountId: historical.accountId, mode: "historical", revision: historical.revision, role: historical.role };
}

/** Revision agreement of a financial view: a reply is shown only when its
 * revision is the scope's; otherwise it is withheld and its revision goes
 * to the store, which reads the current account again. */
export function acceptRevision(store: Pick<CurrentAccountStore, "observeRevision">, scope: AccountScope, revision: string): boolean {
  if (scope.ready && scope.revision === revision) return true;
  store.observeRevision(revision);
  return false;
}
