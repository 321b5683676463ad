// Activity kind names and the stamp shape.
#include "domain/activity_filter.h"

#include <algorithm>
#include <array>

#include "base/timestamp.h"

namespace tovren::domain {
namespace {

constexpr std::array<std::string_view, kActivityKindCount> kKindNames = {
    "ImportCommitted",     "AccountActivated",        "AccountRenamed",          "ExportSaved",
    "ReevaluationRun",     "ConflictDecision",        "InstantSaleApproved",     "InstantSaleRevoked",
    "InstantSaleBulkApproved", "InstantSaleNumberIgnored", "ContactsChanged",
};

}  // namespace

std::string_view activity_kind_name(ActivityKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ActivityKind> parse_activity_kind(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ActivityKind>(i);
  }
  return std::nullopt;
}

bool ActivityFilter::selects(ActivityKind kind) const {
  return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool has_activity_stamp_shape(std::string_view text) { return has_timestamp_shape(text); }

}  // namespace tovren::domain
