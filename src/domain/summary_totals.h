// The money the statement financial summary adds up over counted rows: per
// direction the amount, total and fee sums with their counters, the fees and
// the four commissions with their present counts, the number of rows counted,
// of counted rows missing a balance, and of rows whose texts the summary
// refuses. One row's share is worked out from its raw cell texts alone, so
// the totals of a set of rows are the sum of their rows' shares: a kept
// total follows a row coming or going by adding or taking away its share.
//
// Sums are exact; counters are unsigned 64-bit. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/direction_totals.h"
#include "domain/money.h"
#include "domain/signed_decimal.h"

namespace tovren::domain {

// A present raw money text as its minor units; none when empty; false when
// parse_money refuses it or its units have more than kMaxSummaryDigits
// digits.
struct SummaryMoney {
  bool readable = true;
  std::optional<MinorUnits> value;
};
SummaryMoney summary_money(std::string_view raw);

// The sum of a column over the rows where it is present.
struct PresenceTotal {
  SignedDecimal sum;
  std::uint64_t present = 0;
  bool operator==(const PresenceTotal&) const = default;
};

// The raw texts of one row that the summary reads (statement columns E, F,
// H, I, J, K, L, M, AC and AH).
struct SummaryRawTexts {
  std::string_view amount;          // E
  std::string_view total;           // F
  std::string_view balance_before;  // H
  std::string_view balance_after;   // I
  std::array<std::string_view, 4> commissions;  // J, K, L, M
  std::string_view fee;             // AC
  std::string_view direction;       // AH
};

struct SummaryTotals {
  DirectionTotals incoming;
  DirectionTotals outgoing;
  PresenceTotal fees;
  std::array<PresenceTotal, 4> commissions;
  std::uint64_t transactions = 0;     // rows counted
  std::uint64_t balance_missing = 0;  // counted rows without a balance before or after
  std::uint64_t refused = 0;          // rows whose texts the summary refuses (counted in nothing else)

  bool operator==(const SummaryTotals&) const = default;
  // Adds, or takes away, the rows of `other` (counters wrap; a kept total
  // only ever takes away what it once added).
  SummaryTotals& operator+=(const SummaryTotals& other);
  SummaryTotals& operator-=(const SummaryTotals& other);
};

// One row's share: counted once (its direction's amount, total and fee, the
// fee, the commissions present, a missing balance), or, when its amount is
// empty, a money text is unreadable or its direction label is neither
// recognised label, refused (refused 1, nothing else).
SummaryTotals summary_row_totals(const SummaryRawTexts& row);

}  // namespace tovren::domain
