// Activity kind names and the stamp shape.
#include "domain/activity_filter.h"

#include <algorithm>
#include <array>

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

bool has_activity_stamp_shape(std::string_view text) {
  if (text.size() != 29) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 13:
      case 16:
      case 26:
        if (c != ':') return false;
        break;
      case 19:
        if (c != '.') return false;
        break;
      case 23:
        if (c != '+' && c != '-') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

}  // namespace tovren::domain
