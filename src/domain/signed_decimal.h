// Exact signed integers of unlimited size held as canonical decimal text, for
// sums and differences of money in minor units. A SignedDecimal is always
// canonical: no leading zeros, "0" for zero, a minus sign only before a
// non-zero magnitude. Nothing here uses floating point or fixed-width
// arithmetic, so no value overflows or rounds.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovren::domain {

class SignedDecimal {
 public:
  SignedDecimal() : digits_("0") {}

  // Reads an optional "-" followed by one or more ASCII digits; leading zeros
  // are accepted and dropped, "-0" reads as zero. Anything else (a "+", blanks,
  // an empty text, a lone "-") is refused.
  static std::optional<SignedDecimal> parse(std::string_view text);
  // A non-negative magnitude given as ASCII digits (leading zeros allowed).
  static std::optional<SignedDecimal> from_digits(std::string_view digits);

  bool negative() const { return negative_; }
  // The magnitude's canonical digits (no sign).
  const std::string& magnitude() const { return digits_; }
  bool is_zero() const { return digits_ == "0"; }
  // The canonical text: "-" and the magnitude for a negative value.
  std::string text() const;

  SignedDecimal operator-() const;
  friend SignedDecimal operator+(const SignedDecimal& a, const SignedDecimal& b);
  friend SignedDecimal operator-(const SignedDecimal& a, const SignedDecimal& b);
  // In place: a sum of two values of the same sign adds into this value's
  // digits (the kept totals add many small values into a large one).
  SignedDecimal& operator+=(const SignedDecimal& other);
  SignedDecimal& operator-=(const SignedDecimal& other);

  bool operator==(const SignedDecimal&) const = default;
  friend std::strong_ordering operator<=>(const SignedDecimal& a, const SignedDecimal& b);

 private:
  SignedDecimal(bool negative, std::string digits);
  bool negative_ = false;
  std::string digits_;
};

// A stored minor-unit text: an optional "-" and 1 to 32,769 ASCII digits
// (leading zeros allowed; "-0" is zero). Anything else, the empty text
// included, gives none.
inline constexpr std::size_t kMaxMinorUnitDigits = 32'769;
std::optional<SignedDecimal> parse_minor_units(std::string_view text);

// The money text of an amount of minor units: the whole units, ".", the two
// digit remainder, "-" first for a negative amount (1234 reads "12.34", 5
// "0.05", -5 "-0.05", 0 "0.00").
std::string format_minor_units(const SignedDecimal& minor);

}  // namespace tovren::domain
