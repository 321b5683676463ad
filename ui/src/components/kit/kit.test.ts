import { describe, expect, it } from "vitest";
import { confirmEnabled, metCount, RequirementRule } from "../review/changeReview";
import { encodeBound, pickedBound, presetDays, rangeError } from "./dateBounds";
import { badgeLook, matchStatusOf } from "./matchStatus";
import { errorCode, viewMessage } from "./viewTexts";

describe("date bounds", () => {
  it.each([
    ["٠١/٠٢/٢٠٢٤", "from", "01/02/2024 00:00"],
    ["01/02/2024", "to", "01/02/2024 23:59"],
    ["29/02/2024", "from", "29/02/2024 00:00"],
    ["29/02/2023", "from", null],
    ["05/03/2024 10:30", "from", "05/03/2024 10:30"],
    ["05/03/202410:30", "from", "05/03/2024 10:30"],
    ["05/03/2024 24:00", "from", null],
    ["05/03/2024 10:60", "from", null],
    ["2024-03-05T10:30:61", "from", null],
    ["2024-03-05T10:30:59", "from", "05/03/2024 10:30"],
    ["2024-03-05 10:30", "to", "05/03/2024 10:30"],
    ["2024-03-05", "to", "05/03/2024 23:59"],
    ["0000-01-01", "from", null],
    ["5/3/2024", "from", null],
    ["2024-13-01", "from", null],
    ["yesterday", "from", null],
  ] as const)("%j as %s encodes as %j", (text, side, encoded) => {
    const result = encodeBound(text, side);
    if (encoded === null) expect(result.kind).toBe("invalid");
    else expect(result).toMatchObject({ kind: "valid", text: encoded });
  });

  it("an empty or blank bound is no bound", () => {
    expect(encodeBound("  ", "from")).toEqual({ kind: "empty", text: "" });
  });

  it.each([
    ["", "", null],
    ["01/01/2024 10:00", "01/01/2024 10:00", null],
    ["02/01/2024", "01/01/2024", "range"],
    ["01/01/2024", "", null],
    ["bad", "also bad", "from invalid"],
    ["01/01/2024", "bad", "to invalid"],
    ["01/01/2024 10:01", "01/01/2024 10:00", "range"],
  ])("the range %j to %j: %j", (from, to, error) => {
    expect(rangeError(from, to)).toBe(error);
  });

  it("presets and picked days", () => {
    const today = { year: 2024, month: 1, day: 3 };
    expect(presetDays("last7", today)).toEqual({ from: { year: 2023, month: 12, day: 28 }, to: today });
    expect(presetDays("lastMonth", today)).toEqual({ from: { year: 2023, month: 12, day: 1 }, to: { year: 2023, month: 12, day: 31 } });
    expect(presetDays("thisMonth", { year: 2024, month: 2, day: 10 })).toEqual({ from: { year: 2024, month: 2, day: 1 }, to: { year: 2024, month: 2, day: 29 } });
    expect(pickedBound(today, "from", "display", true)).toBe("03/01/2024 00:00");
    expect(pickedBound(today, "to", "iso", true)).toBe("2024-01-03 23:59");
    expect(pickedBound(today, "to", "display", false)).toBe("03/01/2024");
    expect(pickedBound(null, "to", "display", true)).toBe("");
  });
});

describe("match status", () => {
  it.each([
    [{ current: false, status: "Matched" }, "dotted-ring", "notCurrent", false],
    [{ current: true, status: "Matched" }, "check-disc", "matched", false],
    [{ status: "Unmatched" }, "ring", "unmatched", false],
    [{ status: "Conflict", conflict_state: "Resolved" }, "check-disc", "matched", true],
    [{ status: "Conflict", conflict_state: "NeedsReview" }, "ring-bars", "needsReview", false],
    [{ status: "Conflict", conflict_state: "Unresolved" }, "two-rings", "conflict", false],
    [{ status: "Conflict", conflict_state: "Odd" }, "two-rings", "conflict", false],
    [{ status: "NotMatchable" }, "dashed-ring", "notMatchable", false],
    [{ status: "NotApplicable" }, "dash", "notApplicable", false],
  ])("%j shows %s labelled %s", (source, glyph, label, decided) => {
    const status = matchStatusOf(source);
    expect(status).not.toBeNull();
    expect(badgeLook(status!)).toMatchObject({ glyph, label, decided });
  });

  it("an unknown status has no badge; an outgoing transaction needs no matching", () => {
    expect(matchStatusOf({ status: "Pending" })).toBeNull();
    const status = matchStatusOf({ status: "NotApplicable" })!;
    expect(badgeLook(status, "مدين").label).toBe("outgoing");
    expect(badgeLook(status, "Debit").label).toBe("outgoing");
    expect(badgeLook(status, "دائن").label).toBe("notApplicable");
  });
});

describe("error panel texts", () => {
  it.each([
    [{ code: 7 }, "HOST_UNAVAILABLE", null],
    [new Error("bridge down"), "HOST_UNAVAILABLE", null],
    ["WORKSPACE_BUSY", "WORKSPACE_BUSY", "The workspace is busy with another operation. Try again in a moment."],
    [{ code: "VIEW_STALE", message: "x" }, "VIEW_STALE", "The data changed while you were reading. Reload to continue."],
    [{ code: "NOT_AVAILABLE" }, "NOT_AVAILABLE", null],
  ])("%j has the code %s and the message %j", (error, code, message) => {
    expect(errorCode(error)).toBe(code);
    expect(viewMessage(code, "en")).toBe(message);
  });

  it("has no message for inherited names", () => {
    expect(viewMessage("toString", "en")).toBeNull();
    expect(viewMessage("WORKSPACE_BUSY", "ar")).toBe("مساحة العمل مشغولة بعملية أخرى. حاول مجددًا بعد لحظة.");
  });
});

describe("change review gating", () => {
  const requirements: RequirementRule[] = [
    { type: "acknowledge", id: "a" },
    { type: "phrase", id: "p", phrase: "REMOVE 3" },
  ];
  const base = { noChange: false, impactLoading: false, confirmDisabled: false, requirements };

  it("needs every requirement met, the exact phrase included", () => {
    expect(metCount(requirements, {})).toBe(0);
    expect(confirmEnabled({ ...base, answers: { a: true, p: "REMOVE 3 " } })).toBe(false);
    expect(confirmEnabled({ ...base, answers: { a: true, p: "remove 3" } })).toBe(false);
    expect(confirmEnabled({ ...base, answers: { a: true, p: "REMOVE 3" } })).toBe(true);
  });

  it.each([
    ["a no-change text", { noChange: true }],
    ["a loading impact", { impactLoading: true }],
    ["the owner's flag", { confirmDisabled: true }],
  ])("%s keeps confirmation off even with every requirement met", (_name, change) => {
    expect(confirmEnabled({ ...base, ...change, answers: { a: true, p: "REMOVE 3" } })).toBe(false);
  });

  it("without requirements only the flags decide", () => {
    expect(confirmEnabled({ ...base, requirements: [], answers: {} })).toBe(true);
  });
});
