// The decision actions, the allowed-action rule and the error mapping.
#include "domain/resolution_decision.h"

#include <algorithm>
#include <array>
#include <utility>

#include "domain/committed_vocabulary.h"

namespace tovren::domain {
namespace {

// Decides whether an action is allowed in the key's current state, turns an allowed one into a
// plan, and predicts the match result that plan gives. check_resolution_action builds the plan,
// planned_match_outcome feeds it to the shared outcome rule, and DecisionImpact::count compares
// such an outcome with what was shown before. map_resolution_error stands apart and turns database
// error text into an outcome code.
constexpr std::array<std::string_view, 4> kActionNames = {"activate", "change", "reconfirm", "revoke"};
// This table and kActionNames are indexed by the DecisionAction value, so both must keep the
// enumerators' order: index 2 is Reconfirm in each.
constexpr std::array<std::string_view, 4> kCauseCodes = {"USER_ACTIVATE", "USER_CHANGE", "USER_RECONFIRM",
                                                         "USER_REVOKE"};

constexpr std::string_view kActionInvalid = "RESOLUTION_ACTION_INVALID";
constexpr std::string_view kHolderInvalid = "RESOLUTION_HOLDER_INVALID";

// The names searched in the error text, first found decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kErrorNames = {{
    {"RESOLUTION_ACTIVATION_WITNESS_INVALID", "RESOLUTION_ACTIVATION_WITNESS_INVALID"},
    {"RESOLUTION_GENERATION_NOT_CURRENT", "REVIEW_STALE"},
    {"RESOLUTION_PREDECESSOR_NOT_TERMINAL", kActionInvalid},
    {"RESOLUTION_EVENT_TRANSITION_INVALID", kActionInvalid},
    {"RESOLUTION_EVENT_BRANCH", kActionInvalid},
    {"RESOLUTION_CURRENT_SUCCESSOR_INVALID", kActionInvalid},
    {"RESOLUTION_FIRST_EVENT_MUST_ACTIVATE", kActionInvalid},
    {"RESOLUTION_CURRENT_PUBLISH_INVALID", kActionInvalid},
    {"uq_resolution_decision_previous", "REVIEW_STALE"},
    {"uq_resolution_decision_root", "REVIEW_STALE"},
    {"uq_resolution_event_previous", "REVIEW_STALE"},
    {"uq_resolution_event_root", "REVIEW_STALE"},
    {"resolution_decision.previous_decision_id", "REVIEW_STALE"},
    {"resolution_decision.normalized_key", "REVIEW_STALE"},
    {"resolution_event.previous_event_id", "REVIEW_STALE"},
    {"resolution_event.decision_id", "REVIEW_STALE"},
}};

bool holds(std::span<const std::int64_t> holders, std::int64_t contact) {
  return std::find(holders.begin(), holders.end(), contact) != holders.end();
}

}  // namespace

std::string_view decision_action_name(DecisionAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

std::optional<DecisionAction> parse_decision_action(std::string_view text) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (text == kActionNames[i]) return static_cast<DecisionAction>(i);
  }
  return std::nullopt;
}

std::string_view decision_cause_code(DecisionAction action) { return kCauseCodes[static_cast<std::size_t>(action)]; }

// Each case tests the key's state before the holder list, so kHolderInvalid means the action
// itself fitted and only the contact is not a holder. Reconfirm ignores contact_id, and Revoke
// ignores both contact_id and holders.
std::expected<DecisionPlan, ResolutionRefusal> check_resolution_action(
    DecisionAction action, std::optional<std::int64_t> contact_id, const std::optional<CurrentResolution>& current,
    std::span<const std::int64_t> holders) {
  const auto refuse = [](std::string_view code) { return std::unexpected(ResolutionRefusal(code)); };
  // True only when a decision exists, so the cases that pass this test may dereference current.
  const bool open = current && (current->state == ResolutionState::Active ||
                                current->state == ResolutionState::NeedsReview);
  const std::string_view cause = decision_cause_code(action);
  switch (action) {
    case DecisionAction::Activate: {
      const bool revoked = current && current->state == ResolutionState::Revoked;
      if (current && !revoked) return refuse(kActionInvalid);
      // The size test precedes membership: a sole holder naming itself is refused with
      // kActionInvalid, not kHolderInvalid.
      if (holders.size() < 2 || !contact_id) return refuse(kActionInvalid);
      if (!holds(holders, *contact_id)) return refuse(kHolderInvalid);
      // A revoked decision is continued by its id, while a first activation has none to continue.
      if (revoked) return DecisionPlan{DecisionPlanKind::Reactivation, contact_id, current->decision_id, cause};
      return DecisionPlan{DecisionPlanKind::FirstActivation, contact_id, std::nullopt, cause};
    }
    case DecisionAction::Change:
      if (!open) return refuse(kActionInvalid);
      // With contact 7 selected, a change to 7 is refused even if 7 no longer holds the key; a
      // change to 8 goes on to the membership test.
      if (!contact_id || *contact_id == current->selected_contact_id) return refuse(kActionInvalid);
      if (!holds(holders, *contact_id)) return refuse(kHolderInvalid);
      return DecisionPlan{DecisionPlanKind::Supersede, contact_id, current->decision_id, cause};
    case DecisionAction::Reconfirm:
      if (!current || current->state != ResolutionState::NeedsReview) return refuse(kActionInvalid);
      // The selected contact may have stopped holding the key, so it is looked up again before
      // being confirmed.
      if (!holds(holders, current->selected_contact_id)) return refuse(kHolderInvalid);
      return DecisionPlan{DecisionPlanKind::Supersede, current->selected_contact_id, current->decision_id, cause};
    case DecisionAction::Revoke:
      if (!open) return refuse(kActionInvalid);
      return DecisionPlan{DecisionPlanKind::Revoke, std::nullopt, current->decision_id, cause};
  }
  // Reached only when action is outside the four enumerators.
  return refuse(kActionInvalid);
}

MatchOutcome planned_match_outcome(const DecisionPlan& plan, std::span<const std::int64_t> holders) {
  const bool revoke = plan.kind == DecisionPlanKind::Revoke;
  const ResolutionSummary resolution =
      revoke ? ResolutionSummary{0, ResolutionState::Revoked}
             : ResolutionSummary{plan.selected_contact.value_or(0), ResolutionState::Active};
  // The outcome rule gets a single holder only when there is exactly one; with none or several it
  // gets the count alone.
  const std::optional<std::int64_t> single = holders.size() == 1 ? std::optional(holders.front()) : std::nullopt;
  return decide_match_outcome(static_cast<std::uint8_t>(MatchInputVariant::Key), 0, holders.size(), single,
                              resolution);
}

void DecisionImpact::count(const ShownMatch& before, const MatchOutcome& after, std::int64_t results) {
  const bool same = before.status == match_status_name(after.status) &&
                    before.conflict_state == conflict_state_name(after.conflict) &&
                    before.attributed_contact == after.attributed_contact;
  // The whole batch counts as changed when one of the three compared values differs, so 5 results
  // add 5 or nothing.
  if (!same) changed += results;
  // Tested independently of the line above: results that stay Unmatched but change conflict state
  // raise both counters.
  if (before.status == match_status_name(MatchStatus::Unmatched) && after.status == MatchStatus::Unmatched) {
    staying_unmatched += results;
  }
}

std::string_view map_resolution_error(std::string_view error_text, bool busy_or_locked) {
  // Table order decides, not position in the text, and a name found here wins even when
  // busy_or_locked is set.
  for (const auto& [name, code] : kErrorNames) {
    if (error_text.find(name) != std::string_view::npos) return code;
  }
  return busy_or_locked ? "WORKSPACE_BUSY" : "PERSISTENCE_UNAVAILABLE";
}

}  // namespace tovren::domain
