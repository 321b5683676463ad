// The argument allow-list of the sixteen secret-bearing commands (names that
// begin "security_", "backup_" or "workspace_delete"). A request passes only
// with exactly the allowed keys, each of its JSON type; every refusal is the
// same, so a caller never learns which key was wrong. Keys compare byte for
// byte; key order does not matter.
#pragma once

#include <string_view>

#include "base/json.h"

namespace tovren::app {

// True for a name with one of the three secure-group prefixes.
bool is_secure_group_name(std::string_view name) noexcept;

// True when the value is the text "password" or "recovery_key" (byte-exact).
bool is_secret_kind(const json::Json& value) noexcept;

// True when `name` is one of the sixteen secure commands and `arguments`
// match its allow-list. A secure-prefixed name outside the table is refused.
bool check_secure_arguments(std::string_view name, const json::Json& arguments) noexcept;

}  // namespace tovren::app
