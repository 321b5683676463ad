/**
 * The client side of updates, free of React: it follows the update status
 * from the application's start (a first read 20 s after start, then every
 * second while the backend checks, until 45 s after start), merges progress
 * events into a downloading status, runs the interface's actions, and polls
 * every 500 ms while the dialog is open during a download or an
 * installation. Each action raises a request counter; a reply is taken only
 * when no newer action started and the controller was not stopped.
 */
import { normalizeUpdateError } from "../client/errors";
import { checkOpensDialog, failedAction, INITIAL_UPDATE_STATUS, mergeProgress, parseUpdateStatus, UpdateStatus } from "./updateStatus";

export interface UpdateState {
  status: UpdateStatus;
  open: boolean;
  checking: boolean;
  dismissedThisRun: boolean;
}

export interface UpdatePorts {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (name: string, listener: (payload: unknown) => void) => () => void;
  now: () => number;
}

export const FIRST_READ_MS = 20000;
export const CHECKING_READ_MS = 1000;
export const FOLLOW_UNTIL_MS = 45000;
export const DIALOG_POLL_MS = 500;

export class UpdateController {
  private state: UpdateState = { status: INITIAL_UPDATE_STATUS, open: false, checking: false, dismissedThisRun: false };
  private counter = 0;
  private stopped = false;
  private startedAt = 0;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private pollBusy = false;
  private checkRequest = 0;
  private unlisten: (() => void) | null = null;
  private listeners = new Set<(state: UpdateState) => void>();

  constructor(private readonly ports: UpdatePorts) {}

  get current(): UpdateState {
    return this.state;
  }

  subscribe(listener: (state: UpdateState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(): void {
    this.startedAt = this.ports.now();
    try {
      this.unlisten = this.ports.listen("update-progress", (payload) => this.set({ status: mergeProgress(this.state.status, payload) }));
    } catch {
      this.unlisten = null; // without events the dialog still polls
    }
    this.later(FIRST_READ_MS, () => this.followRead());
  }

  stop(): void {
    this.stopped = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.unlisten?.();
    this.unlisten = null;
  }

  // --- interface actions ---------------------------------------------------

  check(): Promise<void> {
    const request = ++this.counter;
    this.checkRequest = request;
    this.set({ checking: true });
    return this.ports.invoke("update_check").then(
      (reply) => {
        const status = this.take(request, reply);
        if (status && checkOpensDialog(status.phase)) this.set({ open: true });
        this.finishCheck(request);
      },
      (failure: unknown) => {
        this.fail(request, failure);
        this.finishCheck(request);
      },
    );
  }

  updateNow(): Promise<void> {
    const request = ++this.counter;
    this.set({ status: { ...this.state.status, phase: "downloading", code: null, received: 0, total: null } });
    return this.run(request, "update_download");
  }

  installNow(): Promise<void> {
    return this.run(++this.counter, "update_install");
  }

  /** "Later", also any way of closing the dialog except during an installation. */
  dismiss(): Promise<void> {
    if (this.state.status.phase === "installPending") return Promise.resolve();
    const request = ++this.counter;
    this.set({ dismissedThisRun: true, open: false });
    if (this.state.status.phase === "ready") return Promise.resolve();
    return this.run(request, "update_cancel");
  }

  cancelDownload(): Promise<void> {
    const request = ++this.counter;
    this.set({ dismissedThisRun: true });
    return this.run(request, "update_cancel").then(() => this.set({ open: false }));
  }

  view(): void {
    this.set({ open: true });
  }

  // --- internals -------------------------------------------------------------

  private run(request: number, command: string): Promise<void> {
    return this.ports.invoke(command).then(
      (reply) => void this.take(request, reply),
      (failure: unknown) => this.fail(request, failure),
    );
  }

  private isLatest(request: number): boolean {
    return !this.stopped && request === this.counter;
  }

  /** Takes a reply of the latest request; a reply that is no status is a failure. */
  private take(request: number, reply: unknown): UpdateStatus | null {
    if (!this.isLatest(request)) return null;
    const status = parseUpdateStatus(reply);
    if (!status) {
      this.fail(request, reply);
      return null;
    }
    this.set({ status });
    return status;
  }

  private fail(request: number, failure: unknown): void {
    if (!this.isLatest(request)) return;
    this.set({ status: failedAction(this.state.status, normalizeUpdateError(failure)) });
  }

  /** The flag belongs to the latest check, whatever else started since. */
  private finishCheck(request: number): void {
    if (request === this.checkRequest) this.set({ checking: false });
  }

  private later(delay: number, run: () => void): void {
    if (this.stopped) return;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, delay);
    this.timers.add(timer);
  }

  /** The start-up following: a failed phase is ignored; "available" opens
   * the dialog unless dismissed; "checking" reads again a second later. */
  private followRead(): void {
    const request = this.counter;
    this.ports.invoke("update_status").then(
      (reply) => {
        if (!this.isLatest(request)) return;
        const status = parseUpdateStatus(reply);
        if (!status) return;
        if (status.phase !== "failed") this.set({ status });
        if (status.phase === "available" && !status.dismissed && !this.state.dismissedThisRun) this.set({ open: true });
        if (status.phase === "checking" && this.ports.now() - this.startedAt < FOLLOW_UNTIL_MS) {
          this.later(CHECKING_READ_MS, () => this.followRead());
        }
      },
      () => {},
    );
  }

  private polling(): boolean {
    const phase = this.state.status.phase;
    return this.state.open && (phase === "downloading" || phase === "installPending");
  }

  /** One poll at a time: the next read is scheduled only after the
   * previous reply. */
  private schedulePoll(): void {
    if (this.stopped || this.pollBusy || !this.polling()) return;
    this.pollBusy = true;
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      if (!this.polling()) {
        this.pollBusy = false;
        return;
      }
      const request = this.counter;
      const done = () => {
        this.pollBusy = false;
        this.schedulePoll();
      };
      this.ports.invoke("update_status").then((reply) => {
        if (this.isLatest(request)) {
          const status = parseUpdateStatus(reply);
          if (status) this.set({ status });
        }
        done();
      }, done);
    }, DIALOG_POLL_MS);
  }

  private set(change: Partial<UpdateState>): void {
    if (this.stopped) return;
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
    this.schedulePoll();
  }
}
