// Construction and checks of normalized phone keys.
#include "domain/phone_key.h"

#include <algorithm>

namespace tovren::domain {
namespace {

// Builds phone keys from text, with parse_phone_key as the single gate to the private constructor.
// normalized_key_from_n9 adds the leading "0" and goes through that same gate, so both routes
// apply the same checks.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view phone_key_error_name(PhoneKeyError error) {
  switch (error) {
    case PhoneKeyError::InvalidLength: return "InvalidLength";
    case PhoneKeyError::InvalidLeadingDigit: return "InvalidLeadingDigit";
    case PhoneKeyError::LeadingZeroAfterTrunk: return "LeadingZeroAfterTrunk";
    case PhoneKeyError::NonAsciiDigit: return "NonAsciiDigit";
  }
  // Reached only by a value outside the enum.
  return "InvalidLength";
}

NormalizedPhoneKey::NormalizedPhoneKey(std::string_view ten) {
  // Relies on the caller having checked the length; a shorter text would leave zero bytes in the
  // key.
  std::ranges::copy(ten.substr(0, digits_.size()), digits_.begin());
}

std::expected<NormalizedPhoneKey, PhoneKeyError> parse_phone_key(std::string_view text) {
  // Comes first so that bytes 0 and 1 exist when they are read.
  if (text.size() != 10) return std::unexpected(PhoneKeyError::InvalidLength);
  if (text[0] != '0') return std::unexpected(PhoneKeyError::InvalidLeadingDigit);
  if (text[1] == '0') return std::unexpected(PhoneKeyError::LeadingZeroAfterTrunk);
  if (!std::ranges::all_of(text.substr(1), is_ascii_digit))
    return std::unexpected(PhoneKeyError::NonAsciiDigit);
  return NormalizedPhoneKey(text);
}

bool is_n9(std::string_view text) {
  // The size test short-circuits, so text[0] is not read from an empty text.
  return text.size() == 9 && text[0] >= '1' && text[0] <= '9' &&
         std::ranges::all_of(text, is_ascii_digit);
}

std::expected<NormalizedPhoneKey, PhoneKeyError> normalized_key_from_n9(std::string_view nine) {
  // Keeps the copy below within the ten-byte buffer. "123456789" becomes "0123456789", while
  // "012345678" becomes "0012345678" and is refused as LeadingZeroAfterTrunk.
  if (nine.size() != 9) return std::unexpected(PhoneKeyError::InvalidLength);
  std::array<char, 10> ten{};
  ten[0] = '0';
  std::ranges::copy(nine, ten.begin() + 1);
  return parse_phone_key(std::string_view(ten.data(), ten.size()));
}

}  // namespace tovren::domain
