import { describe, expect, it } from "vitest";
import { addMonths, monthGrid, moveByKey, weekday } from "./calendarLogic";
import { convertTimestamp, formatCount, formatDate, latinDigits, markHidden, minorUnitsAmount, normalizeAmount, normalizePhone, parseTypedDate, splitFileName, unusablePhone } from "./format";
import { arabicCount, arabicForm } from "./plural";
import { AnnouncementThrottle, progressPercent } from "./progress";
import { headerBoxState, toggleAll, toggleRow } from "./selection";

describe("value formats", () => {
  it("counts", () => {
    expect(formatCount(1234567)).toBe("1,234,567");
    expect(formatCount(null)).toBeNull();
  });

  it.each([
    ["12", "12.00"],
    ["1,234.5", "1,234.50"],
    ["-5", "-5.00"],
    ["0.125", "0.125"],
    ["abc", "abc"],
    ["1.2.3", "1.2.3"],
    // One amount format everywhere: an ungrouped integer part is grouped.
    ["125215.26", "125,215.26"],
    ["-1234567", "-1,234,567.00"],
    ["999.5", "999.50"],
  ])("amount %j -> %j", (input, output) => expect(normalizeAmount(input)).toBe(output));

  it.each([
    ["123456", "1,234.56"],
    ["-5", "-0.05"],
    ["0", "0.00"],
    ["007", "0.07"],
    ["100000000", "1,000,000.00"],
    ["12.5", "12.5"],
  ])("minor units %j -> %j", (input, output) => expect(minorUnitsAmount(input)).toBe(output));

  it.each([
    ["+972 599-123-456", "0599123456"],
    ["00970 (59) 912.3456", "0599123456"],
    ["0599/123/456", "0599123456"],
    ["0-5991-2345", "0-5991-2345"],
    ["+1 555 0100", "+1 555 0100"],
  ])("phone %j -> %j", (input, output) => expect(normalizePhone(input)).toBe(output));

  it.each([
    ["2025-02-30T10:00", "30/02/2025 10:00"],
    ["2025-03-01 07:05:09.123+02:00", "01/03/2025 07:05"],
    ["2025-03-01T07:05Z", "01/03/2025 07:05"],
    ["2025-13-01T07:05", "2025-13-01T07:05"],
    ["2025-03-01T24:00", "2025-03-01T24:00"],
    ["yesterday", "yesterday"],
  ])("timestamp %j -> %j", (input, output) => expect(convertTimestamp(input)).toBe(output));

  it("marks hidden characters with their code point", () => {
    expect(markHidden("a\u200Bb\u0000")).toEqual([
      { kind: "text", text: "a" },
      { kind: "hidden", token: "⟦U+200B⟧" },
      { kind: "text", text: "b" },
      { kind: "hidden", token: "⟦U+0000⟧" },
    ]);
  });

  it.each([
    // The Latin tail is isolated without the blank, underscore or hyphen
    // that joins it to the Arabic head; those stay between the two.
    ["كشف حساب 2025.xlsx", "كشف حساب ", "2025.xlsx"],
    ["كشف المحفظة آذار 2024.xlsx", "كشف المحفظة آذار ", "2024.xlsx"],
    ["كشف_أيار_final.xlsx", "كشف_أيار_", "final.xlsx"],
    ["كشف-أيار- final v2.xlsx", "كشف-أيار- ", "final v2.xlsx"],
    // The extension alone stays with the name, point and all.
    ["حساب-الفرع-الثاني.xlsx", "حساب-الفرع-الثاني.xlsx", null],
    ["كشف آذار 2024 (نسخة).xlsx", "كشف آذار 2024 (نسخة).xlsx", null],
    ["كشف (نسخة 2).xlsx", "كشف (نسخة 2).xlsx", null],
    ["كشف (نسخة (أ)).xlsx", "كشف (نسخة (أ)).xlsx", null],
    ["2024 كشف.xlsx", "2024 كشف.xlsx", null],
    // A pair inside the Latin tail stays in the tail.
    ["كشف 2024 (copy).xlsx", "كشف ", "2024 (copy).xlsx"],
    // A bracket the tail never closes: nothing is split off.
    ["كشف (نسخة.xlsx", "كشف (نسخة.xlsx", null],
    // Latin names are one run.
    ["statement.xlsx", "statement.xlsx", null],
  ])("splits the file name %j", (name, head, tail) => {
    expect(splitFileName(name)).toEqual({ head, tail });
    // Nothing is lost or moved.
    expect(head + (tail ?? "")).toBe(name);
  });
});

describe("digits an Arabic keyboard types", () => {
  it.each([
    ["٠٥٩٩٨٨٨٧٧٧", "0599888777"],
    ["۰۵۹۹۱۲۳۴۵۶", "0599123456"],
    ["+٩٧٢ ٥٩-٩١٢", "+972 59-912"],
    ["abc", "abc"],
    ["05٩٩", "0599"],
  ])("%j reads as %j", (typed, latin) => expect(latinDigits(typed)).toBe(latin));

  it("shows a phone the rules cannot use as written, without its dashes", () => {
    expect(unusablePhone("972568000777")).toBe("972568000777");
    expect(unusablePhone("972-56-800-0777")).toBe("972568000777");
    expect(unusablePhone("+44 20 7946")).toBe("+44 20 7946");
    // The local form is for usable numbers only.
    expect(normalizePhone("972568000777")).toBe("0568000777");
  });
});

describe("Arabic counted forms", () => {
  it.each([
    [0, "zero"],
    [1, "one"],
    [2, "two"],
    [3, "few"],
    [10, "few"],
    [11, "many"],
    [99, "many"],
    [100, "other"],
    [101, "other"],
    [102, "other"],
    [103, "few"],
    [110, "few"],
    [111, "many"],
    [200, "other"],
    [1000, "other"],
    [1250, "many"],
    [30000, "other"],
  ])("%i takes the form %s", (count, form) => expect(arabicForm(count as number)).toBe(form));

  it("chooses among the forms", () => {
    const forms = { zero: "{n} رقم", one: "رقم واحد", two: "رقمان", few: "{n} أرقام", many: "{n} رقمًا", other: "{n} رقم" };
    expect([0, 1, 2, 5, 40, 100, 1000].map((n) => arabicCount(n, forms))).toEqual(["{n} رقم", "رقم واحد", "رقمان", "{n} أرقام", "{n} رقمًا", "{n} رقم", "{n} رقم"]);
  });
});

describe("typed dates", () => {
  it("reads Arabic-Indic digits and refuses days that do not exist", () => {
    expect(parseTypedDate("٠١/٠٣/٢٠٢٥")).toEqual({ year: 2025, month: 3, day: 1 });
    expect(parseTypedDate("2024-02-29")).toEqual({ year: 2024, month: 2, day: 29 });
    expect(parseTypedDate("30/02/2025")).toBeNull();
    expect(parseTypedDate("1/3/2025")).toBeNull();
  });

  it("writes dates with bound times", () => {
    expect(formatDate({ year: 2025, month: 3, day: 1 })).toBe("01/03/2025");
    expect(formatDate({ year: 2025, month: 3, day: 1 }, "iso", "end")).toBe("2025-03-01 23:59");
    expect(formatDate({ year: 2025, month: 3, day: 1 }, "display", "start")).toBe("01/03/2025 00:00");
  });
});

describe("calendar", () => {
  it("starts weeks on Saturday in Arabic and Sunday in English", () => {
    expect(weekday(monthGrid(2025, 3, 6)[0]!)).toBe(6);
    expect(weekday(monthGrid(2025, 3, 0)[0]!)).toBe(0);
    expect(monthGrid(2025, 3, 6)).toHaveLength(42);
  });

  it("Page Down from 31 January caps the day to February's length", () => {
    expect(moveByKey({ year: 2025, month: 1, day: 31 }, "PageDown", false, false, 0)).toEqual({ year: 2025, month: 2, day: 28 });
    expect(moveByKey({ year: 2024, month: 1, day: 31 }, "PageDown", false, false, 0)).toEqual({ year: 2024, month: 2, day: 29 });
    expect(addMonths({ year: 2025, month: 3, day: 15 }, -12)).toEqual({ year: 2024, month: 3, day: 15 });
  });

  it("reverses the horizontal arrows right to left", () => {
    const day = { year: 2025, month: 3, day: 10 };
    expect(moveByKey(day, "ArrowLeft", false, true, 6)).toEqual({ year: 2025, month: 3, day: 11 });
    expect(moveByKey(day, "ArrowLeft", false, false, 0)).toEqual({ year: 2025, month: 3, day: 9 });
    // 10 March 2025 is a Monday; a Saturday-first week row starts on the 8th
    expect(moveByKey(day, "Home", false, true, 6)).toEqual({ year: 2025, month: 3, day: 8 });
    expect(moveByKey(day, "End", false, true, 6)).toEqual({ year: 2025, month: 3, day: 14 });
  });
});

describe("progress", () => {
  it("clamps and rounds the percentage down", () => {
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(5, 3)).toBe(100);
    expect(progressPercent(1, 0)).toBeNull();
  });

  it("changes the announcement at most once every 2 s", () => {
    const throttle = new AnnouncementThrottle();
    const spoken: string[] = [];
    for (let t = 0; t <= 4000; t += 250) {
      const text = throttle.offer(`Import ${t / 40}%`, t);
      if (text) spoken.push(text);
    }
    expect(spoken).toEqual(["Import 0%", "Import 50%", "Import 100%"]);
  });
});

describe("table selection", () => {
  const keys = ["a", "b", "c", "d"];
  const selectable = (key: string) => key !== "c";

  it("selects a range with Shift, skipping unselectable rows", () => {
    let state = toggleRow({ selected: new Set(), anchor: null }, keys, selectable, "a", false);
    state = toggleRow(state, keys, selectable, "d", true);
    expect([...state.selected].sort()).toEqual(["a", "b", "d"]);
    expect(headerBoxState(state, keys, selectable)).toBe("checked");
    state = toggleAll(state, keys, selectable);
    expect(state).toEqual({ selected: new Set(), anchor: null });
    expect(headerBoxState({ selected: new Set(["b"]), anchor: null }, keys, selectable)).toBe("mixed");
    expect(headerBoxState({ selected: new Set(), anchor: null }, ["c"], selectable)).toBe("disabled");
  });
});
