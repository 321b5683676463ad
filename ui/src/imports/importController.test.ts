import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fakeBackend, Handler } from "../testing/fakes";
import { attemptStatus } from "../testing/importFixtures";
import { checkElapsed, chooseScreen, deriveFlags, EMPTY_FLOW, ImportController, ImportFlow, saveProgress } from "./importController";
import type { AttemptStatus, StatementPreview } from "./importTypes";

const A = "attempt-1";
const B = "attempt-2";
const P = "preview-1";

const status = attemptStatus;
const sealed = (change: Partial<AttemptStatus> = {}) => status({ state: "preview", phase: "sealing", preview_handle: P, ...change });
const preview = (change: Partial<StatementPreview> = {}): StatementPreview => ({
  preview_handle: P,
  source: { file_name: "statement.xlsx", byte_size: 10, sha256: "ab", kind: "Workbook", raw_title: null, duplicate_source: false },
  commit_eligible: true,
  counts: { records_read: 3, new_transactions: 3, duplicate_records: 0, in_file_duplicates: 0, empty_rows: 0, collision_records: 0, invalid_records: 0 },
  acks: { required: [], acknowledged: [], complete: true },
  ...change,
});
const committed = { committed_at: "2024-03-01T10:00:00+02:00", cleanup_pending: false, counts: { records_read: 3, new_transactions: 3 } };
const fail = (code: string) => () => {
  throw { code };
};

/** A backend whose `import_status` answers the listed replies in turn (the
 * last one again and again). */
function backend(statuses: AttemptStatus[], handlers: Record<string, Handler> = {}) {
  let index = 0;
  return fakeBackend({
    import_start: () => ({ attempt_handle: A }),
    import_status: () => statuses[Math.min(index++, statuses.length - 1)],
    import_preview: () => preview(),
    import_findings_page: () => ({ rows: [], next_cursor_handle: null }),
    import_close_attempt: () => null,
    ...handlers,
  });
}

async function started(b: ReturnType<typeof fakeBackend>, callbacks = {}) {
  const controller = new ImportController(b.invoke, callbacks);
  await controller.start("transactions");
  await vi.advanceTimersByTimeAsync(0);
  return controller;
}

describe("ImportController", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a dismissed file dialog returns to the choice with no message and no attempt", async () => {
    const b = backend([], { import_start: () => ({ attempt_handle: null }) });
    const controller = new ImportController(b.invoke);
    const starting = controller.start("transactions");
    expect(controller.snapshot.choice).toMatchObject({ screen: "picking", step: "choose" });
    expect(controller.snapshot.flow.picking).toBe(true);
    await starting;
    expect(controller.snapshot.flow).toMatchObject({ attempt: null, picking: false, error: null });
    expect(controller.snapshot.choice).toEqual({ screen: "choose", step: "choose", attention: false, inlineError: null });
    expect(b.count("import_status")).toBe(0);
  });

  it.each([["HOST_BUSY"], ["IMPORT_IN_PROGRESS"], ["ACCOUNT_CHOICE_REQUIRED"]])("a start refused with %s shows on the choice screen", async (code) => {
    const onAccountChanged = vi.fn();
    const b = backend([], { import_start: fail(code) });
    const controller = new ImportController(b.invoke, { onAccountChanged });
    await controller.start("transactions");
    expect(controller.snapshot.choice).toMatchObject({ screen: "choose", inlineError: code });
    expect(controller.snapshot.flags.stale).toBe(false); // no attempt: not a stale preview
    expect(onAccountChanged).toHaveBeenCalledTimes(code === "ACCOUNT_CHOICE_REQUIRED" ? 1 : 0);
  });

  it("follows the phases every 300 ms, then reads the preview and the first findings page once, together", async () => {
    const b = backend([
      status({ phase: "identifying" }),
      status({ phase: "staging", done: 50, total: 100 }),
      status({ phase: "classifying" }),
      sealed(),
    ]);
    const controller = await started(b);
    expect(controller.snapshot.choice).toMatchObject({ screen: "check", step: "check" });
    expect(controller.snapshot.flow.status?.phase).toBe("identifying");
    await vi.advanceTimersByTimeAsync(299);
    expect(b.count("import_status")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.snapshot.flow.status).toMatchObject({ phase: "staging", done: 50, total: 100 });
    await vi.advanceTimersByTimeAsync(600);
    expect(b.count("import_status")).toBe(4);
    expect(controller.snapshot.choice).toMatchObject({ screen: "review", step: "review", attention: false });
    expect(controller.snapshot.flow.preview?.preview_handle).toBe(P);
    expect(controller.snapshot.flow.page).toEqual({ rows: [], next_cursor_handle: null });
    await vi.advanceTimersByTimeAsync(3000);
    expect([b.count("import_status"), b.count("import_preview"), b.count("import_findings_page")]).toEqual([4, 1, 1]);
    expect(b.calls.find(([name]) => name === "import_findings_page")?.[1]).toEqual({ attemptHandle: A, previewHandle: P, cursorHandle: null });
  });

  it("a file imported before waits on the duplicate screen until the user continues", async () => {
    const b = backend([status({ state: "duplicate_source" })], { import_continue_duplicate: () => null });
    const controller = await started(b);
    expect(controller.snapshot.choice).toMatchObject({ screen: "duplicate", step: "check" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.count("import_status")).toBe(1); // nothing is read until the user acts
    b.handlers.import_status = () => sealed({ preview_handle: P });
    await controller.continueDuplicate();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls.map(([name]) => name)).toContain("import_continue_duplicate");
    expect(controller.snapshot.choice.screen).toBe("review");
  });

  it.each([
    ["the notice of a file imported before", "duplicate"],
    ["the restoration choice", "restoration"],
  ])("the check's clock counts from the moment the check goes on past %s, not from the attempt's start", async (_, screen) => {
    const contacts = screen === "restoration";
    const b = backend([status(contacts ? { restoration_required: true, elapsed_ms: 1200 } : { state: "duplicate_source", elapsed_ms: 1200 })], {
      import_continue_duplicate: () => null,
      import_contacts_choose_restoration: () => null,
      import_contacts_restoration_options: () => ({ candidate_count: 2, restore_all_within_limit: true, keep_removed_within_limit: true }),
    });
    const controller = new ImportController(b.invoke);
    await controller.start(contacts ? "contacts" : "transactions");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice.screen).toBe(screen);
    expect(checkElapsed(controller.snapshot.flow)).toBe(1200); // the check before it
    // 40 s of reading; then the attempt's clock goes on from where it is.
    await vi.advanceTimersByTimeAsync(40000);
    let elapsed = 41250;
    b.handlers.import_status = () => status({ phase: "classifying", elapsed_ms: (elapsed += 300) - 300 });
    if (contacts) await controller.chooseRestoration("KeepRemoved");
    else await controller.continueDuplicate();
    expect(checkElapsed(controller.snapshot.flow)).toBe(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice.screen).toBe("check");
    expect(checkElapsed(controller.snapshot.flow)).toBe(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(checkElapsed(controller.snapshot.flow)).toBe(300);
    await vi.advanceTimersByTimeAsync(61200);
    expect(checkElapsed(controller.snapshot.flow)).toBe(61500); // shown as 01:01
  });

  it("a status reply of an earlier attempt, arriving after a new attempt started, changes nothing", async () => {
    const late = deferred<AttemptStatus>();
    let first = true;
    const b = backend([], {
      import_status: (args) => {
        if (first) {
          first = false;
          return late.promise;
        }
        return status({ attempt_handle: args.attemptHandle as string, phase: "classifying" });
      },
    });
    const controller = await started(b);
    b.handlers.import_start = () => ({ attempt_handle: B });
    // The first attempt ended meanwhile (closed elsewhere); a new one starts.
    await controller.start("transactions");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.flow).toMatchObject({ attempt: B, status: { attempt_handle: B, phase: "classifying" } });
    late.resolve(sealed({ attempt_handle: A }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(controller.snapshot.flow.status).toMatchObject({ attempt_handle: B, phase: "classifying" });
    expect(b.count("import_preview")).toBe(0);
  });

  it("acknowledgements replace the preview's state and open the save; confirm saves and calls back", async () => {
    const onCommitted = vi.fn();
    let acked: string[] = [];
    const b = backend([sealed()], {
      import_preview: () => preview({ acks: { required: ["PHONE_INVALID", "ZERO_AMOUNT"], acknowledged: [], complete: false } }),
      import_acknowledge: (args) => {
        acked = [...acked, args.code as string];
        return { required: ["PHONE_INVALID", "ZERO_AMOUNT"], acknowledged: acked, complete: acked.length === 2 };
      },
      import_confirm: () => committed,
    });
    const controller = await started(b, { onCommitted });
    expect(controller.snapshot.flags.commitAllowed).toBe(false);
    await controller.acknowledge("PHONE_INVALID");
    expect(controller.snapshot.flow.preview?.acks).toEqual({ required: ["PHONE_INVALID", "ZERO_AMOUNT"], acknowledged: ["PHONE_INVALID"], complete: false });
    await controller.acknowledge("ZERO_AMOUNT");
    expect(controller.snapshot.flags.commitAllowed).toBe(true);
    expect(b.calls.filter(([name]) => name === "import_acknowledge").map(([, args]) => args)).toEqual([
      { attemptHandle: A, previewHandle: P, code: "PHONE_INVALID" },
      { attemptHandle: A, previewHandle: P, code: "ZERO_AMOUNT" },
    ]);
    await controller.confirm();
    expect(b.calls.find(([name]) => name === "import_confirm")?.[1]).toEqual({ attemptHandle: A, previewHandle: P });
    expect(onCommitted).toHaveBeenCalledWith(expect.objectContaining({ committed_at: committed.committed_at }));
    expect(controller.snapshot.choice).toMatchObject({ screen: "done", step: "done" });
    expect(controller.snapshot.flags.canCancel).toBe(false);
    // Status replies that still arrive change nothing once the commit is held.
    await vi.advanceTimersByTimeAsync(1000);
    expect(controller.snapshot.flow.status).toBeNull();
    await controller.close();
    expect(controller.snapshot.choice.screen).toBe("choose");
    expect(controller.snapshot.kind).toBeNull();
  });

  it("while a save runs the saving screen shows, also when the save was started elsewhere", async () => {
    const reply = deferred<unknown>();
    const b = backend([sealed()], { import_confirm: () => reply.promise });
    const controller = await started(b);
    b.handlers.import_status = () => status({ state: "committing", phase: "committing", preview_handle: P, done: 1, total: 3 });
    void controller.confirm();
    expect(controller.snapshot.saving).toBe(true);
    expect(controller.snapshot.choice).toMatchObject({ screen: "saving", step: "save" });
    await vi.advanceTimersByTimeAsync(600);
    expect(b.count("import_status")).toBe(4); // polled again through the save
    expect(controller.snapshot.flow.status).toMatchObject({ state: "committing", done: 1 });
    void controller.confirm(); // refused while busy
    expect(b.count("import_confirm")).toBe(1);
    reply.resolve(committed);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice.screen).toBe("done");

    const elsewhere = await started(backend([status({ state: "committing", preview_handle: P })]));
    expect(elsewhere.snapshot.choice.screen).toBe("saving");
  });

  it("a save's bar counts the commit's own work: the check's full count is not shown, and the status is read until the commit's own one comes", async () => {
    const reply = deferred<unknown>();
    // The check ended with all of its work done; the first read of the save
    // comes before the backend has begun the commit.
    const checked = sealed({ state: "acknowledged", done: 60000, total: 60000 });
    const b = backend([checked], { import_confirm: () => reply.promise });
    const controller = await started(b);
    const bar = () => saveProgress(controller.snapshot.flow.status);
    const reads = [checked, status({ state: "committing", phase: "committing", done: 0, total: null }), status({ state: "committing", phase: "committing", done: 20, total: 80 }), status({ state: "committing", phase: "committing", done: 50, total: 80 })];
    let read = 0;
    b.handlers.import_status = () => reads[Math.min(read++, reads.length - 1)];
    void controller.confirm();
    expect(controller.snapshot.choice.screen).toBe("saving");
    expect(bar()).toEqual({ done: 0, total: 0 }); // the check's counts: not the save's
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.flow.status?.state).toBe("acknowledged");
    expect(bar()).toEqual({ done: 0, total: 0 });
    const seen: Array<{ done: number; total: number }> = [];
    for (let i = 0; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(300);
      seen.push(bar());
    }
    expect(seen).toEqual([
      { done: 0, total: 0 }, // the commit has not counted its work yet: indeterminate
      { done: 20, total: 80 },
      { done: 50, total: 80 },
    ]);
    reply.resolve(committed);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice.screen).toBe("done");
  });

  it("a save refused before its commit began ends the reading of the status", async () => {
    const b = backend([sealed()], { import_confirm: fail("ACKS_INCOMPLETE") });
    const controller = await started(b);
    await controller.confirm();
    await vi.advanceTimersByTimeAsync(0);
    const reads = b.count("import_status");
    await vi.advanceTimersByTimeAsync(3000);
    expect(b.count("import_status")).toBe(reads);
    expect(controller.snapshot.choice).toMatchObject({ screen: "review", inlineError: "ACKS_INCOMPLETE" });
  });

  it("a confirm whose reply never comes: the status says unknown, and the outcome is resolved through import_resolve_outcome", async () => {
    const onCommitted = vi.fn();
    let resolveFails = true;
    const b = backend([sealed()], {
      import_confirm: () => new Promise(() => {}),
      import_resolve_outcome: () => {
        if (resolveFails) throw { code: "HOST_BUSY" };
        return committed;
      },
    });
    const controller = await started(b, { onCommitted });
    b.handlers.import_status = () => status({ state: "unknown", phase: "committing", preview_handle: "preview-2" });
    void controller.confirm();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice).toMatchObject({ screen: "unknown", step: "save", attention: true });
    expect(controller.snapshot.flow.busy).toBe(false); // "Check the outcome" is open
    expect(controller.snapshot.flags).toMatchObject({ unknown: true, canCancel: false, commitAllowed: false });
    const reads = b.count("import_status");
    await controller.resolveOutcome();
    // The failure is kept, the status cleared and the polling resumed; the
    // state is still unknown, so the screen stays.
    expect(controller.snapshot.flow.error?.code).toBe("HOST_BUSY");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.count("import_status")).toBe(reads + 1);
    expect(controller.snapshot.choice.screen).toBe("unknown");
    resolveFails = false;
    await controller.resolveOutcome();
    expect(b.calls.filter(([name]) => name === "import_resolve_outcome").map(([, args]) => args)).toEqual([
      { attemptHandle: A, previewHandle: "preview-2" },
      { attemptHandle: A, previewHandle: "preview-2" },
    ]);
    expect(onCommitted).toHaveBeenCalledTimes(1);
    expect(controller.snapshot.choice.screen).toBe("done");
  });

  it("an unknown outcome of a contact attempt reads the contact counts after resolving", async () => {
    const contactCommit = { committed_at: "x", cleanup_pending: false, counts: { records_read: 2, new_cards: 2 } };
    const b = backend([status({ state: "unknown", preview_handle: P })], {
      import_resolve_outcome: () => ({ committed_at: "x", cleanup_pending: false, counts: {} }),
      import_contacts_confirm: () => contactCommit,
    });
    const controller = new ImportController(b.invoke);
    await controller.start("contacts");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice.screen).toBe("unknown");
    await controller.resolveOutcome();
    expect(b.calls.find(([name]) => name === "import_contacts_confirm")?.[1]).toEqual({ attemptHandle: A, previewHandle: P });
    expect(controller.snapshot.contactsResolved?.counts).toEqual({ records_read: 2, new_cards: 2 });
    expect(controller.snapshot.choice.screen).toBe("done");
  });

  it.each([
    ["STALE_PREVIEW", "stale", false],
    ["ACCOUNT_TRANSITION_STALE", "stale", true],
    ["ACCOUNT_CHOICE_REQUIRED", "stale", true],
    ["COMMIT_OUTCOME_UNKNOWN", "unknown", false],
    ["IMPORT_ROLLED_BACK", "review", false],
    ["ACCOUNT_TRANSITION_REQUIRED", "review", false],
    ["BLOCKING_FINDINGS", "review", false],
  ])("a save refused with %s leads to the %s screen", async (code, screen, accountRefreshed) => {
    const onAccountChanged = vi.fn();
    const b = backend([sealed()], { import_confirm: fail(code) });
    const controller = await started(b, { onAccountChanged });
    await controller.confirm({ kind: "Replace", head_activation_id: 4, incoming_raw_d: "ACC-2" });
    expect(b.calls.find(([name]) => name === "import_confirm")?.[1]).toEqual({
      attemptHandle: A,
      previewHandle: P,
      accountTransitionAck: { kind: "Replace", head_activation_id: 4, incoming_raw_d: "ACC-2" },
    });
    const { choice, saving, consentAttempt, flags } = controller.snapshot;
    expect(choice.screen).toBe(screen);
    expect(saving).toBe(false);
    expect(onAccountChanged).toHaveBeenCalledTimes(accountRefreshed ? 1 : 0);
    // The consent given for this attempt survives only refusals that do not
    // concern the account.
    const consentCleared = ["ACCOUNT_TRANSITION_REQUIRED", "ACCOUNT_TRANSITION_STALE", "ACCOUNT_CHOICE_REQUIRED"].includes(code);
    expect(consentAttempt).toBe(consentCleared ? null : A);
    if (code === "IMPORT_ROLLED_BACK") expect(choice).toMatchObject({ attention: true, inlineError: null });
    if (code === "BLOCKING_FINDINGS") expect(choice.inlineError).toBe("BLOCKING_FINDINGS");
    if (screen === "stale") expect(flags).toMatchObject({ canCancel: false, commitAllowed: false });
  });

  it("cancel during staging goes through cancelling to the cancelled screen; closing returns to the choice", async () => {
    const b = backend([status({ phase: "staging", done: 10, total: null })], { import_cancel: () => null });
    const controller = await started(b);
    expect(controller.snapshot.flags.canCancel).toBe(true);
    b.handlers.import_status = () => status({ state: "cancelling", cancel_requested: true });
    // While the cancel itself is answered (seconds on a slow machine), the
    // attempt already counts as cancelling.
    const answer = deferred<null>();
    b.handlers.import_cancel = () => answer.promise;
    const cancelling = controller.cancel();
    expect(controller.snapshot.flags).toMatchObject({ cancelling: true, canCancel: false });
    answer.resolve(null);
    await cancelling;
    expect(b.calls.find(([name]) => name === "import_cancel")?.[1]).toEqual({ attemptHandle: A });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.flags).toMatchObject({ cancelling: true, canCancel: false });
    expect(controller.snapshot.choice.screen).toBe("check");
    b.handlers.import_status = () => status({ state: "cancelled", cancel_requested: true });
    await vi.advanceTimersByTimeAsync(300);
    expect(controller.snapshot.choice).toMatchObject({ screen: "cancelled", step: "choose", attention: false });
    const reads = b.count("import_status");
    await vi.advanceTimersByTimeAsync(3000);
    expect(b.count("import_status")).toBe(reads);
    await controller.close();
    expect(controller.snapshot.choice.screen).toBe("choose");
    expect(b.calls.find(([name]) => name === "import_close_attempt")?.[1]).toEqual({ attemptHandle: A });
  });

  it("a host that is busy refuses an action: the error shows inline and nothing else changes", async () => {
    const b = backend([status({ state: "duplicate_source" })], { import_continue_duplicate: fail("HOST_BUSY"), import_cancel: fail("HOST_BUSY") });
    const controller = await started(b);
    await controller.continueDuplicate();
    expect(controller.snapshot.choice).toMatchObject({ screen: "duplicate", inlineError: "HOST_BUSY" });
    expect(controller.snapshot.flow.busy).toBe(false);
    await controller.cancel();
    expect(controller.snapshot.choice).toMatchObject({ screen: "duplicate", inlineError: "HOST_BUSY" });
    expect(b.count("import_status")).toBe(1);
  });

  it("a session that locks while an import runs: the failed read ends the polling, and the disposed controller hears nothing more", async () => {
    const answer = deferred<AttemptStatus>();
    const b = backend([status()]);
    const controller = await started(b);
    b.handlers.import_status = fail("WORKSPACE_LOCKED");
    await vi.advanceTimersByTimeAsync(300);
    expect(controller.snapshot.choice).toMatchObject({ screen: "check", inlineError: "WORKSPACE_LOCKED" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(b.count("import_status")).toBe(2);
    // "Try again" resumes the polling.
    b.handlers.import_status = () => answer.promise;
    controller.retry();
    expect(controller.snapshot.flow.error).toBeNull();
    expect(b.count("import_status")).toBe(3);
    const seen = vi.fn();
    controller.subscribe(seen);
    controller.dispose();
    answer.resolve(sealed());
    await vi.advanceTimersByTimeAsync(3000);
    expect(seen).not.toHaveBeenCalled();
    expect(b.count("import_status")).toBe(3);
    expect(b.count("import_preview")).toBe(0);
    await controller.start("transactions");
    expect(b.count("import_start")).toBe(1);
  });

  it("a preview that fails to load shows on the check screen, and Try again loads it", async () => {
    let previewFails = true;
    const b = backend([sealed()], {
      import_preview: () => {
        if (previewFails) throw { code: "PREVIEW_UNAVAILABLE" };
        return preview();
      },
    });
    const controller = await started(b);
    expect(controller.snapshot.choice).toMatchObject({ screen: "check", inlineError: "PREVIEW_UNAVAILABLE" });
    previewFails = false;
    controller.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice).toMatchObject({ screen: "review", inlineError: null });
    expect(b.count("import_preview")).toBe(2);
  });

  it("a failed attempt shows the failed screen on the step it failed at", async () => {
    const error = { code: "SOURCE_UNREADABLE", message: "m", step: "staging" };
    const checking = await started(backend([status({ state: "failed", error })]));
    expect(checking.snapshot.choice).toEqual({ screen: "failed", step: "check", attention: true, inlineError: null });
    expect(checking.snapshot.flow.error).toEqual(error);
    expect(checking.snapshot.flags).toMatchObject({ failure: true, canCancel: false });
  });

  it("a commit with clean-up pending keeps the panel until a retry succeeds", async () => {
    let retryFails = true;
    const b = backend([sealed()], {
      import_confirm: () => ({ ...committed, cleanup_pending: true }),
      import_retry_cleanup: () => {
        if (retryFails) throw { code: "HOST_BUSY" };
        return null;
      },
    });
    const controller = await started(b);
    await controller.confirm();
    expect(controller.snapshot.flags.cleanupPending).toBe(true);
    await controller.retryCleanup();
    expect(controller.snapshot.flags.cleanupPending).toBe(true);
    expect(controller.snapshot.choice).toMatchObject({ screen: "done", inlineError: "HOST_BUSY" });
    retryFails = false;
    await controller.retryCleanup();
    expect(controller.snapshot.flags.cleanupPending).toBe(false);
    expect(controller.snapshot.flow.committed?.cleanup_pending).toBe(false);
    expect(controller.snapshot.choice.screen).toBe("done");
  });

  it("a page that loads while an import is open takes it up: its kind, its review, the next status reads; one already saved is closed", async () => {
    // Nothing open: nothing changes.
    let b = backend([], { import_status: (args) => (args.attemptHandle === null ? null : sealed()) });
    let controller = new ImportController(b.invoke);
    await controller.adoptOpen();
    expect(controller.snapshot.flow.attempt).toBeNull();
    expect(b.calls).toEqual([["import_status", { attemptHandle: null }]]);
    // A sealed contact file: its summary is read and its review shown.
    const summary = { ...preview(), counts: { records_read: 1, new_cards: 1, duplicate_cards: 0, empty_cards: 0, invalid_cards: 0 } };
    b = backend([{ ...sealed(), kind: "contacts" } as AttemptStatus], { import_contacts_summary: () => summary });
    controller = new ImportController(b.invoke);
    await controller.adoptOpen();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot).toMatchObject({ kind: "contacts", flow: { attempt: A }, choice: { screen: "review" } });
    expect(controller.snapshot.contactsSummary?.preview_handle).toBe(P);
    expect(b.calls.filter(([name]) => name === "import_status").map(([, args]) => args)).toEqual([{ attemptHandle: null }, { attemptHandle: A }]);
    // A statement still being checked is followed; an attempt of this
    // page's own is never replaced.
    b = backend([{ ...status(), kind: "transactions" } as AttemptStatus]);
    controller = new ImportController(b.invoke);
    await controller.adoptOpen();
    expect(controller.snapshot).toMatchObject({ kind: "transactions", choice: { screen: "check" } });
    await controller.adoptOpen();
    expect(b.count("import_status")).toBe(2);
    // A save that ended while nobody waited for its reply: closed, and the
    // page back at the choice.
    const onAccountChanged = vi.fn();
    b = backend([{ ...status({ state: "committed" }), kind: "transactions" } as AttemptStatus]);
    controller = new ImportController(b.invoke, { onAccountChanged });
    await controller.adoptOpen();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls.find(([name]) => name === "import_close_attempt")?.[1]).toEqual({ attemptHandle: A });
    expect(controller.snapshot.flow.attempt).toBeNull();
    expect(controller.snapshot.choice.screen).toBe("choose");
    expect(onAccountChanged).toHaveBeenCalledTimes(1);
  });

  it("a contact attempt asks for the restoration choice, then loads its summary for every new preview handle", async () => {
    const summary = (handle: string) => ({ ...preview(), preview_handle: handle, counts: { records_read: 1, new_cards: 1, duplicate_cards: 0, empty_cards: 0, invalid_cards: 0 } });
    const b = backend([status({ restoration_required: true })], {
      import_contacts_restoration_options: () => ({ candidate_count: 2, restore_all_within_limit: true, keep_removed_within_limit: true }),
      import_contacts_choose_restoration: () => null,
      import_contacts_summary: (args) => summary(args.previewHandle as string),
    });
    const controller = new ImportController(b.invoke);
    await controller.start("contacts");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.choice).toMatchObject({ screen: "restoration", step: "check", attention: true });
    b.handlers.import_status = () => sealed();
    await controller.chooseRestoration("KeepRemoved");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls.find(([name]) => name === "import_contacts_choose_restoration")?.[1]).toEqual({ attemptHandle: A, choice: "KeepRemoved" });
    expect(controller.snapshot.restorationOptions).toBeNull();
    expect(controller.snapshot.choice.screen).toBe("review");
    expect(controller.snapshot.contactsSummary?.preview_handle).toBe(P);
    b.handlers.import_status = () => sealed({ preview_handle: "preview-2" });
    controller.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot.contactsSummary?.preview_handle).toBe("preview-2");
    expect(b.count("import_contacts_summary")).toBe(2);
    expect(b.count("import_preview")).toBe(0);
  });
});

describe("the derived flags and the screen choice", () => {
  const flow = (change: Partial<ImportFlow>): ImportFlow => ({ ...EMPTY_FLOW, attempt: A, ...change });
  const choose = (f: ImportFlow, extra: { saving?: boolean; kind?: "transactions" | "contacts" } = {}) =>
    chooseScreen({ flow: f, kind: extra.kind ?? "transactions", contactsSummary: null, restorationOptions: null, contactsResolved: null, saving: extra.saving ?? false, flags: deriveFlags(f) });

  it.each<[string, Partial<ImportFlow>, boolean]>([
    ["a complete eligible preview", { preview: preview(), status: sealed() }, true],
    ["not eligible", { preview: preview({ commit_eligible: false }), status: sealed() }, false],
    ["acknowledgements missing", { preview: preview({ acks: { required: ["ZERO_AMOUNT"], acknowledged: [], complete: false } }) }, false],
    ["busy", { preview: preview(), busy: true }, false],
    ["cancel requested", { preview: preview(), status: sealed({ cancel_requested: true }) }, false],
    ["committing", { preview: preview(), status: sealed({ state: "committing" }) }, false],
    ["closed", { preview: preview(), status: sealed({ state: "closed" }) }, false],
    ["a save already running", { preview: preview(), error: { code: "COMMIT_IN_PROGRESS" } }, false],
    ["after a rolled-back save", { preview: preview(), status: sealed({ state: "rolled_back" }), error: { code: "IMPORT_ROLLED_BACK" } }, true],
  ])("commit allowed: %s", (_, change, allowed) => {
    expect(deriveFlags(flow(change)).commitAllowed).toBe(allowed);
  });

  it("the first rule that holds picks the screen", () => {
    const base = { preview: preview(), status: sealed() };
    expect(choose(flow({ ...base, status: sealed({ state: "stale" }), error: { code: "COMMIT_OUTCOME_UNKNOWN" } })).screen).toBe("unknown");
    expect(choose(flow({ ...base, status: sealed({ state: "cancelled" }), error: { code: "STALE_PREVIEW" } })).screen).toBe("stale");
    expect(choose(flow({ ...base, status: sealed({ state: "failed" }) }), { saving: true })).toMatchObject({ screen: "failed", step: "review" });
    expect(choose(flow({ ...base, status: sealed({ state: "committing" }) }))).toMatchObject({ screen: "saving", step: "save", attention: false });
    expect(choose(flow({ status: status({ state: "duplicate_source" }) }))).toMatchObject({ screen: "duplicate" });
    expect(choose(flow({ ...base, status: sealed({ state: "duplicate_source" }) })).screen).toBe("review");
    // A contact attempt is reviewed on its summary, not on a statement preview.
    expect(choose(flow(base), { kind: "contacts" }).screen).toBe("check");
    // An account choice asked for during an attempt is a stale preview, not
    // after the attempt failed.
    expect(choose(flow({ ...base, error: { code: "ACCOUNT_CHOICE_REQUIRED" } })).screen).toBe("stale");
    expect(choose(flow({ status: status({ state: "failed" }), error: { code: "ACCOUNT_CHOICE_REQUIRED" } })).screen).toBe("failed");
  });
});
