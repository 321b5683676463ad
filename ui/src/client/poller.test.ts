import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Poller, PollSpec } from "./poller";
import { deferred } from "../testing/fakes";


/** A poller whose reads answer from `answers` in turn (an Error is a failure). */
function scripted(answers: unknown[], spec: Partial<PollSpec<unknown>> = {}) {
  const seen: unknown[] = [];
  const read = vi.fn(async () => {
    const next = answers.shift();
    if (next instanceof Error) throw next;
    return next;
  });
  const poller = new Poller<unknown>({ read, interval: 100, onReply: (value) => void seen.push(value), ...spec });
  return { poller, read, seen };
}

describe("Poller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads at once, then one interval after each settled reply", async () => {
    const slow = deferred<string>();
    const read = vi.fn(() => slow.promise);
    const poller = new Poller<string>({ read, interval: 300, onReply: () => {} });
    poller.start();
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(read).toHaveBeenCalledTimes(1); // the reply is still out: no second read
    slow.resolve("x");
    await vi.advanceTimersByTimeAsync(299);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("drops a reply that arrives after a restart, and reads nothing after a stop", async () => {
    const first = deferred<string>();
    const replies = [first.promise, Promise.resolve("second")];
    const seen: string[] = [];
    const poller = new Poller<string>({ read: () => replies.shift() ?? Promise.resolve("later"), interval: 100, onReply: (value) => void seen.push(value) });
    poller.start();
    const generation = poller.generation;
    poller.start();
    expect(poller.generation).toBe(generation + 1);
    first.resolve("first");
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(["second"]);
    poller.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual(["second"]);
    expect(poller.active).toBe(false);
  });

  it.each([
    ["gives up on the first failure by default", 0, [new Error("a")], 1],
    ["tolerates a run of five and gives up on the sixth", 5, Array.from({ length: 6 }, () => new Error("a")), 6],
  ])("%s", async (_name, tolerate, answers, reads) => {
    const onGiveUp = vi.fn();
    const { poller, read } = scripted(answers, { tolerate, onGiveUp });
    poller.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(read).toHaveBeenCalledTimes(reads);
    expect(onGiveUp).toHaveBeenCalledTimes(1);
    expect(poller.active).toBe(false);
  });

  it("a success ends the run of failures", async () => {
    const failure = new Error("a");
    const onGiveUp = vi.fn();
    const answers = [failure, failure, failure, failure, failure, "ok", failure, failure, failure, failure, failure, "ok"];
    const { poller, seen } = scripted(answers, { tolerate: 5, onGiveUp });
    poller.start();
    await vi.advanceTimersByTimeAsync(1100);
    expect(seen).toEqual(["ok", "ok"]);
    expect(onGiveUp).not.toHaveBeenCalled();
    poller.stop();
  });

  it("follows the handlers' steps: another delay, a stop from a failure, a restart from inside", async () => {
    const { poller, read } = scripted(["a", "b", new Error("gone")], {
      tolerate: Infinity,
      onReply: (value) => (value === "a" ? { delay: 1000 } : "continue"),
      onFailure: () => "stop",
    });
    poller.start();
    await vi.advanceTimersByTimeAsync(999);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(100);
    expect(read).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(read).toHaveBeenCalledTimes(3);
    expect(poller.active).toBe(false);

    // A handler that restarts the loop leaves one loop running, not two.
    let restarted = false;
    const count = vi.fn(async () => 1);
    const again = new Poller<number>({
      read: count,
      interval: 100,
      onReply: () => {
        if (!restarted) {
          restarted = true;
          again.start(50);
        }
      },
    });
    again.start();
    await vi.advanceTimersByTimeAsync(450);
    // reads at 0, 50 (the restart), then every 100 ms: 150, 250, 350, 450
    expect(count).toHaveBeenCalledTimes(6);
    again.stop();
  });
});
