import { describe, expect, it } from "vitest";
import { columnLetters, failureAdvice, FINDING_CODES, findingText, locationText, placesText } from "./findingTexts";
import { EMPTY_FLOW, deriveFlags, ImportFlow } from "./importController";
import { importEntry } from "./importEntry";
import type { AttemptStatus } from "./importTypes";
import { attemptMessage, formatElapsed, startMessage } from "./texts";
import { acknowledgementLines, failedPhase, importFolderRefusal, phaseStates, saveReason } from "./wizardRules";
import { attemptStatus } from "../testing/importFixtures";

describe("the wizard's rules", () => {
  const acks = (required: string[], acknowledged: string[] = []) => ({ required, acknowledged, complete: required.every((code) => acknowledged.includes(code)) });
  const gate = { eligible: true, acks: acks([]), busy: false, commitAllowed: true };

  it.each([
    ["open", {}, null],
    ["not eligible first", { eligible: false, acks: acks(["ZERO_AMOUNT"]), busy: true }, { kind: "blocked" }],
    ["one warning left", { acks: acks(["ZERO_AMOUNT", "PHONE_INVALID"], ["PHONE_INVALID"]) }, { kind: "acks", remaining: 1 }],
    ["three warnings left", { acks: acks(["ZERO_AMOUNT", "PHONE_INVALID", "HIDDEN_CONTENT"]), busy: true }, { kind: "acks", remaining: 3 }],
    ["busy", { busy: true, commitAllowed: false }, { kind: "busy" }],
    ["not allowed", { commitAllowed: false }, { kind: "notAllowed" }],
  ])("the save reason: %s", (_, change, reason) => {
    expect(saveReason({ ...gate, ...change })).toEqual(reason);
  });

  it("the phases: the status's phase runs, earlier ones are done, all are done once sealed", () => {
    const states = (phase: string | null, state: string | null) => phaseStates(phase, state).map((entry) => entry.state);
    expect(states("classifying", "processing")).toEqual(["done", "done", "running", "waiting"]);
    expect(states(null, null)).toEqual(["running", "waiting", "waiting", "waiting"]);
    expect(states("committing", "processing")).toEqual(["running", "waiting", "waiting", "waiting"]);
    expect(states("sealing", "preview")).toEqual(["done", "done", "done", "done"]);
  });

  it("a staging folder that could not be used is named with the command that puts it right, never the file", () => {
    const folder = "/home/سامر/.local/share/Tovren/staging";
    const refused = (detail: string) => ({ code: "ANCHOR_ROOT_UNPROTECTED", message: "The import operation could not be completed.", detail, folder });
    const cases: Array<[string, "en" | "ar", string, string]> = [
      ["writable_by_others", "en", "Other users of this computer can change a folder where Tovren keeps its data", `chmod -R go-w '${folder}'`],
      ["owned_by_another_user", "ar", "يملك مستخدم آخر على هذا الجهاز مجلدًا", `sudo chown -R "$USER" '${folder}'`],
      ["not_writable", "en", "Tovren cannot write to the folder", `chmod 700 '${folder}'`],
      ["link", "ar", "رابط إلى مكان آخر", `target="$(readlink -f -- '${folder}')" && rm -- '${folder}' && mv -- "$target" '${folder}'`],
      ["wrong_kind", "en", "there is a file, or where it keeps a file there is a folder", `mv -- '${folder}' '/home/سامر/.local/share/staging.moved'`],
    ];
    for (const [detail, language, lead, command] of cases) {
      const refusal = importFolderRefusal(refused(detail), language);
      expect(refusal?.folder, detail).toBe(folder);
      expect(refusal?.lead, detail).toContain(lead);
      expect(refusal?.command, detail).toBe(command);
    }
    // Any other failure, or a refusal without its folder, is about the file.
    expect(importFolderRefusal({ code: "INTERNAL_ERROR", message: "The import operation could not be completed." }, "en")).toBeUndefined();
    expect(importFolderRefusal({ code: "ANCHOR_ROOT_UNPROTECTED", detail: "link" }, "en")).toBeUndefined();
    expect(importFolderRefusal(null, "ar")).toBeUndefined();
  });

  it("a failure is told in the phase of its step, else in the phase its status was in", () => {
    expect(failedPhase("sealing", "classifying")).toBe("sealing");
    expect(failedPhase("committing", "committing")).toBeNull();
    expect(failedPhase("parse_metadata", "staging")).toBe("staging");
    expect(failedPhase("identify", null)).toBeNull();
    expect(failedPhase(null, "staging")).toBeNull();
  });

  it("elapsed time is minutes and seconds of two digits at least", () => {
    expect([formatElapsed(0), formatElapsed(61500), formatElapsed(6_000_000)]).toEqual(["00:00", "01:01", "100:00"]);
  });

  it("the phone codes make one line where the first of them stands; counts come from the groups, else the loaded rows", () => {
    const row = (code: string, count: number) => ({ code, severity: "Warning", location: "row", row: 3, column: 15, count });
    const acks = { required: ["PHONE_UNSUPPORTED", "UNKNOWN_TRANSACTION_TYPE", "PHONE_INVALID"], acknowledged: ["PHONE_INVALID"], complete: false };
    const rows = [row("PHONE_INVALID", 2), row("PHONE_INVALID", 0), row("UNKNOWN_TRANSACTION_TYPE", 4)];
    const title = (code: string) => `title of ${code}`;
    expect(acknowledgementLines(acks, rows, [], title, "phones")).toEqual([
      { key: "phones", codes: ["PHONE_UNSUPPORTED", "PHONE_INVALID"], title: "phones", count: 3, breakdown: [{ code: "PHONE_INVALID", count: 3 }], acknowledged: false },
      { key: "UNKNOWN_TRANSACTION_TYPE", codes: ["UNKNOWN_TRANSACTION_TYPE"], title: "title of UNKNOWN_TRANSACTION_TYPE", count: 4, breakdown: [], acknowledged: false },
    ]);
    // The Warning group's places first, then any group of the code, then the rows.
    const groups = [
      { severity: "Info", code: "UNKNOWN_TRANSACTION_TYPE", findings: 1, items: 7 },
      { severity: "Warning", code: "UNKNOWN_TRANSACTION_TYPE", findings: 40, items: 1200 },
      { severity: "Info", code: "PHONE_UNSUPPORTED", findings: 3, items: 5 },
    ];
    const counted = acknowledgementLines(acks, rows, groups, title, "phones");
    expect(counted.map((line) => [line.count, line.breakdown])).toEqual([
      [8, [{ code: "PHONE_UNSUPPORTED", count: 5 }, { code: "PHONE_INVALID", count: 3 }]],
      [1200, []],
    ]);
  });

  it("finding places and texts", () => {
    expect(locationText({ location: "row", row: 5, column: 15 }, "transactions", "en")).toBe("Row 5, column O");
    expect(locationText({ location: "row", row: 5, column: 15 }, "contacts", "en")).toBe("Card 5");
    expect(locationText({ location: "file", row: 5, column: null }, "transactions", "ar")).toBe("الملف كله");
    expect([columnLetters(1), columnLetters(37), columnLetters(38)]).toEqual(["A", "AK", "38"]);
    expect([placesText(1, "en"), placesText(1234, "en"), placesText(2, "ar")]).toEqual(["1 place", "1,234 places", "موضعان"]);
    expect(findingText("NO_SUCH_CODE", "en").title).toBe("Something in the file needs your attention");
    // Arabic places join the row and the column with the Arabic comma.
    expect(locationText({ location: "row", row: 8, column: 5 }, "transactions", "ar")).toBe("الصف 8، العمود E");
  });

  it("every finding code has a title and, but for one, a detail saying what to do, in both languages", () => {
    expect(FINDING_CODES).toHaveLength(47);
    for (const code of FINDING_CODES) {
      for (const language of ["en", "ar"] as const) {
        const text = findingText(code, language);
        expect(text.title, `${code} ${language}`).not.toBe(findingText("NO_SUCH_CODE", language).title);
        if (code === "MULTIPLE_ACCOUNTS_IN_FILE") expect(text.detail).toBeUndefined();
        else expect(text.detail, `${code} ${language}`).toMatch(/\S/);
      }
    }
  });

  it("a refusal's reason brings its own advice: which vCard version is read, that a file is no workbook", () => {
    expect(failureAdvice("unsupported_version", "en")).toMatch(/vCard version 2\.1 only/);
    expect(failureAdvice("unsupported_version", "ar")).toMatch(/vCard 2\.1/);
    expect(failureAdvice("unrecognized_content", "en")).toMatch(/neither an Excel workbook/);
    expect([failureAdvice("header_mismatch", "en"), failureAdvice(undefined, "ar")]).toEqual([null, null]);
  });

  it("the acknowledgement note stands only where the finding can be acknowledged", () => {
    expect(findingText("UNKNOWN_TRANSACTION_TYPE", "ar").detail).toBe("تُحفظ السجلات كما كُتبت تمامًا بنوع غير معروف. يمكنك المتابعة بعد الإقرار بهذا.");
    expect(findingText("UNKNOWN_TRANSACTION_TYPE", "ar", false).detail).toBe("تُحفظ السجلات كما كُتبت تمامًا بنوع غير معروف.");
    expect(findingText("UNKNOWN_TRANSACTION_TYPE", "en", false).detail).not.toMatch(/acknowledg/);
  });

  it("code messages: a running attempt's, a start's, and none for other codes", () => {
    expect(attemptMessage("HOST_BUSY", "en")).toBe("Tovren is busy. Try again in a moment.");
    expect(startMessage("SOURCE_UNREADABLE", "en")).toBe("The file could not be read. Close any program using it and try again.");
    expect(attemptMessage("SOURCE_UNREADABLE", "en")).toBe("The file could not be read.");
    expect([attemptMessage("IMPORT_IN_PROGRESS", "en"), startMessage("BLOCKING_FINDINGS", "ar")]).toEqual([null, null]);
  });
});

describe("the import's operations entry", () => {
  const status = (change: Partial<AttemptStatus>) => attemptStatus({ attempt_handle: "a", done: 5, total: 10, ...change });
  const entry = (change: Partial<ImportFlow>) => {
    const flow = { ...EMPTY_FLOW, ...change };
    return importEntry({ flow, flags: deriveFlags(flow) });
  };

  it.each<[string, Partial<ImportFlow>, unknown]>([
    ["nothing", {}, null],
    ["picking a file", { picking: true }, { kind: "import", area: "imports", phase: "running" }],
    ["staging", { attempt: "a", status: status({}) }, { kind: "import", area: "imports", phase: "running", progress: { done: 5, total: 10 } }],
    ["waiting on the review", { attempt: "a", status: status({ state: "preview" }) }, { kind: "import", area: "imports", phase: "waiting" }],
    // The save was sent; the status read last is still the finished check's.
    ["a save the backend has not begun", { attempt: "a", busy: true, status: status({ state: "acknowledged", done: 10, total: 10 }) }, { kind: "import", area: "imports", phase: "running" }],
    ["saving", { attempt: "a", busy: true, status: status({ state: "committing", phase: "committing", done: 3, total: 8 }) }, { kind: "import", area: "imports", phase: "running", progress: { done: 3, total: 8 } }],
    ["an outcome in doubt", { attempt: "a", status: status({ state: "unknown" }) }, { kind: "import", area: "imports", phase: "attention" }],
    ["saved with clean-up pending", { attempt: "a", committed: { committed_at: "x", cleanup_pending: true, counts: {} } }, { kind: "import", area: "imports", phase: "attention" }],
    ["saved", { attempt: "a", committed: { committed_at: "x", cleanup_pending: false, counts: {} } }, null],
    ["cancelled", { attempt: "a", status: status({ state: "cancelled" }) }, null],
  ])("%s", (_, change, expected) => {
    expect(entry(change)).toEqual(expected);
  });
});
