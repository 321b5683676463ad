// The canonical decimal reader.
#include "domain/canonical_integer.h"

#include <charconv>
#include <limits>

namespace tovren::domain {

std::optional<std::int64_t> parse_canonical_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    // Needed before the conversion, because from_chars itself would take a leading minus. Here
    // "-5" and "1 " both give none.
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leaves each value exactly one text: "0" passes, "00" and "007" do not.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  // With only digits left, overflow is the one way to fail, as 9223372036854775808 does.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed_nonnegative_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches the empty text and a lone sign. A second sign, as in "+-5", falls to the digit check
  // below.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The magnitude is read unsigned so that only its own overflow matters;
  // any negative value except zero is refused anyway.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude != 0) return std::nullopt;
    return 0;
  }
  // 9223372036854775808 fits the unsigned magnitude but not the result, so it must be refused
  // before the cast.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace tovren::domain
