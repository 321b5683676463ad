// The filter of the committed contacts screen: a search text or a
// display-name prefix, the shared-key and phone-flag conditions, and whether
// the removed contacts are listed instead of the active ones. The user
// interface sends it as the `filter` object of committed_contacts_page; the
// contact readers turn it into SQL (infrastructure/committed/contact_search.h).
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "domain/view_error.h"

namespace tovren::domain {

// Which phone flag a contact must have: "invalid", "service_code", or any
// flag but "none".
enum class PhoneFlagFilter : std::uint8_t { Invalid = 0, ServiceCode = 1, Any = 2 };

inline constexpr std::size_t kMaxContactFilterBytes = 4'096;
inline constexpr std::size_t kMaxContactFilterTextChars = 128;

struct ContactFilterDefinition {
  std::optional<std::string> query;
  std::optional<std::string> name_prefix;
  bool shared_key_only = false;
  std::optional<PhoneFlagFilter> phone_flag;
  bool removed = false;

  // In this order, every failure INVALID_FILTER: the compact text of the
  // value is at most 4,096 bytes; the value is an object; `removed` is
  // absent or a boolean; `query` and `name_prefix` are not both present (a
  // null counts as present); the other keys are among query, name_prefix,
  // shared_key_only and phone_flag, the two texts strings or null of at most
  // 128 characters, shared_key_only a boolean, phone_flag null or exactly
  // "invalid", "service_code" or "any"; removed and shared_key_only are not
  // both true.
  static std::expected<ContactFilterDefinition, ViewError> parse(const json::Json& value);

  bool operator==(const ContactFilterDefinition&) const = default;
};

}  // namespace tovren::domain
