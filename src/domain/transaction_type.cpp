// Labels of the transaction types.
#include "domain/transaction_type.h"

#include <array>

namespace tovren::domain {
namespace {

// Indexed by the enum's numeric value, so the order must follow TransactionType: index 1 is
// Administration.
constexpr std::array<std::string_view, 3> kLabels = {"Pay to merchant", "Administration",
                                                     "Pay to Merchant for business"};

}  // namespace

std::string_view transaction_type_label(TransactionType type) {
  return kLabels[static_cast<std::size_t>(type)];
}

// The index of the matching label becomes the enum value; "administration" in lower case matches
// nothing and gives none.
std::optional<TransactionType> transaction_type_from_label(std::string_view label) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    if (kLabels[i] == label) return static_cast<TransactionType>(i);
  }
  return std::nullopt;
}

}  // namespace tovren::domain
