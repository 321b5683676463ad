import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

const shown = vi.hoisted(() => ({ language: "ar" as "ar" | "en" }));

vi.mock("../../shell/LanguageProvider", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../shell/LanguageProvider")>()),
  useLanguage: () => ({ language: shown.language, dir: shown.language === "ar" ? "rtl" : "ltr", setLanguage: () => undefined, base: {} }),
}));

import { KeptSharedBy } from "./DeletionDialog";
import {
  dateRange,
  deletionFailure,
  filtersNarrow,
  groupFindingsFilter,
  historyFilter,
  historyFindingPlace,
  INITIAL_FILTER,
  moreFilterCount,
  occurrenceClassName,
  parseImportRow,
  parseVoidPreview,
  periodText,
  quietImpact,
  rawLabels,
  reloadsOnClose,
  toggleKind,
} from "./historyRules";
import { HISTORY_TEXTS } from "./historyTexts";

describe("the history filter", () => {
  it("always sends the order and the deleted statements, the rest only when set, the search trimmed", () => {
    expect(historyFilter(INITIAL_FILTER)).toEqual({ sort: "newest", include_voided: true });
    expect(historyFilter({ ...INITIAL_FILTER, search: "   " })).toEqual({ sort: "newest", include_voided: true });
    expect(historyFilter({ search: "  march ", kind: "ContactsVcf", sort: "oldest", includeVoided: false, from: "2026-01-01", to: "2026-02-01" })).toEqual({
      sort: "oldest",
      include_voided: false,
      file_name_contains: "march",
      source_kind: "ContactsVcf",
      committed_from: "2026-01-01",
      committed_to: "2026-02-01",
    });
  });

  it("counts applied dates and hidden deleted statements as more filters", () => {
    expect(moreFilterCount(INITIAL_FILTER)).toBe(0);
    expect(moreFilterCount({ ...INITIAL_FILTER, includeVoided: false })).toBe(1);
    expect(moreFilterCount({ ...INITIAL_FILTER, from: "2026-01-01", to: "2026-01-31" })).toBe(2);
    expect(filtersNarrow(INITIAL_FILTER)).toBe(false);
    expect(filtersNarrow({ ...INITIAL_FILTER, kind: "TransactionsXlsx" })).toBe(true);
    expect(filtersNarrow({ ...INITIAL_FILTER, search: "a" })).toBe(true);
  });

  it("applies a date range only when each filled date is written YYYY-MM-DD", () => {
    expect(dateRange("2026-1-05", "")).toBeNull();
    expect(dateRange("05/01/2026", "")).toBeNull();
    expect(dateRange(" 2026-01-05 ", "2026-02-01")).toEqual({ from: "2026-01-05", to: "2026-02-01" });
    expect(dateRange("", "")).toEqual({ from: "", to: "" });
  });

  it("selects a kind and clears it when pressed again", () => {
    expect(toggleKind(null, "ContactsVcf")).toBe("ContactsVcf");
    expect(toggleKind("ContactsVcf", "ContactsVcf")).toBeNull();
    expect(toggleKind("ContactsVcf", "TransactionsXlsx")).toBe("TransactionsXlsx");
  });
});

describe("an import row", () => {
  const statement = parseImportRow({ import_id: 3, source_kind: "TransactionsXlsx", earliest_at: "2026-03-01T08:00:00.000+02:00", latest_at: null });
  it("shows a statement's period day/month/year with ? for a missing end, and none for contacts", () => {
    expect(periodText(statement)).toBe("01/03/2026 - ?");
    expect(periodText({ ...statement, earliest_at: null })).toBeNull();
    expect(periodText({ ...statement, source_kind: "ContactsVcf" })).toBeNull();
  });
});

describe("the deletion preview", () => {
  const preview = parseVoidPreview({ preview_token: "t", transactions_hidden: 4, kept_shared_by: [], kept_shared_by_more: 0 });
  it("is one quiet line with nothing shared, no notes and no decisions", () => {
    expect(quietImpact(preview)).toBe(true);
    expect(quietImpact({ ...preview, notes_hidden: 1 })).toBe(false);
  });
  /** The sentence as the dialog shows it: its text, and the text of each
   * file name's isolate (the dialog's heading shows a file name in one). */
  const keptShared = (language: "ar" | "en", names: string[], more: number) => {
    shown.language = language;
    const kept_shared_by = names.map((file_name, index) => ({ import_id: index + 1, file_name }));
    const html = renderToStaticMarkup(createElement(KeptSharedBy, { preview: { kept_shared_by, kept_shared_by_more: more } }));
    const isolated: string[] = [];
    let depth = 0;
    let text = "";
    for (const [, tag, piece = ""] of html.matchAll(/(<[^>]+>)|([^<]+)/g)) {
      if (tag === undefined) {
        if (depth > 0) isolated[isolated.length - 1] += piece;
        text += piece;
      } else if (tag.startsWith("<bdi") && (depth > 0 || tag.includes("data-file-name"))) {
        if (depth === 0) isolated.push("");
        depth += 1;
      } else if (tag === "</bdi>" && depth > 0) depth -= 1;
    }
    return { text: text.replace(/[\u2066-\u2069]/g, ""), isolated };
  };
  it("says nothing when no other statement shares a transaction", () => {
    expect(keptShared("en", [], 0).text).toBe("");
  });
  it.each([
    ["en", ["a.xlsx", "b.xlsx"], 3, "Still included in: a.xlsx, b.xlsx and 3 more statements"],
    ["en", ["a.xlsx"], 1, "Still included in: a.xlsx and 1 more statement"],
    ["en", ["عدد-103.xlsx"], 0, "Still included in: عدد-103.xlsx"],
    ["ar", ["عدد-103.xlsx", "b.xlsx"], 3, "ما زالت ضمن: عدد-103.xlsx، b.xlsx و3 كشوف أخرى"],
    ["ar", ["عدد-103.xlsx"], 1, "ما زالت ضمن: عدد-103.xlsx وكشف آخر"],
    ["ar", ["a.xlsx"], 2, "ما زالت ضمن: a.xlsx وكشفان آخران"],
  ] as const)("in %s lists %j, each name isolated, and %i more", (language, names, more, text) => {
    const shared = keptShared(language, [...names], more);
    expect(shared.text).toBe(text);
    expect(shared.isolated).toEqual(names);
  });
  it("is malformed without its token", () => {
    expect(() => parseVoidPreview({ transactions_hidden: 1 })).toThrow();
  });
});

describe("the deletion's failures", () => {
  it.each([
    ["PREVIEW_STALE", "stale", "Your data changed. Review the updated figures, then confirm again."],
    ["WORKSPACE_BUSY", "busy", "Something else is running. Finish or cancel it, then try again."],
    ["ALREADY_VOIDED", "already", "This statement was already deleted. Close to refresh History."],
    ["IMPORT_NOT_FOUND", "notFound", "This import no longer exists. Close to refresh History."],
    ["IMPORT_NOT_VOIDABLE", "notVoidable", "Only the wallet service's statements can be deleted here. Contacts are managed from Contacts."],
    ["VOID_FAILED", "other", "The statement was not deleted. Try again."],
    ["HOST_UNAVAILABLE", "other", "The statement was not deleted. Try again."],
  ] as const)("%s reads as %s", (code, kind, message) => {
    expect(deletionFailure(code)).toBe(kind);
    expect(HISTORY_TEXTS.en.messages[kind]).toBe(message);
  });

  it("never says a deletion whose write may have happened was not made", () => {
    for (const code of ["PERSISTENCE_UNAVAILABLE", "WORKSPACE_LOCKED", "APP_CLOSING"]) {
      expect(deletionFailure(code)).toBe("unconfirmed");
    }
    for (const language of ["en", "ar"] as const) {
      const unconfirmed = HISTORY_TEXTS[language].messages.unconfirmed;
      expect(unconfirmed).not.toBe(HISTORY_TEXTS[language].messages.other);
    }
    expect(HISTORY_TEXTS.en.messages.unconfirmed).toMatch(/could not confirm/);
  });

  it("reloads the history on closing only after ALREADY_VOIDED and IMPORT_NOT_FOUND", () => {
    expect(reloadsOnClose("ALREADY_VOIDED")).toBe(true);
    expect(reloadsOnClose("IMPORT_NOT_FOUND")).toBe(true);
    expect(reloadsOnClose("WORKSPACE_BUSY")).toBe(false);
    expect(reloadsOnClose(null)).toBe(false);
  });
});

describe("the detail's lists", () => {
  it("labels a statement's 28 original values A to Z, AA and AB, and a contact's 1 to n", () => {
    const labels = rawLabels({ source_kind: "TransactionsXlsx", raw: Array.from({ length: 28 }, () => "") });
    expect(labels.slice(0, 3)).toEqual(["A", "B", "C"]);
    expect(labels.slice(24)).toEqual(["Y", "Z", "AA", "AB"]);
    expect(rawLabels({ source_kind: "TransactionsXlsx", raw: Array.from({ length: 703 }, () => "") }).at(-1)).toBe("AAA");
    expect(rawLabels({ source_kind: "ContactsVcf", raw: ["a", "b", "c"] })).toEqual(["1", "2", "3"]);
    expect(rawLabels({ source_kind: "ContactsVcf", raw: null })).toEqual([]);
  });

  it("places a finding by row, by card or in the file as a whole", () => {
    expect(historyFindingPlace({ source_position: 12, card_ordinal: null }, "en")).toBe("Row 12");
    expect(historyFindingPlace({ source_position: null, card_ordinal: 4 }, "en")).toBe("Card 4");
    expect(historyFindingPlace({ source_position: null, card_ordinal: 4 }, "ar")).toBe("البطاقة 4");
    expect(historyFindingPlace({ source_position: null, card_ordinal: null }, "en")).toBe("The file as a whole");
  });

  it("filters a group's rows by its code, with its severity for warnings and notes", () => {
    expect(groupFindingsFilter({ code: "ZERO_AMOUNT", severity: "Warning" })).toEqual({ code: "ZERO_AMOUNT", severity: "Warning" });
    expect(groupFindingsFilter({ code: "BAD_HEADER", severity: "FileBlocking" })).toEqual({ code: "BAD_HEADER" });
  });

  it("names the occurrence classes and shows another class as its own text", () => {
    expect(occurrenceClassName("InFileDuplicate", "en")).toBe("Repeated in the file");
    expect(occurrenceClassName("EmptyCard", "ar")).toBe("بطاقة فارغة");
    expect(occurrenceClassName("Other", "en")).toBe("Other");
  });
});
