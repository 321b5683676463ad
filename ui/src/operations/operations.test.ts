import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CompletionRefresh, reevaluationEntry } from "./operationEffects";
import { initialStatus, OperationStatus, parseOperationStatus } from "./operationStatus";
import { OperationStep, OperationStore } from "./operationStore";
import { RuleStateWatch } from "./ruleStateWatch";
import { fakeBackend, Handler } from "../testing/fakes";


const HANDLE = "ab".repeat(24);
const OTHER = "cd".repeat(24);
const status = (change: Partial<OperationStatus> = {}): OperationStatus => ({ ...initialStatus(HANDLE, "rebuild"), ...change });
const completed = (kind = "rebuild") => status({ kind, phase: "completed", done: 4, total: 4, outcome: { phase: "completed", code: "REEVALUATION_COMPLETED" } });
const fail = (code: string) => () => {
  throw { code };
};

describe("OperationStore", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("adopts a listed re-evaluation, follows it every 250 ms to its outcome, never adopts an export", async () => {
    let done = 0;
    const b = fakeBackend({
      operation_list: () => [status({ handle: OTHER, kind: "export" }), status()],
      operation_status: () => (++done < 3 ? status({ done, total: 3 }) : completed()),
    });
    const store = new OperationStore(b.invoke);
    store.holdOutcomes(); // a screen shows the outcome
    store.watchList();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step).toMatchObject({ name: "running", handle: HANDLE, kind: "rebuild" });
    expect(b.calls.filter(([name]) => name === "operation_status").map(([, args]) => args.handle)).toEqual([HANDLE]);
    await vi.advanceTimersByTimeAsync(250);
    expect(store.snapshot.step).toMatchObject({ name: "running", status: { done: 2, total: 3 } });
    await vi.advanceTimersByTimeAsync(250);
    expect(store.snapshot.step).toMatchObject({ name: "outcome", outcome: { phase: "completed", code: "REEVALUATION_COMPLETED" } });
    await vi.advanceTimersByTimeAsync(5000);
    expect(b.count("operation_status")).toBe(3); // polling stopped at the outcome
    expect(b.count("operation_list")).toBe(3); // the list keeps being read every 2 s
    store.reset();
  });

  it("ignores failed list reads and adopts nothing while a start is in flight", async () => {
    let listFails = true;
    let answerStart: (value: unknown) => void = () => {};
    const b = fakeBackend({
      operation_list: () => {
        if (listFails) throw { code: "WORKSPACE_LOCKED" };
        return [status({ handle: OTHER })];
      },
      reevaluation_start: () => new Promise((resolve) => (answerStart = resolve)),
      operation_status: () => status(),
    });
    const store = new OperationStore(b.invoke);
    store.watchList();
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.count("operation_list")).toBe(2);
    expect(store.snapshot.step.name).toBe("idle");
    const starting = store.start("rebuild", "7");
    listFails = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.snapshot.step.name).toBe("idle"); // the listed operation was not adopted meanwhile
    answerStart({ handle: HANDLE });
    await starting;
    expect(store.snapshot.step).toMatchObject({ name: "running", handle: HANDLE, kind: "rebuild" });
    expect(b.calls.find(([name]) => name === "reevaluation_start")?.[1]).toEqual({ kind: "rebuild", revision: "7" });
    store.reset();
  });

  it("tolerates five failed status reads; the sixth in a row loses contact with the last code", async () => {
    const answers: Handler[] = [...Array.from({ length: 5 }, () => fail("WORKSPACE_BUSY")), () => status({ done: 1 })];
    answers.push(...Array.from({ length: 5 }, () => fail("WORKSPACE_BUSY")), fail("APP_CLOSING"));
    const b = fakeBackend({ operation_status: (args) => (answers.shift() ?? fail("X"))(args) });
    const store = new OperationStore(b.invoke);
    store.adopt(HANDLE, "rules");
    await vi.advanceTimersByTimeAsync(250 * 5);
    expect(store.snapshot.step).toMatchObject({ name: "running", status: { done: 1 } });
    await vi.advanceTimersByTimeAsync(250 * 5);
    expect(store.snapshot.step).toMatchObject({ name: "running" });
    await vi.advanceTimersByTimeAsync(250);
    expect(store.snapshot.step).toEqual({ name: "unobserved", handle: HANDLE, kind: "rules", code: "APP_CLOSING" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.count("operation_status")).toBe(12);
    // Reconnecting follows the same handle again.
    b.handlers.operation_status = () => status({ done: 2 });
    store.reconnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step).toMatchObject({ name: "running", handle: HANDLE, status: { done: 2 } });
    store.reset();
  });

  it("a handle the backend no longer knows returns the store to idle with JOB_NOT_FOUND", async () => {
    const b = fakeBackend({ operation_status: fail("JOB_NOT_FOUND") });
    const store = new OperationStore(b.invoke);
    store.adopt(HANDLE, "rebuild");
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.snapshot).toEqual({ step: { name: "idle" }, error: "JOB_NOT_FOUND", pastCancel: false });
    expect(b.count("operation_status")).toBe(1);
  });

  it("a start while an outcome is shown only releases it; the next start starts", async () => {
    const b = fakeBackend({
      operation_status: () => completed(),
      operation_take_outcome: () => ({ phase: "completed", code: "REEVALUATION_COMPLETED" }),
      reevaluation_start: () => ({ handle: OTHER }),
    });
    const store = new OperationStore(b.invoke);
    store.holdOutcomes(); // a screen shows the outcome
    store.adopt(HANDLE, "rebuild");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step.name).toBe("outcome");
    await store.start("rebuild", "3");
    expect(store.snapshot.step.name).toBe("idle");
    expect(b.count("reevaluation_start")).toBe(0);
    b.handlers.operation_status = () => status({ handle: OTHER });
    await store.start("adoption", "3");
    expect(store.snapshot.step).toMatchObject({ name: "running", handle: OTHER, kind: "adoption" });
    // Nothing starts while one runs.
    await store.start("rebuild", "3");
    expect(b.count("reevaluation_start")).toBe(1);
    store.reset();
  });

  it("releases a completed or cancelled outcome nobody holds, once the refresh has seen it; a failed one stays for its banner", async () => {
    const b = fakeBackend({
      operation_status: () => completed(),
      operation_take_outcome: () => ({ phase: "completed", code: "REEVALUATION_COMPLETED" }),
    });
    const store = new OperationStore(b.invoke);
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.snapshot.step.name));
    store.adopt(HANDLE, "rules"); // started by the program itself, found in the list
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot).toMatchObject({ step: { name: "idle" }, error: null });
    expect(b.calls.find(([name]) => name === "operation_take_outcome")?.[1]).toEqual({ handle: HANDLE });
    expect(seen).toContain("outcome"); // the completion refresh heard of it first
    // While a screen holds outcomes, it waits for that screen; letting go releases it.
    const letGo = store.holdOutcomes();
    b.handlers.operation_status = () => status({ handle: OTHER, phase: "cancelled", outcome: { phase: "cancelled", code: "REEVALUATION_CANCELLED" } });
    store.adopt(OTHER, "rules");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step.name).toBe("outcome");
    letGo();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step.name).toBe("idle");
    // A failed outcome is the failed banner's, whose retry releases it.
    b.handlers.operation_status = () => status({ phase: "failed", outcome: { phase: "failed", code: "REEVALUATION_FAILED" } });
    store.adopt(HANDLE, "rules");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step).toMatchObject({ name: "outcome", outcome: { phase: "failed" } });
    expect(b.count("operation_take_outcome")).toBe(2);
    store.reset();
  });

  it("a refused start leaves the step and shows the code; a reply without a handle is a failure", async () => {
    const b = fakeBackend({ reevaluation_start: fail("JOB_IN_PROGRESS") });
    const store = new OperationStore(b.invoke);
    await store.start("rebuild", "1");
    expect(store.snapshot).toMatchObject({ step: { name: "idle" }, error: "JOB_IN_PROGRESS" });
    b.handlers.reevaluation_start = () => ({ id: 1 });
    await store.start("rebuild", "1");
    expect(store.snapshot).toMatchObject({ step: { name: "idle" }, error: "HOST_UNAVAILABLE" });
    store.clearError();
    expect(store.snapshot.error).toBeNull();
    expect(store.inFlight).toBe(false);
  });

  it("cancel: requested marks the status cancelling, past the cancel point only sets the flag", async () => {
    const b = fakeBackend({ operation_status: () => status({ done: 1 }), operation_cancel: () => "requested" });
    const store = new OperationStore(b.invoke);
    store.adopt(HANDLE, "rebuild");
    await vi.advanceTimersByTimeAsync(0);
    await store.cancel();
    expect(store.snapshot.step).toMatchObject({ name: "running", status: { phase: "cancelling", cancel_requested: true } });
    expect(b.calls.find(([name]) => name === "operation_cancel")?.[1]).toEqual({ handle: HANDLE });

    b.handlers.operation_status = () => status({ phase: "publishing" });
    b.handlers.operation_cancel = () => "past_cancel_point";
    await vi.advanceTimersByTimeAsync(250);
    await store.cancel();
    expect(store.snapshot).toMatchObject({ pastCancel: true, step: { name: "running", status: { phase: "publishing" } } });
    const polls = b.count("operation_status");
    await vi.advanceTimersByTimeAsync(250);
    expect(b.count("operation_status")).toBe(polls + 1); // polling goes on

    b.handlers.operation_cancel = fail("JOB_ALREADY_ENDED");
    await store.cancel();
    expect(store.snapshot.error).toBe("JOB_ALREADY_ENDED");
    store.reset();
    expect(store.snapshot).toEqual({ step: { name: "idle" }, error: null, pastCancel: false });
  });

  it("an accepted cancel from the unobserved step resumes polling of the same handle", async () => {
    const b = fakeBackend({ operation_status: fail("WORKSPACE_BUSY"), operation_cancel: () => "requested" });
    const store = new OperationStore(b.invoke);
    store.adopt(HANDLE, "rules");
    await vi.advanceTimersByTimeAsync(250 * 6);
    expect(store.snapshot.step.name).toBe("unobserved");
    b.handlers.operation_status = () => status({ kind: "rules", phase: "cancelling", cancel_requested: true });
    await store.cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.snapshot.step).toMatchObject({ name: "running", handle: HANDLE, status: { phase: "cancelling" } });
    store.reset();
  });

  it("drops a cancel reply that comes after the store followed the handle anew", async () => {
    let answerCancel: (value: unknown) => void = () => {};
    const b = fakeBackend({ operation_status: () => status(), operation_cancel: () => new Promise((resolve) => (answerCancel = resolve)) });
    const store = new OperationStore(b.invoke);
    store.adopt(HANDLE, "rebuild");
    await vi.advanceTimersByTimeAsync(0);
    const cancelling = store.cancel();
    store.adopt(HANDLE, "rebuild");
    answerCancel("requested");
    await cancelling;
    expect(store.snapshot.step).toMatchObject({ name: "running", status: { phase: "running", cancel_requested: false } });
    store.reset();
  });

  it.each([
    ["an outcome", () => ({ phase: "failed", code: "JOB_PANICKED" }), { step: { name: "idle" }, error: null }, true],
    ["JOB_NOT_FOUND", fail("JOB_NOT_FOUND"), { step: { name: "idle" }, error: null }, true],
    ["null (not ended yet)", () => null, { step: { name: "outcome" }, error: "JOB_OUTCOME_PENDING" }, false],
    ["another failure", fail("WORKSPACE_LOCKED"), { step: { name: "outcome" }, error: "WORKSPACE_LOCKED" }, false],
  ])("releasing the outcome answered with %s", async (_name, answer, expected, released) => {
    const b = fakeBackend({
      operation_status: () => status({ phase: "failed", outcome: { phase: "failed", code: "JOB_PANICKED" } }),
      operation_take_outcome: answer as Handler,
    });
    const store = new OperationStore(b.invoke);
    store.adopt(HANDLE, "rebuild");
    await vi.advanceTimersByTimeAsync(0);
    expect(await store.releaseOutcome()).toBe(released);
    expect(store.snapshot).toMatchObject(expected);
    expect(b.calls.find(([name]) => name === "operation_take_outcome")?.[1]).toEqual({ handle: HANDLE });
  });

  it("a reset stops both loops", async () => {
    const b = fakeBackend({ operation_list: () => [], operation_status: () => status() });
    const store = new OperationStore(b.invoke);
    store.watchList();
    store.adopt(HANDLE, "rebuild");
    await vi.advanceTimersByTimeAsync(0);
    store.reset();
    const before = b.calls.length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(b.calls.length).toBe(before);
    expect(store.snapshot.step.name).toBe("idle");
  });
});

describe("operation effects", () => {
  const running: OperationStep = { name: "running", handle: HANDLE, kind: "rebuild", status: status({ done: 2, total: 9 }) };
  const outcomeStep = (phase: "completed" | "cancelled" | "failed", kind = "rebuild", code = "X", handle = HANDLE): OperationStep => ({
    name: "outcome",
    handle,
    kind,
    status: status({ phase }),
    outcome: { phase, code },
  });

  it.each([
    [{ name: "idle" } as OperationStep, null],
    [{ name: "unobserved", handle: HANDLE, kind: "rules", code: "X" } as OperationStep, { phase: "attention" }],
    [running, { phase: "running", progress: { done: 2, total: 9 } }],
    [outcomeStep("completed"), { phase: "waiting" }],
    [outcomeStep("cancelled"), { phase: "waiting" }],
    [outcomeStep("failed"), { phase: "attention" }],
  ])("the indicator entry of %j", (step, expected) => {
    const entry = reevaluationEntry(step);
    if (expected === null) expect(entry).toBeNull();
    else expect(entry).toEqual({ kind: "reevaluation", area: "maintenance", ...expected });
  });

  it("refreshes once per handle and phase, for completed runs and publications in doubt", () => {
    const invalidate = vi.fn();
    const refreshAccount = vi.fn();
    const refresh = new CompletionRefresh({ invalidate, refreshAccount });
    refresh.observe(running);
    refresh.observe(outcomeStep("failed"));
    refresh.observe(outcomeStep("cancelled"));
    expect(invalidate).not.toHaveBeenCalled();
    refresh.observe(outcomeStep("completed", "adoption"));
    refresh.observe(outcomeStep("completed", "adoption"));
    expect(invalidate.mock.calls).toEqual([["adoption"]]);
    refresh.observe(outcomeStep("completed", "rebuild", "X", OTHER));
    refresh.observe(outcomeStep("failed", "rules", "COMMIT_OUTCOME_UNKNOWN", "ef".repeat(24)));
    refresh.observe(outcomeStep("failed", "rules", "COMMIT_OUTCOME_UNKNOWN", "ef".repeat(24)));
    expect(invalidate.mock.calls).toEqual([["adoption"], ["reevaluation"], ["reevaluation"]]);
    expect(refreshAccount).toHaveBeenCalledTimes(3);
  });

  it("reads only well-formed statuses", () => {
    expect(parseOperationStatus(completed())).toEqual(completed());
    for (const broken of [null, [], { ...status(), phase: "paused" }, { ...status(), done: -1 }, { ...status(), outcome: { phase: "running", code: "X" } }, { ...status(), total: "5" }]) {
      expect(parseOperationStatus(broken)).toBeNull();
    }
  });
});

describe("RuleStateWatch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const state = { running_rule_version: "v2-reviewed", active_rule_version: "v2-reviewed", reevaluation_required: false, adoption_available: false, revision: "4" };

  it("is unverified until the first read succeeds, then reads every 2 s; a failure keeps the last state", async () => {
    const b = fakeBackend({ reevaluation_state: fail("NOT_AVAILABLE") });
    const store = new OperationStore(b.invoke);
    const watch = new RuleStateWatch(b.invoke, store);
    expect(watch.snapshot).toEqual({ state: null, verified: false, failed: false, readCount: 0 });
    const release = watch.hold();
    await vi.advanceTimersByTimeAsync(0);
    expect(watch.snapshot).toMatchObject({ verified: false, failed: true });
    b.handlers.reevaluation_state = () => state;
    await vi.advanceTimersByTimeAsync(1999);
    expect(watch.snapshot.verified).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(watch.snapshot).toEqual({ state, verified: true, failed: false, readCount: 1 });
    // A busy workspace (a write or a job holds it) is no failure: the state
    // read last stays verified, and the read is tried again after 500 ms.
    b.handlers.reevaluation_state = fail("WORKSPACE_BUSY");
    await vi.advanceTimersByTimeAsync(2000);
    expect(watch.snapshot).toEqual({ state, verified: true, failed: false, readCount: 1 });
    const busyReads = b.count("reevaluation_state");
    await vi.advanceTimersByTimeAsync(500);
    expect(b.count("reevaluation_state")).toBe(busyReads + 1);
    // Nor is a session that ended under the read (a lock, the program
    // closing): the page leaves for the unlock screen with nothing in doubt.
    for (const [ended, wait] of [["WORKSPACE_LOCKED", 500], ["APP_CLOSING", 2000]] as const) {
      b.handlers.reevaluation_state = fail(ended);
      const before = b.count("reevaluation_state");
      await vi.advanceTimersByTimeAsync(wait);
      expect(b.count("reevaluation_state")).toBe(before + 1);
      expect(watch.snapshot).toEqual({ state, verified: true, failed: false, readCount: 1 });
    }
    b.handlers.reevaluation_state = fail("PERSISTENCE_UNAVAILABLE");
    await vi.advanceTimersByTimeAsync(2000);
    expect(watch.snapshot).toEqual({ state, verified: false, failed: true, readCount: 1 });
    b.handlers.reevaluation_state = () => ({ ...state, revision: 5 }); // malformed: a failed read
    await vi.advanceTimersByTimeAsync(2000);
    expect(watch.snapshot.verified).toBe(false);
    release();
    const reads = b.count("reevaluation_state");
    await vi.advanceTimersByTimeAsync(10000);
    expect(b.count("reevaluation_state")).toBe(reads);
  });

  it("one loop for all holders; it reads at once on refresh and when the store's step changes its name", async () => {
    const b = fakeBackend({ reevaluation_state: () => state, operation_status: () => status({ done: 1 }) });
    const store = new OperationStore(b.invoke);
    const watch = new RuleStateWatch(b.invoke, store);
    const first = watch.hold();
    const second = watch.hold();
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.count("reevaluation_state")).toBe(2);
    watch.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.count("reevaluation_state")).toBe(3);
    store.adopt(HANDLE, "rebuild"); // idle -> running
    await vi.advanceTimersByTimeAsync(0);
    expect(b.count("reevaluation_state")).toBe(4);
    await vi.advanceTimersByTimeAsync(250); // a new status, same step name: no extra read
    expect(b.count("reevaluation_state")).toBe(4);
    first();
    first(); // letting go twice counts once
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.count("reevaluation_state")).toBe(5);
    second();
    store.reset();
    await vi.advanceTimersByTimeAsync(4000);
    expect(b.count("reevaluation_state")).toBe(5);
  });
});
