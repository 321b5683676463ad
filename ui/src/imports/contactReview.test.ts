import { describe, expect, it } from "vitest";
import { cardResultName, cardsRequest, contactReviewBusy, decisionConflict, decisionName, holderKindName, parseCardRow } from "./contactReview";
import { saveReason } from "./wizardRules";

describe("the cards tab's query", () => {
  it("reads the search with the name sort while a search is applied, else the chosen classification", () => {
    expect(cardsRequest({ search: "Sam" })).toEqual({ command: "import_contacts_search", args: { query: "Sam", sort: "display_name" } });
    expect(cardsRequest({ classification: "Empty" })).toEqual({ command: "import_contacts_cards", args: { classification: "Empty" } });
    expect(cardsRequest({ classification: null })).toEqual({ command: "import_contacts_cards", args: { classification: null } });
  });
});

describe("the contact review's names", () => {
  it.each([
    ["New", "New", "جديدة"],
    ["Duplicate", "Already present", "موجودة مسبقًا"],
    ["Empty", "Empty", "فارغة"],
    ["Invalid", "Cannot be read", "تتعذر قراءتها"],
    ["Odd", "Odd", "Odd"],
  ])("card result %s", (value, en, ar) => {
    expect(cardResultName(value, "en")).toBe(en);
    expect(cardResultName(value, "ar")).toBe(ar);
  });

  it("names where a holder is, and shows an unknown kind as its own text", () => {
    expect(holderKindName("staged_card", "en")).toBe("In this file");
    expect(holderKindName("committed_contact", "en")).toBe("Already saved");
    expect(holderKindName("committed_contact", "ar")).toBe("محفوظة مسبقًا");
    expect(holderKindName("elsewhere", "en")).toBe("elsewhere");
  });

  it.each([
    ["Active", "Resolved by your decision", "Resolved"],
    ["NeedsReview", "Needs re-confirmation", "NeedsReview"],
    ["Revoked", "Decision revoked", "Unresolved"],
    ["NoResolution", "Needs your decision", "Unresolved"],
  ])("decision state %s", (state, label, conflict) => {
    expect(decisionName(state, "en")).toBe(label);
    expect(decisionConflict(state)).toBe(conflict);
  });
  it("reads a revoked decision in Arabic", () => expect(decisionName("Revoked", "ar")).toBe("القرار ملغى"));
});

describe("a card row", () => {
  it("keeps the link, the same-name count and the identical groups, and reads missing values leniently", () => {
    const card = parseCardRow({
      card_ordinal: 4,
      display_name: "Sam",
      classification: "Duplicate",
      linked_contact_id: 9,
      linked_display_name: "Sam Saved",
      same_name_count: 3,
      identical_groups: [{ key: "0501234567", lowest_card_ordinal: 2 }],
    });
    expect(card).toMatchObject({ linked_contact_id: 9, linked_display_name: "Sam Saved", same_name_count: 3, phone_count: 0, property_count: 0 });
    expect(card.identical_groups).toEqual([{ key: "0501234567", lowest_card_ordinal: 2 }]);
    expect(parseCardRow({ card_ordinal: 1 })).toMatchObject({ display_name: "", linked_contact_id: null, identical_groups: [] });
  });
});

describe("saving in the contact review", () => {
  const idle = { flowBusy: false, acknowledging: false, cancelling: false, stale: false, unknown: false, state: "preview", errorCode: null };

  it("is busy while anything runs, in the failed, committing and closed states, and while a save is in progress", () => {
    expect(contactReviewBusy(idle)).toBe(false);
    for (const change of [{ flowBusy: true }, { acknowledging: true }, { cancelling: true }, { stale: true }, { unknown: true }, { state: "failed" }, { state: "committing" }, { state: "closed" }, { errorCode: "COMMIT_IN_PROGRESS" }]) {
      expect(contactReviewBusy({ ...idle, ...change })).toBe(true);
    }
    expect(contactReviewBusy({ ...idle, errorCode: "IMPORT_ROLLED_BACK" })).toBe(false);
  });

  it("is disabled with one warning left unacknowledged, and says so", () => {
    const acks = { required: ["UNKNOWN_VCARD_PROPERTY", "PHONE_INVALID"], acknowledged: ["PHONE_INVALID"], complete: false };
    expect(saveReason({ eligible: true, acks, busy: false, commitAllowed: true })).toEqual({ kind: "acks", remaining: 1 });
    expect(saveReason({ eligible: true, acks: { ...acks, acknowledged: acks.required, complete: true }, busy: false, commitAllowed: true })).toBeNull();
  });
});
