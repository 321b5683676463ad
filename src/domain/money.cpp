// Exact parsing of monetary texts. The checks run in a fixed order (empty,
// non-ASCII, surrounding white space, leading sign, the first disallowed
// character, the dots) so every refusal names the same cause for the same
// text. The minor-unit value is built as text: the integer digits followed by
// the fractional digits padded to two, then stripped of leading zeros.
#include "domain/money.h"

#include <algorithm>

namespace tovren::domain {

// Checks a monetary text and converts it to minor units held as a string of decimal digits, so no
// integer type limits the amount. parse_money does this for raw text, and from_canonical accepts
// digits that are already in the final form. MoneyParser::make wraps its digits unchecked, so they
// must be non-empty and free of leading zeros, which the comparison of MinorUnits depends on.
class MoneyParser {
 public:
  static MinorUnits make(std::string digits) { return MinorUnits(std::move(digits)); }
};

namespace {

bool is_money_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII white space for the end checks: tab, line feed, form feed, carriage
// return, space (vertical tab is not).
bool is_end_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Meant for characters other than digits and dots. A form feed is not listed, so inside a text it
// gives DisallowedCharacter, while at either end parse_money has already refused it as
// SurroundingWhitespace.
MoneyError classify_disallowed(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ': return MoneyError::InnerWhitespace;
    case '$': return MoneyError::CurrencySymbol;
    case '+':
    case '-': return MoneyError::Sign;
    case ',': return MoneyError::CommaOrSeparator;
    case 'E':
    case 'e': return MoneyError::Exponent;
    default: return MoneyError::DisallowedCharacter;
  }
}

}  // namespace

std::optional<MinorUnits> MinorUnits::from_canonical(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, is_money_digit)) return std::nullopt;
  // Zero has the single form "0"; "007" and "00" are refused, so each amount has exactly one digit
  // string.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  return MinorUnits(std::string(digits));
}

std::strong_ordering MinorUnits::operator<=>(const MinorUnits& other) const {
  // Without leading zeros the longer string is the larger number, so "99" sorts below "100", which
  // a plain text comparison would reverse. For equal lengths, text order is numeric order.
  if (const auto by_length = digits_.size() <=> other.digits_.size(); by_length != 0)
    return by_length;
  return digits_.compare(other.digits_) <=> 0;
}

std::string_view money_error_message(MoneyError error) {
  switch (error) {
    case MoneyError::Empty: return "empty monetary value";
    case MoneyError::NonAscii: return "contains non-ASCII characters";
    case MoneyError::SurroundingWhitespace: return "leading or trailing whitespace is not allowed";
    case MoneyError::Sign: return "sign (+ or -) is not allowed";
    case MoneyError::InnerWhitespace: return "whitespace is not allowed";
    case MoneyError::CurrencySymbol: return "currency symbol is not allowed";
    case MoneyError::CommaOrSeparator: return "decimal comma or thousands separator is not allowed";
    case MoneyError::Exponent: return "exponent notation is not allowed";
    case MoneyError::DisallowedCharacter: return "disallowed character in monetary value";
    case MoneyError::MultipleDots: return "multiple decimal dots are not allowed";
    case MoneyError::LeadingDot: return "value begins with a dot (missing integer part)";
    case MoneyError::TrailingDot: return "value ends with a dot (missing fractional digits)";
    case MoneyError::TooManyFractionDigits:
      return "three or more fractional digits are not allowed (maximum scale is 2)";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "disallowed character in monetary value";
}

std::expected<MoneyValue, MoneyError> parse_money(std::string_view text) {
  if (text.empty()) return std::unexpected(MoneyError::Empty);
  // The cast is needed where char is signed: bytes from 0x80 up would be negative there and never
  // pass the test.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::unexpected(MoneyError::NonAscii);
  // front and back need a non-empty text, which the first check guarantees.
  if (is_end_whitespace(text.front()) || is_end_whitespace(text.back()))
    return std::unexpected(MoneyError::SurroundingWhitespace);
  if (text.front() == '+' || text.front() == '-') return std::unexpected(MoneyError::Sign);
  // The leftmost offending character names the error, so "1,2$" gives CommaOrSeparator. The loop
  // runs before the dot checks, so "1..2x" gives DisallowedCharacter and not MultipleDots.
  for (const char c : text) {
    if (!is_money_digit(c) && c != '.') return std::unexpected(classify_disallowed(c));
  }

  const std::size_t dot = text.find('.');
  std::string_view integer = text;
  std::string_view fraction;
  if (dot != std::string_view::npos) {
    // A second dot outranks a misplaced one: ".1." gives MultipleDots. A lone "." gives
    // LeadingDot, because that test precedes the one for a trailing dot.
    if (text.find('.', dot + 1) != std::string_view::npos)
      return std::unexpected(MoneyError::MultipleDots);
    if (dot == 0) return std::unexpected(MoneyError::LeadingDot);
    if (dot + 1 == text.size()) return std::unexpected(MoneyError::TrailingDot);
    integer = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    if (fraction.size() >= 3) return std::unexpected(MoneyError::TooManyFractionDigits);
  }

  std::string digits;
  digits.reserve(integer.size() + 2);
  digits.append(integer);
  digits.append(fraction);
  // The fraction has at most two digits here, so the unsigned subtraction cannot wrap. "12"
  // becomes "1200" and "12.5" becomes "1250".
  digits.append(2 - fraction.size(), '0');
  const std::size_t first_nonzero = digits.find_first_not_of('0');
  // "0.05" arrives as "005" and leaves as "5". "0.00" arrives as "000" with no nonzero digit, so
  // all but the last character are erased and "0" remains.
  digits.erase(0, first_nonzero == std::string::npos ? digits.size() - 1 : first_nonzero);
  // The text is kept as written beside the amount: "1.5" and "1.50" differ in text but both hold
  // "150".
  return MoneyValue{std::string(text), MoneyParser::make(std::move(digits))};
}

}  // namespace tovren::domain
