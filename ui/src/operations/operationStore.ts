/**
 * The application-wide view of the one re-evaluation the backend runs at a
 * time. It finds a running re-evaluation through the operation list (also
 * one that the backend or another screen started), follows its status,
 * starts, cancels and releases outcomes. Exports are never followed here.
 *
 * Invariants:
 * - The status poll has a generation (raised by every restart or stop);
 *   replies of cancel and take-outcome that arrive under another generation
 *   are dropped.
 * - Only one start or outcome release is in flight (the busy flag); the
 *   list watch adopts only while the step is idle and nothing is in flight.
 * - A lost connection never cancels the operation: the unobserved step
 *   keeps its handle.
 * - An outcome is released once it has been shown. A completed or
 *   cancelled operation has been shown by the time it ends (its progress
 *   stood in the banner strip, and its end refreshes what depends on it), so
 *   its outcome is taken at once, unless a screen that shows outcomes holds
 *   them (`holdOutcomes`); a failed one stays for the failed banner, whose
 *   retry releases it. So no later start is refused for an outcome nobody
 *   would take.
 */
import { normalizeGeneralError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import { Poller } from "../client/poller";
import { initialStatus, OperationOutcome, OperationStatus, parseOperationStatus } from "./operationStatus";

export type OperationStep =
  | { name: "idle" }
  | { name: "running"; handle: string; kind: string; status: OperationStatus }
  | { name: "outcome"; handle: string; kind: string; status: OperationStatus; outcome: OperationOutcome }
  | { name: "unobserved"; handle: string; kind: string; code: string };

export interface OperationSnapshot {
  step: OperationStep;
  error: string | null;
  pastCancel: boolean;
}

export const STATUS_POLL_MS = 250;
export const LIST_POLL_MS = 2000;
export const TOLERATED_STATUS_FAILURES = 5;

const IDLE: OperationStep = { name: "idle" };

class ReplyShapeError extends Error {
  readonly code = "HOST_UNAVAILABLE";
}

const codeOf = (failure: unknown) => normalizeGeneralError(failure).code;

export class OperationStore {
  private snapshotValue: OperationSnapshot = { step: IDLE, error: null, pastCancel: false };
  private busy = false;
  private readonly listeners = new Set<() => void>();
  private readonly statusPoll: Poller<OperationStatus>;
  private readonly listPoll: Poller<unknown>;
  /** The status poll's generation when the list call now running was made. */
  private listCallGeneration = 0;
  /** Screens now showing outcomes themselves (each holds until it lets go). */
  private outcomeHolders = 0;

  constructor(private readonly invoke: Invoker) {
    this.statusPoll = new Poller<OperationStatus>({
      read: () => this.readStatus(),
      interval: STATUS_POLL_MS,
      tolerate: TOLERATED_STATUS_FAILURES,
      onReply: (status) => this.onStatus(status),
      onFailure: (failure) => {
        if (codeOf(failure) !== "JOB_NOT_FOUND") return "continue";
        this.set({ step: IDLE, error: "JOB_NOT_FOUND" });
        return "stop";
      },
      onGiveUp: (failure) => {
        const step = this.snapshotValue.step;
        if (step.name === "running") this.set({ step: { name: "unobserved", handle: step.handle, kind: step.kind, code: codeOf(failure) } });
      },
    });
    this.listPoll = new Poller<unknown>({
      read: () => {
        this.listCallGeneration = this.statusPoll.generation;
        return this.invoke("operation_list", {});
      },
      interval: LIST_POLL_MS,
      tolerate: Infinity,
      onReply: (reply) => this.onList(reply),
    });
  }

  get snapshot(): OperationSnapshot {
    return this.snapshotValue;
  }

  /** True while a start or an outcome release is in flight. */
  get inFlight(): boolean {
    return this.busy;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Starts the operation-list watch: a call now, then 2 s after each settles. */
  watchList(): void {
    this.listPoll.start();
  }

  /** Follows `handle` from now on, dropping whatever was followed before. */
  adopt(handle: string, kind: string): void {
    this.set({ step: { name: "running", handle, kind, status: initialStatus(handle, kind) } });
    this.statusPoll.start();
  }

  /** Starts a re-evaluation; while an outcome is held it only releases it. */
  async start(kind: string, revision: string): Promise<void> {
    const step = this.snapshotValue.step;
    if (this.busy || step.name === "running" || step.name === "unobserved") return;
    this.setBusy(true);
    try {
      if (step.name === "outcome") {
        await this.takeOutcome(step.handle);
        return;
      }
      this.set({ error: null, pastCancel: false });
      const generation = this.statusPoll.generation;
      let handle: string;
      try {
        const reply = await this.invoke("reevaluation_start", { kind, revision });
        const value = typeof reply === "object" && reply !== null ? (reply as { handle?: unknown }).handle : undefined;
        if (typeof value !== "string") throw new ReplyShapeError();
        handle = value;
      } catch (failure) {
        if (generation === this.statusPoll.generation) this.set({ error: codeOf(failure) });
        return;
      }
      // A reset while the start was in flight: the list watch of the next
      // session finds the operation.
      if (generation !== this.statusPoll.generation) return;
      this.adopt(handle, kind);
    } finally {
      this.setBusy(false);
    }
  }

  async cancel(): Promise<void> {
    const step = this.snapshotValue.step;
    if (step.name !== "running" && step.name !== "unobserved") return;
    const { handle } = step;
    const generation = this.statusPoll.generation;
    const stillFollowing = () => {
      const now = this.snapshotValue.step;
      return (now.name === "running" || now.name === "unobserved") && now.handle === handle;
    };
    let reply: unknown;
    try {
      reply = await this.invoke("operation_cancel", { handle });
    } catch (failure) {
      if (stillFollowing()) this.set({ error: codeOf(failure) });
      return;
    }
    if (!stillFollowing() || generation !== this.statusPoll.generation) return;
    const now = this.snapshotValue.step;
    if (reply === "past_cancel_point") {
      this.set({ pastCancel: true });
    } else if (now.name === "running") {
      this.set({ step: { ...now, status: { ...now.status, phase: "cancelling", cancel_requested: true } } });
    } else if (now.name === "unobserved") {
      this.adopt(now.handle, now.kind);
    }
  }

  /** Releases the outcome shown, so that the next operation may start. */
  async releaseOutcome(): Promise<boolean> {
    const step = this.snapshotValue.step;
    if (this.busy || step.name !== "outcome") return false;
    this.setBusy(true);
    try {
      return await this.takeOutcome(step.handle);
    } finally {
      this.setBusy(false);
    }
  }

  /** Takes the outcome of `handle` from the backend; true when the store is
   * idle afterwards because of it. */
  async takeOutcome(handle: string): Promise<boolean> {
    const generation = this.statusPoll.generation;
    const holdsOutcome = () => {
      const now = this.snapshotValue.step;
      return now.name === "outcome" && now.handle === handle;
    };
    let reply: unknown;
    try {
      reply = await this.invoke("operation_take_outcome", { handle });
    } catch (failure) {
      if (generation !== this.statusPoll.generation) return false;
      const code = codeOf(failure);
      if (code === "JOB_NOT_FOUND" && holdsOutcome()) {
        this.toIdle();
        return true;
      }
      this.set({ error: code });
      return false;
    }
    if (generation !== this.statusPoll.generation) return false;
    if (reply !== null) {
      if (holdsOutcome()) this.toIdle();
      return true;
    }
    if (holdsOutcome()) this.set({ error: "JOB_OUTCOME_PENDING" });
    return false;
  }

  /** Adopts the first listed operation that is not an export, while the
   * store is idle and nothing is in flight. */
  adoptListed(reply: unknown): void {
    if (!Array.isArray(reply)) return;
    for (const item of reply) {
      const status = parseOperationStatus(item);
      if (!status || status.kind === "export") continue;
      if (this.snapshotValue.step.name !== "idle" || this.busy) return;
      this.adopt(status.handle, status.kind);
    }
  }

  /** Held by a screen that shows outcomes with their own dismissal: while
   * held, completed and cancelled outcomes wait to be released too. The
   * returned function lets go. */
  holdOutcomes(): () => void {
    this.outcomeHolders += 1;
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      this.outcomeHolders -= 1;
      const step = this.snapshotValue.step;
      if (this.outcomeHolders === 0 && step.name === "outcome") this.releaseIfShown(step.outcome);
    };
  }

  reconnect(): void {
    const step = this.snapshotValue.step;
    if (step.name === "unobserved") this.adopt(step.handle, step.kind);
  }

  clearError(): void {
    this.set({ error: null });
  }

  /** The end of the operations provider: both loops stop, nothing is followed. */
  reset(): void {
    this.statusPoll.stop();
    this.listPoll.stop();
    this.busy = false;
    this.set({ step: IDLE, error: null, pastCancel: false });
  }

  private readStatus(): Promise<OperationStatus> {
    const step = this.snapshotValue.step;
    const handle = step.name === "idle" ? "" : step.handle;
    return this.invoke("operation_status", { handle }).then((reply) => {
      const status = parseOperationStatus(reply);
      if (!status) throw new ReplyShapeError();
      return status;
    });
  }

  private onStatus(status: OperationStatus): "continue" | "stop" {
    const step = this.snapshotValue.step;
    if (step.name !== "running") return "stop";
    if (status.outcome) {
      this.set({ step: { name: "outcome", handle: step.handle, kind: step.kind, status, outcome: status.outcome } });
      this.releaseIfShown(status.outcome);
      return "stop";
    }
    this.set({ step: { ...step, status } });
    return "continue";
  }

  private onList(reply: unknown): void {
    if (this.listCallGeneration !== this.statusPoll.generation) return;
    this.adoptListed(reply);
  }

  /** Takes an outcome nobody is left to show: a completed or cancelled one
   * while no screen holds outcomes. */
  private releaseIfShown(outcome: OperationOutcome): void {
    if (this.outcomeHolders > 0 || (outcome.phase !== "completed" && outcome.phase !== "cancelled")) return;
    void this.releaseOutcome();
  }

  private toIdle(): void {
    this.statusPoll.stop();
    this.set({ step: IDLE, error: null });
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    // A new snapshot object, so that subscribers reading `inFlight` render again.
    this.snapshotValue = { ...this.snapshotValue };
    this.notify();
  }

  private set(change: Partial<OperationSnapshot>): void {
    this.snapshotValue = { ...this.snapshotValue, ...change };
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
