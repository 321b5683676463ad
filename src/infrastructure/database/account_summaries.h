// The kept money of each account (schema objects of migration 15):
// account_summary_state holds, per account, the sum of the summary shares
// (domain/summary_totals.h) of its active transactions, each share worked out
// from the raw money texts of the transaction's first active occurrence (the
// active occurrence of the smallest import id, then occurrence id). Only an
// import's commit or void changes a transaction's first active occurrence
// (a committed import takes no further occurrence); triggers on
// committed_import and import_void mark the import in summary_pending_import,
// and settle_account_summaries works out, for each transaction of a marked
// import, its first active occurrence before the write and now, takes the old
// one's share away, adds the new one's and empties the marks.
//
// Invariants, between writes: the marks are empty, and the table holds one
// row per account whose active transactions' shares do not add up to
// nothing, equal to that sum.
//
// Contract: every call runs its statements on the caller's connection and
// thread, inside the caller's transaction (the settle inside the write
// transaction, after the writer's body; the checks inside a read).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/summary_totals.h"
#include "infrastructure/database/transaction_views.h"

namespace tovren::database {

// The schema version from which a workspace keeps each account's money.
inline constexpr std::int32_t kAccountSummariesSchemaVersion = 15;

// The summary totals per account id.
using AccountSummaryTotals = std::map<std::int64_t, domain::SummaryTotals>;

// The ten raw columns a row's share is worked out from, of occurrence alias
// `alias`, in the order of domain::SummaryRawTexts.
std::string summary_raw_columns(std::string_view alias);

// Turns the marks into kept totals: for each transaction of a marked import
// whose first active occurrence is not the one it had before the write, its
// account's totals lose the old occurrence's share and gain the present
// one's; each rewritten
// row is read back and must equal what was written (Mismatch otherwise).
// Then the marks are emptied, unless `keep_marks` (the settle of the derived
// rows reads the same marks after it, and empties them itself). Without the
// table (an older schema) or a mark it only probes.
std::expected<void, TransactionViewsFailure> settle_account_summaries(sqlite::Connection& connection,
                                                                      bool keep_marks = false);

// The kept totals of one account: zero totals when it has no row. Statement
// when a row cannot be read as totals.
std::expected<domain::SummaryTotals, TransactionViewsFailure> read_account_summary(sqlite::Connection& connection,
                                                                                   std::int64_t account_id);

// The recomputation of the transactions with ids first .. last: each active
// one's share, added up per account. Ranges that together hold every id,
// added up, give the whole recomputation.
std::expected<AccountSummaryTotals, TransactionViewsFailure> count_account_summaries(sqlite::Connection& connection,
                                                                                     std::int64_t first,
                                                                                     std::int64_t last);

// The marks are empty and the table holds exactly `counted` (accounts whose
// totals are zero have no row). Reads only.
std::expected<void, TransactionViewsFailure> check_account_summaries(sqlite::Connection& connection,
                                                                     const AccountSummaryTotals& counted);

// The same against the whole recomputation.
std::expected<void, TransactionViewsFailure> check_account_summaries(sqlite::Connection& connection);

}  // namespace tovren::database
