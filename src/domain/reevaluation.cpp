// Reading the kind and revision texts of a re-evaluation request.
#include "domain/reevaluation.h"

#include "domain/canonical_integer.h"

namespace tovren::domain {

// Maps the request's texts to typed values by exact comparison and hands the revision to the
// shared integer reader; an unknown kind gives nullopt, not a default.
std::optional<ReevaluationKind> parse_reevaluation_kind(std::string_view text) {
  if (text == "adoption") return ReevaluationKind::Adoption;
  if (text == "rules") return ReevaluationKind::Rules;
  if (text == "rebuild") return ReevaluationKind::Rebuild;
  return std::nullopt;
}

std::string_view reevaluation_kind_name(ReevaluationKind kind) {
  switch (kind) {
    case ReevaluationKind::Adoption: return "adoption";
    case ReevaluationKind::Rules: return "rules";
    case ReevaluationKind::Rebuild: return "rebuild";
  }
  // Reached only by a value outside the three enumerators, which then reads as "rules".
  return "rules";
}

std::optional<std::int64_t> parse_reevaluation_revision(std::string_view text) {
  return parse_signed_nonnegative_i64(text);
}

}  // namespace tovren::domain
