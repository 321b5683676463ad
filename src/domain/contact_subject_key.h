// The key check of a record whose only field is `contact_id`: the contact
// subject of the activity filter, and the one-field contact actions
// (RemoveContact, RestoreContact) of the contact changes. Exactly the key
// "contact_id" is accepted; any other key is refused with a refusal that
// names "contact_id" as the only key expected. The value is not read. Pure.
#pragma once

#include <algorithm>
#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tovren::domain {

inline constexpr std::string_view kContactIdKey = "contact_id";

struct UnexpectedKey {
  std::string key;                           // the key that was refused
  std::span<const std::string_view> expected;  // the keys that are accepted
  bool operator==(const UnexpectedKey& other) const {
    return key == other.key && std::equal(expected.begin(), expected.end(), other.expected.begin(),
                                          other.expected.end());
  }
};

inline std::expected<void, UnexpectedKey> check_contact_id_key(std::string_view key) {
  static constexpr std::array<std::string_view, 1> kExpected = {kContactIdKey};
  if (key == kContactIdKey) return {};
  return std::unexpected(UnexpectedKey{std::string(key), kExpected});
}

}  // namespace tovren::domain
