// Reading the kind and revision texts of a re-evaluation request.
#include "domain/reevaluation.h"

#include <charconv>
#include <limits>

namespace tovren::domain {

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
  return "rules";
}

std::optional<std::int64_t> parse_reevaluation_revision(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  // The magnitude is read unsigned so that only its own overflow matters;
  // any negative value except zero is refused anyway.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude != 0) return std::nullopt;
    return 0;
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace tovren::domain
