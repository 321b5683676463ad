// The direction accumulator.
#include "domain/direction_totals.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace tovren::domain {

// Adds one row's money texts to running sums and renders the sums as JSON. Adding works in two
// phases: every text is parsed and every counter that would move is checked before the first
// change to the totals, so a refusal leaves them untouched.
std::expected<void, AddRefusal> add_direction_amounts(DirectionTotals& totals, std::string_view amount,
                                                      std::optional<std::string_view> total,
                                                      std::optional<std::string_view> fee) {
  const auto parsed_amount = parse_minor_units(amount);
  const auto parsed_total = total ? parse_minor_units(*total) : std::optional<SignedDecimal>();
  const auto parsed_fee = fee ? parse_minor_units(*fee) : std::optional<SignedDecimal>();
  if (!parsed_amount || (total && !parsed_total) || (fee && !parsed_fee)) return std::unexpected(AddRefusal::Invalid);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Only counters this row would raise are tested: a row without a fee still passes when
  // rows_with_fee is at its maximum.
  if (totals.rows == kMax || (total && totals.rows_with_total == kMax) || (fee && totals.rows_with_fee == kMax)) {
    return std::unexpected(AddRefusal::Overflow);
  }
  ++totals.rows;
  totals.amount += *parsed_amount;
  if (parsed_total) {
    totals.total += *parsed_total;
    ++totals.rows_with_total;
  }
  if (parsed_fee) {
    totals.fee += *parsed_fee;
    ++totals.rows_with_fee;
  }
  return {};
}

json::Json direction_totals_json(const DirectionTotals& totals) {
  json::Json out = json::Json::object();
  out["count"] = totals.rows;
  out["amount"] = totals.amount.text();
  // Rows without a total add nothing here, so a sum of zero needs total_present to tell "no
  // totals" from "totals of zero".
  out["total"] = totals.total.text();
  out["total_present"] = totals.rows_with_total;
  out["fee"] = totals.fee.text();
  out["fee_present"] = totals.rows_with_fee;
  return out;
}

}  // namespace tovren::domain
