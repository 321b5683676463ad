// Money amounts under the rule "money-v1-scale2": a monetary text is parsed
// exactly into a non-negative count of minor units (two decimal places) of
// unlimited size. Nothing on this path uses floating point: the count is kept
// as its canonical decimal digit text.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovren::domain {

// A non-negative integer of minor units in canonical form: ASCII digits, no
// leading zero, "0" for zero. Compares as a number (length, then bytes).
class MinorUnits {
 public:
  MinorUnits() : digits_("0") {}

  // nullopt unless the text is in canonical form.
  static std::optional<MinorUnits> from_canonical(std::string_view digits);

  const std::string& digits() const { return digits_; }

  bool operator==(const MinorUnits&) const = default;
  std::strong_ordering operator<=>(const MinorUnits& other) const;

 private:
  explicit MinorUnits(std::string digits) : digits_(std::move(digits)) {}
  friend class MoneyParser;
  std::string digits_;
};

struct MoneyValue {
  std::string text;  // exact copy of the parsed text
  MinorUnits minor;
  bool operator==(const MoneyValue&) const = default;
};

// Why a monetary text was refused; each cause has one fixed message.
enum class MoneyError : std::uint8_t {
  Empty,
  NonAscii,
  SurroundingWhitespace,
  Sign,
  InnerWhitespace,
  CurrencySymbol,
  CommaOrSeparator,
  Exponent,
  DisallowedCharacter,
  MultipleDots,
  LeadingDot,
  TrailingDot,
  TooManyFractionDigits,
};

// The fixed English message of a refusal, e.g. "empty monetary value".
std::string_view money_error_message(MoneyError error);

// Parses a plain decimal number with at most two fractional digits and
// nothing else; the first failing check, in a fixed order, decides the error.
std::expected<MoneyValue, MoneyError> parse_money(std::string_view text);

}  // namespace tovren::domain
