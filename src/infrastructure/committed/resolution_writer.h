// The body of one shared-key decision, run inside the workspace write
// transaction its caller opened: the request checked against the stored
// state (revision, generation, rules, current resolution, holders and the
// allowed-action rule), the decision chain written (a Revoked event, or a
// Superseded event and a successor decision, or a first decision, each with
// its holder snapshot, Activated event and pointer row), a new generation of
// the key with its holder-set fingerprint, every active match result of the
// key rewritten for the decision, a re-evaluation record of kind
// ResolutionAction with its change, count and key rows, the preview revision
// raised by one, and everything re-read before the caller commits.
//
// Every failure is a ViewError with the resolution message; a failing
// statement maps through map_resolution_error. The body writes nothing that
// survives a failure: the caller rolls the transaction back.
//
// Contract: runs on the caller's thread on the write connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/resolution_decision.h"
#include "domain/rule_set.h"
#include "domain/view_error.h"

namespace tovren::committed {

struct ResolutionRequest {
  std::string key;
  domain::DecisionAction action = domain::DecisionAction::Activate;
  std::optional<std::int64_t> contact_id;
  std::int64_t generation = 0;
  std::int64_t revision = 0;
  bool operator==(const ResolutionRequest&) const = default;
};

struct ResolutionApplied {
  std::string key;
  std::int64_t decision_id = 0;
  std::int64_t event_id = 0;
  std::int64_t generation = 0;
  std::int64_t reevaluation_id = 0;
  std::int64_t transactions_updated = 0;
  // Of those, the results whose status, conflict state or attributed contact
  // changed, and those Unmatched before and after (no contact holds the key).
  std::int64_t transactions_changed = 0;
  std::int64_t transactions_staying_unmatched = 0;
  std::int64_t revision = 0;
  domain::DecisionAction action = domain::DecisionAction::Activate;
  domain::ResolutionState state = domain::ResolutionState::Active;  // Active or Revoked
  bool operator==(const ResolutionApplied&) const = default;
};

// A ViewError of `code` with the resolution message.
domain::ViewError resolution_error(std::string_view code);

// `decision_time` the 29-character local timestamp of the action.
std::expected<ResolutionApplied, domain::ViewError> apply_resolution_body(sqlite::Connection& connection,
                                                                          const domain::RuleSet& rules,
                                                                          const ResolutionRequest& request,
                                                                          std::string_view decision_time);

}  // namespace tovren::committed
