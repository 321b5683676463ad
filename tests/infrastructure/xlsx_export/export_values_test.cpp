// The export's value rules: amounts to minor units and cell numbers, the
// canonical amount text, minutes to serial date-times, phone cells, widths,
// formula triggers and framed hashing.
#include <gtest/gtest.h>

#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"

namespace tovren::xlsx_export {
namespace {

// A refused text is recorded as a failure without stopping the test and gives 0, so even a case
// that expects 0, such as "-0.00", cannot pass on a parse error.
ExportMinorUnits minor_of(std::string_view text) {
  auto r = parse_export_amount(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : 0;
}

TEST(ExportValuesTest, AmountTexts) {
  struct Case {
    std::string_view text;
    std::int64_t minor;
  };
  // Leading zeros add nothing: "007.10" is 7 * 100 + 10 = 710. "-0.00" gives plain 0, as an
  // integer count has no negative zero.
  for (Case c : {Case{"007.10", 710}, Case{"0.05", 5}, Case{"-1234.50", -123450}, Case{"-0.00", 0},
                 Case{"9999999999999.99", 999'999'999'999'999}}) {
    EXPECT_TRUE(minor_of(c.text) == c.minor) << c.text;
  }
  // Two digits must follow the point and at least one must precede it. Grouping commas, a plus
  // sign, spaces and exponents are refused, and so are digits outside ASCII, as in the last text.
  for (std::string_view bad : {"12.5", "12.", ".50", "1,234.50", "+1.00", " 1.00", "--1.00", "1.00 ", "", "-",
                               "1.0a", "1e3.00", "١.٠٠"}) {
    auto r = parse_export_amount(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kInvalidAmount) << bad;
  }
  // Well formed but too large, so the error is the range one and not kInvalidAmount.
  EXPECT_EQ(parse_export_amount(std::string(40, '9') + ".00").error(), kAmountBeyondExactRange);
  // 2^127 - 1 minor units is the largest count: its major units parse, one more does not.
  EXPECT_TRUE(parse_export_amount("1701411834604692317316873037158841057.27"));
  EXPECT_EQ(parse_export_amount("1701411834604692317316873037158841057.28").error(), kAmountBeyondExactRange);
}

TEST(ExportValuesTest, CanonicalAmountText) {
  EXPECT_EQ(format_minor_units(0), "0.00");
  EXPECT_EQ(format_minor_units(minor_of("-0.00")), "0.00");
  // The whole part of -5 / 100 is 0 and carries no sign, so the minus has to come from the count
  // itself.
  EXPECT_EQ(format_minor_units(-5), "-0.05");
  EXPECT_EQ(format_minor_units(710), "7.10");
  EXPECT_EQ(format_minor_units(-123450), "-1234.50");
  // Negating 2^126 before doubling reaches -2^127 with no step out of range; 2^127 itself does not
  // fit the type.
  const ExportMinorUnits most_negative = -(ExportMinorUnits{1} << 126) * 2;
  // This count has no positive counterpart in its type: its text ends in .28, while the largest
  // positive count ends in .27.
  EXPECT_EQ(format_minor_units(most_negative), "-1701411834604692317316873037158841057.28");
}

TEST(ExportValuesTest, AmountCellNumbers) {
  EXPECT_EQ(*amount_cell_number(999'999'999'999'999), 9999999999999.99);
  EXPECT_EQ(number_text(*amount_cell_number(999'999'999'999'999)), "9999999999999.99");
  EXPECT_EQ(*amount_cell_number(-999'999'999'999'999), -9999999999999.99);
  EXPECT_EQ(*amount_cell_number(123450), 1234.5);
  EXPECT_EQ(*amount_cell_number(-5), -0.05);
  EXPECT_EQ(*amount_cell_number(0), 0.0);
  // 10^15 minor units is the first count refused, on either side of zero. The third value, 10^38 -
  // 1, still parses as an amount, so the cell limit is much tighter than the parser's.
  for (ExportMinorUnits beyond : {ExportMinorUnits{1'000'000'000'000'000}, ExportMinorUnits{-1'000'000'000'000'000},
                                  minor_of(std::string(36, '9') + ".99")}) {
    EXPECT_EQ(amount_cell_number(beyond).error(), kAmountBeyondCentPrecision);
  }
}

TEST(ExportValuesTest, MinuteSerials) {
  struct Case {
    std::string_view text;
    double serial;
  };
  // Day 0 is 1899-12-31, and the serial jumps from 59 to 61 because 60 belongs to 1900-02-29, a
  // day that never existed. The time is minutes / 1440: 09:30 is 570 / 1440 = 0.3958333.
  for (Case c : {Case{"2026-10-08 09:30", 46303.395833333336}, Case{"1900-03-01 00:00", 61},
                 Case{"1900-02-28 00:00", 59}, Case{"1899-12-31 12:00", 0.5}, Case{"1900-01-01 00:00", 1},
                 Case{"9999-12-31 23:59", 2958465.9993055556}, Case{"2024-02-29 23:59", 45351.999305555553}}) {
    auto r = local_minute_serial(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.serial) << c.text;
  }
  EXPECT_EQ(number_text(*local_minute_serial("2026-10-08 09:30")), "46303.395833333336");
  for (std::string_view bad : {"2023-02-29 10:00", "2024-13-01 10:00", "2024-01-01 24:00", "2024-01-01T10:00",
                               "2024-01-01 10:0", "2024-01-01 10:000", "2024/01/01 10:00", "2024-01-01 10:60",
                               "1900-02-29 00:00", "2024-00-10 10:00", "2024-01-01 1a:00", "2024-01-01 10:00\xC2"}) {
    auto r = local_minute_serial(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kInvalidDateTime) << bad;
  }
  // Real dates in the right form, but before day 0, so they get the range error and not
  // kInvalidDateTime.
  for (std::string_view early : {"1899-12-30 10:00", "0001-01-01 00:00", "1899-11-30 00:00"}) {
    EXPECT_EQ(local_minute_serial(early).error(), kDateTimeOutsideRange) << early;
  }
}

TEST(ExportValuesTest, PhoneCells) {
  EXPECT_EQ(phone_cell_text("+972599123456"), "0599123456");
  EXPECT_EQ(phone_cell_text("0599123456"), "0599123456");
  EXPECT_EQ(phone_cell_text(" 0599 "), " 0599 ") << "no key: the text unchanged";
  EXPECT_EQ(phone_cell_text(""), "");
  // The current rules: a phone written with dashes has its key.
  EXPECT_EQ(phone_cell_text("059-756-1234"), "0597561234");
  // Two dashes in a row give no key, so the text comes back with its dashes.
  EXPECT_EQ(phone_cell_text("059--7561234"), "059--7561234");
}

// The expected widths fit 1.15 * characters + 3, held between 8 and 60: 16 characters give 18.4 +
// 3 = 21.4, and 100 would give 118, cut to 60.
TEST(ExportValuesTest, ColumnWidths) {
  EXPECT_EQ(text_column_width(""), 8);
  EXPECT_DOUBLE_EQ(text_column_width("2026-10-08 09:30"), 21.4);
  EXPECT_EQ(text_column_width(std::string(100, 'x')), 60);
  // The longest line counts, not the whole text: "bc" gives 5.3, raised to 8, where all five
  // characters would give 8.75.
  EXPECT_EQ(text_column_width("a\r\nbc"), 8);
  EXPECT_DOUBLE_EQ(text_column_width("a\r\n" + std::string(10, 'b')), 14.5);
  EXPECT_DOUBLE_EQ(text_column_width(std::string(10, 'b') + "\r"), 15.65) << "a lone CR counts";
  EXPECT_EQ(text_column_width("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8"), 8) << "four letters, not eight bytes";
  // Measured with the grouping commas the cell shows: "-1,234,567.89" has 13 characters, 14.95 + 3
  // = 17.95. A text that is no amount, such as "12a.00", is measured as it stands.
  EXPECT_DOUBLE_EQ(amount_column_width("-1234567.89"), 17.95);
  EXPECT_DOUBLE_EQ(amount_column_width("1234567"), text_column_width("1,234,567"));
  EXPECT_DOUBLE_EQ(amount_column_width("12a.00"), text_column_width("12a.00"));
  EXPECT_EQ(amount_column_width(""), 8);
}

TEST(ExportValuesTest, FormulaTriggers) {
  // The byte escapes are the full-width forms of =, +, - and @ in UTF-8, which count like their
  // ASCII forms.
  for (std::string_view t : {"=1+2", "@x", "-5", "+1", "\tx", "\nx", "\rx", "\xEF\xBC\x9D" "x", "\xEF\xBC\x8B",
                             "\xEF\xBC\x8D", "\xEF\xBC\xA0"}) {
    EXPECT_TRUE(starts_with_formula_trigger(t)) << t;
  }
  // Only the first character decides, so a space before the sign or a sign further in does not
  // trigger.
  for (std::string_view t : {"", " =1", "5-", "a=b", "007"}) EXPECT_FALSE(starts_with_formula_trigger(t)) << t;
}

TEST(ExportValuesTest, FramedHashing) {
  Sha256 framed;
  hash_framed_text(framed, "ab");
  hash_framed_text(framed, "");
  Sha256 plain;
  // Each text is preceded by its byte length as eight bytes, lowest first. Without it "ab", "" and
  // "a", "b" would hash alike.
  const std::uint8_t prefix[] = {2, 0, 0, 0, 0, 0, 0, 0};
  plain.update(prefix);
  plain.update(std::string_view("ab"));
  // An empty text still adds its eight zero bytes, so its place in the sequence is kept.
  const std::uint8_t empty[8] = {};
  plain.update(empty);
  EXPECT_EQ(framed.finish(), plain.finish());
}

}  // namespace
}  // namespace tovren::xlsx_export
