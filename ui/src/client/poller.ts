/**
 * The one polling loop every follower of the backend uses: read, wait for
 * the reply, decide, and only then schedule the next read.
 *
 * Invariants:
 * - At most one read is outstanding; the next one is scheduled only after
 *   the previous reply (or failure) was handled.
 * - Every `start` and `stop` raises the generation. A reply that arrives
 *   under an older generation is dropped unseen, so a restarted loop never
 *   hears the answers of the loop it replaced.
 * - A run of consecutive failures is tolerated up to `tolerate`; the next
 *   failure ends the loop through `onGiveUp`. A success ends the run.
 * - The handlers may call `start` or `stop` themselves; the loop then does
 *   not schedule anything for the generation they left.
 */

/** What a handler wants next: the usual interval, another delay, or the end. */
export type PollStep = "continue" | "stop" | { delay: number };

export interface PollSpec<T> {
  read: () => Promise<T>;
  /** Milliseconds between a settled read and the next one. */
  interval: number;
  /** Consecutive failures tolerated; the one after them ends the loop.
   * 0 ends the loop at the first failure; Infinity never ends it. */
  tolerate?: number;
  onReply: (value: T) => PollStep | void;
  /** Told of every failure with its place in the current run (1 for the
   * first); "stop" ends the loop at once without `onGiveUp`. */
  onFailure?: (failure: unknown, run: number) => PollStep | void;
  /** The failure that passed the tolerated run; the loop has ended. */
  onGiveUp?: (failure: unknown) => void;
}

export class Poller<T> {
  private generationValue = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private failures = 0;
  private running = false;

  constructor(private readonly spec: PollSpec<T>) {}

  /** Raised by every start and stop. */
  get generation(): number {
    return this.generationValue;
  }

  /** True from `start` until the loop ends or is stopped. */
  get active(): boolean {
    return this.running;
  }

  /** Starts the loop again from nothing: any pending read or timer is
   * dropped and the failure run cleared; the first read runs after `delay`
   * (at once by default). */
  start(delay = 0): void {
    this.clearTimer();
    this.generationValue += 1;
    this.failures = 0;
    this.running = true;
    const generation = this.generationValue;
    if (delay > 0) this.schedule(generation, delay);
    else this.tick(generation);
  }

  stop(): void {
    this.clearTimer();
    this.generationValue += 1;
    this.running = false;
  }

  private tick(generation: number): void {
    if (generation !== this.generationValue) return;
    let reading: Promise<T>;
    try {
      reading = this.spec.read();
    } catch (failure) {
      reading = Promise.reject(failure);
    }
    reading.then(
      (value) => {
        if (generation !== this.generationValue) return;
        this.failures = 0;
        this.after(generation, this.spec.onReply(value));
      },
      (failure: unknown) => {
        if (generation !== this.generationValue) return;
        this.failures += 1;
        const step = this.spec.onFailure?.(failure, this.failures);
        if (generation !== this.generationValue) return;
        if (step === "stop") {
          this.running = false;
          return;
        }
        if (this.failures > (this.spec.tolerate ?? 0)) {
          this.running = false;
          this.spec.onGiveUp?.(failure);
          return;
        }
        this.after(generation, step);
      },
    );
  }

  private after(generation: number, step: PollStep | void): void {
    if (generation !== this.generationValue) return;
    if (step === "stop") {
      this.running = false;
      return;
    }
    this.schedule(generation, typeof step === "object" ? step.delay : this.spec.interval);
  }

  private schedule(generation: number, delay: number): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      this.tick(generation);
    }, delay);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
