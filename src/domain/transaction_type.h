// The three statement transaction types and their exact labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovren::domain {

enum class TransactionType : std::uint8_t {
  PayToMerchant = 0,             // "Pay to merchant"
  Administration = 1,            // "Administration"
  PayToMerchantForBusiness = 2,  // "Pay to Merchant for business"
};

std::string_view transaction_type_label(TransactionType type);

// Exact, case-sensitive match of the whole label.
std::optional<TransactionType> transaction_type_from_label(std::string_view label);

}  // namespace tovren::domain
