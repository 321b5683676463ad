import { describe, expect, it } from "vitest";
import { choiceKey, chosenImportId, parseStatementSummary, StatementChoiceStore } from "./statementSummary";

const summary = (change: Record<string, unknown> = {}) => ({
  account_id: 1,
  revision: "8",
  cumulative: false,
  latest_statement: { import_id: 7, file_name: "كشف.xlsx", committed_at: "2024-03-05T09:10:00.000+02:00" },
  statement: { import_id: 7, file_name: "كشف.xlsx", committed_at: "2024-03-05T09:10:00.000+02:00" },
  incoming: { count: 3, amount: "6000", total: "6000", total_present: 3, fee: "0", fee_present: 0 },
  outgoing: { count: 0, amount: "0", total: "0", total_present: 0, fee: "0", fee_present: 0 },
  fees: { amount: null, present: 0 },
  commissions: [
    { amount: "150", present: 1 },
    { amount: null, present: 0 },
    { amount: null, present: 0 },
    { amount: null, present: 0 },
  ],
  commission_total: null,
  opening_balance: null,
  closing_balance: { amount: "16000", raw: "160.00", transaction_number: "4100003", import_id: 7, source_record: 3 },
  balance_evidence_complete: true,
  ...change,
});

describe("the statement summary", () => {
  it("is read with its four commissions; a reply without them is refused", () => {
    const parsed = parseStatementSummary(summary());
    expect(parsed?.latest_statement?.import_id).toBe(7);
    expect(parsed?.closing_balance).toEqual({ amount: "16000", transaction_number: "4100003" });
    expect(parsed?.commissions[0]).toEqual({ amount: "150", present: 1 });
    expect(parseStatementSummary(summary({ commissions: [] }))).toBeNull();
    expect(parseStatementSummary(summary({ latest_statement: null, statement: null }))?.latest_statement).toBeNull();
  });
});

describe("the statement choice store", () => {
  it("starts on the latest statement, keeps the user's choice, and goes back to a newer latest statement", () => {
    const store = new StatementChoiceStore();
    const key = choiceKey("transactions", 1);
    store.select(key, "all");
    expect(store.get(key)).toBeUndefined();
    store.sync(key, 7);
    expect(store.get(key)).toEqual({ latest: 7, choice: "7" });
    store.select(key, "all");
    store.sync(key, 7);
    expect(store.get(key)?.choice).toBe("all");
    store.sync(key, 9);
    expect(store.get(key)).toEqual({ latest: 9, choice: "9" });
    // Each page and account has its own entry; none without a statement.
    store.sync(choiceKey("accounts", 1), null);
    expect(store.get(choiceKey("accounts", 1))).toEqual({ latest: null, choice: "all" });
  });

  it("sends a choice as an import id only when it is a positive safe integer", () => {
    expect(chosenImportId("7")).toBe(7);
    expect(chosenImportId("all")).toBeNull();
    expect(chosenImportId("07")).toBeNull();
    expect(chosenImportId("9007199254740993")).toBeNull();
  });
});
