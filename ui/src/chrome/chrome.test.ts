import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chromeTexts } from "./chromeTexts";
import { closeBlockedState, parseCloseBlocked } from "./closeBlocked";
import { copyText } from "./HelpMenu";
import { indicatorLabel } from "./OperationsIndicator";
import { capSearchText, classify, highlightParts, mergeResults, parsePageReply, QuickSearchController, requestArguments, searchRequests } from "./quickSearch";
import { fakeBackend } from "../testing/fakes";

const results = (numbers: string[], count = numbers.length) => ({
  rows: numbers.map((number) => ({ transaction_number: number, attributed_contact: null, amount: "20.00", timestamp: "2024-03-01 08:00" })),
  count,
});

describe("quick search", () => {
  it("classifies the typed text", () => {
    const cases: Array<[string, string, string]> = [
      ["059", "phone", "059"],
      ["+972 52-111", "phone", "+97252-111"],
      ["٠٥٩٧", "phone", "0597"],
      ["12", "transaction", "12"],
      ["AB12", "transaction", "AB12"],
      ["ab-12", "transaction", "ab-12"],
      ["سامر", "name", "سامر"],
      ["Sam 2", "name", "Sam2"],
      ["059x", "transaction", "059x"],
    ];
    for (const [text, kind, compact] of cases) expect(classify(` ${text} `), text).toMatchObject({ kind, compact });
  });

  it("asks exactly the pages of each kind, the results only with a current account", () => {
    const shape = (text: string, known: boolean) => searchRequests(classify(text), known).map((r) => (r.command === "committed_results_page" ? `${r.kind}:${r.term}` : JSON.stringify(r.filter)));
    expect(shape("05 97", true)).toEqual(["raw_phone_contains:0597", "transaction_prefix:0597", '{"query":"0597"}']);
    expect(shape("ab12", true)).toEqual(["transaction_prefix:AB12"]);
    expect(shape(" سامر ", true)).toEqual(["contact_prefix:سامر", '{"name_prefix":"سامر"}']);
    expect(shape("059", false)).toEqual(['{"query":"059"}']);
    expect(shape("ab12", false)).toEqual([]);
    const [first] = searchRequests(classify("059"), true);
    expect(requestArguments(first!, 4)).toEqual({ filter: { accounts: [4], search: { kind: "raw_phone_contains", term: "059" } }, page: { offset: 0, limit: 5 } });
  });

  it("merges transaction rows once in the order prefix, phone, name; contacts first for a name; see all for a longer page", () => {
    const search = classify("059");
    const [phone, prefix, contacts] = searchRequests(search, true);
    const hits = mergeResults(search, [
      parsePageReply(phone!, results(["111", "222"], 9)),
      parsePageReply(prefix!, results(["0591", "222"])),
      parsePageReply(contacts!, { rows: [{ contact_id: 5, display_name: "", ordinary_phone: { raw: "059-1" }, phone_count: 2 }], count: 1 }),
    ]);
    expect(hits.map((hit) => hit.key)).toEqual(["t:0591", "t:222", "t:111", "c:5", "more"]);
    expect(hits.find((hit) => hit.key === "t:111")).toMatchObject({ byPhone: true, link: "#/transactions?q=111&kind=transaction_exact" });
    expect(hits.find((hit) => hit.key === "t:222")).toMatchObject({ byPhone: false });
    expect(hits.find((hit) => hit.key === "c:5")).toMatchObject({ name: null, phone: "059-1", link: "#/contacts/5" });
    expect(hits.at(-1)).toMatchObject({ link: "#/transactions?q=059&kind=raw_phone_contains" });

    const name = classify("سام");
    const [byName, people] = searchRequests(name, true);
    const named = mergeResults(name, [parsePageReply(byName!, results(["7"])), parsePageReply(people!, { rows: [{ contact_id: 1, display_name: "سامر", ordinary_phone: null, phone_count: 0 }], count: 1 })]);
    expect(named.map((hit) => hit.group)).toEqual(["contacts", "transactions"]);
    expect(highlightParts("AB12ab", "ab")).toEqual([
      { text: "AB", match: true },
      { text: "12", match: false },
      { text: "ab", match: true },
    ]);
  });

  describe("the controller", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("waits 180 ms after the last change, drops an earlier search, and keeps 64 characters", async () => {
      const b = fakeBackend({ committed_results_page: () => results(["0591"]), committed_contacts_page: () => ({ rows: [], count: 0 }) });
      const controller = new QuickSearchController(b.invoke, () => 3);
      controller.setText("05");
      await vi.advanceTimersByTimeAsync(100);
      controller.setText("059");
      expect(controller.snapshot.status).toBe("loading");
      await vi.advanceTimersByTimeAsync(179);
      expect(b.calls.length).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(b.calls.map(([name]) => name)).toEqual(["committed_results_page", "committed_results_page", "committed_contacts_page"]);
      expect(controller.snapshot).toMatchObject({ status: "ready", active: 0 });
      expect(controller.snapshot.hits.map((hit) => hit.key)).toEqual(["t:0591"]);
      controller.move(1);
      expect(controller.snapshot.active).toBe(0); // one row: wraps onto itself

      controller.setText("x".repeat(70));
      expect(controller.snapshot.text.length).toBe(64);
      expect(capSearchText("😀".repeat(65))).toBe("😀".repeat(64));
      controller.clear();
      await vi.advanceTimersByTimeAsync(500);
      expect(controller.snapshot).toMatchObject({ text: "", status: "idle", hits: [] });
      controller.setText("   ");
      expect(controller.snapshot.status).toBe("idle");
    });

    it("shows a failed search, and never the answer of a search a later change replaced", async () => {
      let answer: (value: unknown) => void = () => {};
      const b = fakeBackend({ committed_results_page: () => new Promise((resolve) => (answer = resolve)), committed_contacts_page: () => ({ rows: [], count: 0 }) });
      const controller = new QuickSearchController(b.invoke, () => 3);
      controller.setText("ab12");
      await vi.advanceTimersByTimeAsync(180);
      controller.setText("ab123");
      answer(results(["AB12"]));
      await vi.advanceTimersByTimeAsync(0);
      expect(controller.snapshot.status).toBe("loading");
      expect(controller.snapshot.hits).toEqual([]);

      b.handlers.committed_results_page = () => {
        throw { code: "WORKSPACE_BUSY" };
      };
      controller.setText("ab1234");
      await vi.advanceTimersByTimeAsync(180);
      expect(controller.snapshot.status).toBe("failed");
    });
  });
});

describe("the close-blocked dialog's choice", () => {
  it("offers to discard only the kept leftovers, never a write whose outcome is in doubt", () => {
    const cases: Array<[unknown, string]> = [
      [{ code: "SESSION_BUSY", unknown: 0, cleanupFailures: 0, preservedLeftovers: 0 }, "nothing"],
      // An unfinished clean-up does not hold the window: the kept leftovers
      // beside it are what the user is asked about.
      [{ code: "SESSION_BUSY", unknown: 2, cleanupFailures: 1, preservedLeftovers: 2 }, "leftovers"],
      [{ code: "SESSION_BUSY", unknown: 0, cleanupFailures: 1, preservedLeftovers: 0 }, "cleanup"],
      [{ code: "SESSION_BUSY", unknown: 3, cleanupFailures: 0, preservedLeftovers: 3 }, "leftovers"],
      [{ code: "SESSION_BUSY", unknown: 1, cleanupFailures: 0, preservedLeftovers: 0 }, "in-doubt"],
      [{ code: "SESSION_BUSY", unknown: 4, cleanupFailures: 0, preservedLeftovers: 3 }, "in-doubt"],
      // A payload that does not say how many are leftovers: nothing is
      // offered for discarding.
      [{ code: "SESSION_BUSY", unknown: 1, cleanupFailures: 0 }, "in-doubt"],
      ["not an object", "nothing"],
    ];
    for (const [payload, state] of cases) expect(closeBlockedState(parseCloseBlocked(payload)), JSON.stringify(payload)).toBe(state);
  });
});

describe("the help menu and the operations indicator", () => {
  it("copies the support number, or reports that it could not", async () => {
    const written: string[] = [];
    expect(await copyText("+970599000000", { writeText: async (text) => void written.push(text) })).toBe(true);
    expect(written).toEqual(["+970599000000"]);
    expect(await copyText("x", { writeText: async () => Promise.reject(new Error("denied")) })).toBe(false);
    expect(await copyText("x", undefined)).toBe(false);
  });

  it("names the indicator with its summary in both languages", () => {
    const entry = { kind: "export", area: "transactions", phase: "running" } as const;
    expect(indicatorLabel(chromeTexts.en, [])).toBe("No operations running");
    expect(indicatorLabel(chromeTexts.en, [entry, { ...entry, kind: "import", area: "imports" }])).toBe("Operations: 2 active");
    expect(indicatorLabel(chromeTexts.ar, [entry])).toBe("العمليات: عمليات نشطة: 1");
  });
});
