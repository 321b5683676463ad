import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { exportMessage, exportTexts } from "./exportTexts";
import { ExportSession, exportEntry, exportResult, ExportStep, FINAL_REFUSALS, filterDrifted, freezeFilter } from "./exportSession";
import { summaryLines } from "./scopeSummary";
import { CONFLICT_SUBTABS, defaultFilter, familyOf, resultsFilter, SORTS } from "../transactions/filterState";
import { transactionTextsFor } from "../transactions/texts";
import { ALL_STATEMENTS } from "../statements/statementSummary";
import { deferred, fakeBackend, Handler } from "../testing/fakes";

const HANDLE = "ef".repeat(24);
const fail = (code: string) => () => {
  throw { code };
};
const scope = (id = 7, change: Record<string, unknown> = {}) => ({
  import_id: id,
  file_name: "كشف.xlsx",
  counts: { total_rows: 12, new: 10, duplicate: 1, in_file_duplicate: 1, empty_rows: 2, distinct_transactions: 11 },
  has_stale: false,
  row_limit_exceeded: false,
  max_data_rows: 1048574,
  ...change,
});
const running = (done: number, total: number | null, phase = "running") => ({ handle: HANDLE, phase, done, total, outcome: null });
const ended = (code: string) => ({ handle: HANDLE, phase: "completed", done: 12, total: 12, outcome: { phase: "completed", code } });

/** A session opened on import 7 with its scope read, the notice shown. */
async function openedOnImport(handlers: Record<string, Handler>) {
  const b = fakeBackend({ export_import_scope: () => scope(), ...handlers });
  const session = new ExportSession(b.invoke);
  session.open({ kind: "import", importId: 7 });
  await vi.advanceTimersByTimeAsync(0);
  return { b, session };
}

describe("ExportSession", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs an import export from the notice to its verified outcome, polling every 500 ms", async () => {
    let reads = 0;
    const { b, session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => (++reads < 3 ? running(reads * 4, 12) : ended("EXPORT_COMPLETED")),
      export_outcome: () => ({ phase: "completed", code: "EXPORT_COMPLETED", activity_record: "Pending" }),
    });
    expect(session.snapshot.step.name).toBe("notice");
    expect(session.snapshot.importScope?.counts.total_rows).toBe(12);
    expect(session.canContinue).toBe(true);
    await session.continueToSave("the chosen file");
    expect(b.calls.find(([name]) => name === "export_choose_destination")?.[1]).toEqual({ request: { kind: "import", importId: 7 } });
    expect(b.calls.find(([name]) => name === "export_start_import")?.[1]).toEqual({ importId: 7, token: "tok", overwrite: false });
    expect(session.snapshot.step).toMatchObject({ name: "running", done: 4, total: 12 });
    expect(exportEntry(session.snapshot.step)).toEqual({ kind: "export", area: "transactions", phase: "running", progress: { done: 4, total: 12 } });
    await vi.advanceTimersByTimeAsync(500);
    expect(session.snapshot.step).toMatchObject({ name: "running", done: 8 });
    await vi.advanceTimersByTimeAsync(500);
    expect(session.snapshot.step).toEqual({ name: "done", code: "EXPORT_COMPLETED" });
    expect(exportResult(session.snapshot.step)).toEqual({ kind: "success" });
    expect(exportEntry(session.snapshot.step)).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(b.count("export_status")).toBe(3);
    session.reset();
    expect(session.snapshot.step.name).toBe("idle");
    expect(session.snapshot.importScope).toBeNull();
  });

  it("follows the step its status names: none before the job has counted its work, then each step in turn", async () => {
    const reads = [
      running(0, null),
      { ...running(120, 1980), step: "reading" },
      { ...running(900, 1980), step: "writing" },
      { ...running(1500, 1980), step: "verifying" },
      { ...running(1960, 1980, "finalizing"), step: "publishing" },
      { ...running(1960, 1980, "finalizing"), step: "a later step" },
    ];
    let read = 0;
    const { session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => reads[Math.min(read++, reads.length - 1)],
    });
    await session.continueToSave("the chosen file");
    const seen = [session.snapshot.step];
    for (let i = 1; i < reads.length; i += 1) {
      await vi.advanceTimersByTimeAsync(500);
      seen.push(session.snapshot.step);
    }
    expect(seen.map((step) => (step.name === "running" ? [step.jobStep, step.done, step.total] : step.name))).toEqual([
      [null, 0, null],
      ["reading", 120, 1980],
      ["writing", 900, 1980],
      ["verifying", 1500, 1980],
      ["publishing", 1960, 1980],
      [null, 1960, 1980],
    ]);
  });

  it("freezes the page's filter with its revision and sends it to the dialog and the start", async () => {
    const b = fakeBackend({
      export_choose_destination: () => ({ token: "tok", file_name: "", exists: false }),
      export_start: () => ({ handle: HANDLE }),
      export_status: () => running(0, null),
    });
    const session = new ExportSession(b.invoke);
    const filter: Record<string, unknown> = { accounts: [3], search: { kind: "contact_prefix", term: "سام" }, from: undefined };
    session.open({ kind: "filtered", filter, revision: "41" });
    (filter.search as Record<string, unknown>).term = "changed";
    const frozen = session.snapshot.filter!;
    expect(frozen).toEqual({ accounts: [3], search: { kind: "contact_prefix", term: "سام" }, revision: "41" });
    expect(Object.isFrozen(frozen.search)).toBe(true);
    session.reportPageFilter({ accounts: [3], search: { term: "سام", kind: "contact_prefix" } });
    expect(filterDrifted(frozen, session.snapshot.pageFilter!)).toBe(false);
    session.reportPageFilter({ accounts: [3], search: { kind: "contact_prefix", term: "سامي" } });
    expect(filterDrifted(frozen, session.snapshot.pageFilter!)).toBe(true);
    await session.continueToSave("the chosen file");
    expect(b.calls.find(([name]) => name === "export_choose_destination")?.[1]).toEqual({ request: frozen });
    expect(b.calls.find(([name]) => name === "export_start")?.[1]).toEqual({ filter: frozen, token: "tok", overwrite: false });
    session.dispose();
  });

  it("a closed dialog returns to idle without a message; a failed one ends failed with its code", async () => {
    const { session } = await openedOnImport({ export_choose_destination: fail("EXPORT_CANCELLED") });
    await session.continueToSave("f");
    expect(session.snapshot.step.name).toBe("idle");
    expect(session.snapshot.submitting).toBe(false);

    const other = await openedOnImport({ export_choose_destination: fail("EXPORT_DESTINATION_UNSUPPORTED") });
    await other.session.continueToSave("f");
    expect(other.session.snapshot.step).toEqual({ name: "failed", code: "EXPORT_DESTINATION_UNSUPPORTED" });
    expect(exportResult(other.session.snapshot.step)).toEqual({ kind: "failed", code: "EXPORT_DESTINATION_UNSUPPORTED" });
    expect(exportEntry(other.session.snapshot.step)?.phase).toBe("attention");

    // A refused destination says why: the body's detail picks the message.
    const refused = await openedOnImport({
      export_choose_destination: () => {
        throw { code: "EXPORT_DESTINATION_UNSUPPORTED", file_name: "x.xlsx", detail: "name_too_long" };
      },
    });
    await refused.session.continueToSave("f");
    const step = refused.session.snapshot.step;
    expect(step).toEqual({ name: "failed", code: "EXPORT_DESTINATION_UNSUPPORTED", detail: "name_too_long" });
    for (const language of ["en", "ar"] as const) {
      const t = exportTexts[language];
      expect(exportMessage(t, "EXPORT_DESTINATION_UNSUPPORTED", "name_too_long")).toBe(t.destinationRefusals.name_too_long);
      expect(exportMessage(t, "EXPORT_DESTINATION_UNSUPPORTED", "something new")).toBe(t.codes.EXPORT_DESTINATION_UNSUPPORTED);
      expect(exportMessage(t, "EXPORT_FAILED", "name_too_long")).toBe(t.codes.EXPORT_FAILED);
      expect(Object.keys(t.destinationRefusals).sort()).toEqual(
        ["folder_missing", "folder_unsupported", "name_not_text", "name_too_long", "not_a_file", "path_too_long"],
      );
    }
  });

  it("asks before replacing: an existing destination from the dialog or from the start, then overwrite", async () => {
    const { b, session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "old.xlsx", exists: true }),
      export_start_import: (args) => (args.overwrite ? { handle: HANDLE } : fail("EXPORT_DESTINATION_EXISTS")()),
      export_status: () => running(0, 12),
    });
    await session.continueToSave("the chosen file");
    expect(session.snapshot.step).toEqual({ name: "overwrite", token: "tok", fileName: "old.xlsx" });
    expect(exportEntry(session.snapshot.step)?.phase).toBe("waiting");
    expect(b.count("export_start_import")).toBe(0);
    await session.confirmOverwrite();
    expect(b.calls.find(([name]) => name === "export_start_import")?.[1]).toEqual({ importId: 7, token: "tok", overwrite: true });
    expect(session.snapshot.step.name).toBe("running");
    session.dispose();

    // The file appears between the dialog and the start: the fallback label
    // names it when the dialog gave no name.
    const race = await openedOnImport({
      export_choose_destination: () => ({ token: "t2", file_name: "", exists: false }),
      export_start_import: fail("EXPORT_DESTINATION_EXISTS"),
    });
    await race.session.continueToSave("the chosen file");
    expect(race.session.snapshot.step).toEqual({ name: "overwrite", token: "t2", fileName: "the chosen file" });
  });

  it("offers the replacement when the destination appeared before the publication: a new choice started with overwrite", async () => {
    let starts = 0;
    const { b, session } = await openedOnImport({
      export_choose_destination: () => ({ token: `tok${b.count("export_choose_destination")}`, file_name: "out.xlsx", exists: b.count("export_choose_destination") > 1 }),
      export_start_import: () => ({ handle: `${HANDLE.slice(0, -1)}${++starts}` }),
      export_status: (args) => (args.handle === `${HANDLE.slice(0, -1)}1` ? ended("EXPORT_DESTINATION_EXISTS") : running(0, 12)),
      export_outcome: () => ({ phase: "failed", code: "EXPORT_DESTINATION_EXISTS" }),
    });
    await session.continueToSave("f");
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot.step).toEqual({ name: "done", code: "EXPORT_DESTINATION_EXISTS" });
    expect(exportResult(session.snapshot.step).kind).toBe("failed");
    await session.replaceExisting("f");
    // The second dialog reports the file as existing: no second question.
    expect(b.calls.filter(([name]) => name === "export_start_import").map(([, args]) => args)).toEqual([
      { importId: 7, token: "tok1", overwrite: false },
      { importId: 7, token: "tok2", overwrite: true },
    ]);
    expect(session.snapshot.step.name).toBe("running");
    session.dispose();
  });

  it("tolerates five failed status reads in a row, the sixth makes the job unobserved; a success resets the count", async () => {
    const answers: Array<() => unknown> = [];
    const { session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => (answers.shift() ?? fail("WORKSPACE_BUSY"))(),
    });
    answers.push(...Array(5).fill(fail("WORKSPACE_BUSY")), () => running(3, 12));
    await session.continueToSave("f");
    await vi.advanceTimersByTimeAsync(500 * 5);
    expect(session.snapshot.step).toMatchObject({ name: "running", done: 3 });
    await vi.advanceTimersByTimeAsync(500 * 5);
    expect(session.snapshot.step.name).toBe("running");
    await vi.advanceTimersByTimeAsync(500);
    expect(session.snapshot.step).toEqual({ name: "unobserved", handle: HANDLE, code: "WORKSPACE_BUSY" });
    expect(exportEntry(session.snapshot.step)?.phase).toBe("attention");
    expect(session.canReset).toBe(false);
    session.reset();
    expect(session.snapshot.step.name).toBe("unobserved");
    answers.push(() => running(5, 12));
    session.retryObservation();
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot.step).toMatchObject({ name: "running", done: 5 });
    session.dispose();
  });

  it("ends failed on JOB_NOT_FOUND at once and makes an empty outcome count as a failed outcome read", async () => {
    const { session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => ended("EXPORT_COMPLETED"),
      export_outcome: () => null,
    });
    await session.continueToSave("f"); // the first read runs at once
    await vi.advanceTimersByTimeAsync(500 * 4);
    expect(session.snapshot.step.name).toBe("running");
    await vi.advanceTimersByTimeAsync(500);
    expect(session.snapshot.step).toEqual({ name: "unobserved", handle: HANDLE, code: "HOST_UNAVAILABLE" });
    session.dispose();

    const gone = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: fail("JOB_NOT_FOUND"),
    });
    await gone.session.continueToSave("f");
    expect(gone.session.snapshot.step).toEqual({ name: "failed", code: "JOB_NOT_FOUND" });
  });

  it("cancels a running job (the poll carries on to the cancelled outcome) and resumes observing after a cancel from unobserved", async () => {
    let cancelled = false;
    const { b, session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => (cancelled ? { ...ended("EXPORT_CANCELLED"), phase: "cancelled" } : running(2, 12)),
      export_cancel: () => {
        cancelled = true;
        return "requested";
      },
      export_outcome: () => ({ phase: "cancelled", code: "EXPORT_CANCELLED" }),
    });
    await session.continueToSave("f");
    await session.cancelJob();
    expect(b.calls.find(([name]) => name === "export_cancel")?.[1]).toEqual({ handle: HANDLE });
    await vi.advanceTimersByTimeAsync(500);
    expect(session.snapshot.step).toEqual({ name: "done", code: "EXPORT_CANCELLED" });
    expect(exportResult(session.snapshot.step)).toEqual({ kind: "cancelled" });
    expect(exportEntry(session.snapshot.step)).toBeNull();
  });

  it("shows JOB_IN_PROGRESS at the start as waiting, not as a refusal", async () => {
    const { session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: fail("JOB_IN_PROGRESS"),
    });
    await session.continueToSave("f");
    expect(exportResult(session.snapshot.step)).toEqual({ kind: "waiting", code: "JOB_IN_PROGRESS" });
    expect(exportEntry(session.snapshot.step)).toBeNull();
    const refused: ExportStep = { name: "failed", code: "EXPORT_EMPTY" };
    expect(exportResult(refused)).toEqual({ kind: "refused", code: "EXPORT_EMPTY" });
  });

  it("keeps Continue closed for a stale scope, one over the row limit, and a reply for another import", async () => {
    const limit = await openedOnImport({ export_import_scope: () => scope(7, { row_limit_exceeded: true }) });
    expect(limit.session.canContinue).toBe(false);
    const stale = await openedOnImport({ export_import_scope: () => scope(7, { has_stale: true }) });
    expect(stale.session.canContinue).toBe(false);
    const wrong = await openedOnImport({ export_import_scope: () => scope(8) });
    expect(wrong.session.snapshot.importError).toBe("EXPORT_FAILED");
    expect(wrong.session.canContinue).toBe(false);
  });

  it("ignores the scope reply of an earlier selection", async () => {
    const first = deferred<unknown>();
    const b = fakeBackend({ export_import_scope: (args) => (args.importId === 7 ? first.promise : scope(9)) });
    const session = new ExportSession(b.invoke);
    session.open({ kind: "import", importId: 7 });
    session.selectImport(9);
    await vi.advanceTimersByTimeAsync(0);
    first.resolve(scope(7));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot.importScope?.import_id).toBe(9);
  });

  it("opening while a session is open only shows its sheet; closing the sheet hides it or resets after a result", async () => {
    const { session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => running(1, 12),
    });
    await session.continueToSave("f");
    session.close();
    expect(session.snapshot).toMatchObject({ hidden: true, step: { name: "running" } });
    session.open({ kind: "import", importId: 99 });
    expect(session.snapshot).toMatchObject({ hidden: false, importId: 7 });
    session.dispose();

    const done = await openedOnImport({ export_choose_destination: fail("EXPORT_SCOPE_MISMATCH") });
    await done.session.continueToSave("f");
    done.session.close();
    expect(done.session.snapshot.step.name).toBe("idle");
  });

  it("closing the sheet before anything started ends the session: the notice, and the question whether to replace", async () => {
    const notice = await openedOnImport({});
    expect(exportEntry(notice.session.snapshot.step)?.phase).toBe("waiting");
    notice.session.close();
    expect(notice.session.snapshot.step.name).toBe("idle");
    expect(exportEntry(notice.session.snapshot.step)).toBeNull();

    const overwrite = await openedOnImport({ export_choose_destination: () => ({ token: "tok", file_name: "out.xlsx", exists: true }) });
    await overwrite.session.continueToSave("f");
    expect(overwrite.session.snapshot.step.name).toBe("overwrite");
    overwrite.session.close();
    expect(overwrite.session.snapshot.step.name).toBe("idle");
  });

  it("names the file written, and \"Export again\" opens a new session on the same scope", async () => {
    const { b, session } = await openedOnImport({
      export_choose_destination: () => ({ token: "tok", file_name: "كشف آذار 2024 (نسخة).xlsx", exists: false }),
      export_start_import: () => ({ handle: HANDLE }),
      export_status: () => ended("EXPORT_COMPLETED"),
      export_outcome: () => ({ phase: "completed", code: "EXPORT_COMPLETED" }),
    });
    await session.continueToSave("the chosen file");
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot.step).toEqual({ name: "done", code: "EXPORT_COMPLETED" });
    expect(session.snapshot.destination).toBe("كشف آذار 2024 (نسخة).xlsx");
    session.exportAgain();
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot).toMatchObject({ step: { name: "notice" }, kind: "import", importId: 7, destination: null, hidden: false });
    expect(session.snapshot.importScope?.import_id).toBe(7);
    expect(b.count("export_import_scope")).toBe(2);

    const filtered = new ExportSession(fakeBackend({ export_choose_destination: fail("EXPORT_EMPTY") }).invoke);
    filtered.open({ kind: "filtered", filter: { accounts: [3], statement_import: 5 }, revision: "41" });
    const frozen = filtered.snapshot.filter;
    await filtered.continueToSave("f");
    expect(filtered.snapshot.step).toEqual({ name: "failed", code: "EXPORT_EMPTY" });
    filtered.exportAgain();
    expect(filtered.snapshot.step.name).toBe("notice");
    expect(filtered.snapshot.filter).toEqual(frozen);
    filtered.dispose();
  });

  it("counts the results scope when opened: an empty one is said before any dialog and cannot be continued", async () => {
    for (const [count, empty] of [
      [0, true],
      [3, false],
    ] as const) {
      const b = fakeBackend({ committed_results_page: () => ({ rows: [], count, revision: "41", has_stale: false }), export_choose_destination: fail("EXPORT_EMPTY") });
      const session = new ExportSession(b.invoke);
      session.open({ kind: "filtered", filter: { accounts: [3], search: { kind: "phone_key_exact", term: "0100000131" } }, revision: "41" });
      await vi.advanceTimersByTimeAsync(0);
      // The page's own count, at the revision the filter was frozen at.
      expect(b.calls.find(([name]) => name === "committed_results_page")?.[1]).toEqual({
        filter: { accounts: [3], search: { kind: "phone_key_exact", term: "0100000131" } },
        page: { offset: 0, limit: 1, revision: "41" },
      });
      expect(session.snapshot.scopeRows).toBe(count);
      expect([session.scopeEmpty, session.canContinue]).toEqual([empty, !empty]);
      await session.continueToSave("f");
      expect(b.count("export_choose_destination")).toBe(empty ? 0 : 1);
      session.dispose();
    }
    // A count that cannot be read leaves the choice to the backend.
    const unread = new ExportSession(fakeBackend({ committed_results_page: fail("VIEW_STALE") }).invoke);
    unread.open({ kind: "filtered", filter: { accounts: [3] }, revision: "41" });
    await vi.advanceTimersByTimeAsync(0);
    expect([unread.snapshot.scopeRows, unread.scopeEmpty, unread.canContinue]).toEqual([null, false, true]);
    unread.dispose();
    // An import without a row to export.
    const { session } = await openedOnImport({ export_import_scope: () => scope(7, { counts: { ...scope().counts, total_rows: 0, new: 0, duplicate: 0, in_file_duplicate: 0 } }) });
    expect([session.scopeEmpty, session.canContinue]).toEqual([true, false]);
    // Nothing to export is never offered again as it is.
    expect(FINAL_REFUSALS).toContain("EXPORT_EMPTY");
    session.dispose();
  });
});

describe("the export scope summary", () => {
  it.each(["ar", "en"] as const)("names in %s every order the transactions page sends, in the workbook's words", (language) => {
    const t = exportTexts[language];
    const shown = SORTS.filter((sort) => sort !== "canonical").map((sort) => summaryLines(freezeFilter({ sort }, "3"), t).find((line) => line.key === "sort"));
    const words = { ar: ["الأحدث أولًا", "المبلغ تصاعديًا", "المبلغ تنازليًا"], en: ["Newest first", "Amount ascending", "Amount descending"] }[language];
    expect(shown.map((line) => (line && "text" in line ? line.text : null))).toEqual(words);
  });

  it.each(["ar", "en"] as const)("names in %s the conflict state of each Conflict sub-tab by the sub-tab's own name", (language) => {
    const t = exportTexts[language];
    const subTabs = transactionTextsFor(language).subTabs;
    for (const subTab of CONFLICT_SUBTABS.filter((name) => name !== "all")) {
      const sent = resultsFilter({ ...defaultFilter("transaction_prefix"), statusTab: "Conflict", conflictSubTab: subTab }, 4, ALL_STATEMENTS);
      const line = summaryLines(freezeFilter(sent, "3"), t).find((shown) => shown.key === "conflict_states");
      expect(line && "text" in line ? line.text : null, subTab).toBe(subTabs[subTab]);
    }
    expect(t.conflicts.NeedsReview).toBe({ ar: "يحتاج إعادة تأكيد", en: "Needs re-confirmation" }[language]);
  });

  it.each([
    ["ar", "phone_key_exact", "0100000131", "الهاتف (الرقم كاملًا): 0100000131"],
    ["ar", "raw_phone_contains", "0131", "الهاتف (جزء من الرقم): 0131"],
    ["ar", "transaction_prefix", "4200", "رقم المعاملة (يبدأ بـ): 4200"],
    ["ar", "transaction_exact", "4200000100001", "رقم المعاملة (رقم مطابق تمامًا): 4200000100001"],
    ["ar", "contact_prefix", "سام", "جهة الاتصال: سام"],
    ["en", "phone_key_exact", "0100000131", "Phone (Whole number): 0100000131"],
    ["en", "transaction_exact", "4200000100001", "Transaction no. (Exact number): 4200000100001"],
    ["en", "contact_prefix", "Sam", "Contact: Sam"],
  ] as const)("names in %s a %s search as the transactions page's switch does", (language, kind, term, expected) => {
    const line = summaryLines(freezeFilter({ search: { kind, term } }, "3"), exportTexts[language]).find((shown) => shown.key === "search");
    expect(line && "text" in line ? line.text : null).toBe(expected);
    // The page's own words: the family's radio and, where it has a choice, the kind's option.
    const page = transactionTextsFor(language);
    expect(expected.startsWith(page.families[familyOf(kind)])).toBe(true);
  });

  it("lists the members in order with their names, and none for an empty filter", () => {
    const t = exportTexts.en;
    const frozen = freezeFilter(
      {
        sort: "amount_descending",
        search: { kind: "raw_phone_contains", term: "0599" },
        directions: ["دائن"],
        statuses: ["Matched", "Conflict"],
        accounts: [4],
        section: "Matching",
      },
      "3",
    );
    expect(summaryLines(frozen, t).map((line) => [line.label, "text" in line ? line.text : "accounts" in line ? line.accounts : line.imports])).toEqual([
      ["Section", "Matching"],
      ["Account captured when export was opened", [4]],
      ["Match status", "Matched, Conflict"],
      ["Direction", "Incoming"],
      ["Search", "Phone (Part of the number): 0599"],
      ["Sort", "Amount descending"],
    ]);
    expect(summaryLines(freezeFilter({ sort: "canonical" }, "3"), t)).toEqual([]);
    // Imports stay ids, for the panel to name by their files.
    expect(summaryLines(freezeFilter({ statement_import: 5, introducing_import: [2, 3] }, "3"), t)).toEqual([
      { key: "statement_import", label: "Statement", imports: [5] },
      { key: "introducing_import", label: "Introducing import", imports: [2, 3] },
    ]);
    expect(exportTexts.ar.codes.EXPORT_DESTINATION_UNSUPPORTED).toBe("لا يمكن استخدام اسم الملف أو المجلد المختار للتصدير. اختر اسمًا مكتوبًا بأحرف مقروءة.");
  });
});
