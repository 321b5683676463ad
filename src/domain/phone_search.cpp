// Phone search-term normalization.
#include "domain/phone_search.h"

#include "domain/utf8.h"

namespace tovren::domain {

// Collects ASCII digits and a plus flag in one pass over the decoded code points, giving up at the
// first one it cannot accept, and only then checks the count and lets eligible_n9_key judge the
// result. A returned term can therefore still hold an evaluation that is not Valid.
std::optional<PhoneSearchTerm> normalize_phone_search_term(std::string_view term) {
  std::string digits;
  bool plus = false;
  for (std::size_t pos = 0; pos < term.size();) {
    const char32_t cp = next_code_point(term, pos);
    if (cp >= U'0' && cp <= U'9') {
      digits.push_back(static_cast<char>(cp));
    } else if (cp >= U'\u0660' && cp <= U'\u0669') {
      digits.push_back(static_cast<char>('0' + (cp - U'\u0660')));
    } else if (cp >= U'\u06F0' && cp <= U'\u06F9') {
      digits.push_back(static_cast<char>('0' + (cp - U'\u06F0')));
    } else if (cp == U'+') {
      // Only a "+" that comes before every digit (separators may precede
      // it) is a leading plus.
      if (plus || !digits.empty()) return std::nullopt;
      plus = true;
    } else if (cp == U' ' || cp == U'(' || cp == U')' || cp == U'-' || cp == U'.') {
      // separators are dropped
    } else {
      return std::nullopt;
    }
  }
  if (digits.size() < 4) return std::nullopt;
  // The plus reaches only the evaluated candidate; digits stays bare, so a term typed with or
  // without it returns the same digits.
  if (digits.size() == 12 && (digits.starts_with("970") || digits.starts_with("972"))) plus = true;
  const std::string candidate = plus ? "+" + digits : digits;
  return PhoneSearchTerm{eligible_n9_key(candidate), std::move(digits)};
}

}  // namespace tovren::domain
