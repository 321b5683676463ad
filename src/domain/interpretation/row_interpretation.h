// Interpretation of one statement row: the values the rest of the system
// works with (time, type, account, money, currency, direction, the four phone
// columns, the matching input) and every finding the row raises, in a fixed
// order. Pure: the same row under the same rule set always gives the same
// result; any thread may call it. Interpretation never fails: a cell's
// problem becomes a finding and leaves its value absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "domain/finding_codes.h"
#include "domain/interpretation/statement_row.h"
#include "domain/money.h"
#include "domain/phone_rules.h"
#include "domain/row_findings.h"
#include "domain/rule_set.h"
#include "domain/signed_decimal.h"
#include "domain/statement_time.h"
#include "domain/transaction_type.h"

namespace tovren::domain::interpretation {

// Flags of an unexpected identifier shape.
struct IdentifierShape {
  bool length_not_13 = false;
  bool white_space = false;
  bool letter = false;
  bool non_ascii_digit = false;
  bool control_or_format = false;
  bool other = false;
  bool operator==(const IdentifierShape&) const = default;
};

struct PhoneDetail {
  PhoneState state = PhoneState::Invalid;
  PhoneReason reason = PhoneReason::Empty;
  bool operator==(const PhoneDetail&) const = default;
};

struct ExpectedDirection {
  std::uint8_t direction = 0;
  bool operator==(const ExpectedDirection&) const = default;
};

// Encoded as the zero-based column (F 5, H 7, I 8, AC 28; 0 for none) times
// 256 plus the kind (0 no direction, 1 fee on a debit, 2 commissions, 3 empty
// cell, 4 unparsed cell).
struct ReconciliationReason {
  std::uint16_t code = 0;
  bool operator==(const ReconciliationReason&) const = default;
};

struct Amounts {
  SignedDecimal expected;
  SignedDecimal actual;
  bool operator==(const Amounts&) const = default;
};

using FindingDetail =
    std::variant<std::monostate, IdentifierShape, PhoneDetail, ExpectedDirection, ReconciliationReason, Amounts>;

struct RowFinding {
  FindingCode code = FindingCode::MalformedTransaction;
  std::optional<std::uint8_t> column;  // zero-based; absent for the row
  FindingDetail detail;
  bool operator==(const RowFinding&) const = default;
};

struct PhoneEntry {
  std::uint8_t phone_column = 0;  // 0 O, 1 P, 2 Z, 3 AE
  PhoneEvaluation evaluation;
};

struct MatchInput {
  std::uint8_t variant = 0;  // 0 no matching field, 1 no usable phone, 2 a key
  std::optional<std::uint8_t> reason;  // variant 1: 0 empty, 1 invalid, 2 unsupported, 3 ambiguous
  std::optional<NormalizedPhoneKey> key;  // variant 2
};

// Index of each money value in RowInterpretation::money.
namespace money_slot {
inline constexpr std::size_t Amount = 0, Total = 1, BalanceBefore = 2, BalanceAfter = 3, CommissionJ = 4,
                             CommissionK = 5, CommissionL = 6, CommissionM = 7, Fee = 8;
}

struct RowInterpretation {
  std::vector<RowFinding> findings;
  std::vector<PhoneEntry> phones;
  std::array<std::optional<MoneyValue>, 9> money;
  std::optional<StatementTime> time;
  std::optional<TransactionType> txn_type;
  std::optional<std::uint8_t> direction;  // 0 credit "دائن", 1 debit "مدين"
  bool currency_is_ils = false;
  std::optional<MatchInput> match_input;
  StatementRow row;
};

struct EmptyRow {
  std::uint32_t row_number = 0;
};

using RowResult = std::variant<EmptyRow, RowInterpretation>;

// The per-cell pass.
RowInterpretation interpret_transaction_type(const StatementRow& row, const RuleSet& rules);
// The empty-row result for an empty row, else the per-cell pass followed by
// the cross-field findings.
RowResult interpret_statement_row(const StatementRow& row, const RuleSet& rules);

// The severity of a finding the interpretation can raise (codes 0-46); any
// other code is a broken invariant.
FindingSeverity interpretation_severity(FindingCode code);

// The findings as the preview's blocked-row listing takes them (code and
// zero-based field index), in their order.
std::vector<InterpretedFinding> interpreted_findings(const RowInterpretation& interpretation);

// True when any finding of the row is RecordBlocking.
bool has_record_blocking(const RowInterpretation& interpretation);

}  // namespace tovren::domain::interpretation
