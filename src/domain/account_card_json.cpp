// The account card's JSON.
#include "domain/account_card_json.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tovren::domain {
namespace {

using json::Json;

template <typename T>
Json optional_json_card(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json latest_balance_json(const std::optional<LatestBalance>& balance) {
  if (!balance) return nullptr;
  Json out = Json::object();
  out["available"] = balance->available;
  out["amount"] = balance->amount ? Json(balance->amount->text()) : Json(nullptr);
  out["raw"] = balance->raw;
  out["transaction_number"] = balance->transaction_number;
  out["timestamp"] = balance->timestamp;
  return out;
}

Json transaction_history_json(const TransactionHistorySpan& span) {
  Json out = Json::object();
  out["first_timestamp"] = optional_json_card(span.first_timestamp);
  out["last_timestamp"] = optional_json_card(span.last_timestamp);
  return out;
}

Json activation_period_json(const ActivationPeriod& period) {
  Json out = Json::object();
  out["activation_id"] = period.activation_id;
  out["account_id"] = period.account_id;
  out["previous_activation_id"] = optional_json_card(period.previous_activation_id);
  out["kind"] = std::string(activation_kind_name(period.kind));
  out["import_id"] = optional_json_card(period.import_id);
  out["activated_at"] = period.activated_at;
  out["ended_at"] = optional_json_card(period.ended_at);
  out["reconstructed"] = period.reconstructed;
  return out;
}

Json optional_activation_period_json(const std::optional<ActivationPeriod>& period) {
  return period ? activation_period_json(*period) : Json(nullptr);
}

Json account_summary_json(const AccountSummary& summary) {
  Json out = Json::object();
  out["account_id"] = summary.account_id;
  out["account"] = summary.account;
  out["label"] = optional_json_card(summary.label);
  out["role"] = std::string(account_role_name(summary.role));
  out["latest_balance"] = latest_balance_json(summary.latest_balance);
  out["transaction_history"] = transaction_history_json(summary.transaction_history);
  out["latest_activation_period"] = optional_activation_period_json(summary.latest_activation_period);
  return out;
}

Json optional_account_summary_json(const std::optional<AccountSummary>& summary) {
  return summary ? account_summary_json(*summary) : Json(nullptr);
}

}  // namespace tovren::domain
