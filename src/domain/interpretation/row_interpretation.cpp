// The row interpretation: the per-cell steps in column order, then the
// cross-field checks (column expectations per type, direction pattern, sender
// fields, column AB, amount against total, balance reconciliation). Findings
// are appended in exactly that order; nothing else decides their order.
#include "domain/interpretation/row_interpretation.h"

#include <algorithm>

#include "domain/interpretation/blank_text.h"
#include "domain/invariant.h"
#include "domain/unicode_categories.h"
#include "domain/utf8.h"

namespace tovren::domain::interpretation {
namespace {

namespace col = column;

// These are compared byte for byte with the raw cell, without trimming, so a cell with a trailing
// space does not match.
constexpr std::string_view kDirectionCredit = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن
constexpr std::string_view kDirectionDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";   // مدين
constexpr std::string_view kMerchantText = "\xD8\xAA\xD8\xA7\xD8\xAC\xD8\xB1";     // تاجر

// A column of nullopt marks a finding about the whole row. The narrowing to eight bits loses
// nothing, because column indexes end at 36.
void add(RowInterpretation& out, FindingCode code, std::optional<std::size_t> column,
         FindingDetail detail = std::monostate{}) {
  RowFinding finding;
  finding.code = code;
  if (column) finding.column = static_cast<std::uint8_t>(*column);
  finding.detail = std::move(detail);
  out.findings.push_back(std::move(finding));
}

// Returns nullopt for exactly 13 ASCII digits, otherwise the set of all deviations found, since
// the scan does not stop at the first. Length is counted in code points, not bytes. For example,
// "12345678901A" has 12 code points and sets both length_not_13 and letter.
std::optional<IdentifierShape> identifier_shape(std::string_view text) {
  IdentifierShape shape;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    ++count;
    if (cp >= U'0' && cp <= U'9') continue;
    // Must come before the class lookup: a tab is white space but also has category Cc, and would
    // otherwise be flagged as control_or_format.
    if (is_white_space(cp)) {
      shape.white_space = true;
      continue;
    }
    const auto cls = class_of(cp);
    if (!cls) {
      shape.other = true;
    } else if (*cls == UnicodeClass::Cc || *cls == UnicodeClass::Cf) {
      shape.control_or_format = true;
    } else if (*cls == UnicodeClass::L) {
      // The final branch below takes every class other than Cc, Cf and L, so a class added to
      // UnicodeClass would be reported as a non-ASCII digit.
      shape.letter = true;
    } else {
      shape.non_ascii_digit = true;
    }
  }
  shape.length_not_13 = count != 13;
  if (shape == IdentifierShape{}) return std::nullopt;
  return shape;
}

// Parses a money cell that must not be empty; on failure raises
// INVALID_MONETARY_VALUE at the column.
void parse_money_cell(RowInterpretation& out, const StatementRow& row, std::size_t column,
                      std::size_t slot) {
  const std::string& text = row.cells[column];
  // An empty cell leaves the slot absent without a finding here; interpret_statement_row reports
  // it later if kExpectations wants the column filled for the row's type.
  if (text.empty()) return;
  auto parsed = parse_money(text);
  if (!parsed) {
    add(out, FindingCode::InvalidMonetaryValue, column);
    return;
  }
  out.money[slot] = std::move(*parsed);
}

// Empty cells add no entry, so a position in out.phones does not identify the column; phone_column
// does. With O empty and P filled, the entry at index 0 belongs to P.
void evaluate_phone_cell(RowInterpretation& out, const StatementRow& row, std::size_t column,
                         std::uint8_t phone_column, const RuleSet& rules) {
  const std::string& text = row.cells[column];
  if (text.empty()) return;
  out.phones.push_back(PhoneEntry{phone_column, rules.evaluate_phone(text)});
}

// Column expectations: 'f' must be filled, 'e' must be empty, 0 none.
struct Expectation {
  std::size_t column;
  // type0, type1 and type2 stand for PayToMerchant, Administration and PayToMerchantForBusiness,
  // as mapped in expectation_for; absent applies when the type is unknown.
  char type0, type1, type2, absent;
};

// Entries ascend by column, and that order becomes the order of the findings, so insert new ones
// in place. Columns not listed are covered by the per-cell pass. T, for example, must be filled
// for Administration, must be empty for the other two types, and is not checked when the type is
// unknown. J to N, S and V must be empty even then.
constexpr Expectation kExpectations[] = {
    {col::F, 'f', 'f', 'f', 0},   {col::H, 'f', 'f', 'f', 0},   {col::I, 'f', 'f', 'f', 0},
    {col::J, 'e', 'e', 'e', 'e'}, {col::K, 'e', 'e', 'e', 'e'}, {col::L, 'e', 'e', 'e', 'e'},
    {col::M, 'e', 'e', 'e', 'e'}, {col::N, 'e', 'e', 'e', 'e'}, {col::O, 'f', 'f', 'f', 0},
    {col::P, 'f', 'f', 'f', 0},   {col::Q, 'f', 'f', 'f', 0},   {col::R, 'f', 'f', 'f', 0},
    {col::S, 'e', 'e', 'e', 'e'}, {col::T, 'e', 'f', 'e', 0},   {col::U, 'e', 'f', 'e', 0},
    {col::V, 'e', 'e', 'e', 'e'}, {col::W, 'e', 'f', 'e', 0},   {col::X, 'e', 'f', 'e', 0},
    {col::Y, 'e', 'f', 'e', 0},   {col::Z, 'f', 'f', 'f', 0},   {col::AA, 'f', 'f', 'f', 0},
    {col::AB, 'f', 'f', 'f', 0},  {col::AC, 0, 'e', 'e', 0},    {col::AD, 'e', 'e', 'f', 0},
    {col::AE, 'e', 'e', 'f', 0},  {col::AF, 'e', 'e', 'f', 0},  {col::AG, 'f', 'f', 'f', 0},
    {col::AK, 'e', 'e', 'f', 0},
};

char expectation_for(const Expectation& e, std::optional<TransactionType> type) {
  if (!type) return e.absent;
  switch (*type) {
    case TransactionType::PayToMerchant: return e.type0;
    case TransactionType::Administration: return e.type1;
    case TransactionType::PayToMerchantForBusiness: return e.type2;
  }
  return 0;
}

SignedDecimal as_signed(const MoneyValue& value) {
  // The dereference rests on from_digits accepting the digit text of every parsed MoneyValue.
  return *SignedDecimal::from_digits(value.minor.digits());
}

ReconciliationReason reason(std::size_t column, std::uint16_t kind) {
  // An unparsed total gives 5 * 256 + 4 = 1284, and an unparsed fee 28 * 256 + 4 = 7172. Column 0
  // can mean "none" because no reason refers to column A.
  return ReconciliationReason{static_cast<std::uint16_t>(column * 256 + kind)};
}

// Adds at most one finding. The first prerequisite that fails returns with its reason, so the
// order of the checks decides which reason is reported when several apply.
void reconcile(RowInterpretation& out, const StatementRow& row) {
  const auto unverifiable = [&](ReconciliationReason why) {
    add(out, FindingCode::ReconciliationUnverifiable, std::nullopt, why);
  };
  const auto& cells = row.cells;
  if (!out.direction) return unverifiable(reason(0, 0));
  // Tests the raw cells, not the parsed slots, so a commission that failed to parse also stops the
  // reconciliation. The formula below has no term for commissions.
  if (!cells[col::J].empty() || !cells[col::K].empty() || !cells[col::L].empty() || !cells[col::M].empty())
    return unverifiable(reason(0, 2));
  if (cells[col::F].empty()) return unverifiable(reason(col::F, 3));
  if (cells[col::H].empty()) return unverifiable(reason(col::H, 3));
  if (cells[col::I].empty()) return unverifiable(reason(col::I, 3));
  const auto& total = out.money[money_slot::Total];
  const auto& before = out.money[money_slot::BalanceBefore];
  const auto& after = out.money[money_slot::BalanceAfter];
  const auto& fee = out.money[money_slot::Fee];
  // The empty cells have already returned above, so an absent value here can only mean that the
  // text did not parse.
  if (!total) return unverifiable(reason(col::F, 4));
  if (!before) return unverifiable(reason(col::H, 4));
  if (!after) return unverifiable(reason(col::I, 4));
  const bool has_fee_cell = !cells[col::AC].empty();
  // An empty fee cell is allowed and means no fee term; only a filled cell without a parsed value
  // is unverifiable.
  if (has_fee_cell && !fee) return unverifiable(reason(col::AC, 4));
  if (has_fee_cell && *out.direction == 1) return unverifiable(reason(0, 1));
  SignedDecimal expected;
  if (*out.direction == 1) {
    // The result may drop below zero, for example 100 - 300 = -200, so the arithmetic is signed.
    expected = as_signed(*before) - as_signed(*total);
  } else {
    // A credit adds the total and then takes off the fee: before 1000, total 300 and fee 5 give an
    // expected balance of 1295. Without a fee cell it would be 1300.
    expected = as_signed(*before) + as_signed(*total);
    if (has_fee_cell) expected = expected - as_signed(*fee);
  }
  const SignedDecimal actual = as_signed(*after);
  if (expected != actual) add(out, FindingCode::UnreconciledBalance, std::nullopt, Amounts{expected, actual});
}

}  // namespace

// Only cells of length zero count, so a single space makes the row non-empty. The present and
// hidden flags play no part.
bool is_empty_row(const StatementRow& row) {
  return !row.out_of_range_column &&
         std::ranges::all_of(row.cells, [](const std::string& cell) { return cell.empty(); });
}

// Runs every per-cell step, not only the type. The steps append findings as they go, so moving one
// changes the order callers see. The matching input comes last because it needs both the type and
// the evaluation of O.
RowInterpretation interpret_transaction_type(const StatementRow& row, const RuleSet& rules) {
  RowInterpretation out;
  const auto& cells = row.cells;
  // 1. Content right of AK.
  if (row.out_of_range_column) add(out, FindingCode::MalformedTransaction, std::nullopt);
  // 2. A: the identifier.
  if (is_blank_text(cells[col::A])) {
    add(out, FindingCode::MissingRequiredField, col::A);
  } else if (auto shape = identifier_shape(cells[col::A])) {
    add(out, FindingCode::UnexpectedIdentifierShape, col::A, *shape);
  }
  // 3. B: the statement time.
  if (auto time = parse_statement_timestamp(cells[col::B])) {
    out.time = *time;
  } else {
    add(out, FindingCode::InvalidDate, col::B);
  }
  // 4. C: the type.
  out.txn_type = transaction_type_from_label(cells[col::C]);
  if (!out.txn_type) add(out, FindingCode::UnknownTransactionType, col::C);
  // 5. D: the account.
  if (is_blank_text(cells[col::D])) add(out, FindingCode::MissingRequiredField, col::D);
  // 6. E: the amount.
  if (is_blank_text(cells[col::E])) {
    add(out, FindingCode::MissingRequiredField, col::E);
  } else if (auto amount = parse_money(cells[col::E])) {
    // Read before the move on the next line takes the value. A zero amount is still stored, so it
    // takes part in the later comparison with the total.
    const bool zero = amount->minor.digits() == "0";
    out.money[money_slot::Amount] = std::move(*amount);
    if (zero) add(out, FindingCode::ZeroAmount, col::E);
  } else {
    add(out, FindingCode::InvalidMonetaryValue, col::E);
  }
  // 7. F: the total.
  parse_money_cell(out, row, col::F, money_slot::Total);
  // 8. G: the currency.
  out.currency_is_ils = cells[col::G] == "ILS";
  if (!out.currency_is_ils) add(out, FindingCode::UnsupportedCurrency, col::G);
  // 9. H, I, J, K, L, M.
  parse_money_cell(out, row, col::H, money_slot::BalanceBefore);
  parse_money_cell(out, row, col::I, money_slot::BalanceAfter);
  parse_money_cell(out, row, col::J, money_slot::CommissionJ);
  parse_money_cell(out, row, col::K, money_slot::CommissionK);
  parse_money_cell(out, row, col::L, money_slot::CommissionL);
  parse_money_cell(out, row, col::M, money_slot::CommissionM);
  // 10. O: the sender phone; findings only for "Pay to merchant".
  const std::size_t phones_before_o = out.phones.size();
  evaluate_phone_cell(out, row, col::O, 0, rules);
  // True when O was not empty, whatever its evaluation. A cell of blanks counts as present.
  const bool has_o = out.phones.size() > phones_before_o;
  // For other types O is still evaluated and stored, but raises no phone finding here; neither do
  // P, Z and AE for any type.
  if (has_o && out.txn_type == TransactionType::PayToMerchant) {
    // back() is O's entry only until P, Z and AE are evaluated below, so this block has to stay
    // ahead of them.
    const PhoneEvaluation& eval = out.phones.back().evaluation;
    const PhoneDetail detail{eval.state, eval.reason};
    if (eval.state == PhoneState::Invalid) add(out, FindingCode::PhoneInvalid, col::O, detail);
    if (eval.state == PhoneState::UnsupportedFormat) add(out, FindingCode::PhoneUnsupported, col::O, detail);
    if (eval.state == PhoneState::Ambiguous) add(out, FindingCode::PhoneAmbiguous, col::O, detail);
  }
  // 11. P, Z.
  evaluate_phone_cell(out, row, col::P, 1, rules);
  evaluate_phone_cell(out, row, col::Z, 2, rules);
  // 12. AC: the fee.
  parse_money_cell(out, row, col::AC, money_slot::Fee);
  // 13. AE.
  evaluate_phone_cell(out, row, col::AE, 3, rules);
  // 14. AH: the direction.
  if (cells[col::AH] == kDirectionCredit) {
    out.direction = 0;
  } else if (cells[col::AH] == kDirectionDebit) {
    out.direction = 1;
  } else {
    add(out, FindingCode::InvalidDirection, col::AH);
  }
  // 15. AI, AJ: reversals.
  if (!cells[col::AI].empty()) add(out, FindingCode::UnsupportedReversal, col::AI);
  if (!cells[col::AJ].empty()) add(out, FindingCode::UnsupportedReversal, col::AJ);
  // 16. The matching input.
  if (out.txn_type) {
    // An unknown type leaves match_input absent, which differs from variant 0, a known type that
    // has no matching field.
    if (*out.txn_type != TransactionType::PayToMerchant) {
      out.match_input = MatchInput{0, std::nullopt, std::nullopt};
    } else if (!has_o) {
      out.match_input = MatchInput{1, 0, std::nullopt};
    } else {
      // Indexed by the saved position because entries for P, Z or AE may now follow O's.
      const PhoneEvaluation& eval = out.phones[phones_before_o].evaluation;
      switch (eval.state) {
        case PhoneState::Valid: out.match_input = MatchInput{2, std::nullopt, eval.key}; break;
        case PhoneState::Invalid: out.match_input = MatchInput{1, 1, std::nullopt}; break;
        case PhoneState::UnsupportedFormat: out.match_input = MatchInput{1, 2, std::nullopt}; break;
        case PhoneState::Ambiguous: out.match_input = MatchInput{1, 3, std::nullopt}; break;
      }
    }
  }
  // Copies the row, so the result does not depend on the caller's object.
  out.row = row;
  return out;
}

RowResult interpret_statement_row(const StatementRow& row, const RuleSet& rules) {
  if (is_empty_row(row)) return EmptyRow{row.row_number};
  RowInterpretation out = interpret_transaction_type(row, rules);
  const auto& cells = row.cells;
  // 1. Columns that must be empty.
  for (const auto& e : kExpectations)
    if (expectation_for(e, out.txn_type) == 'e' && !cells[e.column].empty())
      add(out, FindingCode::UnobservedFieldPopulated, e.column);
  // The filled-column, direction and sender checks need a known type. Without one, only the
  // must-be-empty, AB, amount and balance checks run.
  if (out.txn_type) {
    // 3. Columns that must be filled.
    for (const auto& e : kExpectations)
      if (expectation_for(e, out.txn_type) == 'f' && cells[e.column].empty())
        add(out, FindingCode::UnobservedFieldEmpty, e.column);
    // 4. Direction pattern.
    const std::uint8_t expected = *out.txn_type == TransactionType::PayToMerchant ? 0 : 1;
    // An absent direction already raised InvalidDirection in the per-cell pass, so it is not
    // reported again as a deviation.
    if (out.direction && *out.direction != expected)
      add(out, FindingCode::DirectionPatternDeviation, col::AH, ExpectedDirection{expected});
    // 5. Sender fields.
    if (*out.txn_type == TransactionType::Administration && !cells[col::O].empty() &&
        cells[col::O] != cells[col::D])
      add(out, FindingCode::SenderAccountDiffers, col::O);
    // Compares raw text, including empty cells: O filled and P empty raises this in addition to
    // UnobservedFieldEmpty for P, while two empty cells count as equal.
    if (*out.txn_type == TransactionType::PayToMerchant && cells[col::P] != cells[col::O])
      add(out, FindingCode::SenderFieldsDiffer, col::P);
  }
  // 6. Column AB.
  if (!cells[col::AB].empty() && cells[col::AB] != kMerchantText)
    add(out, FindingCode::UnobservedValue, col::AB);
  // 7. Amount and total.
  const auto& amount = out.money[money_slot::Amount];
  const auto& total = out.money[money_slot::Total];
  // Needs both values parsed; a missing one skips the comparison rather than counting as a
  // difference.
  if (amount && total && amount->minor != total->minor) add(out, FindingCode::AmountTotalDiffer, col::F);
  // 8. Balance reconciliation.
  reconcile(out, row);
  return out;
}

FindingSeverity interpretation_severity(FindingCode code) {
  // A code without a severity stops the process, so a new finding code raised by this
  // interpretation must have one.
  if (!finding_code_has_severity(code)) invariant_failure("interpretation findings always carry a severity");
  return finding_severity(code);
}

std::vector<InterpretedFinding> interpreted_findings(const RowInterpretation& interpretation) {
  std::vector<InterpretedFinding> out;
  out.reserve(interpretation.findings.size());
  for (const auto& f : interpretation.findings) {
    InterpretedFinding finding;
    finding.code = f.code;
    // The finding's detail is not carried over, and a row-level finding leaves field_index at its
    // default.
    if (f.column) finding.field_index = *f.column;
    out.push_back(finding);
  }
  return out;
}

bool has_record_blocking(const RowInterpretation& interpretation) {
  // A row without findings gives false.
  return std::ranges::any_of(interpretation.findings, [](const RowFinding& f) {
    return interpretation_severity(f.code) == FindingSeverity::RecordBlocking;
  });
}

}  // namespace tovren::domain::interpretation
