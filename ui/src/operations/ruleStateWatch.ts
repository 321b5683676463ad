/**
 * Keeps the rule state (are matching results current under this program's
 * rules) fresh for the screens that must say whether phone keys can be
 * trusted. One watch serves every user: it reads while at least one holds
 * it, every 2 s after the previous reply, and reads again at once when
 * asked to or when the operation store's step changes its name.
 *
 * A failed read marks the state unverified and keeps the last state; the
 * watch never gives up. A read refused because a write or a job holds the
 * workspace (WORKSPACE_BUSY) is no failure: the last state stays as it was,
 * verified or not, and the read is tried again soon. Nor is a read refused
 * because the session ended under it (WORKSPACE_LOCKED after a lock,
 * APP_CLOSING as the program closes): the page is leaving for the unlock
 * screen, or closing, and the rule state was never in doubt.
 */
import { normalizeGeneralError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import { isLockedAnswer } from "../client/workspaceLock";
import { Poller } from "../client/poller";
import { parseReevaluationState, ReevaluationState } from "./operationStatus";
import type { OperationStore } from "./operationStore";

export const RULE_STATE_POLL_MS = 2000;
/** The next read after a busy answer. */
export const RULE_STATE_BUSY_RETRY_MS = 500;

export interface RuleStateSnapshot {
  state: ReevaluationState | null;
  verified: boolean;
  /** The last read failed (not only "not read yet"). */
  failed: boolean;
  readCount: number;
}

export class RuleStateWatch {
  private snapshotValue: RuleStateSnapshot = { state: null, verified: false, failed: false, readCount: 0 };
  private readonly listeners = new Set<() => void>();
  private readonly poll: Poller<ReevaluationState>;
  private holders = 0;
  private stepName: string;
  private unsubscribeStore: (() => void) | null = null;

  constructor(
    invoke: Invoker,
    private readonly store: OperationStore,
  ) {
    this.stepName = store.snapshot.step.name;
    this.poll = new Poller<ReevaluationState>({
      read: () =>
        invoke("reevaluation_state", {}).then((reply) => {
          const state = parseReevaluationState(reply);
          if (!state) throw new Error("malformed rule state");
          return state;
        }),
      interval: RULE_STATE_POLL_MS,
      tolerate: Infinity,
      onReply: (state) => this.set({ state, verified: true, failed: false, readCount: this.snapshotValue.readCount + 1 }),
      onFailure: (failure) => {
        const { code } = normalizeGeneralError(failure);
        if (code === "WORKSPACE_BUSY") return { delay: RULE_STATE_BUSY_RETRY_MS };
        if (isLockedAnswer(failure) || code === "APP_CLOSING") return "continue";
        this.set({ verified: false, failed: true });
      },
    });
  }

  get snapshot(): RuleStateSnapshot {
    return this.snapshotValue;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Held by a component while it shows the rule state; the returned
   * function lets go. The first holder starts the reads, the last one
   * stops them. */
  hold(): () => void {
    this.holders += 1;
    if (this.holders === 1) {
      this.stepName = this.store.snapshot.step.name;
      this.unsubscribeStore = this.store.subscribe(() => this.onStoreChange());
      this.poll.start();
    }
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      this.holders -= 1;
      if (this.holders === 0) {
        this.unsubscribeStore?.();
        this.unsubscribeStore = null;
        this.poll.stop();
      }
    };
  }

  /** Reads again at once (only while held). */
  refresh(): void {
    if (this.holders > 0) this.poll.start();
  }

  /** The end of the session: no more reads, whoever still holds it. */
  stop(): void {
    this.unsubscribeStore?.();
    this.unsubscribeStore = null;
    this.holders = 0;
    this.poll.stop();
  }

  private onStoreChange(): void {
    const name = this.store.snapshot.step.name;
    if (name === this.stepName) return;
    this.stepName = name;
    this.poll.start();
  }

  private set(change: Partial<RuleStateSnapshot>): void {
    this.snapshotValue = { ...this.snapshotValue, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
