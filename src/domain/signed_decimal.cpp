// Schoolbook addition and subtraction on decimal digit strings. Every result
// is normalised before it leaves this file, so equal values have equal text.
#include "domain/signed_decimal.h"

#include <algorithm>
#include <cstddef>

namespace tovren::domain {
namespace {

// Does exact signed arithmetic on decimal strings by keeping sign and magnitude apart: equal signs
// add magnitudes, opposite signs subtract the smaller from the larger. The helpers rely on
// magnitudes being non-empty digit strings without leading zeros, a form that from_digits and
// parse establish and the operators preserve. The minor-unit functions at the end convert between
// text and such values, with the last two digits as the fraction.
std::string strip_leading_zeros(std::string_view digits) {
  std::size_t first = 0;
  while (first + 1 < digits.size() && digits[first] == '0') ++first;
  return std::string(digits.substr(first));
}

std::strong_ordering compare_magnitude(const std::string& a, const std::string& b) {
  // Without leading zeros the longer string is the larger number; at equal length, text order is
  // numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string add_magnitude(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  std::size_t i = a.size();
  std::size_t j = b.size();
  int carry = 0;
  // A remaining carry forces one more round: 95 + 7 writes 2, 0 and then 1, which reverses to 102.
  while (i > 0 || j > 0 || carry != 0) {
    int sum = carry;
    if (i > 0) sum += a[--i] - '0';
    if (j > 0) sum += b[--j] - '0';
    out.push_back(static_cast<char>('0' + sum % 10));
    carry = sum / 10;
  }
  std::reverse(out.begin(), out.end());
  return strip_leading_zeros(out);
}

// a += b for magnitudes, in a's own digits: a canonical sum, as a has no
// leading zero and nothing is taken away.
void add_magnitude_into(std::string& a, const std::string& b) {
  // Padding a to b's length means i cannot reach zero while b still has digits, so the insertion
  // below happens only for a final carry, as in 99 + 1.
  if (a.size() < b.size()) a.insert(0, b.size() - a.size(), '0');
  std::size_t i = a.size();
  std::size_t j = b.size();
  int carry = 0;
  while (j > 0 || carry != 0) {
    if (i == 0) {
      a.insert(a.begin(), '0');
      ++i;
    }
    // Both digits are read before a[i] is overwritten, so b may be the same string as a.
    int sum = (a[--i] - '0') + carry;
    if (j > 0) sum += b[--j] - '0';
    a[i] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
}

// a - b for magnitudes with a >= b.
std::string subtract_magnitude(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(a.size());
  std::size_t i = a.size();
  std::size_t j = b.size();
  int borrow = 0;
  while (i > 0) {
    int d = (a[--i] - '0') - borrow;
    if (j > 0) d -= b[--j] - '0';
    // The borrow must be taken before d is corrected: 102 - 7 gives 5, 9 and 0, and the reversed
    // 095 is stripped to 95.
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += 10;
    out.push_back(static_cast<char>('0' + d));
  }
  std::reverse(out.begin(), out.end());
  return strip_leading_zeros(out);
}

}  // namespace

// Zero is never negative, so "-0" equals "0". The test reads the digits parameter, so negative_
// has to be initialised before digits_ takes the string.
SignedDecimal::SignedDecimal(bool negative, std::string digits)
    : negative_(negative && digits != "0"), digits_(std::move(digits)) {}

std::optional<SignedDecimal> SignedDecimal::from_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return SignedDecimal(false, strip_leading_zeros(digits));
}

std::optional<SignedDecimal> SignedDecimal::parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // What follows the one minus must be digits only, so "-", "--5" and "+5" are all refused.
  auto value = from_digits(text);
  if (!value) return std::nullopt;
  return SignedDecimal(negative, std::move(value->digits_));
}

std::string SignedDecimal::text() const { return negative_ ? "-" + digits_ : digits_; }

SignedDecimal SignedDecimal::operator-() const { return SignedDecimal(!negative_, digits_); }

SignedDecimal operator+(const SignedDecimal& a, const SignedDecimal& b) {
  if (a.negative_ == b.negative_) return SignedDecimal(a.negative_, add_magnitude(a.digits_, b.digits_));
  const auto order = compare_magnitude(a.digits_, b.digits_);
  if (order == std::strong_ordering::equal) return SignedDecimal();
  if (order == std::strong_ordering::greater)
    return SignedDecimal(a.negative_, subtract_magnitude(a.digits_, b.digits_));
  // The larger magnitude gives the sign: 5 + (-8) subtracts 5 from 8 and returns -3.
  return SignedDecimal(b.negative_, subtract_magnitude(b.digits_, a.digits_));
}

SignedDecimal operator-(const SignedDecimal& a, const SignedDecimal& b) { return a + (-b); }

SignedDecimal& SignedDecimal::operator+=(const SignedDecimal& other) {
  if (other.is_zero()) return *this;
  // Zero, or the same sign: the magnitudes add, the sign is the other's.
  if (is_zero() || negative_ == other.negative_) {
    negative_ = other.negative_;
    add_magnitude_into(digits_, other.digits_);
    return *this;
  }
  *this = *this + other;
  return *this;
}

SignedDecimal& SignedDecimal::operator-=(const SignedDecimal& other) {
  // This return is needed for zero minus zero: the branch below sets the sign directly, bypassing
  // the constructor, and would leave a negative zero.
  if (other.is_zero()) return *this;
  // Zero, or the opposite sign: the magnitudes add, the sign is the other's
  // opposite.
  if (is_zero() || negative_ != other.negative_) {
    negative_ = !other.negative_;
    add_magnitude_into(digits_, other.digits_);
    return *this;
  }
  *this = *this - other;
  return *this;
}

std::strong_ordering operator<=>(const SignedDecimal& a, const SignedDecimal& b) {
  // Relies on zero being non-negative; otherwise two zeros could compare as unequal.
  if (a.negative_ != b.negative_)
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  const auto magnitude = compare_magnitude(a.digits_, b.digits_);
  if (!a.negative_) return magnitude;
  // Comparing 0 with the ordering reverses it: -5 has the larger magnitude than -3 and so is less.
  return 0 <=> magnitude;
}

std::optional<SignedDecimal> parse_minor_units(std::string_view text) {
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  // The limit counts leading zeros but not the minus, and is applied before parsing.
  if (digits.empty() || digits.size() > kMaxMinorUnitDigits) return std::nullopt;
  return SignedDecimal::parse(text);
}

std::string format_minor_units(const SignedDecimal& minor) {
  std::string digits = minor.magnitude();
  // Three digits guarantee one before the point: 5 becomes 005 and prints 0.05, while -1234 prints
  // -12.34.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string out = minor.negative() ? "-" : "";
  out.append(digits, 0, digits.size() - 2);
  out += '.';
  out.append(digits, digits.size() - 2, 2);
  return out;
}

}  // namespace tovren::domain
