import { describe, expect, it } from "vitest";
import {
  activeFilterCount,
  applyLink,
  applyTypedDates,
  capCodePoints,
  chooseDirection,
  chooseTab,
  countsFilter,
  countsIncoming,
  defaultFilter,
  detectFamily,
  FilterState,
  isApprovable,
  MAX_SEARCH_TERM,
  narrowsRows,
  pageLink,
  resultsFilter,
  scopeStatement,
} from "./filterState";
import { checkBulkConfirmation, checkBulkSummary, checkHistoryPage, checkReviewReply, countOfTab, parseCountsReply, tabCounts } from "./replies";
import { holdNoteOf, phoneCheckOf, unsignedAmount, verdictOf } from "./inspector/verdict";
import { readKeyReview } from "../conflicts/conflictTypes";
import { reviewHoldCause } from "../conflicts/keyReview";
import type { Explanation } from "./replies";
import { flowMessage } from "./flowMessages";
import { sourceFields } from "./sourceColumns";

const base = (change: Partial<FilterState> = {}): FilterState => ({ ...defaultFilter("transaction_prefix"), ...change });

describe("the results and counts filters", () => {
  it("the default page is the Incoming tab of the chosen statement; clearing to all statements sends none", () => {
    // The ledger opens newest first; the oldest first is no longer the default.
    expect(resultsFilter(base(), 4, "7")).toEqual({ accounts: [4], statement_import: 7, directions: ["دائن"], sort: "newest_first" });
    expect(countsFilter(base(), 4, "7")).toEqual({ accounts: [4], statement_import: 7, sort: "newest_first" });
    expect(activeFilterCount(base(), "7")).toBe(1);
    expect(resultsFilter(base({ statusTab: "all" }), 4, "all")).toEqual({ accounts: [4], sort: "newest_first" });
    expect(activeFilterCount(base(), "all")).toBe(0);
    expect(resultsFilter(base({ statusTab: "all", sort: "canonical" }), 4, "all")).toEqual({ accounts: [4] });
    expect(activeFilterCount(base({ sort: "canonical" }), "all")).toBe(1);
  });

  it.each([
    ["Outgoing", {}, { section: "Outgoing" }],
    ["InstantSale", {}, { section: "InstantSale" }],
    ["Matched", {}, { section: "Matching", statuses: ["Matched"] }],
    ["Conflict", { conflictSubTab: "all" }, { section: "Matching", statuses: ["Conflict"] }],
    ["Conflict", { conflictSubTab: "NeedsReview" }, { section: "Matching", statuses: ["Conflict"], conflict_states: ["NeedsReview"] }],
    // A resolved conflict shows as Matched: its sub-tab asks for those rows.
    ["Conflict", { conflictSubTab: "Resolved" }, { section: "Matching", statuses: ["Matched"], conflict_states: ["Resolved"] }],
  ] as const)("the %s tab adds its section", (tab, change, added) => {
    expect(resultsFilter(base({ statusTab: tab, ...change }), 1, "all")).toEqual({ accounts: [1], ...added, sort: "newest_first" });
  });

  it("sends every member that is set, the term untrimmed, the dates encoded", () => {
    const state = base({ statusTab: "all", type: "Administration", direction: "مدين", from: "12/02/2024", to: "12/02/2024", searchKind: "contact_prefix", searchTerm: " أمل ", sort: "amount_ascending" });
    expect(resultsFilter(state, 2, "all")).toEqual({
      accounts: [2],
      types: ["Administration"],
      directions: ["مدين"],
      from: "12/02/2024 00:00",
      to: "12/02/2024 23:59",
      search: { kind: "contact_prefix", term: " أمل " },
      sort: "amount_ascending",
    });
  });

  it.each([
    ["transaction_prefix", "4200000001234", true],
    ["transaction_exact", "4200000001234", true],
    ["transaction_prefix", "42", true],
    ["transaction_prefix", "", false],
    ["phone_key_exact", "0521234567", false],
    ["raw_phone_contains", "0521", false],
    ["contact_prefix", "أمل", false],
  ] as const)("a %s search for %j sets the chosen statement aside: %s", (searchKind, searchTerm, aside) => {
    // The backend looks in every statement for a transaction number: the
    // filters, the card and the "More filters" count say the same.
    const state = base({ searchKind, searchTerm });
    const expected = aside ? undefined : 7;
    expect(resultsFilter(state, 4, "7").statement_import).toBe(expected);
    expect(countsFilter(state, 4, "7").statement_import).toBe(expected);
    expect(scopeStatement(state, "7")).toBe(aside ? "all" : "7");
    expect(activeFilterCount(state, "7")).toBe(aside ? 0 : 1);
    expect(narrowsRows(state, "7")).toBe(!aside);
  });

  it("narrows the rows by type, direction, file or dates, never by the sort", () => {
    expect(narrowsRows(base(), "all")).toBe(false);
    expect(narrowsRows(base({ sort: "amount_ascending" }), "all")).toBe(false);
    expect(narrowsRows(base({ type: "Administration" }), "all")).toBe(true);
    expect(narrowsRows(base({ direction: "مدين" }), "all")).toBe(true);
    expect(narrowsRows(base({ to: "01/03/2024" }), "all")).toBe(true);
    expect(narrowsRows(base(), "7")).toBe(true);
  });

  it("asks the Incoming count only when the filter may hold incoming transactions", () => {
    expect(countsIncoming(countsFilter(base(), 1, "all"))).toBe(true);
    expect(countsIncoming(countsFilter(base({ direction: "دائن" }), 1, "all"))).toBe(true);
    expect(countsIncoming(countsFilter(base({ direction: "مدين" }), 1, "all"))).toBe(false);
  });
});

describe("filter changes", () => {
  it("choosing Incoming resets an outgoing direction; an outgoing direction on Incoming moves to All", () => {
    expect(chooseTab(base({ statusTab: "all", direction: "مدين" }), "Incoming")).toMatchObject({ statusTab: "Incoming", direction: "all" });
    expect(chooseDirection(base(), "مدين")).toMatchObject({ statusTab: "all", direction: "مدين" });
    expect(chooseDirection(base(), "دائن")).toMatchObject({ statusTab: "Incoming", direction: "دائن" });
    expect(chooseTab(base({ statusTab: "Conflict", conflictSubTab: "Resolved" }), "Matched").conflictSubTab).toBe("all");
  });

  it("typed dates reach the filter only when valid together; a reversed range keeps the earlier bounds", () => {
    const earlier = base({ from: "01/03/2024", to: "05/03/2024" });
    expect(applyTypedDates(earlier, "31/02/2024", "05/03/2024")).toEqual({ state: earlier, error: "from invalid" });
    expect(applyTypedDates(earlier, "06/03/2024", "05/03/2024")).toEqual({ state: earlier, error: "range" });
    expect(applyTypedDates(earlier, "02/03/2024", "")).toEqual({ state: { ...earlier, from: "02/03/2024", to: "" }, error: null });
  });
});

describe("the search field", () => {
  it("holds at most 128 code points, never cutting a character in two", () => {
    expect(capCodePoints("x".repeat(130))).toHaveLength(MAX_SEARCH_TERM);
    const wide = capCodePoints("😀".repeat(130));
    expect([...wide]).toHaveLength(128);
    expect(wide).toHaveLength(256);
    expect(capCodePoints("abc")).toBe("abc");
  });

  it.each([
    ["0521234567", "phone"],
    ["+970 59", "phone"],
    ["00970", "phone"],
    ["1234567", "phone"],
    ["059912345678", "phone"],
    ["00970599123456", "phone"],
    // The wallet's own numbers have 13 digits, which no phone form has.
    ["4200000001234", "transaction"],
    ["9700000001234", "transaction"],
    ["0590000001234", "transaction"],
    ["tx-41", "transaction"],
    ["أمل", "contact"],
    ["Sam", "contact"],
    ["12", null],
    ["a", null],
  ])("%s looks like a %s search", (term, family) => {
    expect(detectFamily(term)).toBe(family);
  });
});

describe("links into the page", () => {
  it("a linked search cuts its term to 64 characters, clears the tabs, and wins over a status", () => {
    const link = pageLink(new URLSearchParams({ q: "9".repeat(70), kind: "transaction_exact", status: "Matched" }));
    expect(link).toMatchObject({ kind: "search", searchKind: "transaction_exact", term: "9".repeat(64) });
    expect(applyLink(base({ statusTab: "Conflict", conflictSubTab: "Resolved" }), link)).toMatchObject({ statusTab: "all", conflictSubTab: "all", searchTerm: "9".repeat(64) });
  });

  it("a kind outside the five is ignored; NotApplicable opens the Outgoing tab and clears the search", () => {
    expect(pageLink(new URLSearchParams({ q: "TX1", kind: "fuzzy" }))).toEqual({ kind: "none" });
    const link = pageLink(new URLSearchParams({ status: "NotApplicable" }));
    expect(applyLink(base({ searchTerm: "x" }), link)).toMatchObject({ statusTab: "Outgoing", searchTerm: "" });
  });
});

describe("counts", () => {
  const reply = (revision: string, all: number, sections = true) =>
    parseCountsReply({
      revision,
      counts: { all, matched: 1, unmatched: 2, conflict: 3, unresolved: 1, needs_review: 1, resolved: 1, not_matchable: 4, not_applicable: 5 },
      ...(sections ? { sections: { matching: { all: 9, matched: 10, unmatched: 20, conflict: 30, unresolved: 11, needs_review: 12, resolved: 7, not_matchable: 40, not_applicable: 0 }, outgoing: 6, instant_sale: 2 } } : {}),
    });

  it("takes the matching counts from the matching section, Incoming from the second reply at the same revision", () => {
    expect(tabCounts(reply("5", 50), reply("5", 44))).toMatchObject({ all: 50, Incoming: 44, Outgoing: 6, InstantSale: 2, Matched: 10, Conflict: 30, Resolved: 7 });
    expect(tabCounts(reply("5", 50), reply("6", 44)).Incoming).toBeNull();
    expect(tabCounts(reply("5", 50), null).Incoming).toBeNull();
    expect(tabCounts(reply("5", 50, false), null)).toMatchObject({ Matched: 1, Outgoing: null });
  });

  it("gives each tab the number its badge shows, the Conflict tab's by its sub-tab", () => {
    const counts = tabCounts(reply("5", 50), reply("5", 44));
    const cases: Array<[Parameters<typeof countOfTab>[1], Parameters<typeof countOfTab>[2], number | null]> = [
      ["all", "all", 50],
      ["Incoming", "all", 44],
      ["Outgoing", "all", 6],
      ["InstantSale", "all", 2],
      ["Matched", "all", 10],
      ["Unmatched", "all", 20],
      ["NotMatchable", "all", 40],
      ["Conflict", "all", 30],
      ["Conflict", "Unresolved", 11],
      ["Conflict", "NeedsReview", 12],
      ["Conflict", "Resolved", 7],
    ];
    for (const [tab, subTab, expected] of cases) expect(countOfTab(counts, tab, subTab), `${tab}/${subTab}`).toBe(expected);
    expect(countOfTab(tabCounts(reply("5", 50), null), "Incoming", "all")).toBeNull();
  });
});

describe("instant-sale reply checks", () => {
  const review = { transaction_id: 3, review_state: "Approved", operational_classification: "CompletedInstantSale", revision: "12" };
  it("refuse a revision with a leading zero, another review state, or a revision past 2^63 - 1", () => {
    expect(checkReviewReply(review, "Approved").revision).toBe("12");
    expect(() => checkReviewReply({ ...review, revision: "09" }, "Approved")).toThrow();
    expect(() => checkReviewReply({ ...review, review_state: "NoReview" }, "Approved")).toThrow();
    expect(() => checkReviewReply(review, "Revoked")).toThrow();
    expect(() => checkReviewReply({ ...review, revision: "9223372036854775808" }, "Approved")).toThrow();
    expect(checkReviewReply({ ...review, revision: "9223372036854775807" }, "Approved").revision).toBe("9223372036854775807");
  });

  it("check the summary, the confirmation and the history field by field", () => {
    const summary = { count: 2, total_amount_minor: "2200", revision: "4", membership_digest: "a".repeat(64), eligible: true, ineligible: { not_eligible: 0, already_approved: 0, stale: 0, unknown_transaction: 0 } };
    expect(checkBulkSummary(summary).count).toBe(2);
    expect(() => checkBulkSummary({ ...summary, count: 0 })).toThrow();
    expect(() => checkBulkSummary({ ...summary, membership_digest: "A".repeat(64) })).toThrow();
    const confirmation = { batch_id: "b".repeat(32), approved: [1, 2], revision: "5", already_applied: false };
    expect(checkBulkConfirmation(confirmation).approved).toEqual([1, 2]);
    expect(() => checkBulkConfirmation({ ...confirmation, approved: [1, 1] })).toThrow();
    const event = { event_id: 1, kind: "Approved", reason: "BulkApproval", decided_at: "2024-03-05T09:10:00.000+02:00", underlying_status: "Unmatched", underlying_reason: "NoHolder", rule_version: "v2", batch_id: null, request_id: null, underlying_conflict_state: null, phone_key: null };
    const history = { transaction_id: 3, events: [event], review_state: "Approved", revision: "5", next_offset: null };
    expect(checkHistoryPage(history).events).toHaveLength(1);
    expect(() => checkHistoryPage({ ...history, events: [{ ...event, decided_at: "2024-03-05" }] })).toThrow();
  });

  it("take the flow's message by code, the default for any other", () => {
    expect(flowMessage("INSTANT_SALE_ALREADY_APPROVED", "en")).toBe("This transaction is already approved. Nothing was changed.");
    expect(flowMessage("UNKNOWN", "ar")).toBe("تعذّر إكمال الإجراء. لم يتغير شيء.");
    expect(flowMessage("toString", "en")).toBe("The action could not be completed. Nothing was changed.");
  });
});

describe("the inspector's verdict and evidence", () => {
  const explanation = (change: Partial<Explanation>): Explanation => ({
    current: true,
    status: "Matched",
    conflict_state: null,
    raw_value: "0521111111",
    phone_state: "Valid",
    phone_reason: null,
    normalized_key: "0521111111",
    attributed_contact: "أمل",
    holder_count: 1,
    holders: [],
    holders_truncated: false,
    resolution: null,
    rule_version: null,
    matching_fingerprint: null,
    key_generation_id: null,
    ...change,
  });

  it.each([
    [{}, "دائن", { kind: "matched", contact: "أمل" }],
    [{ attributed_contact: null }, "دائن", null],
    [{ status: "Conflict", conflict_state: "Unresolved" }, "دائن", { kind: "unresolved" }],
    [{ status: "Conflict", conflict_state: "Resolved" }, "دائن", { kind: "resolved", contact: "أمل" }],
    [{ status: "Conflict", conflict_state: null }, "دائن", null],
    [{ status: "NotApplicable" }, "مدين", { kind: "outgoing" }],
    [{ status: "NotApplicable" }, "Credit", { kind: "notApplicable" }],
  ] as const)("%j on %s", (change, direction, verdict) => {
    expect(verdictOf(explanation(change as Partial<Explanation>), direction)).toEqual(verdict);
  });

  describe("the note of a decision on hold, from its key's review", () => {
    const KEY = "0521234567";
    const event = (event_id: number, event_type: string, cause_code: string | null) => ({ event_id, event_type, cause_code, occurred_at: "2024-03-02T08:00:00.000+02:00" });
    /** The review of KEY whose decision 1 for Basel (4) went through `events`. */
    const review = (events: ReturnType<typeof event>[], change: Record<string, unknown> = {}) =>
      readKeyReview({
        key: KEY, state: "NeedsReview", generation: 3, revision: "30", rules_current: true, allowed_actions: ["revoke"], holder_count: 1,
        transaction_count: 3, current_decision_id: 1, holders: [], holders_truncated: false, accounts: [], history_truncated: false, spellings: [], spellings_truncated: false,
        history: [{ decision_id: 1, state: "NeedsReview", selected_contact: "Basel", selected_contact_id: 4, activated_at: "2024-03-01T08:00:00.000+02:00", rule_version: "rules-1", previous_decision_id: null, holders: [4, 7], events }],
        ...change,
      });
    const activated = event(1, "Activated", "USER_ACTIVATE");
    it.each([
      ["held because its holders changed", review([activated, event(2, "NeedsReview", "HolderSetChanged")]), KEY, "needsReviewHoldersNote"],
      ["held because the rules changed", review([activated, event(2, "NeedsReview", "MatchingRulesChanged")]), KEY, "needsReviewNote"],
      // The last hold tells: re-confirmed after a rules change, then held as its holders changed.
      ["held again, the last time for its holders", review([activated, event(2, "NeedsReview", "MatchingRulesChanged"), event(3, "Activated", "USER_RECONFIRM"), event(4, "NeedsReview", "HolderSetChanged")]), KEY, "needsReviewHoldersNote"],
      ["a hold of a cause not known", review([activated, event(2, "NeedsReview", "SomethingElse")]), KEY, "needsReviewHeldNote"],
      ["a hold without a cause", review([activated, event(2, "NeedsReview", null)]), KEY, "needsReviewHeldNote"],
      ["no hold event", review([activated]), KEY, "needsReviewHeldNote"],
      ["the current decision not in the history", review([event(2, "NeedsReview", "HolderSetChanged")], { current_decision_id: 9 }), KEY, "needsReviewHeldNote"],
      ["a review no longer on hold", review([activated, event(2, "NeedsReview", "HolderSetChanged")], { state: "Active" }), KEY, "needsReviewHeldNote"],
      ["the review of another key", review([activated, event(2, "NeedsReview", "HolderSetChanged")]), "0529999999", "needsReviewHeldNote"],
      ["the review not read (loading, or its read failed)", null, KEY, "needsReviewHeldNote"],
    ] as const)("%s", (_name, read, key, note) => {
      expect(holdNoteOf(reviewHoldCause(read, key))).toBe(note);
    });
  });

  it("names the phone check by its reason, else its state", () => {
    expect(phoneCheckOf({ phone_state: "Valid", phone_reason: null })).toEqual({ kind: "valid" });
    expect(phoneCheckOf({ phone_state: "Invalid", phone_reason: "TooFewDigits" })).toEqual({ kind: "tooFewDigits" });
    expect(phoneCheckOf({ phone_state: "Invalid", phone_reason: "TooManyDigits" })).toEqual({ kind: "name", name: "TooManyDigits" });
    expect(phoneCheckOf({ phone_state: "Unsupported", phone_reason: null })).toEqual({ kind: "name", name: "Unsupported" });
    expect(phoneCheckOf({ phone_state: null, phone_reason: null })).toBeNull();
  });

  it("a row is approvable unless approved, when it awaits a decision or is neutral; a revocation shows the amount unsigned", () => {
    expect(isApprovable({ review_state: "Revoked", operational_classification: "AwaitingDecision" })).toBe(true);
    expect(isApprovable({ review_state: "Approved", operational_classification: "AwaitingDecision" })).toBe(false);
    expect(isApprovable({ review_state: "NoReview", operational_classification: "ContactMatched" })).toBe(false);
    expect(unsignedAmount("-20.00")).toBe("20.00");
  });

  it("lists the 37 source fields A to AK with the statement's titles", () => {
    const fields = sourceFields(["4100001", "01/03/2024 08:00"]);
    expect(fields).toHaveLength(37);
    expect(fields[0]).toEqual({ letter: "A", title: "رقم الحركة", value: "4100001" });
    expect(fields[36]).toEqual({ letter: "AK", title: "ملاحظات", value: "" });
  });
});
