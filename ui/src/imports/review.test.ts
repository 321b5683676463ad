import { describe, expect, it } from "vitest";
import { groupSections, walkGroup } from "./findingGroups";
import { locationText } from "./findingTexts";
import type { FindingRow } from "./importTypes";
import { phoneReasonName, phoneStateName, PHONE_REASONS } from "./phoneNames";
import { previewMessage } from "./PreviewError";
import { valueName } from "./previewNames";
import { parseRecordsPage, parseTxnSummary } from "./previewTypes";
import { applyForm, comparisonLines, differingLetters, drillQuery, editFilter } from "./recordsQuery";
import { examplePlaces, examplesText } from "./wizardRules";

const finding = (code: string, row: number | null, count = 1, severity = "Warning", column: number | null = null): FindingRow => ({
  code,
  severity,
  location: row === null ? "file" : "row",
  row,
  column,
  count,
});

describe("the places of a warning's examples", () => {
  const place = (row: FindingRow) => locationText(row, "transactions", "en");

  it("sums the counts of a place found twice and lists the places in order", () => {
    const rows = [finding("ZERO_AMOUNT", 5), finding("ZERO_AMOUNT", 5, 2), finding("OTHER", 7), finding("ZERO_AMOUNT", 9, 0)];
    expect(examplesText(examplePlaces(["ZERO_AMOUNT"], rows, place)!)).toBe("Row 5 (×3) · Row 9");
  });

  it("shows six places and an ellipsis after them; none without loaded rows", () => {
    const rows = [1, 2, 3, 4, 5, 6, 7].map((n) => finding("ZERO_AMOUNT", n * 10, 1, "Warning", 15));
    expect(examplesText(examplePlaces(["ZERO_AMOUNT"], rows, place)!)).toBe("Row 10, column O · Row 20, column O · Row 30, column O · Row 40, column O · Row 50, column O · Row 60, column O …");
    expect(examplePlaces(["PHONE_INVALID"], rows, place)).toBeNull();
  });
});

describe("the finding groups", () => {
  const group = (severity: string, code: string, findings = 1) => ({ severity, code, findings, items: findings });

  it("make three sections, blocking, warning, info, each keeping the reply's order", () => {
    const groups = [group("Warning", "B"), group("Info", "C"), group("RecordBlocking", "D"), group("Warning", "A"), group("FileBlocking", "E")];
    expect(groupSections(groups).map(({ section, groups: members }) => [section, members.map((g) => g.code)])).toEqual([
      ["blocking", ["D", "E"]],
      ["warning", ["B", "A"]],
      ["info", ["C"]],
    ]);
    expect(groupSections([group("Info", "C")]).map((entry) => entry.section)).toEqual(["info"]);
  });

  /** Pages of 25 findings: the group's rows spread among others. */
  function pages(rows: FindingRow[]) {
    const read: Array<string | null> = [];
    const load = async (cursor: string | null) => {
      read.push(cursor);
      const start = cursor === null ? 0 : Number(cursor);
      const next = start + 25 < rows.length ? String(start + 25) : null;
      return { rows: rows.slice(start, start + 25), next };
    };
    return { read, load };
  }
  const spread = (n: number) => Array.from({ length: n * 2 }, (_, k) => (k % 2 === 0 ? finding("ZERO_AMOUNT", k) : finding("ZERO_AMOUNT", k, 1, "Info")));

  it("an opened group walks the pages only until it holds its findings", async () => {
    const rows = [...spread(60), ...Array.from({ length: 100 }, (_, k) => finding("HIDDEN_CONTENT", k))];
    const { read, load } = pages(rows);
    const seen: number[] = [];
    const result = await walkGroup(load, group("Warning", "ZERO_AMOUNT", 60), (kept) => seen.push(kept.length));
    expect(result.complete).toBe(true);
    expect(result.rows).toHaveLength(60);
    expect(result.rows.every((row) => row.severity === "Warning")).toBe(true);
    expect(read).toEqual([null, "25", "50", "75", "100"]);
    expect(seen).toEqual([13, 25, 38, 50, 60]);
  });

  it("a walk that finds fewer rows than the group's findings is incomplete; a closed group stops", async () => {
    const { load } = pages(spread(58));
    const short = await walkGroup(load, group("Warning", "ZERO_AMOUNT", 60), () => {});
    expect(short).toMatchObject({ complete: false });
    expect(short.rows).toHaveLength(58);
    const { read, load: again } = pages(spread(58));
    let pagesSeen = 0;
    await walkGroup(again, group("Warning", "ZERO_AMOUNT", 60), () => (pagesSeen += 1), () => pagesSeen >= 2);
    expect(read).toHaveLength(3);
  });
});

describe("the records query", () => {
  it("the form: an empty value removes its key, a new type or currency drops its unknown name", () => {
    let filter = editFilter({ transaction_type: "Unknown", unknown_type_label: "X", currency: "Other", currency_label: "USD" }, "transaction_type", "PayToMerchant");
    expect(filter).toEqual({ transaction_type: "PayToMerchant", currency: "Other", currency_label: "USD" });
    filter = editFilter(filter, "currency", "");
    expect(filter).toEqual({ transaction_type: "PayToMerchant" });
    expect(editFilter({ account: "A" }, "account", "")).toEqual({});
  });

  it("a transaction number forces the sort by row; applying keeps only the keys that have values", () => {
    expect(applyForm({ number: "4100001", account: "" }, "time")).toEqual({ filter: { number: "4100001" }, sort: "row" });
    expect(applyForm({ direction: "Debit" }, "time")).toEqual({ filter: { direction: "Debit" }, sort: "time" });
  });

  it.each([
    [{ kind: "result", value: "Empty" } as const, { classification: "Empty" }],
    [{ kind: "unknownType", label: "X" } as const, { transaction_type: "Unknown", unknown_type_label: "X" }],
    [{ kind: "otherCurrency", label: "USD" } as const, { currency: "Other", currency_label: "USD" }],
    [{ kind: "phone", state: "Invalid", reason: "NoDigits" } as const, { phone_state: "Invalid", phone_reason: "NoDigits" }],
    [{ kind: "conflict", value: "Unresolved" } as const, { conflict_state: "Unresolved" }],
  ])("the summary's drill %j opens the records by row with %j", (drill, filter) => {
    expect(drillQuery(drill)).toEqual({ filter, sort: "row" });
  });

  it("a comparison without a saved record shows every staged text and no saved one", () => {
    const staged = Array.from({ length: 37 }, (_, k) => (k === 0 ? "4100001" : k === 3 ? "ACC" : ""));
    const lines = comparisonLines({ source_row: 3, classification: "New", staged, committed: null, differing: [] });
    expect(lines.map((line) => [line.letter, line.staged, line.committed])).toEqual([
      ["A", "4100001", null],
      ["D", "ACC", null],
    ]);
  });

  it("a comparison with a saved record keeps the differing positions, also empty ones, and names their letters", () => {
    const staged = ["1", "", "x", "ACC-1"];
    const saved = ["1", "", "x", "ACC-2", "", "late"];
    const lines = comparisonLines({ source_row: 3, classification: "Duplicate", staged, committed: { transaction_id: 9, values: saved }, differing: [0, 3, 5] });
    expect(lines.map((line) => [line.letter, line.differs])).toEqual([
      ["A", true],
      ["C", false],
      ["D", true],
      ["F", true],
    ]);
    expect(differingLetters([3, 0])).toBe("A, D");
  });
});

describe("the preview's names and replies", () => {
  it("names values, and shows a value without a name as itself", () => {
    expect([valueName("result", "Empty", "en"), valueName("direction", "Debit", "ar"), valueName("match", "Someday", "en")]).toEqual(["Empty row", "صادر", "Someday"]);
    expect([phoneStateName("Unclassified", "en"), phoneStateName("Other", "en"), phoneReasonName("Whatever", "ar")]).toEqual(["Not classified yet", "Other", "سبب آخر"]);
    expect(PHONE_REASONS).toHaveLength(13);
    expect([previewMessage("CURSOR_MISMATCH", "en"), previewMessage("SOMETHING_ELSE", "ar")]).toEqual(["This page no longer matches the filter you chose.", "تعذر تحميل هذا الجزء من المعاينة."]);
  });

  it("reads replies leniently, and refuses one without its list", () => {
    const summary = parseTxnSummary({ classification: { new: 3, total: 3 }, types: [{ value: "PayToMerchant", counts: { new: 3, total: 3 } }, "junk"] });
    expect(summary.classification).toEqual({ new: 3, duplicate: 0, in_file_duplicate: 0, collision: 0, invalid: 0, total: 3 });
    expect(summary.types).toHaveLength(1);
    expect(summary.unknown_type_labels).toEqual({ rows: [], other: { new: 0, duplicate: 0, in_file_duplicate: 0, collision: 0, invalid: 0, total: 0 }, truncated: false });
    expect(() => parseTxnSummary({})).toThrow();
    const page = parseRecordsPage({ rows: [{ source_row: 4, classification: "New", interpreted: { currency_is_ils: true }, match: null }], next_cursor_handle: "h" });
    expect(page.next).toBe("h");
    expect(page.rows[0]).toMatchObject({ source_row: 4, account: "", raw: [], match: null, interpreted: { currency_is_ils: true, amount: null, commissions: [] } });
    expect(() => parseRecordsPage({ next_cursor_handle: null })).toThrow();
  });
});
