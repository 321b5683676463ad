// Name tables of the committed-transaction vocabularies. Each table is
// indexed by the value's ordinal.
#include "domain/committed_vocabulary.h"

#include <array>

namespace tovren::domain {
namespace {

// Compares names exactly. `i` indexes the whole table even when `first` skips entries, so the cast
// still gives the right ordinal: "Unresolved" searched from 1 is found at 1 and becomes
// ConflictState::Unresolved.
template <typename Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::string_view, N>& names, std::string_view name,
                           std::size_t first = 0) {
  for (std::size_t i = first; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// In this table and those below, the position of a name is the ordinal of its value, for writing
// and for reading. Swapping two entries would change the meaning of names already stored, and a
// new enumerator needs its name at the matching position.
constexpr std::array<std::string_view, 3> kSections = {"Matching", "Outgoing", "InstantSale"};
constexpr std::array<std::string_view, 5> kStatusNames = {"Matched", "Unmatched", "Conflict",
                                                       "NotMatchable", "NotApplicable"};
constexpr std::array<std::string_view, 4> kConflicts = {"None", "Unresolved", "Resolved",
                                                        "NeedsReview"};
constexpr std::array<std::string_view, 3> kReviews = {"NoReview", "Approved", "Revoked"};
constexpr std::array<std::string_view, 3> kDirectionLabels = {"دائن", "مدين", ""};
constexpr std::array<std::string_view, 4> kSorts = {"canonical", "amount_ascending",
                                                    "amount_descending", "newest_first"};

// There is no range check, so the value must be a declared enumerator. The view points to a string
// literal and stays valid for the whole run.
template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Enum value) {
  return names[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view results_section_name(ResultsSection value) { return name_of(kSections, value); }
std::string_view match_status_name(MatchStatus value) { return name_of(kStatusNames, value); }
std::string_view conflict_state_name(ConflictState value) { return name_of(kConflicts, value); }
std::string_view review_state_name(ReviewState value) { return name_of(kReviews, value); }
std::string_view direction_label(Direction value) { return name_of(kDirectionLabels, value); }
std::string_view results_sort_name(ResultsSort value) { return name_of(kSorts, value); }

std::optional<ResultsSection> results_section_from_name(std::string_view name) {
  return lookup<ResultsSection>(kSections, name);
}
std::optional<MatchStatus> match_status_from_name(std::string_view name) {
  return lookup<MatchStatus>(kStatusNames, name);
}
std::optional<ConflictState> conflict_state_from_name(std::string_view name) {
  // Starting at 1 skips "None", so the name that conflict_state_name gives for ConflictState::None
  // does not read back.
  return lookup<ConflictState>(kConflicts, name, 1);
}
std::optional<ReviewState> review_state_from_name(std::string_view name) {
  return lookup<ReviewState>(kReviews, name);
}
// Answers Unrecognized where the other readers answer none, so a caller that must refuse unknown
// labels tests for it, as the committed filter does.
Direction direction_from_label(std::string_view label) {
  if (label == kDirectionLabels[0]) return Direction::Credit;
  if (label == kDirectionLabels[1]) return Direction::Debit;
  return Direction::Unrecognized;
}
std::optional<ResultsSort> results_sort_from_name(std::string_view name) {
  return lookup<ResultsSort>(kSorts, name);
}

}  // namespace tovren::domain
