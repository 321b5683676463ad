// The match-status parse and the operational classification table.
#include "domain/operational_classification.h"

#include <array>

namespace tovren::domain {
namespace {

// Turns stored match texts into enum values and those into one classification, with
// parse_match_status feeding classify_operational_state. Unreadable text travels up as
// UnreadableMatchState, while a missing status is an ordinary empty result. The name tables are
// indexed by enumerator value, so their order must follow the enums: value 4,
// CompletedInstantSale, reads entry 4.
constexpr std::array<std::string_view, 9> kClassificationNames = {
    "ContactMatched",   "ResolvedByDecision",  "ConflictUnresolved", "ConflictNeedsReview", "CompletedInstantSale",
    "AwaitingDecision", "NotMatchableNeutral", "NoMatchingNeeded",   "NotCurrent"};

constexpr std::array<std::string_view, 4> kNotMatchableReasons = {"NoPhone", "Invalid", "UnsupportedFormat", "Ambiguous"};

// The position in the table becomes the enumerator, so "Ambiguous" at index 3 gives
// NotMatchableReason::Ambiguous. An unknown name gives nullopt, which the caller turns into a
// refusal.
std::optional<NotMatchableReason> not_matchable_reason_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNotMatchableReasons.size(); ++i) {
    if (kNotMatchableReasons[i] == name) return static_cast<NotMatchableReason>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view operational_classification_name(OperationalClassification value) {
  // The index is unchecked, so the value must be a declared enumerator, 0 to 8.
  return kClassificationNames[static_cast<std::size_t>(value)];
}

std::expected<std::optional<ParsedMatchStatus>, UnreadableMatchState> parse_match_status(
    std::optional<std::string_view> status, std::optional<std::string_view> conflict_state,
    std::optional<std::string_view> reason) {
  // Success with an empty optional, not an error: callers must test the outer expected and then
  // the inner optional.
  if (!status) return std::optional<ParsedMatchStatus>();
  ParsedMatchStatus parsed;
  const auto code = match_status_from_name(*status);
  if (!code) return std::unexpected(UnreadableMatchState{});
  parsed.status = *code;
  // Read for every status, so a damaged conflict text refuses even a Matched row; an absent one
  // leaves None.
  if (conflict_state) {
    const auto conflict = conflict_state_from_name(*conflict_state);
    if (!conflict) return std::unexpected(UnreadableMatchState{});
    parsed.conflict = *conflict;
  }
  if (parsed.status == MatchStatus::NotMatchable) {
    if (!reason) return std::unexpected(UnreadableMatchState{});
    parsed.reason = not_matchable_reason_from_name(*reason);
    if (!parsed.reason) return std::unexpected(UnreadableMatchState{});
  }
  return std::optional<ParsedMatchStatus>(parsed);
}

std::expected<OperationalClassification, UnreadableMatchState> classify_operational_state(
    std::optional<std::string_view> status, std::optional<std::string_view> conflict_state,
    std::optional<std::string_view> reason, bool current, std::optional<std::string_view> direction,
    ReviewState review) {
  using C = OperationalClassification;
  // The direction comes before the `current` test so that a damaged one is refused for stale rows
  // too.
  if (!direction) return std::unexpected(UnreadableMatchState{});
  const Direction side = direction_from_label(*direction);
  if (side == Direction::Unrecognized) return std::unexpected(UnreadableMatchState{});
  if (!current) return C::NotCurrent;
  auto parsed = parse_match_status(status, conflict_state, reason);
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) return C::NotCurrent;
  // An Approved review counts only on the credit side: an Unmatched credit becomes
  // CompletedInstantSale, while the same debit stays AwaitingDecision.
  const bool approved_credit = side == Direction::Credit && review == ReviewState::Approved;
  switch ((*parsed)->status) {
    case MatchStatus::Matched: return C::ContactMatched;
    case MatchStatus::Unmatched: return approved_credit ? C::CompletedInstantSale : C::AwaitingDecision;
    case MatchStatus::NotMatchable: return approved_credit ? C::CompletedInstantSale : C::NotMatchableNeutral;
    case MatchStatus::NotApplicable: return C::NoMatchingNeeded;
    // Conflict alone leaves this switch by break, so the one below sees no other status.
    case MatchStatus::Conflict: break;
  }
  switch ((*parsed)->conflict) {
    case ConflictState::Unresolved: return C::ConflictUnresolved;
    case ConflictState::Resolved: return C::ResolvedByDecision;
    case ConflictState::NeedsReview: return C::ConflictNeedsReview;
    // Reached when the status is Conflict but no conflict state was stored, which the parse
    // accepts.
    case ConflictState::None: break;
  }
  return C::NotCurrent;
}

}  // namespace tovren::domain
