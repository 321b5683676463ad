// The committed views' derived state (schema objects of migration 13):
// transaction_view_state holds one row per active business transaction, equal
// to its row of the view transaction_view_source (its account, type and
// direction, its match buckets, its latest instant-sale review, whether its
// cached match result is current under the workspace's classified
// fingerprint, whether it breaks its account's balance chain), and
// account_view_count the number of those rows per account and bucket, kept by
// the table's own triggers. Triggers on the tables those rows are computed
// from mark, inside every write, the transactions (view_pending_transaction)
// and phone keys (view_pending_key) whose rows may have changed, or (from
// schema 16, view_pending_every_transaction) that every transaction's row
// may have, which stops the other marks of the write; from schema 17 an
// import committed or voided is marked once, by the mark of each account's
// kept money (summary_pending_import), for every transaction it holds;
// settle_transaction_views turns the marks into rows again and empties them.
//
// Invariants, between writes: the mark tables are empty, every row of
// transaction_view_state equals its transaction's row of the source view and
// no active transaction lacks one, and account_view_count equals the grouped
// count of transaction_view_state.
//
// Contract: every call runs its statements on the caller's connection and
// thread, inside the caller's transaction (settle inside the write
// transaction, after the writer's body; the full check inside a read).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/sqlite_connection.h"

namespace tovren::database {

// The schema version from which a workspace holds the derived state.
inline constexpr std::int32_t kTransactionViewsSchemaVersion = 13;
// The schema version from which it also holds import_view_account: per
// committed import and account, the number of the import's non-empty
// occurrences whose transaction has a row of transaction_view_state and
// belongs to that account, kept by triggers on transaction_view_state and
// transaction_occurrence.
inline constexpr std::int32_t kImportViewAccountsSchemaVersion = 14;

enum class TransactionViewsFailure {
  Statement,  // a statement could not be prepared or run
  Mismatch,   // the stored rows differ from their recomputation
};

// Whether `statement` (one statement of a migration text, with its
// semicolon) is migration 13's build of transaction_view_state for the
// transactions already stored.
bool is_transaction_view_fill(std::string_view statement);

// What that statement does, run in ranges of transaction ids (in id order,
// as the statement itself inserts), with `progress` told after each range
// how many business transactions were taken of how many there are.
std::expected<void, TransactionViewsFailure> fill_transaction_views(
    sqlite::Connection& connection, const std::function<void(std::int64_t done, std::int64_t total)>& progress);

// What the write being settled changed so far, from its change log (TEMP
// state of the write's own connection, which every row change of "main"
// reaches). Each answers Statement when it cannot tell.
// While one lives on the calling thread, the settle leaves the write's
// changed pages in its page cache instead of writing them out to make room:
// the write lets reads go on beside it on the committed file, which a page
// written out would lock out until the commit (its cache is widened for
// them meanwhile). Nests; belongs to the thread that made it.
class ChangedPagesKept {
 public:
  ChangedPagesKept();
  ~ChangedPagesKept();
  ChangedPagesKept(const ChangedPagesKept&) = delete;
  ChangedPagesKept& operator=(const ChangedPagesKept&) = delete;
};

struct WriteChanges {
  // Whether any row of any of `tables` was inserted, updated or deleted, or
  // a row of `table` was inserted or deleted or changed its value of
  // `column`.
  std::function<std::expected<bool, TransactionViewsFailure>(std::span<const std::string_view> tables,
                                                             std::string_view table, std::string_view column)>
      changed;
  // Folds the change log so far into the write's digest (as the write's body
  // may): a settle that writes many rows asks for it as it goes, after every
  // question to `changed`. Statement when it fails.
  std::function<std::expected<void, TransactionViewsFailure>()> fold;
  // How many rows the settle rewrites between two folds.
  std::int64_t fold_rows = 50000;
};

// The tables from which every column of a transaction's derived row other
// than review_kind is computed (the tables transaction_view_source and the
// chain step read for them, workspace_state aside: of it only
// classified_fingerprint counts). review_kind is computed from
// instant_sale_review_event alone, which no other column reads.
std::span<const std::string_view> transaction_view_inputs_but_reviews();

// Recomputes the rows of every marked transaction and of every transaction
// whose match result carries a marked key, each once, and compares them with
// the stored rows; rewrites the stored rows that differ, reads each rewritten
// row back and proves it equal to its recomputation (Mismatch when one is
// not). The next active transaction in the balance chain of each one that
// became active or stopped being active, when not marked itself, changed only
// its predecessor: of its row only is_break is recomputed, rewritten where it
// differs and read back (when every transaction is marked, none is left to
// be such a successor, and none is looked for; with the mark of every
// transaction, every transaction's row is recomputed and compared, and the
// other marks are not read; when `changes` shows, besides, that the write
// changed none of the chain's inputs (business_transaction, committed_import,
// import_void, transaction_occurrence), the active transactions are those
// with a stored row and each stored is_break stands, so every other column is
// recomputed from the stored rows; and when it wrote no instant-sale review
// either, each stored review_kind stands too). Then the marks are emptied. From the
// schema that holds the mark of every transaction, the counts beside the rows
// (account_view_count, import_view_account) follow the rows the settle
// writes, one statement or two per bucket and pair changed.
// The marks of imports (a write that committed or voided imports, on the
// schema that keeps the counts beside the rows) are settled as a whole: the
// marked transactions are those of the marks and every transaction with an
// occurrence in a marked import; their chain is worked out in one ordered
// pass over each account's time index, each transaction stepped on once: the
// break of every marked active transaction, and the successors of those whose
// activeness changed (the transactions between a marked one and its successor
// are inactive), whose breaks are rewritten and proved as above. The marked
// rows are then rewritten and proved, each with the break the pass gave it,
// and the occurrences of the rows that come and go counted per import
// in one grouped pass, and each import the write committed gets its counts of
// import_view_account from its occurrences. The marks of imports are emptied
// with the others.
// With no mark it only reads the two empty mark tables. When the page cache
// had to write out pages of the write since the last settle, the pages the
// write changed are written out first (the transaction stays open), so that
// the recomputation reads through the whole cache.
//
// With `changes` showing that the write changed none of
// transaction_view_inputs_but_reviews() and no classified fingerprint (it
// wrote instant-sale reviews, or nothing the rows are computed from), only
// review_kind can differ from what the rows held before the write, which
// equalled their recomputation, and no row can come or go: the marked rows'
// review_kind alone is recomputed, rewritten where it differs, and then
// proved equal to its recomputation (Mismatch when one is not).
std::expected<void, TransactionViewsFailure> settle_transaction_views(sqlite::Connection& connection,
                                                                      const WriteChanges* changes = nullptr);

// Marks, inside the caller's write, every transaction's row as to be worked
// out again by the write's settle: the single mark of every transaction,
// which stops the write's other marks of transactions and keys, for a write
// that evaluates the whole workspace again (so that none of its row changes
// marks a transaction of its own). On a workspace without the table of that
// mark (a schema before it) it writes nothing: the write's own row changes
// mark what they change.
std::expected<void, TransactionViewsFailure> mark_every_transaction(sqlite::Connection& connection);

// The whole derived state against its recomputation: the marks are empty,
// transaction_view_state holds exactly the rows of transaction_view_source
// (the chain breaks worked out again in one ordered pass over each account's
// active transactions, not by the view's predecessor lookups) and
// account_view_count exactly their grouped count. Reads only; every active
// transaction's freshness is evaluated once.
std::expected<void, TransactionViewsFailure> check_transaction_views(sqlite::Connection& connection);

// One bucket of account_view_count (account, type, direction, match status,
// conflict state, sale readiness, review kind, freshness, chain break) and
// rows of transaction_view_state counted per bucket.
using ViewBucket = std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::int64_t,
                              std::string, std::int64_t, std::int64_t>;
using ViewBucketCounts = std::map<ViewBucket, std::int64_t>;

// The same, over the transactions with ids first .. last only: the piece of
// the full check that a helper connection takes. With `counts` it also adds
// the range's stored rows up per bucket (once the range has passed, they are
// its rows of transaction_view_state). Ranges that together hold every id
// prove, with check_transaction_view_marks and check_transaction_view_counts
// over their counts added up, what the full check proves.
std::expected<void, TransactionViewsFailure> check_transaction_view_rows(sqlite::Connection& connection,
                                                                         std::int64_t first, std::int64_t last,
                                                                         ViewBucketCounts* counts = nullptr);

// The marks are empty.
std::expected<void, TransactionViewsFailure> check_transaction_view_marks(sqlite::Connection& connection);

// account_view_count holds exactly `counts` (the rows of
// transaction_view_state counted per bucket). Reads only the table.
std::expected<void, TransactionViewsFailure> check_transaction_view_counts(sqlite::Connection& connection,
                                                                           const ViewBucketCounts& counts);

// import_view_account against its grouped recomputation from the occurrences
// and transaction_view_state (proved itself by the checks above). Reads only.
std::expected<void, TransactionViewsFailure> check_import_view_accounts(sqlite::Connection& connection);

// Occurrences per (import id, account id), as import_view_account counts them.
using ImportAccountCounts = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;

// The piece of that recomputation that a helper connection takes: the
// occurrences of the transactions with rows of transaction_view_state whose
// ids lie in first .. last, counted per import and account. It reads the
// occurrences through their index on the transaction and leaves out the
// classification: an empty row has no transaction (the occurrence table's
// own CHECK, which the page checks of the same read prove for every row), so
// no empty row meets a row of transaction_view_state. Ranges that together
// hold every id, added up, give the whole recomputation.
std::expected<ImportAccountCounts, TransactionViewsFailure> count_import_view_accounts(sqlite::Connection& connection,
                                                                                       std::int64_t first,
                                                                                       std::int64_t last);

// import_view_account against `counted` (the pieces added up): the same rows,
// none more, none fewer. Reads only the table.
std::expected<void, TransactionViewsFailure> check_import_view_accounts(sqlite::Connection& connection,
                                                                        const ImportAccountCounts& counted);

// Shared by the parts of the settle. One integer answer of `sql` as a truth.
std::expected<bool, TransactionViewsFailure> settle_truth(sqlite::Connection& connection, std::string_view sql);

// The integer answer of `probe`, a statement over the marks table
// `marks_table`; none when the workspace's schema predates that table (a
// workspace whose migrations have not run yet keeps no marks).
std::expected<std::optional<std::int64_t>, TransactionViewsFailure> settle_marks_probe(sqlite::Connection& connection,
                                                                                       std::string_view probe,
                                                                                       std::string_view marks_table);

}  // namespace tovren::database
