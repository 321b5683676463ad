import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QueryCache } from "../client/queryCache";
import { readAccountCatalog } from "./accountCatalog";
import { checkAccountLink, parseAccountParameter, resolveFromCatalog } from "./accountLink";
import { AccountSummary, CurrentAccountView, parseCurrentAccountView } from "./accountTypes";
import { acceptRevision, accountScope, AccountState, CurrentAccountStore } from "./currentAccountStore";
import { labelAcceptable, trimWhiteSpace } from "./labelRules";
import { fakeBackend } from "../testing/fakes";

const summary = (account_id: number, role = "Current", change: Partial<AccountSummary> = {}): AccountSummary => ({
  account_id,
  account: `05990000${account_id}`,
  label: null,
  role,
  latest_balance: null,
  transaction_history: { first_timestamp: null, last_timestamp: null },
  latest_activation_period: null,
  ...change,
});
const view = (change: Partial<CurrentAccountView> = {}): CurrentAccountView => ({ revision: "5", choice_required: false, head: summary(1), legacy_choice: null, ...change });
const ready = (revision = "5", head = summary(1)): AccountState => ({ name: "ready", view: view({ revision, head }), head });

const busy = () => {
  throw { code: "WORKSPACE_BUSY", message: "The workspace query could not be completed." };
};

describe("CurrentAccountStore", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["ready", view(), "ready"],
    ["none-yet", view({ head: null, revision: "0" }), "none-yet"],
    ["choice-required", view({ head: null, choice_required: true }), "choice-required"],
  ])("reads %s from the view", async (_name, reply, state) => {
    const b = fakeBackend({ current_account: () => reply });
    const store = new CurrentAccountStore(b.invoke, null);
    expect(store.state.name).toBe("loading");
    await store.refresh();
    expect(store.state.name).toBe(state);
    expect(b.calls).toEqual([["current_account", {}]]);
  });

  it("retries WORKSPACE_BUSY after 150, 400 and 900 ms, then the error stands until a retry", async () => {
    const b = fakeBackend({ current_account: busy });
    const store = new CurrentAccountStore(b.invoke, null);
    const loading = store.refresh();
    await vi.advanceTimersByTimeAsync(1449);
    expect(store.state.name).toBe("loading");
    await vi.advanceTimersByTimeAsync(1);
    await loading;
    expect(store.state).toEqual({ name: "error", error: { code: "WORKSPACE_BUSY", message: "The workspace query could not be completed." } });
    expect(b.calls).toHaveLength(4);
    b.handlers.current_account = () => view();
    const retry = store.refresh();
    expect(store.state.name).toBe("stale");
    await retry;
    expect(store.state.name).toBe("ready");
  });

  it("a malformed reply or a bridge failure is an error", async () => {
    const b = fakeBackend({ current_account: () => ({ revision: 5, choice_required: false, head: null }) });
    const store = new CurrentAccountStore(b.invoke, null);
    await store.refresh();
    expect(store.state).toEqual({ name: "error", error: { code: "HOST_UNAVAILABLE" } });
    b.handlers.current_account = () => {
      throw new TypeError("Failed to fetch");
    };
    await store.refresh();
    expect(store.state).toEqual({ name: "error", error: { code: "HOST_UNAVAILABLE" } });
  });

  it("only the latest refresh sets the state; an older one stops retrying", async () => {
    let answer: (value: unknown) => void = () => {};
    const b = fakeBackend({ current_account: () => new Promise((resolve) => (answer = resolve)) });
    const store = new CurrentAccountStore(b.invoke, null);
    const older = store.refresh();
    const olderAnswer = answer;
    const newer = store.refresh();
    answer(view({ revision: "9" }));
    await newer;
    olderAnswer(view({ revision: "8" }));
    await older;
    expect(store.state).toMatchObject({ name: "ready", view: { revision: "9" } });

    // A refresh retrying busy gives up once a newer one starts.
    b.handlers.current_account = busy;
    const retrying = store.refresh();
    await vi.advanceTimersByTimeAsync(100);
    b.handlers.current_account = () => view({ revision: "10" });
    await store.refresh();
    await vi.advanceTimersByTimeAsync(2000);
    await retrying;
    expect(b.calls).toHaveLength(4);
    expect(store.state).toMatchObject({ name: "ready", view: { revision: "10" } });
  });

  it("an expected revision already shown reads nothing; a quiet refresh keeps the state shown", async () => {
    const b = fakeBackend({ current_account: () => view({ revision: "6" }) });
    const store = new CurrentAccountStore(b.invoke, null);
    await store.refresh();
    await store.refresh({ expectedRevision: "6" });
    expect(b.calls).toHaveLength(1);
    const quiet = store.refresh({ expectedRevision: "7", quiet: true });
    expect(store.state.name).toBe("ready");
    await quiet;
    expect(b.calls).toHaveLength(2);
  });

  it("a revision seen elsewhere refreshes once", async () => {
    const b = fakeBackend({ current_account: () => view({ revision: "5" }) });
    const store = new CurrentAccountStore(b.invoke, null);
    await store.refresh();
    store.observeRevision("5");
    expect(b.calls).toHaveLength(1);
    store.observeRevision("6");
    expect(store.state.name).toBe("stale");
    await vi.advanceTimersByTimeAsync(0);
    store.observeRevision("6");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls).toHaveLength(2);
  });

  it("rename sends the label as given, invalidates account reads, raises the labels version and refreshes quietly", async () => {
    const b = fakeBackend({ current_account: () => view(), account_label_set: (args) => ({ account_id: args.accountId, label: args.label === null ? null : "Savings" }) });
    const cache = new QueryCache();
    await cache.fetch({ command: "accounts_catalog_page" }, async () => 1);
    await cache.fetch({ command: "history_imports_page" }, async () => 2);
    const store = new CurrentAccountStore(b.invoke, cache);
    await store.refresh();
    expect(await store.rename(1, "  Savings ")).toBe("Savings");
    expect(b.calls[1]).toEqual(["account_label_set", { accountId: 1, label: "  Savings " }]);
    expect(cache.peek({ command: "accounts_catalog_page" })).toMatchObject({ stale: true });
    expect(cache.peek({ command: "history_imports_page" })).toMatchObject({ stale: false });
    expect(store.snapshot.labelsVersion).toBe(1);
    expect(store.state.name).toBe("ready");
    expect(await store.rename(1, null)).toBeNull();
    expect(b.calls.filter(([name]) => name === "account_label_set").map(([, args]) => args.label)).toEqual(["  Savings ", null]);
    b.handlers.account_label_set = () => {
      throw { code: "LABEL_INVALID", message: "The account name could not be saved." };
    };
    await expect(store.rename(1, "x")).rejects.toMatchObject({ code: "LABEL_INVALID" });
    expect(store.snapshot.labelsVersion).toBe(2);
  });
});

describe("account scope", () => {
  it.each([
    [{ name: "loading" } as AccountState, null, { ready: false, state: "loading" }],
    [{ name: "stale" } as AccountState, null, { ready: false, state: "stale" }],
    [{ name: "none-yet", view: view({ head: null }) } as AccountState, null, { ready: false, state: "none-yet" }],
    [{ name: "error", error: { code: "X" } } as AccountState, null, { ready: false, state: "error", error: { code: "X" } }],
    [ready(), null, { ready: true, accountId: 1, mode: "current", revision: "5" }],
    [ready(), { accountId: 3, revision: "5", role: "Previous" }, { ready: true, accountId: 3, mode: "historical", revision: "5", role: "Previous" }],
    [ready("6"), { accountId: 3, revision: "5", role: "Previous" }, { ready: false, state: "stale" }],
  ])("%j with historical %j", (state, historical, expected) => {
    expect(accountScope(state, historical)).toEqual(expected);
  });

  it("withholds a reply of another revision and passes its revision on", () => {
    const observeRevision = vi.fn();
    const scope = accountScope(ready());
    expect(acceptRevision({ observeRevision }, scope, "5")).toBe(true);
    expect(acceptRevision({ observeRevision }, scope, "6")).toBe(false);
    expect(observeRevision).toHaveBeenCalledWith("6");
  });
});

describe("the accounts catalog", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads pages of 200, later pages with the first page's revision", async () => {
    const b = fakeBackend({
      accounts_catalog_page: ({ page }) => {
        const { offset } = page as { offset: number };
        return offset === 0 ? { rows: [summary(1)], count: 2, revision: "4", next_offset: 1 } : { rows: [summary(2, "Previous")], count: 2, revision: "4", next_offset: null };
      },
    });
    const catalog = await readAccountCatalog(b.invoke);
    expect(catalog.rows.map((row) => row.account_id)).toEqual([1, 2]);
    expect(catalog.revision).toBe("4");
    expect(b.calls.map(([, args]) => args.page)).toEqual([{ offset: 0, limit: 200 }, { offset: 1, limit: 200, revision: "4" }]);
  });

  it("restarts after VIEW_STALE at most three times, then the failure stands", async () => {
    let stale = 0;
    const b = fakeBackend({
      accounts_catalog_page: () => {
        stale += 1;
        throw { code: "VIEW_STALE" };
      },
    });
    await expect(readAccountCatalog(b.invoke)).rejects.toEqual({ code: "VIEW_STALE" });
    expect(stale).toBe(4);
    b.handlers.accounts_catalog_page = ({ page }) => {
      if ((page as { offset: number }).offset === 0) return { rows: [], count: 0, revision: "1", next_offset: 0 };
      return { rows: [], count: 0, revision: "1", next_offset: null };
    };
    await expect(readAccountCatalog(b.invoke)).rejects.toEqual({ code: "HOST_UNAVAILABLE" }); // a page that does not move on
  });

  it("retries a busy page and gives up on any other failure at once", async () => {
    let calls = 0;
    const b = fakeBackend({
      accounts_catalog_page: () => {
        calls += 1;
        if (calls === 1) busy();
        if (calls === 2) throw { code: "PERSISTENCE_UNAVAILABLE" };
        return { rows: [], count: 0, revision: "1", next_offset: null };
      },
    });
    const reading = readAccountCatalog(b.invoke);
    const check = expect(reading).rejects.toEqual({ code: "PERSISTENCE_UNAVAILABLE" });
    await vi.advanceTimersByTimeAsync(200);
    await check;
    expect(calls).toBe(2);
  });
});

describe("links that name an account", () => {
  it.each([
    ["1", 1],
    ["9007199254740991", 9007199254740991],
    ["007", null],
    ["0", null],
    ["-3", null],
    ["1.0", null],
    ["9007199254740992", null],
    [" 5", null],
  ])("the parameter %j reads %j", (text, value) => {
    expect(parseAccountParameter(text)).toBe(value);
  });

  it.each([
    ["transactions", "", ready(), "current"],
    ["transactions", "007", ready(), "redirect"],
    ["transactions", "1", ready(), "redirect"],
    ["accounts", "1", ready(), "current"],
    ["accounts", "2", ready(), "catalog"],
    ["accounts", "2", { name: "loading" } as AccountState, "wait"],
    ["transactions", "2", { name: "none-yet", view: view({ head: null }) } as AccountState, "catalog"],
  ] as const)("%s with %j in %j", (target, parameter, state, kind) => {
    expect(checkAccountLink(target, parameter, state).kind).toBe(kind);
  });

  it("the catalog decides: previous and legacy rows are historical, the rest redirects, another revision is stale", () => {
    const catalog = { rows: [summary(1), summary(2, "Previous"), summary(3, "Legacy"), summary(4, "Unknown")], revision: "5" };
    expect(resolveFromCatalog(2, catalog, "5")).toEqual({ kind: "historical", scope: { accountId: 2, revision: "5", role: "Previous" } });
    expect(resolveFromCatalog(3, catalog, "5")).toEqual({ kind: "historical", scope: { accountId: 3, revision: "5", role: "Legacy" } });
    for (const id of [1, 4, 9]) expect(resolveFromCatalog(id, catalog, "5")).toEqual({ kind: "redirect" });
    expect(resolveFromCatalog(2, catalog, "4")).toEqual({ kind: "stale", catalogRevision: "5" });
  });
});

describe("reading records", () => {
  it("refuses a view whose head is not an account summary", () => {
    expect(parseCurrentAccountView(view())).toEqual(view());
    expect(parseCurrentAccountView({ ...view(), head: { account_id: 1 } })).toBeNull();
    expect(parseCurrentAccountView({ ...view(), revision: 5 })).toBeNull();
  });
});

describe("label rules", () => {
  const arabic64 = "ب".repeat(64);
  it.each([
    ["Savings", true],
    ["  Savings  ", true],
    [arabic64, true],
    [`\u3000${arabic64}\u0085`, true],
    ["ب".repeat(65), false],
    ["😀".repeat(64), true],
    ["", false],
    [" \t\u00A0\u2028 ", false],
  ])("%j acceptable: %s", (text, acceptable) => {
    expect(labelAcceptable(text)).toBe(acceptable);
  });

  it("trims only White_Space", () => {
    expect(trimWhiteSpace("\u200Bx\u0085")).toBe("\u200Bx");
  });
});
