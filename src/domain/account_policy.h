// How a staged statement's account relates to the workspace's current
// account, and the account summaries shown beside that decision. The
// analysis decides the policy once per statement attempt and keeps it in the
// attempt; the statement confirmation shows it. Plain values; the readers
// that fill them live with the committed-data readers.
//
// Identifiers (activation, account, import) lie in 1 .. 2^53 - 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/signed_decimal.h"

namespace tovren::domain {

inline constexpr std::int64_t kMaxAccountIdentifier = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr bool account_identifier_in_range(std::int64_t id) { return id >= 1 && id <= kMaxAccountIdentifier; }

enum class AccountCheckKind : std::uint8_t {
  NoAccountRows = 0,
  Same = 1,
  Establish = 2,
  Replace = 3,
};
// "NoAccountRows", "Same", "Establish", "Replace".
std::string_view account_check_kind_name(AccountCheckKind kind);

// The kind of an account activation, stored as its exact text.
enum class ActivationKind : std::uint8_t {
  MigrationBaseline = 0,
  LegacyChoice = 1,
  FirstImport = 2,
  Replacement = 3,
};
std::string_view activation_kind_name(ActivationKind kind);
// Exact, case-sensitive; no trimming.
std::optional<ActivationKind> activation_kind_from_name(std::string_view text);

// An account relative to the head activation.
enum class AccountRole : std::uint8_t { Current = 0, Previous = 1, Legacy = 2 };
std::string_view account_role_name(AccountRole role);
std::optional<AccountRole> account_role_from_name(std::string_view text);

// The balance after the account's latest active transaction.
struct LatestBalance {
  bool available = false;               // the transaction has a balance after
  std::optional<SignedDecimal> amount;  // minor units; present exactly when available
  std::string raw;                      // raw column I of its introducing occurrence
  std::string transaction_number;
  std::string timestamp;  // its interpreted_at
  bool operator==(const LatestBalance&) const = default;
};

struct TransactionHistorySpan {
  std::optional<std::string> first_timestamp;
  std::optional<std::string> last_timestamp;
  bool operator==(const TransactionHistorySpan&) const = default;
};

struct ActivationPeriod {
  std::int64_t activation_id = 0;
  std::int64_t account_id = 0;
  std::optional<std::int64_t> previous_activation_id;
  ActivationKind kind = ActivationKind::FirstImport;
  std::optional<std::int64_t> import_id;
  std::string activated_at;
  std::optional<std::string> ended_at;  // the activated_at of the activation that replaced it
  bool reconstructed = false;           // true exactly for MigrationBaseline
  bool operator==(const ActivationPeriod&) const = default;
};

struct AccountSummary {
  std::int64_t account_id = 0;
  std::string account;  // raw_d
  std::optional<std::string> label;
  AccountRole role = AccountRole::Legacy;
  std::optional<LatestBalance> latest_balance;  // absent without active transactions
  TransactionHistorySpan transaction_history;
  std::optional<ActivationPeriod> latest_activation_period;  // absent without activations
  bool operator==(const AccountSummary&) const = default;
};

// The statement's account as it would be after the import. A new account has
// no id, no label, no latest balance and an empty history.
struct IncomingAccount {
  std::optional<std::int64_t> account_id;
  std::string account;
  std::optional<std::string> label;
  std::optional<LatestBalance> latest_balance;
  TransactionHistorySpan transaction_history;
  bool operator==(const IncomingAccount&) const = default;
};

// The account decision of one statement attempt.
struct AccountPolicy {
  AccountCheckKind kind = AccountCheckKind::NoAccountRows;
  std::optional<std::int64_t> head_activation_id;
  std::optional<AccountSummary> current;      // the head's account, when there is a head and its row
  std::optional<std::string> incoming_raw_d;  // absent for NoAccountRows
  std::optional<IncomingAccount> incoming;    // absent for NoAccountRows
  bool operator==(const AccountPolicy&) const = default;
};

}  // namespace tovren::domain
