// The sums of the records an import would add, shared by the confirmation
// view, the transaction summary and the accounts page. They are folded from
// the sealed `txn_summaries` rows of classification 0 (new); sums are exact
// decimals of any length (fees may be negative), counts unsigned 64-bit and
// saturating. The scratch data cannot change after the seal, so the first
// successful read_txn_sums keeps its result in the host context and later
// callers get a copy; a failed read keeps nothing.
//
// Threads: the attempt's import host thread, under the attempt record's lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"
#include "domain/signed_decimal.h"

namespace tovren::import_preview {

struct NewSums {
  struct Direction {
    std::uint64_t count = 0;
    domain::SignedDecimal amount, total, fee;
    std::uint64_t total_present = 0, fee_present = 0;
  };
  std::array<Direction, 2> by_direction;  // 0 credit, 1 debit
  std::uint64_t count = 0;
  std::array<std::uint64_t, 5> by_status{};
  std::array<std::uint64_t, 4> by_conflict{};
};

// Every count 0 and every sum 0.
inline NewSums empty_account_sums() { return NewSums{}; }

// Folds one summary row; PREVIEW_UNAVAILABLE for a negative count, a
// direction other than 0 and 1, a sum that is not a signed decimal, a
// negative present count, a status outside 0-4 or a conflict outside 0-3.
PreviewResult<void> fold_txn_summary_row(NewSums& sums, std::int64_t direction, std::int64_t status,
                                         std::int64_t conflict, std::int64_t record_count, std::string_view amount,
                                         std::string_view total, std::string_view fee, std::int64_t total_present,
                                         std::int64_t fee_present);

// The reply form: one direction row per direction with records ("Credit"
// first), sums as canonical decimal text.
NewRecord finish_new_sums(const NewSums& sums);

inline constexpr std::size_t kListedAccounts = 51;

struct AccountCount {
  std::string account;
  std::uint64_t count = 0;
  bool operator==(const AccountCount&) const = default;
};

struct TxnSums {
  NewRecord new_;
  std::vector<AccountCount> accounts;  // the first 51 accounts with new records, in byte order
  std::uint64_t accounts_with_new = 0;
  bool operator==(const TxnSums&) const = default;
};

// The results the preview queries keep for the attempt (emptied with the
// other preview stores).
struct KeptPreviewResults {
  std::optional<TxnSums> sums;
  std::optional<TxnSummary> summary;
};
KeptPreviewResults& kept_preview_results(HostContext& context);

// The kept sums, or the sums read from `txn_summaries` through its primary
// key (kept on success). The guard's error and PREVIEW_UNAVAILABLE.
PreviewResult<TxnSums> read_txn_sums(sqlite::Connection& connection, HostContext& context);

// Adds without wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

}  // namespace tovren::import_preview
