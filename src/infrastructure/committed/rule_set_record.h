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
#include "domain/reevaluation.h"
#include "domain/rule_set.h"

namespace tovren::committed {

inline constexpr std::string_view kRuleDefinitionMismatch = "RULE_DEFINITION_MISMATCH";

// Ok when the row of the running version equals the running rule set (the
// ten versions and the fingerprint, present and 32 bytes long) or was missing
// and has been inserted. Fails with "RULE_DEFINITION_MISMATCH" when a stored
// row differs; a failing statement is mapped by reevaluation_db_error
// (interrupted "REEVALUATION_CANCELLED", busy or locked "WORKSPACE_BUSY", a
// full disk "REEVALUATION_FAILED" with the detail "DiskFull", anything else
// "REEVALUATION_FAILED").
std::expected<void, domain::ReevaluationError> ensure_rule_set(sqlite::Connection& connection,
                                                               const domain::RuleSet& rules);

}  // namespace tovren::committed
