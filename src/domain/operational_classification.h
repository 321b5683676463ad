// The operational classification of a committed transaction: what its match
// result and its latest instant-sale review mean for the user (matched to a
// contact, resolved by a decision, in conflict, a completed instant sale,
// awaiting a decision, not matchable, needing no matching, or not current).
// The committed views, the instant-sale review, the contact changes and the
// contact import commit classify through these two functions, so a
// transaction is classified alike whoever asks.
//
// Stored texts are read exactly (case-sensitive, no trimming); a text outside
// its vocabulary is damaged data and is refused, never guessed. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "domain/committed_vocabulary.h"

namespace tovren::domain {

enum class OperationalClassification : std::uint8_t {
  ContactMatched = 0,
  ResolvedByDecision = 1,
  ConflictUnresolved = 2,
  ConflictNeedsReview = 3,
  CompletedInstantSale = 4,
  AwaitingDecision = 5,
  NotMatchableNeutral = 6,
  NoMatchingNeeded = 7,
  NotCurrent = 8,
};

// "ContactMatched" ... "NotCurrent", by code.
std::string_view operational_classification_name(OperationalClassification value);

// Why a transaction is not matchable ("NoPhone", "Invalid",
// "UnsupportedFormat", "Ambiguous").
enum class NotMatchableReason : std::uint8_t { NoPhone = 0, Invalid = 1, UnsupportedFormat = 2, Ambiguous = 3 };

struct ParsedMatchStatus {
  MatchStatus status = MatchStatus::Matched;
  ConflictState conflict = ConflictState::None;
  std::optional<NotMatchableReason> reason;  // NotMatchable only
  bool operator==(const ParsedMatchStatus&) const = default;
};

// A stored match state or direction outside its vocabulary. The readers
// answer it as PERSISTENCE_UNAVAILABLE.
struct UnreadableMatchState {
  bool operator==(const UnreadableMatchState&) const = default;
};

// No status: none, whatever the other two say. Otherwise the status must be
// one of the five names, a present conflict state one of "Unresolved",
// "Resolved", "NeedsReview", and for "NotMatchable" the reason must be
// present and one of its four names; for other statuses the reason is not
// read.
std::expected<std::optional<ParsedMatchStatus>, UnreadableMatchState> parse_match_status(
    std::optional<std::string_view> status, std::optional<std::string_view> conflict_state,
    std::optional<std::string_view> reason);

// In this order: the direction must be exactly "دائن" or "مدين" (a missing
// one is refused too, also for a stale state); not current gives NotCurrent
// without reading the texts; the texts are parsed (refused as above); no
// status gives NotCurrent. Then a credit whose latest review is Approved
// turns Unmatched and NotMatchable into CompletedInstantSale; every other
// transaction has them AwaitingDecision and NotMatchableNeutral. Matched is
// ContactMatched and NotApplicable NoMatchingNeeded for all; a Conflict goes
// by its conflict state (Unresolved, Resolved as ResolvedByDecision,
// NeedsReview; none gives NotCurrent).
std::expected<OperationalClassification, UnreadableMatchState> classify_operational_state(
    std::optional<std::string_view> status, std::optional<std::string_view> conflict_state,
    std::optional<std::string_view> reason, bool current, std::optional<std::string_view> direction,
    ReviewState review);

}  // namespace tovren::domain
