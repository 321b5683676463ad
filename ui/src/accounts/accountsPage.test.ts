import { describe, expect, it } from "vitest";
import { accountsPageFilter, customFilter, filterActive, presetFilter, summaryParts } from "./accountPeriod";
import { parseAccountsPage, parseActivationPeriodsPage, parseChainPage } from "./accountTypes";
import { isEarlierAccount } from "./PreviousAccounts";

describe("the period filter", () => {
  it.each([
    ["thisMonth", { year: 2024, month: 2, day: 14 }, { from: "01/02/2024 00:00", to: "29/02/2024 23:59" }],
    ["lastMonth", { year: 2024, month: 3, day: 31 }, { from: "01/02/2024 00:00", to: "29/02/2024 23:59" }],
    // January's last month is December of the year before.
    ["lastMonth", { year: 2024, month: 1, day: 5 }, { from: "01/12/2023 00:00", to: "31/12/2023 23:59" }],
    ["all", { year: 2024, month: 1, day: 5 }, {}],
  ] as const)("%s on %j", (preset, today, filter) => {
    expect(presetFilter(preset, today)).toEqual(filter);
  });

  it.each([
    ["01/02/2024", "05/02/2024 18:30", { ok: true, filter: { from: "01/02/2024 00:00", to: "05/02/2024 18:30" } }],
    ["٠١/٠٢/٢٠٢٤", "", { ok: true, filter: { from: "01/02/2024 00:00" } }],
    ["", "", { ok: true, filter: {} }],
    ["05/02/2024", "05/02/2024", { ok: true, filter: { from: "05/02/2024 00:00", to: "05/02/2024 23:59" } }],
    ["29/02/2023", "", { ok: false, problem: "invalid" }],
    ["01/03/2024", "bad", { ok: false, problem: "invalid" }],
    ["06/02/2024", "05/02/2024", { ok: false, problem: "range" }],
  ])("a custom range %s to %s", (from, to, expected) => {
    expect(customFilter(from, to)).toEqual(expected);
  });

  it("summarises the filter in order, the dates as typed", () => {
    expect(summaryParts({})).toEqual([]);
    const filter = { directions: ["مدين"], from: "01/02/2024 00:00", to: "05/02/2024 23:59" };
    expect(summaryParts(filter, { from: "01/02/2024" })).toEqual([
      { part: "direction", value: "outgoing" },
      { part: "from", value: "01/02/2024" },
      { part: "to", value: "05/02/2024 23:59" },
    ]);
    expect(filterActive({})).toBe(false);
    expect(filterActive({ to: "05/02/2024 23:59" })).toBe(true);
    expect(accountsPageFilter({ from: "01/02/2024 00:00" }, 4)).toEqual({ from: "01/02/2024 00:00", accounts: [4] });
  });
});

describe("the accounts replies", () => {
  const row = {
    account_id: 1,
    account: "ACC-1",
    label: "المحل",
    role: "Current",
    latest_balance: { available: false, amount: null, raw: "؟", transaction_number: "4100099", timestamp: "2024-02-01 10:00" },
    transaction_history: { first_timestamp: "2024-03-01 08:00", last_timestamp: "2024-03-01 08:31" },
    latest_activation_period: null,
    credit: { count: 5, amount: "10000", total: "10000", total_present: 5, fee: "0", fee_present: 0 },
    debit: { count: 1, amount: "2000", total: "2000", total_present: 1, fee: "0", fee_present: 0 },
    chain: { entries: 6, breaks: 1 },
  };

  it("reads an accounts page and refuses one without its figures", () => {
    const page = parseAccountsPage({ rows: [row], count: 1, cross_account: false, cross_account_totals: null, has_stale: true, revision: "3", next_offset: null });
    expect(page?.rows[0]).toMatchObject({ account_id: 1, label: "المحل", credit: { count: 5, amount: "10000" }, chain: { entries: 6, breaks: 1 } });
    expect(page?.has_stale).toBe(true);
    expect(parseAccountsPage({ rows: [{ ...row, chain: null }], has_stale: false, revision: "3", next_offset: null })).toBeNull();
    expect(parseAccountsPage({ rows: [row], revision: "3", next_offset: null })).toBeNull();
  });

  it("reads a chain page with its breaks and empty balances", () => {
    const page = parseChainPage({
      account_id: 1,
      account: "ACC-1",
      label: null,
      rows: [
        { transaction_number: "4100020", timestamp: "2024-03-01 08:30", balance_before: "500.00", balance_after: null, is_break: true, previous_balance_after: "180.00" },
      ],
      count: 1,
      entries: 6,
      breaks: 1,
      breaks_only: true,
      revision: "3",
      next_offset: null,
    });
    expect(page).toMatchObject({ entries: 6, breaks: 1, breaks_only: true, rows: [{ is_break: true, balance_after: null, previous_balance_after: "180.00" }] });
    expect(parseChainPage({ account_id: 1, account: "A", label: null, rows: [{ transaction_number: "1" }], count: 1, entries: 1, breaks: 0, breaks_only: false, revision: "3", next_offset: null })).toBeNull();
  });

  it("reads activation periods", () => {
    const period = { activation_id: 2, account_id: 1, previous_activation_id: 1, kind: "Choice", import_id: null, activated_at: "2024-03-05T09:10:00.000+02:00", ended_at: null, reconstructed: false };
    expect(parseActivationPeriodsPage({ account_id: 1, rows: [period], count: 1, revision: "3", next_offset: null })?.rows[0]?.activation_id).toBe(2);
    expect(parseActivationPeriodsPage({ rows: [{ activation_id: 2 }], revision: "3", next_offset: null })).toBeNull();
  });

  it("lists previous and legacy accounts as earlier ones", () => {
    expect(["Current", "Previous", "Legacy"].map((role) => isEarlierAccount({ role }))).toEqual([false, true, true]);
  });
});
