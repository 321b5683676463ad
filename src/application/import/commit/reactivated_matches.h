// The match results of the transactions a statement import brings back.
//
// A void leaves its hidden transactions' match results as they were: the
// contact imports, contact changes, key decisions and re-evaluations after it
// re-match only active transactions. A later statement that holds such a
// transaction again (a Duplicate of it, with no other active import holding
// it) makes it active once more, and its cached match may have been decided
// under another holder set, resolution or rule set. The commit matches those
// transactions afresh from what the workspace holds now (the transaction's
// own column-O phone evaluation, its key's holders, current resolution and
// current generation), as the staging analysis matched the file's rows, so
// that the import's summaries, the self-check and every later reader see one
// answer.
//
// Contract: runs on the attempt's host thread inside the commit's write
// transaction, after the import's occurrences are written and before the
// self-check; the transaction ids and each transaction's inputs are read one
// at a time. A transaction whose cached match is current is left untouched.
#pragma once

#include <cstdint>
#include <string_view>

#include "application/import/commit/staged_rows.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::import_commit {

// The statement import `import_id` (its occurrences written, its
// committed_import row not yet) brings back the transactions it holds that
// another import introduced and that no other active import holds.
inline constexpr std::string_view kReactivatedTransactionsSql =
    "SELECT DISTINCT o.transaction_id FROM transaction_occurrence o JOIN business_transaction b ON "
    "b.transaction_id=o.transaction_id WHERE o.import_id=?1 AND o.transaction_id IS NOT NULL AND "
    "b.introduced_import_id<>?1 AND NOT EXISTS(SELECT 1 FROM transaction_occurrence x JOIN committed_import xi ON "
    "xi.import_id=x.import_id WHERE x.transaction_id=o.transaction_id AND x.import_id<>?1 AND NOT EXISTS(SELECT 1 "
    "FROM import_void xv WHERE xv.import_id=x.import_id)) ORDER BY o.transaction_id";

struct ReactivationContext {
  const domain::RuleSet& rules;
  Sha256Digest running{};         // the running matching fingerprint
  std::string_view rule_version;  // the import's rule version
  std::string_view committed_at;  // 29 characters
  std::int64_t import_id = 0;
};

// Rewrites the match result of every transaction the import brings back
// whose cached match is not current; answers how many were rewritten.
// Storage for a failing statement or an unreadable row, Inconsistent for a
// stored value the matching cannot take (an unknown type or phone state, a
// Valid evaluation without a well-formed key, a resolution state other than
// Active, NeedsReview or Revoked), Constraint when the workspace refuses the
// written row.
RowResult<std::int64_t> rematch_reactivated_transactions(sqlite::Connection& workspace,
                                                         const ReactivationContext& context);

}  // namespace tovren::import_commit
