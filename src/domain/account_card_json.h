// The account card as every reply writes it: the account summary of the
// statement preview, the current account, the account catalog and the
// accounts page, and the activation period of the card and of the activation
// listing. One writer, so that the card reads the same wherever it appears.
//
// Members, in order:
//   card: account_id, account, label (text or null), role, latest_balance,
//         transaction_history, latest_activation_period;
//   latest_balance: null or {available, amount (minor units or null), raw,
//         transaction_number, timestamp};
//   transaction_history: {first_timestamp, last_timestamp};
//   activation period: activation_id, account_id, previous_activation_id,
//         kind, import_id, activated_at, ended_at, reconstructed.
// Pure; never fails.
#pragma once

#include <optional>

#include "base/json.h"
#include "domain/account_policy.h"

namespace tovren::domain {

json::Json latest_balance_json(const std::optional<LatestBalance>& balance);
json::Json transaction_history_json(const TransactionHistorySpan& span);
json::Json activation_period_json(const ActivationPeriod& period);
json::Json optional_activation_period_json(const std::optional<ActivationPeriod>& period);
json::Json account_summary_json(const AccountSummary& summary);
// null, or the card.
json::Json optional_account_summary_json(const std::optional<AccountSummary>& summary);

}  // namespace tovren::domain
