// The checks a contact change makes before it plans or writes: the rule
// identity of the workspace (its preview revision, active rule version and
// fingerprints), and whether committed matching is current for the running
// rules as a whole (`ensure_matching_current`): the fingerprints, the phone
// fingerprints and key holders (matching_state_is_current) and every active
// match result (the fixed freshness preflight). Phone validation and the
// contact-change port use them; their errors are contact-change errors.
//
// Contract: runs its statements on the given connection (a read snapshot, or
// a write transaction's connection) and writes nothing. Runs on the caller's
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::committed {

struct WorkspaceRuleIdentity {
  std::int64_t preview_revision = 0;
  std::string active_rule_version;
  std::vector<std::uint8_t> matching_fingerprint;  // the active rule set's; empty when NULL
  std::optional<std::vector<std::uint8_t>> classified_fingerprint;
  bool operator==(const WorkspaceRuleIdentity&) const = default;
};

// The workspace_state row with its active rule set; a failure (no row
// included) is mapped by contact_change_sql_error.
ContactChangeResult<WorkspaceRuleIdentity> read_rule_identity(sqlite::Connection& connection);

// In this order: the rule identity; the active matching fingerprint and the
// classified fingerprint must both be 32 bytes equal to the rule set's;
// matching_state_is_current under that fingerprint; no active match result
// may be stale (the freshness preflight narrowed to the rule set's matching
// types). Any "no" is MATCH_STATE_NOT_CURRENT; database failures are mapped
// by contact_change_sql_error.
ContactChangeResult<> ensure_matching_current(sqlite::Connection& connection, const domain::RuleSet& rules);

}  // namespace tovren::committed
