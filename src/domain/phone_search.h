// Normalization of a phone number typed as a search term: digits of the
// ASCII, Arabic-Indic and Extended Arabic-Indic forms become ASCII digits, a
// leading "+" is kept, the separators space, "(", ")", "-" and "." are
// dropped, and the result is evaluated by the phone-v1 rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/phone_rules.h"

namespace tovren::domain {

struct PhoneSearchTerm {
  PhoneEvaluation evaluation;  // the key is present exactly when Valid
  std::string digits;          // the ASCII digits, without any leading "+"
};

// nullopt when the term is not a phone search term: a character outside the
// accepted set, a second "+" or one after a digit, or fewer than four
// digits. Twelve
// digits beginning 970 or 972 are evaluated with a leading "+".
std::optional<PhoneSearchTerm> normalize_phone_search_term(std::string_view term);

}  // namespace tovren::domain
