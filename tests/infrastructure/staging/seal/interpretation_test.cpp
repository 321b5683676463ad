// The row interpretation: per-cell findings, cross-field findings and the
// balance reconciliation.
#include <gtest/gtest.h>

#include <algorithm>

#include "domain/interpretation/blank_text.h"
#include "domain/interpretation/row_interpretation.h"
#include "statement_rows.h"

namespace tovren::staging::test {
namespace {

using namespace domain::interpretation;
using domain::FindingCode;

// Takes a valid statement row, changes a few of its cells and checks what interpret_statement_row
// makes of it under the built-in rule set. The helper interpret unwraps the result, while codes
// and find look up its findings by code, so a test can compare findings with the values the
// interpretation still carries. The clean row is the baseline: it raises nothing, so a finding in
// a later test comes from the cells that test changed. The last test checks the blank-text rule on
// its own.
const domain::RuleSet& rules() { return domain::built_in_rule_set(); }

// EXPECT_TRUE does not stop the test, so for an EmptyRow the std::get below throws
// std::bad_variant_access and ends it.
RowInterpretation interpret(const StatementRow& row) {
  auto result = interpret_statement_row(row, rules());
  EXPECT_TRUE(std::holds_alternative<RowInterpretation>(result));
  return std::get<RowInterpretation>(result);
}

// Keeps the order and the duplicates of the findings; callers read the first code and count
// repeats.
std::vector<FindingCode> codes(const RowInterpretation& r) {
  std::vector<FindingCode> out;
  for (const auto& f : r.findings) out.push_back(f.code);
  return out;
}

// Returns the first match as a pointer into r.findings, so it dangles once r is assigned again;
// tests look the finding up anew after every new interpretation.
const RowFinding* find(const RowInterpretation& r, FindingCode code) {
  for (const auto& f : r.findings)
    if (f.code == code) return &f;
  return nullptr;
}

TEST(RowInterpretationTest, CleanRowRaisesNothingAndCarriesItsValues) {
  const auto r = interpret(clean_row(7));
  // front() is evaluated only when the expectation fails, that is when there is a first finding.
  EXPECT_TRUE(r.findings.empty()) << static_cast<int>(r.findings.front().code);
  ASSERT_TRUE(r.time.has_value());
  EXPECT_EQ(r.time->year, 2024);
  EXPECT_EQ(r.txn_type, domain::TransactionType::PayToMerchant);
  EXPECT_EQ(r.direction, 0);
  EXPECT_TRUE(r.currency_is_ils);
  ASSERT_EQ(r.phones.size(), 3u);  // O, P and Z
  ASSERT_TRUE(r.match_input.has_value());
  EXPECT_EQ(r.match_input->variant, 2);
  EXPECT_EQ(r.match_input->key->text(), "0521234567");
  // The amount is held in minor units: 20.00 becomes the digits 2000.
  EXPECT_EQ(r.money[money_slot::Amount]->minor.digits(), "2000");
}

TEST(RowInterpretationTest, EmptyRowAndSingleSpace) {
  StatementRow row;
  row.row_number = 3;
  row.hidden = true;
  // A row number and the hidden flag are not content; with no cell filled the row is still empty.
  EXPECT_TRUE(std::holds_alternative<EmptyRow>(interpret_statement_row(row, rules())));
  row.cells[col::K] = " ";
  EXPECT_TRUE(std::holds_alternative<RowInterpretation>(interpret_statement_row(row, rules())));
  row.cells[col::K] = "";
  // All cells are empty again, but a value beyond the last known column still makes this a row
  // with a finding rather than an EmptyRow.
  row.out_of_range_column = 40;
  EXPECT_EQ(codes(interpret(row)).front(), FindingCode::MalformedTransaction);
}

TEST(RowInterpretationTest, IdentifierShapes) {
  struct Case {
    std::string id;
    IdentifierShape shape;
  };
  // Each identifier breaks one rule and keeps the others, and the whole shape is compared, so an
  // extra flag fails too. The Arabic-Indic case is 13 characters in 26 bytes without
  // length_not_13, so the length is counted in characters, not bytes.
  const Case cases[] = {
      {"123456789012", {.length_not_13 = true}},
      // Thirteen Arabic-Indic digits.
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3",
       {.non_ascii_digit = true}},
      {"123456 789012", {.white_space = true}},
      {"12345678901a3", {.letter = true}},
  };
  for (const auto& c : cases) {
    auto row = clean_row(1, c.id);
    const auto r = interpret(row);
    const RowFinding* f = find(r, FindingCode::UnexpectedIdentifierShape);
    ASSERT_NE(f, nullptr) << c.id;
    EXPECT_EQ(std::get<IdentifierShape>(f->detail), c.shape) << c.id;
    EXPECT_EQ(f->column, col::A);
  }
  // An identifier of one space counts as missing, although one space in a cell is enough to make a
  // row non-empty.
  auto row = clean_row(1, " ");
  EXPECT_NE(find(interpret(row), FindingCode::MissingRequiredField), nullptr);
}

TEST(RowInterpretationTest, LowerCaseTypeIsUnknownAndOnlyAlwaysEmptyColumnsAreTested) {
  auto row = clean_row(1);
  row.cells[col::C] = "pay to merchant";
  row.cells[col::T] = "t";  // must be empty for type 0, no rule without a type
  row.cells[col::S] = "s";  // must be empty for every type
  const auto r = interpret(row);
  EXPECT_FALSE(r.txn_type.has_value());
  EXPECT_FALSE(r.match_input.has_value());
  const auto c = codes(r);
  EXPECT_NE(std::find(c.begin(), c.end(), FindingCode::UnknownTransactionType), c.end());
  std::vector<std::uint8_t> populated;
  for (const auto& f : r.findings)
    if (f.code == FindingCode::UnobservedFieldPopulated) populated.push_back(*f.column);
  // T is absent because its rule needs a known type; S is reported without one.
  EXPECT_EQ(populated, std::vector<std::uint8_t>{col::S});
  // Which columns must be filled also depends on the type, so an unknown type reports none as
  // empty.
  EXPECT_EQ(std::count(c.begin(), c.end(), FindingCode::UnobservedFieldEmpty), 0);
}

TEST(RowInterpretationTest, MoneyCurrencyAndPhones) {
  auto row = clean_row(1);
  row.cells[col::E] = "0.00";
  row.cells[col::F] = "0.00";
  auto r = interpret(row);
  EXPECT_NE(find(r, FindingCode::ZeroAmount), nullptr);
  // Zero is a finding but still a valid value, so it is kept.
  EXPECT_TRUE(r.money[money_slot::Amount].has_value());
  // The leading space alone makes the amount invalid; it is not trimmed away.
  row.cells[col::E] = " 20.00";
  row.cells[col::G] = "ils";
  r = interpret(row);
  const RowFinding* invalid = find(r, FindingCode::InvalidMonetaryValue);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->column, col::E);
  EXPECT_NE(find(r, FindingCode::UnsupportedCurrency), nullptr);
  // An invalid phone in O: a finding for type 0, only the entry for type 1.
  row = clean_row(1);
  row.cells[col::O] = "abc";
  row.cells[col::P] = "abc";
  r = interpret(row);
  EXPECT_NE(find(r, FindingCode::PhoneInvalid), nullptr);
  EXPECT_EQ(r.match_input->variant, 1);
  EXPECT_EQ(r.match_input->reason, 1);
  row.cells[col::C] = "Administration";
  r = interpret(row);
  EXPECT_EQ(find(r, FindingCode::PhoneInvalid), nullptr);
  // The invalid numbers keep their entries, so the count stays that of a clean row.
  EXPECT_EQ(r.phones.size(), 3u);
  EXPECT_EQ(r.match_input->variant, 0);
  // Type 0 with O and P empty: two expected-column findings, no sender finding.
  row = clean_row(1);
  row.cells[col::O] = "";
  row.cells[col::P] = "";
  r = interpret(row);
  const auto c = codes(r);
  EXPECT_EQ(std::count(c.begin(), c.end(), FindingCode::UnobservedFieldEmpty), 2);
  EXPECT_EQ(find(r, FindingCode::SenderFieldsDiffer), nullptr);
  EXPECT_EQ(r.match_input->variant, 1);
  // Reason 0 stands for the empty sender here, where the unreadable one above gave reason 1.
  EXPECT_EQ(r.match_input->reason, 0);
}

TEST(RowInterpretationTest, BalanceReconciliation) {
  auto row = clean_row(1);
  // The credit should give 100.00 + 20.00 = 120.00, so 119.00 is off by 100 minor units.
  row.cells[col::I] = "119.00";
  auto r = interpret(row);
  const RowFinding* f = find(r, FindingCode::UnreconciledBalance);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::get<Amounts>(f->detail).expected.text(), "12000");
  EXPECT_EQ(std::get<Amounts>(f->detail).actual.text(), "11900");
  // The finding is about several cells together, so it names no column.
  EXPECT_FALSE(f->column.has_value());
  // A debit larger than the balance gives a negative expected value.
  row = clean_row(1);
  // 10.00 - 20.00 = -10.00, which is reported as -1000 and not clamped at zero.
  row.cells[col::AH] = kDebit;
  row.cells[col::H] = "10.00";
  r = interpret(row);
  f = find(r, FindingCode::UnreconciledBalance);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::get<Amounts>(f->detail).expected.text(), "-1000");
  EXPECT_NE(find(r, FindingCode::DirectionPatternDeviation), nullptr);
  // Reasons of an unverifiable reconciliation: column * 256 + kind.
  struct Case {
    std::size_t column;
    std::string value;
    std::uint16_t reason;
  };
  // Columns count from A = 0, so an empty F gives 5 * 256 + 3 = 1283 and an unreadable H gives 7 *
  // 256 + 4 = 1796. In these cases kind 3 goes with an empty cell and kind 4 with an unreadable
  // one; the codes for J and AH carry no column.
  const Case cases[] = {{col::J, "1.00", 2}, {col::F, "", 5 * 256 + 3}, {col::H, "x", 7 * 256 + 4},
                        {col::AH, "", 0}, {col::AC, "x", 28 * 256 + 4}};
  for (const auto& c : cases) {
    // Starts from a clean row each time, so one changed cell accounts for the reason.
    row = clean_row(1);
    row.cells[c.column] = c.value;
    r = interpret(row);
    f = find(r, FindingCode::ReconciliationUnverifiable);
    ASSERT_NE(f, nullptr) << c.column;
    EXPECT_EQ(std::get<ReconciliationReason>(f->detail).code, c.reason) << c.column;
  }
}

TEST(BlankTextTest, WhiteSpaceList) {
  EXPECT_TRUE(is_blank_text(""));
  // Space, tab, U+00A0 and U+3000 in UTF-8: the check has to decode characters, not test single
  // bytes.
  EXPECT_TRUE(is_blank_text(" \t\xC2\xA0\xE3\x80\x80"));
  EXPECT_FALSE(is_blank_text("\xE2\x80\x8B"));  // U+200B is not White_Space
  EXPECT_FALSE(is_blank_text(" x"));
}

}  // namespace
}  // namespace tovren::staging::test
