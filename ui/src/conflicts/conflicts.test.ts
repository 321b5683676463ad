import { describe, expect, it } from "vitest";
import { MalformedConflictReply, readApplyReply, readKeyReview, readSharedKeyRow } from "./conflictTypes";
import type { KeyReview, LedgerRow, Page } from "./conflictTypes";
import { gainedNote, shownGained, walkGained } from "./gainedCheck";
import type { GainedCheck } from "./gainedCheck";
import {
  applyRequest,
  choosable,
  decidedHolder,
  headlineOf,
  holderPhrase,
  offeredActions,
  phoneLabels,
  readApplyFailure,
  reviewChanged,
  sameNamePhrase,
  snapshotFor,
  standingOf,
  validChoice,
} from "./keyReview";

const holder = (contact_id: number, display_name: string) => ({
  contact_id,
  display_name,
  additional: false,
  phones: [{ raw: "052-123-4567", parameters: "TYPE=cell, work" }],
  phones_truncated: false,
  same_name_contacts: [],
  same_name_truncated: false,
});

const decision = (decision_id: number, selected_contact_id: number, selected_contact: string, state: string) => ({
  decision_id,
  state,
  selected_contact,
  selected_contact_id,
  activated_at: "2024-03-01T08:00:00.000+02:00",
  rule_version: "rules-1",
  previous_decision_id: null,
  holders: [4, 7],
  events: [{ event_id: 1, event_type: "Activated", occurred_at: "2024-03-01T08:00:00.000+02:00" }],
});

/** Decision `decision_id` for Basel (4), put on hold with `cause`. */
const held = (decision_id: number, cause: string) => ({
  ...decision(decision_id, 4, "Basel", "NeedsReview"),
  events: [
    { event_id: 1, event_type: "Activated", cause_code: "USER_ACTIVATE", occurred_at: "2024-03-01T08:00:00.000+02:00" },
    { event_id: 2, event_type: "NeedsReview", cause_code: cause, occurred_at: "2024-03-02T08:00:00.000+02:00" },
  ],
});

/** The review reply of a key held by Basel (4) and Dana (7). */
function reply(change: Record<string, unknown> = {}) {
  return {
    key: "0521234567",
    generation: 12,
    revision: "30",
    rules_current: true,
    holder_count: 2,
    state: "NoResolution",
    current_decision_id: null,
    allowed_actions: ["activate"],
    spellings: [],
    spellings_truncated: false,
    holders: [holder(4, "Basel"), holder(7, "Dana")],
    holders_truncated: false,
    accounts: [{ account_id: 1, account: "ACC-1", label: null, role: "Current", count: 3 }],
    transaction_count: 3,
    additional_holders: 0,
    history: [],
    history_truncated: false,
    revoke_impact: null,
    ...change,
  };
}

const review = (change: Record<string, unknown> = {}): KeyReview => readKeyReview(reply(change));
const active = (change: Record<string, unknown> = {}) =>
  review({ state: "Active", current_decision_id: 1, allowed_actions: ["change", "revoke"], history: [decision(1, 4, "Basel", "Active")], ...change });

describe("the key review's reply", () => {
  it("is read with every field the panel relies on, and refused when one is missing or of another type", () => {
    const read = review();
    expect(read.holders[1]?.display_name).toBe("Dana");
    expect(read.accounts[0]?.count).toBe(3);
    expect(() => readKeyReview({ ...reply(), generation: "12" })).toThrow(MalformedConflictReply);
    expect(() => readKeyReview({ ...reply(), holders: null })).toThrow(MalformedConflictReply);
    expect(() => readKeyReview("nothing")).toThrow(MalformedConflictReply);
    expect(() => readKeyReview({ ...reply(), revoke_impact: { transactions_changed: 1 } })).toThrow(MalformedConflictReply);
  });

  it("reads what a revoke would change, none when the reply has no revoke to offer", () => {
    expect(review().revoke_impact).toBeNull();
    const { revoke_impact: _, ...older } = reply();
    expect(readKeyReview(older).revoke_impact).toBeNull();
    expect(review({ revoke_impact: { transactions_changed: 0, transactions_staying_unmatched: 112 } }).revoke_impact).toEqual({
      transactions_changed: 0,
      transactions_staying_unmatched: 112,
    });
  });
});

describe("the apply's reply", () => {
  it("counts the transactions that changed and those that stay unmatched; a reply without them counts every rewritten one as changed", () => {
    expect(readApplyReply({ code: "RESOLUTION_APPLIED", transactions_updated: 112, transactions_changed: 0, transactions_staying_unmatched: 112 })).toEqual({
      transactions_updated: 112,
      transactions_changed: 0,
      transactions_staying_unmatched: 112,
    });
    expect(readApplyReply({ transactions_updated: 3 })).toEqual({ transactions_updated: 3, transactions_changed: 3, transactions_staying_unmatched: 0 });
    expect(() => readApplyReply({ transactions_updated: 3, transactions_changed: "0" })).toThrow(MalformedConflictReply);
  });
});

describe("a shared number's row", () => {
  const row = { key: "0597123456", holder_count: 0, state: "NeedsReview", selected_contact: "سارة الخطيب", transaction_count: 117 };
  it("marks its decision's contact when removed, and none from a reply without the mark", () => {
    expect(readSharedKeyRow({ ...row, selected_contact_removed: true }).selected_contact_removed).toBe(true);
    expect(readSharedKeyRow(row).selected_contact_removed).toBe(false);
    expect(() => readSharedKeyRow({ ...row, selected_contact_removed: 1 })).toThrow(MalformedConflictReply);
  });
});

describe("a number that no contact holds", () => {
  it.each([
    ["NeedsReview", 0, "waiting"],
    ["Active", 0, "waiting"],
    ["Revoked", 0, "revokedRecord"],
    ["NoResolution", 0, "nothingToDecide"],
    ["NoResolution", 1, null],
    ["NeedsReview", 1, null],
    ["Revoked", 2, null],
  ])("in state %s with %i holders is listed as %s", (state, holders, expected) => {
    expect(standingOf(state, holders)).toBe(expected);
  });
});

describe("the headline", () => {
  it.each([
    ["NoResolution with two holders", review(), "undecided"],
    ["NoResolution with one holder", review({ holder_count: 1, holders: [holder(4, "Basel")] }), "held"],
    ["Active with its decision in the history", active(), "resolved"],
    ["Active without it", active({ history: [] }), "held"],
    ["NeedsReview with its decision", active({ state: "NeedsReview", allowed_actions: ["reconfirm", "change", "revoke"] }), "needsReview"],
    ["NeedsReview without it", active({ state: "NeedsReview", history: [] }), "needsReviewNoContact"],
    ["NeedsReview whose contact cannot be re-confirmed", active({ state: "NeedsReview", allowed_actions: ["revoke"] }), "needsReviewNoContact"],
    [
      "NeedsReview because its holders changed",
      active({ state: "NeedsReview", allowed_actions: ["reconfirm", "change", "revoke"], history: [held(1, "HolderSetChanged")] }),
      "holdersChanged",
    ],
    [
      "NeedsReview because its holders changed, its contact the only one left",
      active({ state: "NeedsReview", holder_count: 1, holders: [holder(4, "Basel")], allowed_actions: ["reconfirm", "revoke"], history: [held(1, "HolderSetChanged")] }),
      "holdersChangedReconfirmOnly",
    ],
    [
      "NeedsReview because its holders changed, its contact gone",
      active({ state: "NeedsReview", allowed_actions: ["revoke"], history: [held(1, "HolderSetChanged")] }),
      "holdersChangedNoContact",
    ],
    [
      "NeedsReview because the rules changed",
      active({ state: "NeedsReview", allowed_actions: ["reconfirm", "change"], history: [held(1, "MatchingRulesChanged")] }),
      "needsReview",
    ],
    [
      "NeedsReview because the rules changed, no other contact to choose",
      active({ state: "NeedsReview", allowed_actions: ["reconfirm"], history: [held(1, "MatchingRulesChanged")] }),
      "needsReviewReconfirmOnly",
    ],
    ["Revoked", active({ state: "Revoked", allowed_actions: ["activate"] }), "revoked"],
    [
      "NeedsReview with no holder left",
      active({ state: "NeedsReview", holder_count: 0, holders: [], allowed_actions: ["revoke"], history: [held(1, "HolderSetChanged")] }),
      "noHolderWaiting",
    ],
    ["Revoked with no holder left", active({ state: "Revoked", holder_count: 0, holders: [], allowed_actions: [] }), "noHolderRevoked"],
    ["Revoked with one holder left", active({ state: "Revoked", holder_count: 1, holders: [holder(4, "Basel")], allowed_actions: [] }), "revoked"],
    ["never decided, no holder left", review({ holder_count: 0, holders: [], allowed_actions: [] }), "noHolderUndecided"],
  ])("%s", (_name, shown, expected) => {
    expect(headlineOf(shown)).toBe(expected);
  });
});

describe("the holder the decision names", () => {
  // Marked on her card as the current choice while the decision is in force
  // (active or on hold), as the revoked choice once it is revoked.
  it.each([
    ["never decided", review(), null],
    ["Active", active(), { contactId: 4, revoked: false }],
    ["NeedsReview", active({ state: "NeedsReview", allowed_actions: ["reconfirm", "change", "revoke"] }), { contactId: 4, revoked: false }],
    ["Revoked", active({ state: "Revoked", allowed_actions: ["activate"] }), { contactId: 4, revoked: true }],
    ["Revoked, its entry not in the history", active({ state: "Revoked", allowed_actions: ["activate"], history: [] }), null],
  ])("%s", (_name, shown, expected) => {
    expect(decidedHolder(shown)).toEqual(expected);
  });
});

describe("the decisions offered", () => {
  it("follow the fixed order, only those allowed, and none while the rules are not current", () => {
    expect(offeredActions(review({ allowed_actions: ["revoke", "change", "reconfirm"] }))).toEqual(["reconfirm", "change", "revoke"]);
    expect(offeredActions(review({ allowed_actions: ["activate"], rules_current: false }))).toEqual([]);
    expect(offeredActions(review({ allowed_actions: ["merge"] }))).toEqual([]);
  });

  it("leave the current decision's contact unchoosable when only change and revoke are allowed", () => {
    const decided = active();
    expect(choosable(decided, 4)).toBe(false);
    expect(choosable(decided, 7)).toBe(true);
    expect(choosable(active({ state: "Revoked", allowed_actions: ["activate"] }), 4)).toBe(true);
    expect(choosable(active({ allowed_actions: ["revoke"] }), 7)).toBe(false);
  });

  it("count a choice only on the review revision it was made on", () => {
    const choice = { contactId: 7, name: "Dana", revision: "30" };
    expect(validChoice(choice, review())).toEqual(choice);
    expect(validChoice(choice, review({ revision: "31" }))).toBeNull();
    expect(snapshotFor("activate", review({ revision: "31" }), choice)).toBeNull();
    expect(snapshotFor("activate", review(), null)).toBeNull();
  });
});

describe("the confirmation's snapshot and request", () => {
  it("carry the chosen holder for activate and change, the current contact for reconfirm, none for revoke", () => {
    const choice = { contactId: 7, name: "Dana", revision: "30" };
    const activate = snapshotFor("activate", review(), choice)!;
    expect(activate).toEqual({ action: "activate", key: "0521234567", generation: 12, revision: "30", transactionCount: 3, stayingUnmatched: 0, contactId: 7, contactName: "Dana" });
    expect(applyRequest(activate)).toEqual({ key: "0521234567", action: "activate", contact_id: 7, generation: 12, revision: "30" });

    const onHold = active({ state: "NeedsReview", allowed_actions: ["reconfirm", "change", "revoke"] });
    const reconfirm = snapshotFor("reconfirm", onHold, null)!;
    expect(reconfirm.contactName).toBe("Basel");
    expect(applyRequest(reconfirm)).toEqual({ key: "0521234567", action: "reconfirm", generation: 12, revision: "30" });
    expect(snapshotFor("reconfirm", active({ state: "NeedsReview", history: [] }), null)).toBeNull();
    expect(applyRequest(snapshotFor("revoke", active(), null)!)).toEqual({ key: "0521234567", action: "revoke", generation: 12, revision: "30" });
  });

  it("count for a revoke what the review says it changes, and for a decision for a holder every transaction", () => {
    const waiting = active({
      state: "NeedsReview",
      holder_count: 0,
      holders: [],
      allowed_actions: ["revoke"],
      revoke_impact: { transactions_changed: 0, transactions_staying_unmatched: 3 },
    });
    expect(snapshotFor("revoke", waiting, null)).toMatchObject({ transactionCount: 0, stayingUnmatched: 3 });
    const decided = active({ revoke_impact: { transactions_changed: 3, transactions_staying_unmatched: 0 } });
    expect(snapshotFor("revoke", decided, null)).toMatchObject({ transactionCount: 3, stayingUnmatched: 0 });
    const choice = { contactId: 7, name: "Dana", revision: "30" };
    expect(snapshotFor("change", decided, choice)).toMatchObject({ transactionCount: 3, stayingUnmatched: 0 });
  });

  it("no longer match a review read at another generation or revision", () => {
    const snapshot = snapshotFor("revoke", active(), null)!;
    expect(reviewChanged(snapshot, active())).toBe(false);
    expect(reviewChanged(snapshot, active({ generation: 13 }))).toBe(true);
    expect(reviewChanged(snapshot, active({ revision: "31" }))).toBe(true);
  });
});

describe("a failed apply", () => {
  it.each([
    [{ code: "REVIEW_STALE", message: "The resolution action could not be completed." }, { kind: "stale" }],
    [{ code: "COMMIT_OUTCOME_UNKNOWN" }, { kind: "uncertain" }],
    // The backend's answer when the commit's outcome is not known.
    [{ code: "PERSISTENCE_UNAVAILABLE" }, { kind: "uncertain" }],
    // Nothing came back: the request may have been carried out.
    [new Error("the bridge failed"), { kind: "uncertain" }],
    ["argument text", { kind: "uncertain" }],
    [{ code: "RESOLUTION_HOLDER_INVALID" }, { kind: "refused", code: "RESOLUTION_HOLDER_INVALID" }],
    [{ code: "WORKSPACE_BUSY" }, { kind: "refused", code: "WORKSPACE_BUSY" }],
  ])("%j is %j", (failure, expected) => {
    expect(readApplyFailure(failure)).toEqual(expected);
  });
});

describe("phrases and labels", () => {
  it("word holder counts and same-name notes as each language counts", () => {
    expect([1, 2, 3, 10, 11, 100].map((n) => holderPhrase(n, "ar"))).toEqual(["جهة اتصال واحدة", "جهتا اتصال", "3 جهات اتصال", "10 جهات اتصال", "11 جهة اتصال", "100 جهة اتصال"]);
    expect([1, 2].map((n) => holderPhrase(n, "en"))).toEqual(["1 contact", "2 contacts"]);
    expect([1, 2, 4, 11].map((n) => sameNamePhrase(n, "ar"))).toEqual([
      "جهة اتصال أخرى بالاسم نفسه",
      "جهتا اتصال أخريان بالاسم نفسه",
      "4 جهات اتصال أخرى بالاسم نفسه",
      "11 جهة اتصال أخرى بالاسم نفسه",
    ]);
    expect(sameNamePhrase(1, "en")).toBe("1 other contact has the same name");
  });

  it("read the known phone labels of a parameter text", () => {
    expect(phoneLabels("TYPE=cell, work")).toEqual(["CELL", "WORK"]);
    expect(phoneLabels("home,X-OTHER")).toEqual(["HOME"]);
    expect(phoneLabels("")).toEqual([]);
  });
});

describe("the gained-contact check", () => {
  const row = (key: string, snapshot: number, now: number, current = true): LedgerRow => ({
    decision_id: 1,
    key,
    selected_contact: "Basel",
    state: "Active",
    is_current: current,
    activated_at: "2024-03-01T08:00:00.000+02:00",
    rule_version: "rules-1",
    previous_decision_id: null,
    snapshot_holders: snapshot,
    current_holders: now,
  });

  it("walks every page at the revision of the page before and marks current decisions that gained holders", async () => {
    const pages: Record<number, Page<LedgerRow>> = {
      0: { rows: [row("0521111111", 2, 3), row("0522222222", 2, 2)], next_offset: 50, revision: "9" },
      50: { rows: [row("0523333333", 2, 4, false), row("0524444444", 3, 4)], next_offset: null, revision: "9" },
    };
    const asked: Array<[number, string | null]> = [];
    const reports: GainedCheck[] = [];
    await walkGained(async (offset, revision) => {
      asked.push([offset, revision]);
      return pages[offset]!;
    }, (check) => reports.push(check));
    expect(asked).toEqual([
      [0, null],
      [50, "9"],
    ]);
    const last = reports.at(-1)!;
    expect(last.status).toBe("done");
    expect([...shownGained(last)]).toEqual(["0521111111", "0524444444"]);
    expect(gainedNote(last)).toBeNull();
    expect(gainedNote(reports[0]!)).toBe("unavailable");
    expect(shownGained(reports[0]!).size).toBe(0);
  });

  it("after a failure shows what it found with the incomplete note, or the unavailable note when it found nothing", async () => {
    const reports: GainedCheck[] = [];
    await walkGained(async (offset) => {
      if (offset > 0) throw { code: "VIEW_STALE" };
      return { rows: [row("0521111111", 2, 3)], next_offset: 50, revision: "9" };
    }, (check) => reports.push(check));
    expect(reports.at(-1)!.status).toBe("failed");
    expect([...shownGained(reports.at(-1)!)]).toEqual(["0521111111"]);
    expect(gainedNote(reports.at(-1)!)).toBe("incomplete");

    const none: GainedCheck[] = [];
    await walkGained(async () => Promise.reject({ code: "WORKSPACE_BUSY" }), (check) => none.push(check));
    expect(gainedNote(none.at(-1)!)).toBe("unavailable");
  });
});
