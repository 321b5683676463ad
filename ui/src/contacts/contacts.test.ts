import { describe, expect, it } from "vitest";
import { MalformedContactReply, parseContactDetail, parseContactPage, parseContactRow } from "./contactRecords";
import type { ContactDetail, ContactRow, DetailPhone } from "./contactRecords";
import { phoneFields, quickEditActions, selectionAfter, selectionRemoval, sequenceEnd, sequenceTitle } from "./contactActions";
import {
  contactFilter,
  contactIdOf,
  detailPhonesCurrent,
  INITIAL_FILTER,
  limitSearch,
  listShowsKeys,
  phoneChip,
  pressFlag,
  removalChunks,
  rowPhone,
  selectableRow,
  sharedEntryOf,
  shownPhone,
  toggleRemoved,
  toggleShared,
  usablePhone,
  withoutDashes,
} from "./contactRules";

const ruleState = (revision: string, required = false) => ({
  state: { running_rule_version: "v2", active_rule_version: "v2", reevaluation_required: required, adoption_available: false, revision },
  verified: true,
});

const phone = (change: Partial<DetailPhone> = {}): DetailPhone => ({
  phone_ref: { kind: "Imported", id: 1 },
  raw: "059-912-3456",
  parameters: "CELL",
  state: "Valid",
  reason: "Eligible",
  key: "0599123456",
  current: true,
  effective: true,
  ...change,
});

const detail = (change: Partial<ContactDetail> = {}): ContactDetail => ({
  contact_id: 7,
  display_name: "Ali",
  removed: false,
  origin: "VcfImport",
  revision: "4",
  phones_current: true,
  phones: [phone()],
  phones_truncated: false,
  shared_keys: [{ key: "0599123456", holder_count: 2 }],
  shared_keys_truncated: false,
  provenance: null,
  occurrences: [],
  occurrences_truncated: false,
  ...change,
});

describe("the contact filter", () => {
  it("sends only the members in force", () => {
    expect(contactFilter(INITIAL_FILTER)).toEqual({});
    expect(contactFilter({ query: "059", sharedOnly: true, removed: false, flag: "any" })).toEqual({ query: "059", shared_key_only: true, phone_flag: "any" });
    expect(contactFilter({ ...INITIAL_FILTER, removed: true, flag: "service_code" })).toEqual({ removed: true, phone_flag: "service_code" });
  });

  it("keeps shared-only and removed apart, and the flags as one choice", () => {
    const shared = toggleShared(INITIAL_FILTER);
    expect(shared).toMatchObject({ sharedOnly: true, removed: false });
    expect(toggleRemoved(shared)).toMatchObject({ sharedOnly: false, removed: true });
    expect(toggleShared(toggleRemoved(shared))).toMatchObject({ sharedOnly: true, removed: false });
    expect(toggleRemoved(toggleRemoved(INITIAL_FILTER))).toMatchObject({ sharedOnly: false, removed: false });
    const invalid = pressFlag(INITIAL_FILTER, "invalid");
    expect(invalid.flag).toBe("invalid");
    expect(pressFlag(invalid, "service_code").flag).toBe("service_code");
    expect(pressFlag(invalid, "invalid").flag).toBe("all");
    expect(pressFlag(invalid, "all").flag).toBe("all");
  });

  it("keeps the first 128 characters of the search, counted as code points", () => {
    expect(limitSearch("a".repeat(130))).toBe("a".repeat(128));
    const astral = "😀".repeat(130);
    expect(Array.from(limitSearch(astral))).toHaveLength(128);
    expect(limitSearch("059 912")).toBe("059 912");
  });
});

describe("the contact route segment", () => {
  it.each([
    ["7", 7],
    ["9007199254740991", 9007199254740991],
    ["9007199254740992", null],
    ["0", null],
    ["-3", null],
    ["007", null],
    ["abc", null],
    ["3a", null],
    ["1.5", null],
    ["", null],
    [undefined, null],
  ])("%s opens %s", (segment, id) => {
    expect(contactIdOf(segment)).toBe(id);
  });
});

describe("phone keys", () => {
  it("are shown in the list only while the rule state is verified, current and of the page's revision", () => {
    expect(listShowsKeys(ruleState("4"), "4", false)).toBe(true);
    expect(listShowsKeys(ruleState("4"), "4", true)).toBe(false);
    expect(listShowsKeys(ruleState("4"), "5", false)).toBe(false);
    expect(listShowsKeys(ruleState("4", true), "4", false)).toBe(false);
    expect(listShowsKeys({ ...ruleState("4"), verified: false }, "4", false)).toBe(false);
    expect(listShowsKeys({ state: null, verified: false }, "4", false)).toBe(false);
  });

  it("are shown in the panel only while the contact's phones are current", () => {
    expect(detailPhonesCurrent(detail(), ruleState("4"), false)).toBe(true);
    expect(detailPhonesCurrent(detail(), ruleState("4"), true)).toBe(false);
    expect(detailPhonesCurrent(detail(), ruleState("5"), false)).toBe(false);
    expect(detailPhonesCurrent(detail({ phones_current: false }), ruleState("4"), false)).toBe(false);
    expect(detailPhonesCurrent(detail(), ruleState("4", true), false)).toBe(false);
    expect(detailPhonesCurrent(detail(), { ...ruleState("4"), verified: false }, false)).toBe(false);
  });

  it("belong to usable phones only; the others show their raw value without dashes", () => {
    expect(usablePhone(true, phone())).toBe(true);
    expect(usablePhone(false, phone())).toBe(false);
    for (const change of [{ current: false }, { effective: false }, { state: "Invalid" }, { key: null }]) expect(usablePhone(true, phone(change))).toBe(false);
    expect(withoutDashes("05\u2010991\u20112\u20123\u20134\u20145\u20156-7")).toBe("05991234567");
    expect(withoutDashes("059\u2016912")).toBe("059\u2016912");
    expect(shownPhone("059-912-3456", "0599123456", true)).toBe("0599123456");
    expect(shownPhone("059-912-3456", "0599123456", false)).toBe("0599123456");
    expect(shownPhone("+972 59–912", null, true)).toBe("+972 59912");
    expect(shownPhone("+972 59‒912", "x", false)).toBe("+972 59912");
  });

  it("mark a phone that is current and effective but not usable, and a shared key", () => {
    expect(phoneChip(true, phone())).toBeNull();
    expect(phoneChip(true, phone({ state: "Invalid", key: null }))).toBe("notUsable");
    expect(phoneChip(true, phone({ state: "Unclassified", key: null }))).toBe("notClassified");
    expect(phoneChip(false, phone({ state: "Invalid" }))).toBeNull();
    expect(phoneChip(true, phone({ state: "Invalid", effective: false }))).toBeNull();
    expect(sharedEntryOf(detail(), true, phone())).toEqual({ key: "0599123456", holder_count: 2 });
    expect(sharedEntryOf(detail(), false, phone())).toBeNull();
    expect(sharedEntryOf(detail(), true, phone({ key: "0521112233" }))).toBeNull();
  });
});

describe("a list row", () => {
  const row = (change: Partial<ContactRow>): ContactRow => ({
    contact_id: 3,
    display_name: "Bara",
    removed: false,
    phone_count: 2,
    phone_flag: "none",
    ordinary_phone: null,
    shared_phone: null,
    ...change,
  });
  const sample = { raw: "059-912-3456", key: "0599123456", state: "Valid", current: true };

  it("shows its ordinary phone, else its shared phone, else none", () => {
    expect(rowPhone(row({ ordinary_phone: sample, shared_phone: { ...sample, key: "0521112233" } }), true)).toEqual({ text: "0599123456", shared: false, asWritten: false });
    expect(rowPhone(row({ shared_phone: sample }), true)).toEqual({ text: "0599123456", shared: true, asWritten: false });
    expect(rowPhone(row({ shared_phone: sample }), false)).toEqual({ text: "0599123456", shared: true, asWritten: true });
    expect(rowPhone(row({ ordinary_phone: { ...sample, raw: "+972-59", key: null, state: "Invalid" } }), true)).toEqual({ text: "+97259", shared: false, asWritten: true });
    // An ambiguous number keeps its written form: no local number is made of it.
    expect(rowPhone(row({ ordinary_phone: { raw: "972-568-000-777", key: null, state: "Ambiguous", current: true } }), true)).toEqual({ text: "972568000777", shared: false, asWritten: true });
    expect(rowPhone(row({}), true)).toBeNull();
  });

  it("can be selected unless removed or the page is locked", () => {
    expect(selectableRow(row({}), false)).toBe(true);
    expect(selectableRow(row({ removed: true }), false)).toBe(false);
    expect(selectableRow(row({}), true)).toBe(false);
    expect(selectableRow(undefined, false)).toBe(false);
  });
});

describe("bulk removal", () => {
  it("splits 1,250 selected ids into requests of 500, 500 and 250 in selection order", () => {
    const ids = Array.from({ length: 1250 }, (_, index) => 2000 - index);
    const chunks = removalChunks(ids);
    expect(chunks.map((chunk) => chunk.length)).toEqual([500, 500, 250]);
    expect(chunks.flat()).toEqual(ids);
    expect(removalChunks([])).toEqual([]);
  });
});

describe("the contact replies", () => {
  const reply = {
    contact_id: 7,
    display_name: "Ali",
    removed: false,
    origin: "VcfImport",
    revision: "4",
    phones_current: true,
    phones: [{ phone_ref: { kind: "Imported", id: 1 }, raw: "059", parameters: "CELL", state: "Valid", reason: "Eligible", key: null, current: true, effective: true }],
    phones_truncated: false,
    shared_keys: [],
    shared_keys_truncated: false,
    provenance: { kind: "VcfImport", introducing_file_name: "a.vcf", introduced_import_id: 2, introducing_card_id: 1 },
    occurrences: [],
    occurrences_truncated: false,
  };

  it("reads a whole detail", () => {
    expect(parseContactDetail(reply).provenance).toEqual({ kind: "VcfImport", introducing_file_name: "a.vcf", introduced_import_id: 2 });
  });

  it("refuses a phone reference that could not be sent back", () => {
    for (const ref of [{ kind: "Other", id: 1 }, { kind: "App", id: 0 }, { kind: "App", id: "1" }, null]) {
      expect(() => parseContactDetail({ ...reply, phones: [{ ...reply.phones[0], phone_ref: ref }] })).toThrow(MalformedContactReply);
    }
  });

  it("reads a page and refuses a row without its id", () => {
    const page = parseContactPage({ rows: [], count: 0, next_offset: null, revision: "3" }, parseContactRow);
    expect(page).toEqual({ rows: [], count: 0, next_offset: null, revision: "3" });
    expect(() => parseContactRow({ display_name: "x" })).toThrow(MalformedContactReply);
  });
});

describe("the quick edit", () => {
  const two = detail({ phones: [phone(), phone({ phone_ref: { kind: "App", id: 4 }, raw: "052\u2013111\u20132233", key: "0521112233" }), phone({ phone_ref: { kind: "Imported", id: 9 }, raw: "1234", effective: false })] });

  it("starts each effective phone's field without its dashes, and leaves out the others", () => {
    expect(phoneFields(two).map((field) => field.start)).toEqual(["0599123456", "0521112233"]);
  });

  it("stages a rename, each changed number and each extra number, in that order", () => {
    const fields = phoneFields(two);
    const cases: [string, string, string[], string[]][] = [
      // [what, name, phone field values, extra fields] → kinds staged
      ["a rename that leaves the dashed numbers untouched", "  Ali Hassan ", ["0599123456", "0521112233"], []],
      ["the same name, a blank one and untouched fields", " ", ["0599123456", " 0521112233 "], ["", "  "]],
      ["a changed second number and an extra one", "Ali", ["0599123456", "0521119999"], ["0561234567"]],
      ["a number emptied is not a change", "Ali", ["", "0521112233"], []],
    ];
    const staged = cases.map(([, name, values, extras]) =>
      quickEditActions(
        two,
        name,
        fields.map((field, at) => ({ ...field, value: values[at] ?? field.value })),
        extras,
      ),
    );
    expect(staged[0]).toEqual([{ kind: "Rename", contact_id: 7, name: "Ali Hassan" }]);
    expect(staged[1]).toEqual([]);
    expect(staged[2]).toEqual([
      { kind: "ReplacePhone", contact_id: 7, phone_ref: { kind: "App", id: 4 }, raw_value: "0521119999" },
      { kind: "AddPhone", contact_id: 7, raw_value: "0561234567" },
    ]);
    expect(staged[3]).toEqual([]);
  });
});

describe("a staged sequence's end", () => {
  const removal = selectionRemoval(Array.from({ length: 1250 }, (_, index) => index + 1));
  const one = [{ kind: "RemoveContact", contact_id: 5 }];
  const edit = [{ kind: "Rename", contact_id: 7, name: "B" }, { kind: "AddPhone", contact_id: 7, raw_value: "1" }];
  it.each([
    // what, actions, deletions, open contact, finished, steps run, a removal applied → end
    ["the selection's three removals, the open contact among them", removal, 1250, 700, true, 3, true, { refresh: true, toast: "many", clearSelection: true, closePanel: true }],
    ["one row's removal of another contact", one, 1, 7, true, 1, true, { refresh: true, toast: "one", clearSelection: true, closePanel: false }],
    ["one row's removal that failed or changed nothing", one, 1, 5, true, 1, false, { refresh: true, toast: null, clearSelection: false, closePanel: false }],
    ["a quick edit of the open contact", edit, 0, 7, true, 2, false, { refresh: true, toast: null, clearSelection: false, closePanel: false }],
    ["removals left after a step had run", removal, 1250, null, false, 1, true, { refresh: true, toast: null, clearSelection: false, closePanel: false }],
    ["removals left before any step ran", removal, 1250, null, false, 0, false, { refresh: false, toast: null, clearSelection: false, closePanel: false }],
    ["a quick edit left after a step had run", edit, 0, 7, false, 1, false, { refresh: false, toast: null, clearSelection: false, closePanel: false }],
  ] as const)("%s", (_, actions, deletions, open, finished, steps, applied, end) => {
    expect(sequenceEnd(actions as never, deletions, open, finished, steps, applied)).toEqual(end);
  });
});

describe("the selection after a change", () => {
  const selection = { selected: new Set(["3", "5", "9"]), anchor: "5" };
  it.each([
    // what, action, outcome → selected, anchor
    ["a selection's removal saved takes its contacts out", { kind: "RemoveContacts", contact_ids: [5, 9] }, "Applied", ["3"], null],
    ["a row's removal saved takes its contact out, the anchor kept", { kind: "RemoveContact", contact_id: 9 }, "Applied", ["3", "5"], "5"],
    ["a removal of a contact removed already takes it out too", { kind: "RemoveContact", contact_id: 3 }, "NoChange", ["5", "9"], "5"],
    ["removing every contact empties it", { kind: "RemoveAll" }, "Applied", [], null],
    ["a removal whose outcome is uncertain keeps it", { kind: "RemoveContacts", contact_ids: [3, 5, 9] }, "Unknown", ["3", "5", "9"], "5"],
    ["a removal that failed keeps it", { kind: "RemoveContacts", contact_ids: [3] }, "Failed", ["3", "5", "9"], "5"],
    ["a removal that was cancelled keeps it", { kind: "RemoveAll" }, "Cancelled", ["3", "5", "9"], "5"],
    ["a rename keeps it", { kind: "Rename", contact_id: 5, name: "B" }, "Applied", ["3", "5", "9"], "5"],
    ["a restore keeps it", { kind: "RestoreContact", contact_id: 5 }, "Applied", ["3", "5", "9"], "5"],
  ] as const)("%s", (_, action, state, selected, anchor) => {
    const after = selectionAfter(selection, action as never, state);
    expect([...after.selected]).toEqual(selected);
    expect(after.anchor).toBe(anchor);
  });

  it("is the same selection when nothing of it was removed", () => {
    expect(selectionAfter(selection, { kind: "RemoveContact", contact_id: 4 }, "Applied")).toBe(selection);
    expect(selectionAfter(selection, { kind: "Rename", contact_id: 5, name: "B" }, "Applied")).toBe(selection);
  });
});

describe("the title of a change sequence's dialog", () => {
  it.each([
    [{ kind: "RemoveContact", contact_id: 4 }, 1, "removeContact"],
    [{ kind: "RemoveContacts", contact_ids: [4] }, 1, "removeContact"],
    [{ kind: "RemoveContacts", contact_ids: [4, 7] }, 1, "removeContacts"],
    [{ kind: "RemoveContacts", contact_ids: [4, 7] }, 2, "removeContacts"],
    [{ kind: "RemoveAll" }, 1, "removeAll"],
    [{ kind: "RestoreContact", contact_id: 4 }, 1, "restoreContact"],
    [{ kind: "RestoreContact", contact_id: 4 }, 2, "editContact"],
    [{ kind: "Rename", contact_id: 4, name: "هدى" }, 1, "editContact"],
  ] as const)("%j of %i steps is titled %s", (action, total, title) => {
    expect(sequenceTitle(action as never, total)).toBe(title);
  });
});
