import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBackend, Handler } from "../../testing/fakes";
import { ChangeAction, ChangeClient, ChangeOutcome, confirmOutcomeOpen, IMPACT_KEYS, newRequestId, parsePreview, settleContactChange, unknownOutcome } from "./changeClient";
import { ChangeRun, RunOptions } from "./changeRun";
import { actionFromForm, attributedRows, impactRows, linkedWarningTemplate } from "./ContactChangeFlow";
import { fill } from "../../shell/texts";
import { formatCount } from "../../components/format";
import { settledEffects, shownOutcomeEffects } from "./useChangeRun";
import { changeMessage, changeTextsFor } from "./changeTexts";
import { flowMessage } from "../../transactions/flowMessages";
import { quickSaveImpactRows, quickSaveDetailOf } from "../../transactions/quickSave/QuickSaveDialog";
import { quickSaveTextsFor } from "../../transactions/quickSave/quickSaveTexts";

const PREVIEW_HANDLE = "11".repeat(24);
const JOB = "22".repeat(24);
const impact = (change: Partial<Record<(typeof IMPACT_KEYS)[number], number>> = {}) => ({ ...Object.fromEntries(IMPACT_KEYS.map((key) => [key, 0])), ...change });
const preview = (change: Record<string, unknown> = {}) => ({
  request_id: "x",
  preview_handle: PREVIEW_HANDLE,
  revision: "7",
  no_change: false,
  impact: impact({ transactions_affected: 3, contacts_affected: 1 }),
  phones: [],
  shared_key_warning: false,
  remove_all_confirmation: null,
  affected_contact_count: 1,
  affected_transaction_count: 3,
  other_contact_transaction_count: 0,
  other_contact_needs_review_count: 0,
  attributed_transaction_count: 0,
  attributed_by_decision_count: 0,
  attributed_contacts: [],
  attributed_contacts_truncated: false,
  ...change,
});
/** A contact a preview attributes `count` transactions to, `byDecision` of
 * them by a decision. */
const attributed = (contact_id: number, display_name: string, transaction_count: number, by_decision_count = 0) => ({ contact_id, display_name, transaction_count, by_decision_count });
/** The attribution members of a preview that gives those counts to those contacts. */
const attributing = (contacts: ReturnType<typeof attributed>[], truncated = false, beyond = { matched: 0, decided: 0 }) => ({
  attributed_transaction_count: contacts.reduce((sum, contact) => sum + contact.transaction_count, 0) + beyond.matched + beyond.decided,
  attributed_by_decision_count: contacts.reduce((sum, contact) => sum + contact.by_decision_count, 0) + beyond.decided,
  attributed_contacts: contacts,
  attributed_contacts_truncated: truncated,
});
const outcome = (state: ChangeOutcome["state"], requestId: string, change: Partial<ChangeOutcome> = {}): ChangeOutcome => ({
  ...unknownOutcome(requestId, state, state === "Applied" ? "CONTACT_CHANGE_APPLIED" : "X"),
  ...change,
});
const running = (done = 0) => ({ handle: JOB, request_id: "x", phase: "Running", done, total: null, cancel_requested: false, elapsed_ms: 1, outcome: null });
const fail = (code: string) => () => {
  throw { code, message: "m" };
};
const QUICK = { kind: "QuickSave", name: "Amal", transaction_number: "4100001", account_id: 1 } as const;

let ids = 0;
function makeRun(handlers: Record<string, Handler>, options: Partial<RunOptions> = {}) {
  const backend = fakeBackend({ contact_change_close: () => null, contact_change_discard_preview: () => null, ...handlers });
  const outcomes: ChangeOutcome[] = [];
  const settled: Array<ChangeOutcome | null> = [];
  const run = new ChangeRun({
    client: new ChangeClient(backend.invoke),
    newId: () => (++ids).toString(16).padStart(64, "0"),
    onOutcome: (o) => outcomes.push(o),
    onSettled: (o) => settled.push(o),
    ...options,
  });
  const args = (name: string) => backend.calls.filter(([called]) => called === name).map(([, a]) => a);
  return { run, backend, outcomes, settled, args };
}

async function reviewed(run: ChangeRun, revision = "7") {
  await run.preview({ action: QUICK, revision });
  expect(run.snapshot.phase.name).toBe("review");
}

describe("the contact change client", () => {
  it("makes 64 lower-case hexadecimal request ids from 32 random bytes", () => {
    const id = newRequestId();
    expect(id).toMatch(/^[0-9a-f]{64}$/);
    expect(newRequestId()).not.toBe(id);
    expect(newRequestId((bytes) => bytes.fill(0xab))).toBe("ab".repeat(32));
  });

  it("refuses malformed replies like failed calls", async () => {
    expect(() => parsePreview({ ...preview(), impact: { contacts_affected: 1 } })).toThrow();
    expect(() => parsePreview({ ...preview(), preview_handle: "" })).toThrow();
    const client = new ChangeClient(fakeBackend({ contact_change_status: () => ({ phase: "Running" }), contact_change_confirm: () => ({}) }).invoke);
    await expect(client.status(JOB)).rejects.toBe("UNKNOWN");
    await expect(client.confirm("a", "b", { allow_shared_keys: false, remove_all_phrase: null })).rejects.toBe("UNKNOWN");
    const lost = new ChangeClient(async () => {
      throw new Error("bridge answered 500");
    });
    await expect(lost.resolve("a")).rejects.toBe("UNKNOWN");
  });

  it("tells a definite refusal of a confirmation from one that leaves the outcome open", () => {
    for (const code of ["STALE_PREVIEW", "PREVIEW_NOT_FOUND", "CONTACT_CONFIRMATION_REQUIRED", "WORKSPACE_BUSY", "VIEW_STALE", "CONTACT_LIMIT_EXCEEDED"]) expect(confirmOutcomeOpen(code), code).toBe(false);
    for (const code of ["COMMIT_OUTCOME_UNKNOWN", "UNKNOWN", "WORKSPACE_LOCKED", "APP_CLOSING", "PERSISTENCE_UNAVAILABLE", "SOMETHING_NEW"]) expect(confirmOutcomeOpen(code), code).toBe(true);
  });

  it("words every refusal in both languages, never as a raw code", () => {
    for (const language of ["ar", "en"] as const) {
      const t = changeTextsFor(language);
      for (const code of ["VIEW_STALE", "STALE_PREVIEW", "WORKSPACE_BUSY", "CONTACT_LIMIT_EXCEEDED", "CONTACT_CONFIRMATION_REQUIRED", "PREVIEW_NOT_FOUND", "NOT_FOUND", "CONTACT_NAME_INVALID"]) {
        expect(changeMessage(t, code)).not.toBe(t.otherMessage);
        expect(changeMessage(t, code)).not.toContain(code);
      }
      expect(changeMessage(t, "CONTACT_REQUEST_REUSED")).toBe(t.otherMessage);
      expect(changeMessage(t, "CONTACT_ACTION_INVALID", "RemoveAll")).toBe(t.removeAllUnavailable);
      // A refused request tells to check the inputs only where there are
      // inputs; a selection's removal says its contacts are gone already.
      for (const kind of ["CreateManual", "QuickSave", "Rename", "AddPhone", "ReplacePhone"] as const) expect(changeMessage(t, "INVALID_CONTACT_REQUEST", kind), kind).toBe(t.messages.INVALID_CONTACT_REQUEST);
      expect(changeMessage(t, "INVALID_CONTACT_REQUEST", "RemoveContacts")).toBe(t.selectionGone);
      for (const kind of ["RemoveContact", "RemoveAll", "RestoreContact", "RemovePhone"] as const) expect(changeMessage(t, "INVALID_CONTACT_REQUEST", kind), kind).toBe(t.otherMessage);
      expect(flowMessage("STALE_PREVIEW", language)).not.toBe(flowMessage("UNKNOWN", language));
      expect(flowMessage("CONTACT_LIMIT_EXCEEDED", language)).toBe(flowMessage("UNKNOWN", language));
    }
    expect(changeMessage(changeTextsFor("en"), "VIEW_STALE")).toBe("The workspace changed. Go back and preview again.");
    expect(changeMessage(changeTextsFor("ar"), "INVALID_CONTACT_REQUEST", "RemoveContacts")).toBe(
      "بعض جهات الاتصال المحددة مُزالة بالفعل أو لم تعد موجودة، فلم يتغير شيء. امسح التحديد ثم حدّد جهات الاتصال التي تريد إزالتها مجددًا.",
    );
    expect(flowMessage("WORKSPACE_BUSY", "ar")).toBe("مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.");
  });
});

describe("a contact change run", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("previews under a new request id each time, validating the phones in order first", async () => {
    const { run, args } = makeRun({
      contact_phone_validate: (a) => ({ raw_value: (a.request as { raw_value: string }).raw_value, state: "Valid", reason: "Eligible", shared_holder_count: 0 }),
      contact_change_preview: () => preview(),
    });
    const action: ChangeAction = { kind: "CreateManual", name: "Basel", phones: ["0522222222", "0523333333"] };
    const phones = ["0522222222", "0523333333"];
    await run.preview({ action, revision: "7", phones, contactId: null });
    run.back();
    await run.preview({ action, revision: "8", phones, contactId: null });
    expect(args("contact_phone_validate").map((a) => a.request)).toEqual([
      { revision: "7", raw_value: "0522222222", contact_id: null },
      { revision: "7", raw_value: "0523333333", contact_id: null },
      { revision: "8", raw_value: "0522222222", contact_id: null },
      { revision: "8", raw_value: "0523333333", contact_id: null },
    ]);
    const requests = args("contact_change_preview").map((a) => a.request as { request_id: string; revision: string });
    expect(requests.map((r) => r.revision)).toEqual(["7", "8"]);
    expect(requests[0]!.request_id).toMatch(/^[0-9a-f]{64}$/);
    expect(requests[1]!.request_id).not.toBe(requests[0]!.request_id);
    expect(args("contact_change_discard_preview")).toEqual([{ previewHandle: PREVIEW_HANDLE }]);
    expect(run.snapshot.validations).toHaveLength(2);
  });

  it("returns a failed preview to the form with its code, or to a refused result when asked", async () => {
    const { run } = makeRun({ contact_change_preview: fail("CONTACT_NAME_INVALID") });
    await run.preview({ action: QUICK, revision: "7" });
    expect(run.snapshot).toMatchObject({ phase: { name: "form" }, error: "CONTACT_NAME_INVALID", busy: false });
    const quick = makeRun({ contact_change_preview: fail("MATCH_STATE_NOT_CURRENT") }, { previewFailure: (code) => (code === "CONTACT_NAME_INVALID" ? "form" : "refused") });
    await quick.run.preview({ action: QUICK, revision: "7" });
    expect(quick.run.snapshot.phase).toEqual({ name: "refused", code: "MATCH_STATE_NOT_CURRENT", stage: "preview" });
  });

  it("follows the job every 250 ms to its outcome, closes it, and never offers to stop it", async () => {
    let reads = 0;
    let requestId = "";
    const { run, args, backend, outcomes } = makeRun({
      contact_change_preview: (a) => {
        requestId = (a.request as { request_id: string }).request_id;
        return preview({ shared_key_warning: true });
      },
      contact_change_confirm: () => ({ handle: JOB }),
      contact_change_status: () => (++reads < 3 ? running(reads) : { ...running(3), phase: "Applied", outcome: outcome("Applied", requestId, { contact_id: 5 }) }),
    });
    await reviewed(run);
    const confirming = run.confirm({ allow_shared_keys: true, remove_all_phrase: null });
    expect(run.snapshot).toMatchObject({ phase: { name: "running", done: 0 }, busy: true });
    await confirming;
    await vi.advanceTimersByTimeAsync(0);
    expect(run.snapshot.phase).toMatchObject({ name: "running", done: 1 });
    await vi.advanceTimersByTimeAsync(250);
    expect(run.snapshot.phase).toMatchObject({ name: "running", done: 2 });
    await vi.advanceTimersByTimeAsync(250);
    expect(run.snapshot).toMatchObject({ phase: { name: "result", outcome: { state: "Applied", contact_id: 5 } }, busy: false });
    await vi.advanceTimersByTimeAsync(2000);
    expect(reads).toBe(3);
    expect(args("contact_change_confirm")).toEqual([{ requestId, previewHandle: PREVIEW_HANDLE, confirmation: { allow_shared_keys: true, remove_all_phrase: null } }]);
    expect(args("contact_change_close")).toEqual([{ handle: JOB }]);
    expect(backend.count("contact_change_cancel")).toBe(0);
    expect(outcomes.map((o) => o.state)).toEqual(["Applied"]);
    run.leave();
    expect(backend.count("contact_change_discard_preview")).toBe(0);
  });

  it("shows a definite refusal of the confirmation as refused, not as an outcome that needs checking", async () => {
    for (const code of ["STALE_PREVIEW", "PREVIEW_NOT_FOUND", "WORKSPACE_BUSY", "CONTACT_CONFIRMATION_REQUIRED"]) {
      const { run, backend, outcomes } = makeRun({ contact_change_preview: () => preview(), contact_change_confirm: fail(code) });
      await reviewed(run);
      await run.confirm({ allow_shared_keys: false, remove_all_phrase: null });
      expect(run.snapshot, code).toMatchObject({ phase: { name: "refused", code, stage: "confirm" }, busy: false });
      expect(outcomes).toEqual([]);
      expect(backend.count("contact_change_resolve_outcome")).toBe(0);
      run.toForm();
      expect(run.snapshot.phase.name).toBe("form");
    }
  });

  it("keeps a lost status read uncertain, and checks it again with the same request id", async () => {
    let requestId = "";
    let statusFails = true;
    const { run, args, outcomes } = makeRun({
      contact_change_preview: (a) => {
        requestId = (a.request as { request_id: string }).request_id;
        return preview();
      },
      contact_change_confirm: () => ({ handle: JOB }),
      contact_change_status: () => {
        if (statusFails) throw new Error("bridge answered 500");
        return running();
      },
      contact_change_resolve_outcome: () => ({ state: "Applied", outcome: outcome("Applied", requestId, { contact_id: 9 }) }),
    });
    await reviewed(run);
    await run.confirm({ allow_shared_keys: false, remove_all_phrase: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(run.snapshot).toMatchObject({ phase: { name: "result", outcome: { state: "Unknown", code: "COMMIT_OUTCOME_UNKNOWN", request_id: requestId } }, error: "UNKNOWN", busy: true });
    expect(args("contact_change_close")).toEqual([]); // an unknown outcome keeps its job
    statusFails = false;
    await run.checkAgain();
    expect(args("contact_change_resolve_outcome")).toEqual([{ requestId }]);
    expect(run.snapshot).toMatchObject({ phase: { name: "result", outcome: { state: "Applied", contact_id: 9 } }, error: null, busy: false });
    expect(args("contact_change_close")).toEqual([{ handle: JOB }]);
    expect(outcomes.map((o) => o.state)).toEqual(["Unknown", "Applied"]);
  });

  it("reads a request the workspace never applied as failed, and a failed check as still unknown", async () => {
    let resolveReply: Handler = fail("WORKSPACE_BUSY");
    const { run } = makeRun({
      contact_change_preview: () => preview(),
      contact_change_confirm: fail("COMMIT_OUTCOME_UNKNOWN"),
      contact_change_resolve_outcome: (a) => resolveReply(a),
    });
    await reviewed(run);
    await run.confirm({ allow_shared_keys: false, remove_all_phrase: null });
    expect(run.snapshot.phase).toMatchObject({ name: "result", outcome: { state: "Unknown" } });
    await run.checkAgain();
    expect(run.snapshot.phase).toMatchObject({ name: "result", outcome: { state: "Unknown" } });
    resolveReply = () => ({ state: "NotApplied", outcome: null });
    await run.checkAgain();
    expect(run.snapshot.phase).toMatchObject({ name: "result", outcome: { state: "Failed", code: "CONTACT_CHANGE_FAILED" } });
  });

  it("asks once at once for an open confirmation when the flow wants it (the quick save)", async () => {
    const { run, args } = makeRun(
      {
        contact_change_preview: () => preview(),
        contact_change_confirm: fail("COMMIT_OUTCOME_UNKNOWN"),
        contact_change_resolve_outcome: () => ({ state: "NotApplied", outcome: null }),
      },
      { openConfirmation: "resolve" },
    );
    await reviewed(run);
    await run.confirm({ allow_shared_keys: false, remove_all_phrase: null });
    expect(args("contact_change_resolve_outcome")).toHaveLength(1);
    expect(run.snapshot.phase).toMatchObject({ name: "result", outcome: { state: "Failed" } });
  });

  it("ignores a second press while a preview or confirmation is in flight", async () => {
    let answer: (value: unknown) => void = () => {};
    const { run, backend } = makeRun({ contact_change_preview: () => new Promise((resolve) => (answer = resolve)) });
    const first = run.preview({ action: QUICK, revision: "7" });
    await run.preview({ action: QUICK, revision: "7" });
    answer(preview());
    await first;
    expect(backend.count("contact_change_preview")).toBe(1);
  });

  it("never abandons a confirmed request when the screen goes away", async () => {
    // Left while the job runs: settled in the background.
    let done = false;
    let requestId = "";
    const a = makeRun({
      contact_change_preview: (args) => {
        requestId = (args.request as { request_id: string }).request_id;
        return preview();
      },
      contact_change_confirm: () => ({ handle: JOB }),
      contact_change_status: () => (done ? { ...running(), outcome: outcome("Applied", requestId) } : running()),
    });
    await reviewed(a.run);
    await a.run.confirm({ allow_shared_keys: false, remove_all_phrase: null });
    await vi.advanceTimersByTimeAsync(0);
    a.run.leave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(a.settled).toEqual([]);
    done = true;
    await vi.advanceTimersByTimeAsync(500);
    expect(a.settled.map((o) => o?.state)).toEqual(["Applied"]);
    expect(a.args("contact_change_close")).toEqual([{ handle: JOB }]);
    expect(a.backend.count("contact_change_discard_preview")).toBe(0);

    // A confirmation answered after the leave: settled too.
    let answer: (value: unknown) => void = () => {};
    const b = makeRun({
      contact_change_preview: () => preview(),
      contact_change_confirm: () => new Promise((resolve) => (answer = resolve)),
      contact_change_status: () => ({ ...running(), outcome: outcome("NoChange", "x") }),
    });
    await reviewed(b.run);
    const confirming = b.run.confirm({ allow_shared_keys: false, remove_all_phrase: null });
    b.run.leave();
    answer({ handle: JOB });
    await confirming;
    await vi.advanceTimersByTimeAsync(0);
    expect(b.settled.map((o) => o?.state)).toEqual(["NoChange"]);

    // A preview answered after the leave is discarded; so is a held one.
    let late: (value: unknown) => void = () => {};
    const c = makeRun({ contact_change_preview: () => new Promise((resolve) => (late = resolve)) });
    const previewing = c.run.preview({ action: QUICK, revision: "7" });
    c.run.leave();
    late(preview());
    await previewing;
    expect(c.args("contact_change_discard_preview")).toEqual([{ previewHandle: PREVIEW_HANDLE }]);
    const d = makeRun({ contact_change_preview: () => preview() });
    await reviewed(d.run);
    d.run.leave();
    expect(d.args("contact_change_discard_preview")).toEqual([{ previewHandle: PREVIEW_HANDLE }]);
  });
});

describe("the end of a change", () => {
  it("reads the rule state again whenever a change ended, so the next preview carries the new revision", () => {
    const id = "aa".repeat(32);
    expect(shownOutcomeEffects(outcome("Applied", id))).toEqual({ invalidate: true, refreshRules: true });
    expect(shownOutcomeEffects(outcome("NoChange", id))).toEqual({ invalidate: false, refreshRules: true });
    expect(shownOutcomeEffects(outcome("Failed", id))).toEqual({ invalidate: false, refreshRules: true });
    expect(shownOutcomeEffects(unknownOutcome(id))).toEqual({ invalidate: true, refreshRules: false });
    expect(settledEffects(outcome("Applied", id))).toEqual({ invalidate: true, refreshRules: true });
    expect(settledEffects(outcome("Cancelled", id))).toEqual({ invalidate: false, refreshRules: true });
    expect(settledEffects(null)).toEqual({ invalidate: true, refreshRules: false });
  });
});

describe("settleContactChange", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const request = "ee".repeat(32);

  it("gives up after 30 unanswered checks, 2 s apart, and leaves the job open", async () => {
    const backend = fakeBackend({
      contact_change_status: () => ({ ...running(), outcome: unknownOutcome(request) }),
      contact_change_resolve_outcome: () => ({ state: "Unknown", outcome: null }),
      contact_change_close: () => null,
    });
    const settling = settleContactChange(new ChangeClient(backend.invoke), JOB, request);
    await vi.advanceTimersByTimeAsync(29 * 2000);
    expect(backend.count("contact_change_resolve_outcome")).toBe(30);
    await vi.advanceTimersByTimeAsync(2000);
    expect((await settling)?.state).toBe("Unknown");
    expect(backend.count("contact_change_resolve_outcome")).toBe(30);
    expect(backend.count("contact_change_close")).toBe(0);
  });

  it("ends with no outcome when a status read fails, and takes a known outcome from a check", async () => {
    const lost = fakeBackend({ contact_change_status: fail("ATTEMPT_NOT_FOUND") });
    expect(await settleContactChange(new ChangeClient(lost.invoke), JOB, request)).toBeNull();
    let checks = 0;
    const backend = fakeBackend({
      contact_change_status: () => ({ ...running(), outcome: unknownOutcome(request) }),
      contact_change_resolve_outcome: () => (++checks < 3 ? fail("WORKSPACE_BUSY")() : { state: "NotApplied", outcome: null }),
      contact_change_close: () => null,
    });
    const settling = settleContactChange(new ChangeClient(backend.invoke), JOB, request);
    await vi.advanceTimersByTimeAsync(4000);
    expect(await settling).toMatchObject({ state: "Failed", code: "CONTACT_CHANGE_FAILED" });
    expect(backend.count("contact_change_close")).toBe(1);
  });
});

describe("the forms", () => {
  it("build the action from the fields", () => {
    expect(actionFromForm({ kind: "CreateManual", name: "", phones: [""] }, "Rania", ["0545555555", "054"])).toEqual({ kind: "CreateManual", name: "Rania", phones: ["0545555555", "054"] });
    expect(actionFromForm({ kind: "AddPhone", contact_id: 3, raw_value: "" }, "", ["0521234567"])).toEqual({ kind: "AddPhone", contact_id: 3, raw_value: "0521234567" });
    expect(actionFromForm({ kind: "Rename", contact_id: 3, name: "Old" }, "New", [])).toEqual({ kind: "Rename", contact_id: 3, name: "New" });
    expect(actionFromForm({ kind: "RemoveContact", contact_id: 3 }, "x", ["y"])).toEqual({ kind: "RemoveContact", contact_id: 3 });
  });

  it("show the quick save's impact with transactions affected always and the others above zero", () => {
    const labels = quickSaveTextsFor("en").impact;
    const rows = quickSaveImpactRows(labels, parsePreview(preview({ impact: impact({ contacts_affected: 1, retained_phone_references: 2 }) })));
    expect(rows.map((row) => row.id)).toEqual(["transactions_affected", "contacts_affected", "retained_phone_references"]);
    expect(rows[0]!.tone).toBe("teal");
  });

  it("read the quick save's transaction from its detail", () => {
    const detail = { account_id: 2, revision: "11", save_contact: { eligible: true, reason: "Eligible" }, explanation: { normalized_key: "0521234567" } };
    expect(quickSaveDetailOf(detail)).toEqual({ eligible: true, detail: { accountId: 2, normalizedKey: "0521234567", revision: "11" } });
    expect(quickSaveDetailOf({ ...detail, revision: 11 })).toBeNull();
  });
});

describe("the impact rows", () => {
  const shown = (rows: ReturnType<typeof impactRows>) => rows.map((row) => [row.id, (row.value as { props: { value: number } }).props.value]);
  const t = changeTextsFor("ar");

  it("count the transactions a change attributes to each contact it names, by way, after those that need review", () => {
    const change = parsePreview(
      preview({ ...attributing([attributed(7, "محمد الخطيب", 117), attributed(9, "هدى", 5, 3)]), impact: impact({ transactions_affected: 122, transactions_becoming_needs_review: 0 }) }),
    );
    expect(shown(impactRows(t, change)).map(([id]) => id)).toEqual([
      "contacts_affected",
      "retained_phone_references",
      "transactions_affected",
      "transactions_becoming_unmatched",
      "transactions_becoming_needs_review",
      "matched-7",
      "matched-9",
      "decided-9",
      "decisions_becoming_needs_review",
      "approved_sales_becoming_effective",
      "approved_sales_remaining_suppressed",
    ]);
    expect(shown(attributedRows(t, change))).toEqual([
      ["matched-7", 117],
      ["matched-9", 2],
      ["decided-9", 3],
    ]);
  });

  it("count what the named contacts leave of the totals for the contacts the preview does not name, and none where nothing is attributed", () => {
    const many = parsePreview(preview(attributing([attributed(7, "محمد الخطيب", 40)], true, { matched: 6, decided: 2 })));
    expect(shown(attributedRows(t, many))).toEqual([
      ["matched-7", 40],
      ["matched-others", 6],
      ["decided-others", 2],
    ]);
    expect(attributedRows(t, parsePreview(preview()))).toEqual([]);
    expect(shown(impactRows(t, parsePreview(preview()))).length).toBe(8);
  });

  it("are read only from a well-formed attribution", () => {
    expect(() => parsePreview(preview({ attributed_contacts: [attributed(7, "محمد", 3, 4)] }))).toThrow();
    expect(() => parsePreview(preview({ attributed_contacts: null }))).toThrow();
    const { attributed_transaction_count: _, ...older } = preview();
    expect(() => parsePreview(older)).toThrow();
  });
});

describe("the removal warning", () => {
  /** The warning as drawn for a removal of `contacts` contacts whose change
   * affects `linked` transactions, of which `unmatched` become unmatched and
   * `review` need review (the impact rows' counts); `others` of the linked
   * ones are attributed to a contact the removal keeps, `othersReview` of
   * those need review. */
  const warning = (
    language: "ar" | "en",
    kind: "RemoveContact" | "RemoveContacts",
    contacts: number,
    linked: number,
    unmatched: number,
    review: number,
    others = 0,
    othersReview = 0,
    to: ReturnType<typeof attributed>[] = [],
  ) => {
    const shown = parsePreview(
      preview({
        impact: impact({ contacts_affected: contacts, transactions_affected: linked, transactions_becoming_unmatched: unmatched, transactions_becoming_needs_review: review }),
        affected_contact_count: contacts,
        affected_transaction_count: linked,
        other_contact_transaction_count: others,
        other_contact_needs_review_count: othersReview,
        ...attributing(to),
      }),
    );
    const template = linkedWarningTemplate(changeTextsFor(language), kind, shown);
    if (template === null) return null;
    const matched = to.reduce((sum, contact) => sum + contact.transaction_count - contact.by_decision_count, 0);
    const counts = { contacts, transactions: linked - others, unmatched, review: review - othersReview, others: othersReview, matched };
    return fill(template, { ...Object.fromEntries(Object.entries(counts).map(([key, value]) => [key, formatCount(value)!])), contact: to[0]?.display_name ?? "" });
  };

  it("says what the impact rows say, and nothing where every linked transaction stays as it is", () => {
    const cases: Array<[string, "RemoveContact" | "RemoveContacts", number, number, number, number, string | null, string | null]> = [
      ["the only holder", "RemoveContact", 1, 111, 111, 0, "This contact is linked to 111 transactions; removing it returns those transactions to unmatched.", "هذه الجهة مرتبطة بـ 111 حركة؛ إزالتها تُرجع هذه الحركات إلى غير مطابقة."],
      ["one of three holders of an undecided shared number", "RemoveContact", 1, 111, 0, 0, null, null],
      ["the chosen holder of a decided number", "RemoveContact", 1, 111, 0, 111, "This contact is linked to 111 transactions; after removing it, those transactions will need review.", "هذه الجهة مرتبطة بـ 111 حركة؛ بعد إزالتها ستحتاج هذه الحركات إلى مراجعة."],
      ["a sole number and a shared one", "RemoveContact", 1, 116, 5, 0, "This contact is linked to 116 transactions; removing it returns 5 of them to unmatched.", "هذه الجهة مرتبطة بـ 116 حركة؛ إزالتها تُرجع 5 حركات منها إلى غير مطابقة."],
      ["a shared number and a decided one", "RemoveContact", 1, 14, 0, 3, "This contact is linked to 14 transactions; after removing it, 3 of them will need review.", "هذه الجهة مرتبطة بـ 14 حركة؛ بعد إزالتها ستحتاج 3 حركات منها إلى مراجعة."],
      ["a sole number and a decided one", "RemoveContact", 1, 3, 1, 2, "This contact is linked to 3 transactions; removing it returns 1 of them to unmatched, and 2 of them will need review.", "هذه الجهة مرتبطة بـ 3 حركات؛ إزالتها تُرجع حركة واحدة منها إلى غير مطابقة، وستحتاج حركتان منها إلى مراجعة."],
      ["one transaction", "RemoveContact", 1, 1, 1, 0, "This contact is linked to 1 transaction; removing it returns that transaction to unmatched.", "هذه الجهة مرتبطة بحركة واحدة؛ إزالتها تُرجع هذه الحركة إلى غير مطابقة."],
      ["two transactions to review", "RemoveContact", 1, 2, 0, 2, "This contact is linked to 2 transactions; after removing it, those transactions will need review.", "هذه الجهة مرتبطة بحركتين؛ بعد إزالتها ستحتاج هاتان الحركتان إلى مراجعة."],
      ["no linked transaction", "RemoveContact", 1, 0, 0, 0, null, null],
      ["both holders of a shared number", "RemoveContacts", 2, 8000, 8000, 0, "2 contacts are linked to 8,000 transactions; removing them returns those transactions to unmatched.", "جهتا اتصال مرتبطتان بـ 8,000 حركة؛ إزالتها تُرجع هذه الحركات إلى غير مطابقة."],
      ["one selected of three holders of a shared number", "RemoveContacts", 1, 40, 0, 0, null, null],
      ["one selected contact of its own number", "RemoveContacts", 1, 40, 40, 0, "1 contact is linked to 40 transactions; removing it returns those transactions to unmatched.", "جهة اتصال واحدة مرتبطة بـ 40 حركة؛ إزالتها تُرجع هذه الحركات إلى غير مطابقة."],
      ["three selected, some of each", "RemoveContacts", 3, 103, 2, 11, "3 contacts are linked to 103 transactions; removing them returns 2 of them to unmatched, and 11 of them will need review.", "3 جهات اتصال مرتبطة بـ 103 حركات؛ إزالتها تُرجع حركتين منها إلى غير مطابقة، وستحتاج 11 حركة منها إلى مراجعة."],
      ["eleven selected, two of them to review", "RemoveContacts", 11, 12, 0, 2, "11 contacts are linked to 12 transactions; after removing them, 2 of them will need review.", "11 جهة اتصال مرتبطة بـ 12 حركة؛ بعد إزالتها ستحتاج حركتان منها إلى مراجعة."],
    ];
    for (const [name, kind, contacts, linked, unmatched, review, english, arabic] of cases) {
      expect(warning("en", kind, contacts, linked, unmatched, review), name).toBe(english);
      expect(warning("ar", kind, contacts, linked, unmatched, review), name).toBe(arabic);
    }
  });

  it("does not call the transactions a decision gave to another contact the removed contact's own", () => {
    const cases: Array<[string, "RemoveContact" | "RemoveContacts", number, number, number, number, number, number, string, string]> = [
      [
        "the holder the decision did not choose",
        "RemoveContact", 1, 112, 0, 112, 112, 112,
        "This contact shares a number whose 112 transactions your decision gave to another contact; after removing it, those transactions will need review.",
        "تشترك هذه الجهة في رقم أسند قرارك 112 حركة منه إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج هذه الحركات إلى مراجعة.",
      ],
      [
        "one such transaction",
        "RemoveContact", 1, 1, 0, 1, 1, 1,
        "This contact shares a number whose 1 transaction your decision gave to another contact; after removing it, that transaction will need review.",
        "تشترك هذه الجهة في رقم أسند قرارك حركة واحدة منه إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج هذه الحركة إلى مراجعة.",
      ],
      [
        "two such transactions",
        "RemoveContact", 1, 2, 0, 2, 2, 2,
        "This contact shares a number whose 2 transactions your decision gave to another contact; after removing it, those transactions will need review.",
        "تشترك هذه الجهة في رقم أسند قرارك حركتين منه إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج هاتان الحركتان إلى مراجعة.",
      ],
      [
        "its own number beside it",
        "RemoveContact", 1, 117, 5, 112, 112, 112,
        "This contact is linked to 5 transactions; removing it returns those transactions to unmatched. This contact also shares a number whose 112 transactions your decision gave to another contact; after removing it, those transactions will need review too.",
        "هذه الجهة مرتبطة بـ 5 حركات؛ إزالتها تُرجع هذه الحركات إلى غير مطابقة. وتشترك هذه الجهة أيضًا في رقم أسند قرارك 112 حركة منه إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج هذه الحركات كذلك إلى مراجعة.",
      ],
      [
        "its own decided number beside it, and others' kept as they were",
        "RemoveContact", 1, 20, 0, 15, 8, 4,
        "This contact is linked to 12 transactions; after removing it, 11 of them will need review. This contact also shares a number whose 4 transactions your decision gave to another contact; after removing it, those transactions will need review too.",
        "هذه الجهة مرتبطة بـ 12 حركة؛ بعد إزالتها ستحتاج 11 حركة منها إلى مراجعة. وتشترك هذه الجهة أيضًا في رقم أسند قرارك 4 حركات منه إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج هذه الحركات كذلك إلى مراجعة.",
      ],
      [
        "unchosen holders among the selected",
        "RemoveContacts", 2, 14, 3, 11, 11, 11,
        "2 contacts are linked to 3 transactions; removing them returns those transactions to unmatched. These contacts also share numbers whose 11 transactions your decisions gave to other contacts; after removing them, those transactions will need review too.",
        "جهتا اتصال مرتبطتان بـ 3 حركات؛ إزالتها تُرجع هذه الحركات إلى غير مطابقة. وتشترك هذه الجهات أيضًا في أرقام أسندت قراراتك 11 حركة منها إلى جهات اتصال أخرى؛ بعد إزالتها ستحتاج هذه الحركات كذلك إلى مراجعة.",
      ],
      [
        "selected holders that hold only others' transactions",
        "RemoveContacts", 3, 2, 0, 2, 2, 2,
        "These contacts share numbers whose 2 transactions your decisions gave to other contacts; after removing them, those transactions will need review.",
        "تشترك هذه الجهات في أرقام أسندت قراراتك حركتين منها إلى جهات اتصال أخرى؛ بعد إزالتها ستحتاج هاتان الحركتان إلى مراجعة.",
      ],
    ];
    for (const [name, kind, contacts, linked, unmatched, review, others, othersReview, english, arabic] of cases) {
      expect(warning("en", kind, contacts, linked, unmatched, review, others, othersReview), name).toBe(english);
      expect(warning("ar", kind, contacts, linked, unmatched, review, others, othersReview), name).toBe(arabic);
    }
    // A new holder's transactions kept by the chosen contact warn of nothing.
    expect(warning("en", "RemoveContact", 1, 3, 0, 0, 3, 0)).toBeNull();
  });

  it("says whom the removed contacts' own transactions will be matched to: the contact left holding their number", () => {
    const mohammad = (count: number, decided = 0) => attributed(7, "محمد الخطيب", count, decided);
    const cases: Array<[string, "RemoveContact" | "RemoveContacts", number, number, number, ReturnType<typeof attributed>[], string, string]> = [
      [
        "one of two holders of an undecided number",
        "RemoveContact", 1, 111, 0, [mohammad(111)],
        "This contact is linked to 111 transactions; after removing it, those transactions will be matched to محمد الخطيب, who still holds the number.",
        "هذه الجهة مرتبطة بـ 111 حركة؛ بعد إزالتها ستُطابَق هذه الحركات مع محمد الخطيب، جهة الاتصال التي ما زالت تحمل الرقم.",
      ],
      [
        "two of three holders",
        "RemoveContacts", 2, 117, 0, [mohammad(117)],
        "2 contacts are linked to 117 transactions; after removing them, those transactions will be matched to محمد الخطيب, who still holds the number.",
        "جهتا اتصال مرتبطتان بـ 117 حركة؛ بعد إزالتها ستُطابَق هذه الحركات مع محمد الخطيب، جهة الاتصال التي ما زالت تحمل الرقم.",
      ],
      [
        "one transaction",
        "RemoveContact", 1, 1, 0, [mohammad(1)],
        "This contact is linked to 1 transaction; after removing it, that transaction will be matched to محمد الخطيب, who still holds the number.",
        "هذه الجهة مرتبطة بحركة واحدة؛ بعد إزالتها ستُطابَق هذه الحركة مع محمد الخطيب، جهة الاتصال التي ما زالت تحمل الرقم.",
      ],
      [
        "two transactions",
        "RemoveContact", 1, 2, 0, [mohammad(2)],
        "This contact is linked to 2 transactions; after removing it, those transactions will be matched to محمد الخطيب, who still holds the number.",
        "هذه الجهة مرتبطة بحركتين؛ بعد إزالتها ستُطابَق هاتان الحركتان مع محمد الخطيب، جهة الاتصال التي ما زالت تحمل الرقم.",
      ],
      [
        "some of them, the others staying a conflict",
        "RemoveContact", 1, 10, 0, [mohammad(2)],
        "This contact is linked to 10 transactions; after removing it, 2 of them will be matched to محمد الخطيب, who still holds the number.",
        "هذه الجهة مرتبطة بـ 10 حركات؛ بعد إزالتها ستُطابَق حركتان منها مع محمد الخطيب، جهة الاتصال التي ما زالت تحمل الرقم.",
      ],
      [
        "its own number beside the shared one",
        "RemoveContact", 1, 116, 5, [mohammad(111)],
        "This contact is linked to 116 transactions; removing it returns 5 of them to unmatched. After removing it, 111 of its transactions will be matched to محمد الخطيب, who still holds the number.",
        "هذه الجهة مرتبطة بـ 116 حركة؛ إزالتها تُرجع 5 حركات منها إلى غير مطابقة. وبعد إزالتها ستُطابَق 111 حركة منها مع محمد الخطيب، جهة الاتصال التي ما زالت تحمل الرقم.",
      ],
      [
        "numbers left to several contacts",
        "RemoveContacts", 2, 20, 0, [attributed(3, "هدى", 12), attributed(4, "Sara", 8)],
        "2 contacts are linked to 20 transactions; after removing them, those transactions will be matched to the contacts who still hold their numbers.",
        "جهتا اتصال مرتبطتان بـ 20 حركة؛ بعد إزالتها ستُطابَق هذه الحركات مع جهات الاتصال التي ما زالت تحمل أرقامها.",
      ],
    ];
    for (const [name, kind, contacts, linked, unmatched, to, english, arabic] of cases) {
      expect(warning("en", kind, contacts, linked, unmatched, 0, 0, 0, to), name).toBe(english);
      expect(warning("ar", kind, contacts, linked, unmatched, 0, 0, 0, to), name).toBe(arabic);
    }
    // A decision that keeps its number's transactions with the contact it
    // gave them to warns of nothing: they were that contact's already.
    expect(warning("en", "RemoveContact", 1, 9, 0, 0, 9, 0, [mohammad(9, 9)])).toBeNull();
  });

  it("stands only over a contact's removal", () => {
    const shown = parsePreview(preview({ impact: impact({ transactions_affected: 3, transactions_becoming_unmatched: 3 }) }));
    for (const kind of ["RemovePhone", "ReplacePhone", "RemoveAll", "Rename"] as const) expect(linkedWarningTemplate(changeTextsFor("en"), kind, shown), kind).toBeNull();
    expect(linkedWarningTemplate(changeTextsFor("en"), "RemoveContact", shown)).not.toBeNull();
  });
});
