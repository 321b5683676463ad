// The money of one direction (credit or debit) of a set of committed
// transactions: exact sums of the amount, the total and the fee, with the
// number of rows, of rows with a total and of rows with a fee. Shared by the
// accounts page and the statement financial summary.
//
// Sums are exact integers of any size; only the counters can overflow. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "domain/signed_decimal.h"

namespace tovren::domain {

// The most digits an added value may have.
inline constexpr std::size_t kMaxSummaryDigits = 32'769;

struct DirectionTotals {
  SignedDecimal amount;
  SignedDecimal total;
  SignedDecimal fee;
  std::uint64_t rows = 0;
  std::uint64_t rows_with_total = 0;
  std::uint64_t rows_with_fee = 0;
  bool operator==(const DirectionTotals&) const = default;
};

enum class AddRefusal : std::uint8_t {
  Invalid,   // a text that is not "-" (optional) and 1 to 32,769 ASCII digits
  Overflow,  // a counter would pass the unsigned 64-bit range
};

// Adds one row; a refusal adds nothing.
std::expected<void, AddRefusal> add_direction_amounts(DirectionTotals& totals, std::string_view amount,
                                                      std::optional<std::string_view> total,
                                                      std::optional<std::string_view> fee);

// {"count", "amount", "total", "total_present", "fee", "fee_present"}, the
// sums as decimal digits.
json::Json direction_totals_json(const DirectionTotals& totals);

}  // namespace tovren::domain
