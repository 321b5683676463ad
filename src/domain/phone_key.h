// The normalized phone key: exactly ten ASCII digits, "0" then a digit 1-9
// then eight digits. A NormalizedPhoneKey value always holds such a text; the
// only ways to make one are parse_phone_key (for keys read back from storage)
// and normalized_key_from_n9 (for the phone rules), so code holding a key
// never re-checks it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovren::domain {

enum class PhoneKeyError : std::uint8_t {
  InvalidLength = 0,          // not exactly 10 bytes
  InvalidLeadingDigit = 1,    // first byte not "0"
  LeadingZeroAfterTrunk = 2,  // second byte "0"
  NonAsciiDigit = 3,          // a byte at positions 1-9 not "0"-"9"
};

std::string_view phone_key_error_name(PhoneKeyError error);

class NormalizedPhoneKey {
 public:
  // The ten characters of the key.
  std::string_view text() const { return {digits_.data(), digits_.size()}; }
  std::string to_string() const { return std::string(text()); }

  bool operator==(const NormalizedPhoneKey&) const = default;
  // The order of the texts (byte by byte; every key is ten ASCII digits).
  std::strong_ordering operator<=>(const NormalizedPhoneKey& other) const {
    return text().compare(other.text()) <=> 0;
  }

 private:
  friend std::expected<NormalizedPhoneKey, PhoneKeyError> parse_phone_key(std::string_view);
  explicit NormalizedPhoneKey(std::string_view ten);
  std::array<char, 10> digits_{};
};

// Checks, in order: length 10 (InvalidLength), byte 0 "0"
// (InvalidLeadingDigit), byte 1 not "0" (LeadingZeroAfterTrunk), bytes 1-9
// ASCII digits (NonAsciiDigit). The accepted text is the key unchanged.
std::expected<NormalizedPhoneKey, PhoneKeyError> parse_phone_key(std::string_view text);

// An N9: exactly nine bytes, the first "1"-"9", the rest "0"-"9".
bool is_n9(std::string_view text);

// "0" followed by the nine bytes. A first byte "0" gives
// LeadingZeroAfterTrunk, a non-digit NonAsciiDigit, a length other than nine
// InvalidLength.
std::expected<NormalizedPhoneKey, PhoneKeyError> normalized_key_from_n9(std::string_view nine);

}  // namespace tovren::domain
