// The user's decisions on a shared phone key: the four actions, the cause
// code each records, which action is allowed in which state of the key (the
// allowed-action rule both the decision writer and the key review apply, so
// that the review offers exactly what the writer accepts), and how a
// database error raised while a decision is written maps to an outcome code.
// Every outcome code of a decision carries one message.
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "domain/match_outcome.h"

namespace tovren::domain {

inline constexpr std::string_view kResolutionFailedMessage = "The resolution action could not be completed.";

enum class DecisionAction : std::uint8_t { Activate = 0, Change = 1, Reconfirm = 2, Revoke = 3 };

// "activate", "change", "reconfirm", "revoke".
std::string_view decision_action_name(DecisionAction action);
// Exact, case-sensitive.
std::optional<DecisionAction> parse_decision_action(std::string_view text);
// "USER_ACTIVATE", "USER_CHANGE", "USER_RECONFIRM", "USER_REVOKE".
std::string_view decision_cause_code(DecisionAction action);

// The key's current decision as the rule needs it: its id, its selected
// contact and the state of its pointer row (Active, NeedsReview or Revoked).
struct CurrentResolution {
  std::int64_t decision_id = 0;
  std::int64_t selected_contact_id = 0;
  ResolutionState state = ResolutionState::Active;
  bool operator==(const CurrentResolution&) const = default;
};

enum class DecisionPlanKind : std::uint8_t { FirstActivation = 0, Reactivation = 1, Supersede = 2, Revoke = 3 };

struct DecisionPlan {
  DecisionPlanKind kind = DecisionPlanKind::FirstActivation;
  std::optional<std::int64_t> selected_contact;    // absent for Revoke
  std::optional<std::int64_t> continued_decision;  // absent for FirstActivation
  std::string_view cause_code;
  bool operator==(const DecisionPlan&) const = default;
};

// "RESOLUTION_ACTION_INVALID" or "RESOLUTION_HOLDER_INVALID".
using ResolutionRefusal = std::string_view;

// The allowed-action rule. `holders` are the key's holder ids, ascending.
// Membership is equality of ids with the list as given.
std::expected<DecisionPlan, ResolutionRefusal> check_resolution_action(
    DecisionAction action, std::optional<std::int64_t> contact_id, const std::optional<CurrentResolution>& current,
    std::span<const std::int64_t> holders);

// The match result a plan gives each of the key's transactions, under the
// outcome rule (decide_match_outcome) for `holders` (ascending): the plan's
// selected contact Active, or for Revoke no decision in force. The decision
// writer writes it, and the key review counts against it what the user
// would see change.
MatchOutcome planned_match_outcome(const DecisionPlan& plan, std::span<const std::int64_t> holders);

// A key's match result as the user sees it: its status, its conflict state
// ("None" when it has none) and the contact it is attributed to.
struct ShownMatch {
  std::string_view status;
  std::string_view conflict_state;
  std::optional<std::int64_t> attributed_contact;
};

// What rewriting a key's match results means to the user, counted result by
// result: `changed` those whose status, conflict state or attributed contact
// differ after the rewrite, `staying_unmatched` those Unmatched before and
// after (no contact holds the key). A result rewritten to what it was counts
// in neither unless it stays Unmatched.
struct DecisionImpact {
  std::int64_t changed = 0;
  std::int64_t staying_unmatched = 0;
  // Counts `results` results shown as `before` that become `after`.
  void count(const ShownMatch& before, const MatchOutcome& after, std::int64_t results = 1);
  bool operator==(const DecisionImpact&) const = default;
};

// The outcome code of a database error raised while a decision is written,
// from its rendered text (SQLite's message with the trigger's or the
// constraint's names); `busy_or_locked` for a primary result code of BUSY or
// LOCKED when no name of the table is found.
std::string_view map_resolution_error(std::string_view error_text, bool busy_or_locked);

}  // namespace tovren::domain
