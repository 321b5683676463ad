// The vocabulary of a re-evaluation request: its kind, the revision it is
// asked against, the state that tells whether one is needed, and the error
// the re-evaluation and its writers answer with.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovren::domain {

// What a re-evaluation does; the value is also the operation kind of its
// background operation. Adoption records the running rule version when the
// matching rules are unchanged; rules recomputes matching when they changed;
// rebuild recomputes it unconditionally.
enum class ReevaluationKind : std::uint8_t { Adoption = 1, Rules = 2, Rebuild = 3 };

// "adoption", "rules" or "rebuild", matched exactly (case and length).
std::optional<ReevaluationKind> parse_reevaluation_kind(std::string_view text);
std::string_view reevaluation_kind_name(ReevaluationKind kind);

// The workspace revision a request names: a signed 64-bit decimal text (one
// optional "+" or "-", then only the digits 0 to 9: no blanks, no fraction, no
// overflow) whose value is not negative ("-0" is 0). None otherwise, the
// empty text included.
std::optional<std::int64_t> parse_reevaluation_revision(std::string_view text);

// Whether the workspace needs a re-evaluation under the running rules, or can
// adopt the running rule version. The two flags are never set together;
// neither set means nothing is to be done.
struct ReevaluationState {
  std::string running_rule_version;
  std::string active_rule_version;
  bool reevaluation_required = false;
  bool adoption_available = false;
  std::string revision;  // preview_revision as decimal text

  bool operator==(const ReevaluationState&) const = default;
};

// The failure of a re-evaluation or of the matching writer: an upper-case
// code ("REEVALUATION_CANCELLED", "REEVALUATION_FAILED", "WORKSPACE_BUSY",
// "CLOCK_UNAVAILABLE", ...) and an optional detail ("DiskFull", ...) that
// stays in the backend.
struct ReevaluationError {
  std::string code;
  std::optional<std::string> detail;

  bool operator==(const ReevaluationError&) const = default;
};

}  // namespace tovren::domain
