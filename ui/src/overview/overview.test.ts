import { describe, expect, it } from "vitest";
import { MixedRevisionError, QueryCache } from "../client/queryCache";
import { queryKeyText } from "../client/queryKey";
import { wordsSayCount } from "../components/plural";
import { unitText } from "../components/units";
import { fakeBackend } from "../testing/fakes";
import { NEEDS_DECISION_FILTER, NEEDS_REVIEW_FILTER } from "../conflicts/conflictTypes";
import type { LedgerRow } from "../conflicts/conflictTypes";
import { groupMembers, loadOverviewGroup, loadStatusCounts, probeKey } from "./overviewReads";
import {
  attentionColumns,
  attentionItems,
  AttentionInput,
  barPercent,
  DISTRIBUTION_ROWS,
  gainedFigure,
  importBadge,
  judgeAttempt,
  probeFilter,
  RecentImport,
  showAllClear,
  showChecklist,
  trendSeries,
} from "./overviewRules";

const imported = (import_id: number, change: Partial<RecentImport> = {}): RecentImport => ({
  import_id,
  file_name: `f${import_id}.xlsx`,
  source_kind: "TransactionsXlsx",
  committed_at: `2024-03-${String(import_id).padStart(2, "0")}T09:00:00.000+02:00`,
  new_transactions: import_id,
  new_contacts: 0,
  ...change,
});

describe("counted words", () => {
  // The figure beside its unit, or (false) the Arabic unit alone in its
  // place: the words of one and two say the count, «2 معاملتان» would say it twice.
  it.each([
    ["number", 0, "رقم", true, "numbers"],
    ["number", 1, "رقم واحد", false, "number"],
    ["number", 2, "رقمان", false, "numbers"],
    ["number", 3, "أرقام", true, "numbers"],
    ["number", 10, "أرقام", true, "numbers"],
    ["number", 11, "رقمًا", true, "numbers"],
    ["number", 100, "رقم", true, "numbers"],
    ["number", 1000, "رقم", true, "numbers"],
    ["transaction", 1, "معاملة واحدة", false, "transaction"],
    ["transaction", 2, "معاملتان", false, "transactions"],
    ["transaction", 7, "معاملات", true, "transactions"],
    ["transaction", 11, "معاملة", true, "transactions"],
    ["transaction", 250, "معاملة", true, "transactions"],
    ["transaction", null, "معاملة", true, "transactions"],
  ] as const)("%s %s: %s (figure shown: %s) / %s", (kind, n, ar, shown, en) => {
    expect(unitText(kind, n, "ar")).toBe(ar);
    expect(wordsSayCount(n, "ar")).toBe(!shown);
    expect(unitText(kind, n, "en")).toBe(en);
    expect(wordsSayCount(n, "en")).toBe(false);
  });

  it.each([
    [1, "TransactionsXlsx", { count: null, word: "+معاملة واحدة" }, { count: "+1", word: "transaction" }],
    [2, "TransactionsXlsx", { count: null, word: "+معاملتان" }, { count: "+2", word: "transactions" }],
    [5, "TransactionsXlsx", { count: "+5", word: "معاملات" }, { count: "+5", word: "transactions" }],
    [1234, "TransactionsXlsx", { count: "+1,234", word: "معاملة" }, { count: "+1,234", word: "transactions" }],
    [1, "ContactsVcf", { count: null, word: "+جهة اتصال واحدة" }, { count: "+1", word: "contact" }],
    [2, "ContactsVcf", { count: null, word: "+جهتا اتصال" }, { count: "+2", word: "contacts" }],
    [10, "ContactsVcf", { count: "+10", word: "جهات اتصال" }, { count: "+10", word: "contacts" }],
    [11, "ContactsVcf", { count: "+11", word: "جهة اتصال" }, { count: "+11", word: "contacts" }],
  ])("an import adding %s (%s)", (n, kind, ar, en) => {
    const row = imported(1, { source_kind: kind, new_transactions: kind === "ContactsVcf" ? 0 : n, new_contacts: kind === "ContactsVcf" ? n : 0 });
    expect(importBadge(row, "ar")).toEqual({ kind: "added", ...ar });
    expect(importBadge(row, "en")).toEqual({ kind: "added", ...en });
  });

  it("says nothing new for a contacts import without new contacts", () => {
    expect(importBadge(imported(1, { source_kind: "ContactsVcf", new_contacts: 0, new_transactions: 4 }), "en")).toEqual({ kind: "nothing" });
  });
});

describe("the gained figure", () => {
  const row = (key: string, snapshot: number, current: number, is_current = true): LedgerRow => ({
    decision_id: 1,
    key,
    selected_contact: "x",
    state: "Active",
    is_current,
    activated_at: "",
    rule_version: "v",
    previous_decision_id: null,
    snapshot_holders: snapshot,
    current_holders: current,
  });

  it("counts current decisions whose key gained a holder, only over the whole ledger", () => {
    const rows = [row("a", 2, 3), row("b", 2, 2), row("c", 2, 4, false), row("d", 3, 5)];
    expect(gainedFigure({ rows, next_offset: null })).toBe(2);
    expect(gainedFigure({ rows, next_offset: 50 })).toBeNull();
  });
});

describe("the trend series", () => {
  it("keeps the statement imports oldest first with their running total", () => {
    const rows = [imported(3), imported(1, { source_kind: "ContactsVcf" }), imported(2), imported(4, { new_transactions: 0 })];
    expect(trendSeries(rows)).toEqual([
      { importId: 2, label: "02/03", date: "02/03/2024", total: 2, added: 2, fileName: "f2.xlsx" },
      { importId: 3, label: "03/03", date: "03/03/2024", total: 5, added: 3, fileName: "f3.xlsx" },
      { importId: 4, label: "04/03", date: "04/03/2024", total: 5, added: 0, fileName: "f4.xlsx" },
    ]);
  });

  it("keeps the last twelve of thirteen", () => {
    const rows = Array.from({ length: 13 }, (_, k) => imported(k + 1, { new_transactions: 1 }));
    const series = trendSeries(rows);
    expect(series).toHaveLength(12);
    expect(series[0]!.importId).toBe(2);
    expect(series[11]!.total).toBe(12);
  });
});

describe("the distribution's probes", () => {
  it("counts each status over all the account's transactions and the two sections as sections", () => {
    expect(DISTRIBUTION_ROWS.map((row) => probeFilter(row, 7))).toEqual([
      { accounts: [7], statuses: ["Matched"] },
      { accounts: [7], statuses: ["Unmatched"] },
      { accounts: [7], statuses: ["Conflict"] },
      { accounts: [7], statuses: ["NotMatchable"] },
      // Outgoing transactions carry this status; the matching section holds none of them.
      { accounts: [7], statuses: ["NotApplicable"] },
      { accounts: [7], section: "Outgoing" },
      { accounts: [7], section: "InstantSale" },
    ]);
  });

  const ok = (count: number, revision = "9") => ({ ok: true as const, count, revision });
  const fail = (code: string) => ({ ok: false as const, code });

  it.each([
    ["all at the anchor", [ok(1), ok(0), ok(3), ok(0), ok(2), ok(2), ok(0)], { counts: [1, 0, 3, 0, 2, 2, 0], unavailable: false, failed: false }],
    ["stale match state", [fail("MATCH_STATE_NOT_CURRENT"), ok(0), ok(3), ok(0), ok(2), ok(2), ok(0)], { counts: [null, 0, 3, 0, 2, 2, 0], unavailable: true, failed: false }],
    ["another failure", [ok(1), fail("WORKSPACE_BUSY"), ok(3), ok(0), ok(2), ok(2), ok(0)], { counts: [1, null, 3, 0, 2, 2, 0], unavailable: true, failed: true }],
    ["every probe failing", DISTRIBUTION_ROWS.map(() => fail("MATCH_STATE_NOT_CURRENT")), { counts: DISTRIBUTION_ROWS.map(() => null), unavailable: true, failed: false }],
  ])("an attempt with %s is accepted", (_name, outcomes, expected) => {
    expect(judgeAttempt(outcomes, "9")).toEqual({ ...expected, revision: "9" });
  });

  it("refuses an attempt with a reply at another revision", () => {
    expect(judgeAttempt([ok(1), ok(2, "10"), fail("X")], "9")).toBeNull();
  });

  it("sizes the bars against the largest count, none when it is 0", () => {
    expect(barPercent(2, [1, 4, null])).toBe(50);
    expect(barPercent(null, [1, 4])).toBeNull();
    expect(barPercent(0, [0, 0])).toBeNull();
  });
});

describe("the attention list", () => {
  const input = (change: Partial<AttentionInput> = {}): AttentionInput => ({
    needDecision: 0,
    needsReview: 0,
    gained: 0,
    hasAccount: true,
    notMatchable: 0,
    probesReady: true,
    probesUnavailable: false,
    cleanupPending: false,
    ...change,
  });

  it("lists what waits, in order", () => {
    const all = input({ needDecision: 2, needsReview: 1, gained: 3, notMatchable: 4, cleanupPending: true });
    expect(attentionItems(all).map((item) => [item.id, item.figure, item.actionable])).toEqual([
      ["decision", 2, true],
      ["review", 1, true],
      ["gained", 3, true],
      ["notMatchable", 4, true],
      ["cleanup", null, true],
    ]);
  });

  it("shows unknown figures as dashes without an action and never the all-clear card", () => {
    const unknown = input({ gained: null, notMatchable: null, probesUnavailable: true });
    const items = attentionItems(unknown);
    expect(items.map((item) => [item.id, item.figure, item.actionable])).toEqual([
      ["gained", null, false],
      ["notMatchable", null, false],
    ]);
    expect(showAllClear(items, unknown)).toBe(false);
  });

  it("has no not-matchable item without a current account", () => {
    expect(attentionItems(input({ hasAccount: false, probesReady: false, notMatchable: null }))).toEqual([]);
    expect(showAllClear([], input({ hasAccount: false, probesReady: false }))).toBe(true);
  });

  it("waits for the probes before the all-clear card of an account", () => {
    expect(showAllClear([], input({ probesReady: false }))).toBe(false);
    expect(showAllClear([], input())).toBe(true);
  });

  it.each([
    [1, 1],
    [2, 2],
    [3, 3],
    [4, 2],
    [5, 3],
  ])("%s cards sit in %s columns", (count, columns) => {
    expect(attentionColumns(count)).toBe(columns);
  });

  it("shows the checklist without transactions or without an account", () => {
    expect(showChecklist(true, true, null)).toBe(true);
    expect(showChecklist(true, false, 0)).toBe(true);
    expect(showChecklist(true, false, 3)).toBe(false);
    expect(showChecklist(false, true, null)).toBe(false);
  });
});

describe("the overview's reads", () => {
  const page = (count: number, revision = "4", rows: unknown[] = []) => ({ rows, count, revision, next_offset: null });
  const accountsRow = {
    account_id: 1,
    account: "ACC-1",
    label: null,
    role: "Current",
    latest_balance: null,
    transaction_history: null,
    latest_activation_period: null,
    credit: { count: 2, amount: "4000" },
    debit: { count: 0, amount: "0" },
    chain: { entries: 2, breaks: 0 },
  };
  const handlers = (revision = "4") => ({
    // Two numbers awaiting a decision and one decision to re-confirm, as the
    // conflicts area's cards count them; any other filter counts otherwise.
    conflicts_keys_page: (args: Record<string, unknown>) =>
      page(JSON.stringify(args.filter) === JSON.stringify(NEEDS_DECISION_FILTER) ? 2 : JSON.stringify(args.filter) === JSON.stringify(NEEDS_REVIEW_FILTER) ? 1 : 9, revision),
    resolutions_ledger_page: () => page(0, revision),
    history_imports_page: () => page(1, revision, [imported(1)]),
    reevaluation_state: () => ({ reevaluation_required: false, revision }),
    committed_contacts_page: () => page(12, revision),
    accounts_page: () => ({ ...page(1, revision, [accountsRow]), has_stale: false }),
    committed_results_page: () => page(5, revision),
  });

  it("reads the group one member after another at one revision, counting the numbers as the conflicts area's cards do", async () => {
    const backend = fakeBackend(handlers());
    const cache = new QueryCache();
    const group = await loadOverviewGroup(cache, backend.invoke, 1, false);
    expect(backend.calls.map(([name]) => name)).toEqual([
      "conflicts_keys_page",
      "conflicts_keys_page",
      "resolutions_ledger_page",
      "history_imports_page",
      "reevaluation_state",
      "committed_contacts_page",
      "accounts_page",
      "committed_results_page",
    ]);
    expect(group).toMatchObject({ revision: "4", accountId: 1, needDecision: 2, needsReview: 1, gained: 0, contacts: 12, transactions: 5 });
    expect(group.snapshot?.rows[0]?.chain.breaks).toBe(0);
    // Every member is cached with its raw reply under its own command key.
    for (const member of groupMembers(backend.invoke, 1)) expect(cache.peek(member.key)?.status).toBe("ready");
  });

  it("leaves the account's reads out without a current account", async () => {
    const backend = fakeBackend(handlers());
    const group = await loadOverviewGroup(new QueryCache(), backend.invoke, null, false);
    expect(backend.count("accounts_page") + backend.count("committed_results_page")).toBe(0);
    expect(group.snapshot).toBeNull();
    expect(group.transactions).toBeNull();
  });

  it("fails without the busy retry, and with mixed revisions after three rounds", async () => {
    const busy = fakeBackend({
      ...handlers(),
      reevaluation_state: () => {
        throw { code: "WORKSPACE_BUSY" };
      },
    });
    await expect(loadOverviewGroup(new QueryCache(), busy.invoke, null, false)).rejects.toEqual({ code: "WORKSPACE_BUSY" });
    expect(busy.count("reevaluation_state")).toBe(1);

    const mixed = fakeBackend({ ...handlers(), committed_contacts_page: () => page(1, "5") });
    await expect(loadOverviewGroup(new QueryCache(), mixed.invoke, null, false)).rejects.toBeInstanceOf(MixedRevisionError);
    expect(mixed.count("committed_contacts_page")).toBe(3);
  });

  it("reads the probes through the cache, then fresh until they agree with the anchor", async () => {
    let round = 0;
    const backend = fakeBackend({
      committed_results_page: (args) => {
        const filter = args.filter as { statuses?: string[] };
        if (filter.statuses?.[0] === "Matched") round += 1;
        return page(3, round >= 2 ? "4" : "3");
      },
    });
    const cache = new QueryCache();
    const counts = await loadStatusCounts(cache, backend.invoke, 1, "4", false);
    expect(counts).toEqual({ counts: DISTRIBUTION_ROWS.map(() => 3), revision: "4", unavailable: false, failed: false });
    expect(backend.count("committed_results_page")).toBe(14);
    expect(cache.peek(probeKey(probeFilter("NotApplicable", 1)))?.status).toBe("ready");
    expect(queryKeyText(probeKey(probeFilter("Outgoing", 1)))).toBe('["committed_results_page",{"filter":{"accounts":[1],"section":"Outgoing"},"limit":1,"offset":0,"revision":null},null]');
  });

  it("gives up after three attempts with every count unavailable and both flags", async () => {
    const backend = fakeBackend({ committed_results_page: () => page(3, "3") });
    const counts = await loadStatusCounts(new QueryCache(), backend.invoke, 1, "4", false);
    expect(counts).toEqual({ counts: DISTRIBUTION_ROWS.map(() => null), revision: "4", unavailable: true, failed: true });
    expect(backend.count("committed_results_page")).toBe(21);
  });
});
