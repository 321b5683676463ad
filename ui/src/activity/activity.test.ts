import { describe, expect, it } from "vitest";
import { activityFilter, activityLinks, activityPageArgs, effectiveScope, feedKey, isDecisionAction, parseActivityPage, parseActivityRow, scopeChoices } from "./activityRules";

const account = { accountId: 3, revision: "17" };

function row(kind: string, detail: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
  const parsed = parseActivityRow({
    key: `${kind}:1`,
    kind,
    occurred_at: "2024-03-01T12:30:00.250+02:00",
    attribution: "Account",
    account: { account_id: 3, account: "ACC-1", label: null, role: "Current" },
    detail: { kind, ...detail },
    ...extra,
  });
  if (!parsed) throw new Error("row refused");
  return parsed;
}

describe("the activity feed's scope", () => {
  it("offers the current account only while it is ready, and falls back to all activity without it", () => {
    expect(scopeChoices(null)).toEqual(["all", "workspace"]);
    expect(scopeChoices(account)).toEqual(["all", "workspace", "account"]);
    expect(effectiveScope("account", null)).toBe("all");
    expect(effectiveScope("account", account)).toBe("account");
    expect(effectiveScope("workspace", null)).toBe("workspace");
  });

  it("sends only the scope, and the cursor only after the first page", () => {
    expect(activityFilter("all", account)).toEqual({ scope: { kind: "All" } });
    expect(activityFilter("workspace", account)).toEqual({ scope: { kind: "Workspace" } });
    expect(activityFilter("account", account)).toEqual({ scope: { kind: "Account", account_id: 3 } });
    const filter = activityFilter("all", null);
    expect(activityPageArgs(filter, null)).toEqual({ filter, limit: 20 });
    expect(activityPageArgs(filter, "c1")).toEqual({ filter, limit: 20, cursor: "c1" });
  });

  it("is made anew when the scope, the account's id or its revision changes", () => {
    const keys = new Set([
      feedKey("all", account),
      feedKey("workspace", account),
      feedKey("all", { ...account, revision: "18" }),
      feedKey("all", { ...account, accountId: 4 }),
      feedKey("all", null),
    ]);
    expect(keys.size).toBe(5);
    expect(feedKey("all", { ...account })).toBe(feedKey("all", account));
  });
});

describe("the activity feed's rows", () => {
  it.each([
    ["ImportCommitted", { import_id: 7, file_name: "march.xlsx" }, {}, [["import", "#/imports/history/7"]]],
    ["AccountActivated", { import_id: 7 }, {}, [["import", "#/imports/history/7"]]],
    ["ExportSaved", { import_id: null, file_name: "out.xlsx" }, {}, []],
    ["ExportSaved", { import_id: 9 }, {}, [["import", "#/imports/history/9"]]],
    ["ContactsChanged", { contact_id: 12, display_name: "Amal" }, {}, [["contact", "#/contacts/12"]]],
    ["ContactsChanged", { contact_id: null, display_name: null }, {}, []],
    ["InstantSaleApproved", { transaction: { transaction_id: 5, transaction_number: "41 00/1" } }, {}, [["transaction", "#/transactions?q=41+00%2F1&kind=transaction_exact"]]],
    ["InstantSaleRevoked", { transaction: { transaction_id: 5, transaction_number: "4100001" } }, {}, [["transaction", "#/transactions?q=4100001&kind=transaction_exact"]]],
    // A previous account's sale, or one whose transaction is gone, leads nowhere.
    ["InstantSaleApproved", { transaction: { transaction_id: 5, transaction_number: "4100001" } }, { account: { account: "ACC-0", label: null, role: "Previous" } }, []],
    ["InstantSaleApproved", { transaction: null }, {}, []],
    ["InstantSaleBulkApproved", { batch_id: "e".repeat(32), member_count: 11 }, {}, []],
    ["ConflictDecision", { key: "0599000001", import_id: 4 }, { account: null }, []],
  ])("%s %j links to %j", (kind, detail, extra, expected) => {
    expect(activityLinks(row(kind, detail, extra)).map((link) => [link.kind, link.href])).toEqual(expected);
  });

  it("reads a sale's transaction number and a bulk approval's member count", () => {
    expect(row("InstantSaleRevoked", { transaction: { transaction_id: 5, transaction_number: "4100001" } }).transaction_number).toBe("4100001");
    expect(row("InstantSaleApproved", { transaction: null }).transaction_number).toBeNull();
    expect(row("InstantSaleBulkApproved", { batch_id: "e".repeat(32), member_count: 11 }).member_count).toBe(11);
    expect(row("InstantSaleBulkApproved", { batch_id: "e".repeat(32), member_count: 0 }).member_count).toBe(0);
    expect(row("InstantSaleBulkApproved", { member_count: "11" }).member_count).toBeNull();
  });

  it("reads the rename's label (null when cleared), the contact's name and the account", () => {
    expect(row("AccountRenamed", { label: null, previous_label: "main" }).label).toBeNull();
    expect(row("AccountRenamed", { label: "الادخار" }).label).toBe("الادخار");
    expect(row("ContactsChanged", { display_name: "Amal" }).display_name).toBe("Amal");
    expect(row("ImportCommitted", {}, { account: null }).account).toBeNull();
    expect(parseActivityRow({ kind: "ImportCommitted" })).toBeNull();
  });

  it.each([
    ["Activated", "Basel"],
    ["Changed", "Hala"],
    ["Reconfirmed", "Basel"],
    ["Revoked", "Hala"],
  ])("reads a decision's action %s, its number and its contact", (action, contact) => {
    const decided = row("ConflictDecision", { event_id: 3, decision_id: 2, key: "0599000001", action, selected_display_name: contact }, { account: null });
    expect([decided.decision_action, decided.decision_key, decided.decision_contact]).toEqual([action, "0599000001", contact]);
    expect(isDecisionAction(decided.decision_action)).toBe(true);
    // The row's own key stays its identity.
    expect(decided.key).toBe("ConflictDecision:1");
  });

  it("takes no decision members from another kind, and keeps an unknown action apart", () => {
    const other = row("ContactsChanged", { key: "0599000001", action: "Revoked", selected_display_name: "Amal" });
    expect([other.decision_action, other.decision_key, other.decision_contact]).toEqual([null, null, null]);
    expect(isDecisionAction(row("ConflictDecision", { action: "CarriedForward" }).decision_action)).toBe(false);
  });

  it("a page keeps its cursor and recording start; a reply without rows is refused", () => {
    const page = parseActivityPage({ rows: [{ key: "ExportSaved:1", detail: { kind: "ExportSaved" } }, 5], next_cursor: "c", rename_export_recording_started_at: "2024-03-01T09:30:00Z" });
    expect(page.rows.map((r) => r.key)).toEqual(["ExportSaved:1"]);
    expect(page.next).toBe("c");
    expect(page.info).toEqual({ recordingStartedAt: "2024-03-01T09:30:00Z" });
    expect(parseActivityPage({ rows: [], next_cursor: null, rename_export_recording_started_at: null }).info.recordingStartedAt).toBeNull();
    expect(() => parseActivityPage({ next_cursor: null })).toThrow();
    expect(() => parseActivityPage({ rows: [], next_cursor: 3 })).toThrow();
  });
});
