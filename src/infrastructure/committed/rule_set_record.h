// The workspace's record of a rule set: the rule_set row of a rule version
// with its ten component versions and its matching fingerprint. A writer that
// stores results under the running rules first makes sure the row exists and
// says what the running rule set says.
//
// Contract: runs on the given workspace connection inside the caller's write
// transaction; inserts at most one row. Runs on the caller's thread.
#pragma once

#include <expected>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::committed {

inline constexpr std::string_view kRuleDefinitionMismatch = "RULE_DEFINITION_MISMATCH";

// Ok when the row of the running version equals the running rule set (the
// ten versions and the fingerprint) or was missing and has been inserted.
// Fails with "RULE_DEFINITION_MISMATCH" when a stored row differs, and with
// "PERSISTENCE_FAILURE" when a statement fails.
std::expected<void, std::string_view> ensure_rule_set(sqlite::Connection& connection, const domain::RuleSet& rules);

}  // namespace tovren::committed
