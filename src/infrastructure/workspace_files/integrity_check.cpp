// The integrity check, step by step inside one read transaction that is
// always rolled back. The first failure is the one answered.
//
// The page checks of a large file take most of the time, so they are proved
// on helper connections of the same file while the caller's connection runs
// the bootstrap, schema, derived-state, counter-row and digest steps:
// - "PRAGMA cipher_integrity_check" on one helper;
// - SQLite's own check split into pieces that together check exactly what
//   "PRAGMA integrity_check" checks: "PRAGMA main.quick_check" walks every
//   b-tree, the freelist and every page's single use, counts each index's
//   entries against its table and checks every row's types, NOT NULL and
//   CHECK constraints; "PRAGMA main.integrity_check(T)" adds, for one table,
//   the lookups of each row in each of its indexes, the uniqueness of its
//   unique indexes and the key order of a WITHOUT ROWID table. A table with
//   rowids and no index has nothing beyond the quick check. A table whose
//   indexes are all plain has them proved one by one instead (lookups over a
//   scan of the table for a few indexes at a time, and an ordered scan of
//   each index: see index_entry_check.h), which proves what its full check
//   proves and more. The databases other than "main" of the caller's
//   connection ("temp", attached ones) are checked in full on that
//   connection;
// - the helpers pull the pieces from one list, the longest first; the index
//   lookups of a large table are split into ranges of its rowids, so that no
//   one piece outlasts the others by much.
// The full digest is a sum over its items, so the larger tables' parts (a
// large table's in ranges of its rowids) are read on the helpers once the
// page pieces are taken, and by the caller once its own steps are done; the
// caller adds them up with every other item. A table with a part that could
// not be read is read again, whole, by the caller, whose answer (a failure
// included) is the one given.
// Every helper begins its read while the caller's connection holds its own
// shared lock, so no write can land between the two (the workspace keeps a
// rollback journal), and proves that it reads the same state: the same
// counter row (seq and its random nonce) and the same page count.
//
// The helpers only ever prove a file sound. When any piece does not pass, or
// a helper cannot be used, the page checks run again on the caller's
// connection exactly as before, and their answer is the one given: a refusal
// carries the same code whichever way it was found.
#include "infrastructure/workspace_files/integrity_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/database/bootstrap_check.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/workspace_files/index_entry_check.h"
#include "platform/thread.h"

namespace tovren::r5 {
namespace {

std::expected<void, R5Error> check_cipher_pages(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA cipher_integrity_check");
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
  // Every row names a page whose authentication failed.
  if (*stepped == sqlite::StepResult::Row) return std::unexpected(R5Error::RecoveryVerifyFailed);
  return {};
}

// `pragma` must answer exactly one row, the text "ok".
std::expected<void, R5Error> check_reports_ok(sqlite::Connection& connection, std::string_view pragma) {
  auto statement = connection.prepare(pragma);
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto first = statement->step();
  if (!first) return std::unexpected(R5Error::R5WriteFailed);
  if (*first != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text ||
      statement->column_text(0) != "ok") {
    return std::unexpected(R5Error::RecoveryVerifyFailed);
  }
  auto second = statement->step();
  if (!second) return std::unexpected(R5Error::R5WriteFailed);
  if (*second != sqlite::StepResult::Done) return std::unexpected(R5Error::RecoveryVerifyFailed);
  return {};
}

std::expected<void, R5Error> check_pages(sqlite::Connection& connection) {
  if (auto pages = check_cipher_pages(connection); !pages) return std::unexpected(pages.error());
  return check_reports_ok(connection, "PRAGMA integrity_check");
}

// Steps 4 to 7: everything after the page checks.
std::expected<IntegrityResult, R5Error> check_content(sqlite::Connection& connection,
                                                      std::span<const std::uint8_t> key_material,
                                                      std::uint32_t expected_dek_generation,
                                                      const KnownTableDigest& known) {
  if (auto bootstrap = database::check_bootstrap_tables(connection, expected_dek_generation); !bootstrap) {
    return std::unexpected(bootstrap.error());
  }
  auto applied = database::verify_schema_against_migrations(connection);
  if (!applied) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  // The committed views' derived state equals its recomputation (read while
  // the helpers run the page checks).
  if (*applied >= database::kTransactionViewsSchemaVersion) {
    if (auto views = database::check_transaction_views(connection); !views) {
      return std::unexpected(views.error() == database::TransactionViewsFailure::Mismatch
                                 ? R5Error::RecoveryVerifyFailed
                                 : R5Error::R5WriteFailed);
    }
  }
  auto txn = database::read_r5_txn_row(connection);
  if (!txn) return std::unexpected(txn.error());
  auto key = derive_row_digest_key(key_material);
  if (!key) return std::unexpected(key.error());
  auto digest = compute_full_workspace_digest(connection, key->span(), known);
  if (!digest) return std::unexpected(digest.error());
  return IntegrityResult{*txn, *digest};
}

// A page-cache size for one scope; the connection's own size comes back
// afterwards (shrinking frees the pages). Only the cache size changes: no
// stored byte, no result.
class ScopedCacheSize {
 public:
  ScopedCacheSize(sqlite::Connection& connection, std::int64_t kib) : connection_(connection) {
    {
      auto size = connection.prepare("PRAGMA cache_size");
      if (!size) return;
      auto stepped = size->step();
      if (!stepped || *stepped != sqlite::StepResult::Row) return;
      previous_ = size->column_int64(0);
    }
    changed_ = connection.exec("PRAGMA cache_size=" + std::to_string(-kib)).has_value();
  }
  ~ScopedCacheSize() {
    if (changed_) (void)connection_.exec("PRAGMA cache_size=" + std::to_string(previous_));
  }
  ScopedCacheSize(const ScopedCacheSize&) = delete;
  ScopedCacheSize& operator=(const ScopedCacheSize&) = delete;

 private:
  sqlite::Connection& connection_;
  std::int64_t previous_ = 0;
  bool changed_ = false;
};

// SQLite's full check on one connection walks each index once per row of its
// table: a cache that holds the whole file decrypts and authenticates each
// page once instead of once per visit.
constexpr std::int64_t kWholeFileCacheKib = 192 * 1024;
// Every other reader of the checks (the whole-file quick check, one table's
// index lookups, the digest) works with a small cache: a page read again from
// the system's file cache and decrypted again costs less than the fresh memory
// of a cache that holds the file, and the index lookups of the largest table
// of a workspace of 100,000 transactions run no slower with it.
constexpr std::int64_t kSmallCacheKib = 2 * 1024;

// ---- The page checks on helper connections --------------------------------

// Helpers beside the caller's thread, at most.
constexpr unsigned kMaxHelpers = 7;
constexpr std::size_t kHelperStackBytes = 1024 * 1024;
// The indexes of a table searched over one scan of it.
constexpr std::size_t kIndexesPerLookup = 3;
// A table with fewer rows has its digest read by the caller.
constexpr std::int64_t kDigestPieceRows = 256;
// A larger table's lookups and digest are read in ranges of about this many
// rowids each, in at most kMaxRanges ranges.
constexpr std::int64_t kRangeRows = 8192;
constexpr std::int64_t kMaxRanges = 32;

// The ranges of a table whose highest rowid is `rows` (at least 1).
std::vector<RowidRange> ranges_of(std::int64_t rows) {
  return split_rowids(rows, static_cast<std::size_t>(std::min(kMaxRanges, (rows + kRangeRows - 1) / kRangeRows)));
}

struct Piece {
  enum class Kind : std::uint8_t { CipherPages, WholeFile, Table, IndexLookups, IndexOrder };
  Kind kind;
  std::string table;  // Kind::Table
  std::string sql;    // Kind::IndexLookups
  RowidRange rows;    // Kind::IndexLookups
  std::optional<IndexOrderCheck> order;  // Kind::IndexOrder
  // The estimated cost; it only orders the pieces.
  std::int64_t weight = 0;
};

// One table's digest, or the part of one range of its rowids, read on a
// helper; the caller adds up a table's parts when the table is the one it
// lists.
struct DigestPiece {
  database::DigestTable table;
  RowidRange rows;
  std::int64_t weight = 0;
  std::optional<DigestState> result;
};

// What a helper must see to count as reading the caller's state.
struct ReadState {
  database::TxnRow txn;
  std::int64_t page_count = 0;
  friend bool operator==(const ReadState&, const ReadState&) = default;
};

std::optional<std::int64_t> single_integer(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::nullopt;
  auto stepped = statement->step();
  if (!stepped || *stepped != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::nullopt;
  }
  return statement->column_int64(0);
}

std::optional<ReadState> read_state(sqlite::Connection& connection) {
  auto txn = database::read_r5_txn_row(connection);
  if (!txn) return std::nullopt;
  auto pages = single_integer(connection, "PRAGMA main.page_count");
  if (!pages) return std::nullopt;
  return ReadState{*txn, *pages};
}

std::int64_t highest_rowid(sqlite::Connection& connection, const std::string& table,
                           const std::string& rowid = "rowid") {
  auto last = single_integer(connection, "SELECT max(" + database::quote_sql_identifier(rowid) + ") FROM main." +
                                             database::quote_sql_identifier(table));
  return last && *last > 0 ? *last : 0;
}

// The pieces of the page checks of "main", longest first by an estimate in
// microseconds of a quiet processor (rows by their highest rowid): the
// whole-file walk decrypts every page once or twice, the cipher check
// authenticates every page, a table's full check searches every index once
// per row, a lookup statement scans its table once and searches its indexes,
// an ordered scan reads one index.
std::optional<std::vector<Piece>> list_pieces(sqlite::Connection& connection, std::int64_t page_count) {
  struct Candidate {
    std::string name;
    bool plain = false;  // ordinary with rowids
    std::int64_t indexes = 0;
  };
  std::vector<Candidate> candidates;
  {
    auto tables = connection.prepare(
        "SELECT l.name, l.type, l.wr, (SELECT count(*) FROM pragma_index_list(l.name, 'main')) "
        "FROM pragma_table_list AS l WHERE l.schema='main' AND l.type != 'view' ORDER BY l.name");
    if (!tables) return std::nullopt;
    for (;;) {
      auto stepped = tables->step();
      if (!stepped) return std::nullopt;
      if (*stepped == sqlite::StepResult::Done) break;
      const bool ordinary = tables->column_text(1) == "table";
      const bool rowids = tables->column_int64(2) == 0;
      const std::int64_t indexes = tables->column_int64(3);
      // A rowid table without an index has nothing to check beyond the
      // whole-file quick check.
      if (ordinary && rowids && indexes == 0) continue;
      candidates.push_back({std::string(tables->column_text(0)), ordinary && rowids, indexes});
    }
  }
  std::vector<Piece> pieces;
  pieces.push_back({Piece::Kind::WholeFile, {}, {}, {}, {}, page_count * 25});
  pieces.push_back({Piece::Kind::CipherPages, {}, {}, {}, {}, page_count * 13});
  for (Candidate& candidate : candidates) {
    const std::int64_t rows = candidate.plain ? highest_rowid(connection, candidate.name) : 0;
    if (candidate.plain && rows > 0) {
      if (auto plan = plan_index_checks(connection, candidate.name, kIndexesPerLookup)) {
        const std::vector<RowidRange> ranges = ranges_of(rows);
        const std::int64_t weight = rows * (1 + 2 * static_cast<std::int64_t>(kIndexesPerLookup)) / 2 /
                                    static_cast<std::int64_t>(ranges.size());
        for (const std::string& sql : plan->lookups) {
          for (const RowidRange& range : ranges) {
            pieces.push_back({Piece::Kind::IndexLookups, candidate.name, sql, range, {}, weight});
          }
        }
        for (IndexOrderCheck& order : plan->orders) {
          pieces.push_back({Piece::Kind::IndexOrder, candidate.name, {}, {}, std::move(order), rows / 8});
        }
        continue;
      }
    }
    pieces.push_back(
        {Piece::Kind::Table, std::move(candidate.name), {}, {}, {}, rows * (1 + candidate.indexes) * 4 / 5});
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.weight > b.weight; });
  return pieces;
}

// The digest tables worth a helper, in ranges of their rowids, longest first
// (rows times columns); nothing when they cannot be listed (the caller then
// reads every table and answers what the list answers).
std::vector<DigestPiece> list_digest_pieces(sqlite::Connection& connection) {
  std::vector<DigestPiece> pieces;
  auto tables = database::list_digest_tables(connection);
  if (!tables) return pieces;
  for (const database::DigestTable& table : *tables) {
    const std::int64_t rows = highest_rowid(connection, table.name, table.rowid_name);
    if (rows < kDigestPieceRows) continue;
    const std::vector<RowidRange> ranges = ranges_of(rows);
    const std::int64_t weight =
        rows * static_cast<std::int64_t>(table.columns.size() + 1) / static_cast<std::int64_t>(ranges.size());
    for (const RowidRange& range : ranges) pieces.push_back({table, range, weight, std::nullopt});
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const DigestPiece& a, const DigestPiece& b) { return a.weight > b.weight; });
  return pieces;
}

bool same_table(const database::DigestTable& a, const database::DigestTable& b) {
  return a.name == b.name && a.columns == b.columns && a.rowid_name == b.rowid_name;
}

std::expected<void, R5Error> run_piece(sqlite::Connection& connection, const Piece& piece) {
  switch (piece.kind) {
    case Piece::Kind::CipherPages:
      return check_cipher_pages(connection);
    case Piece::Kind::WholeFile:
      return check_reports_ok(connection, "PRAGMA main.quick_check");
    case Piece::Kind::Table:
      return check_reports_ok(connection,
                              "PRAGMA main.integrity_check(" + database::quote_sql_identifier(piece.table) + ")");
    case Piece::Kind::IndexLookups:
      return run_index_lookups(connection, piece.sql, piece.rows);
    case Piece::Kind::IndexOrder:
      if (!piece.order) return std::unexpected(R5Error::R5WriteFailed);
      return run_index_order(connection, *piece.order);
  }
  return std::unexpected(R5Error::R5WriteFailed);
}

// The other databases of the caller's connection, each checked in full there.
std::expected<void, R5Error> check_other_databases(sqlite::Connection& connection) {
  std::vector<std::string> names;
  {
    auto list = connection.prepare("SELECT name FROM pragma_database_list WHERE name != 'main'");
    if (!list) return std::unexpected(R5Error::R5WriteFailed);
    for (;;) {
      auto stepped = list->step();
      if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
      if (*stepped == sqlite::StepResult::Done) break;
      names.emplace_back(list->column_text(0));
    }
  }
  for (const std::string& name : names) {
    const std::string pragma = "PRAGMA " + database::quote_sql_identifier(name) + ".integrity_check";
    if (auto sound = check_reports_ok(connection, pragma); !sound) return sound;
  }
  return {};
}

// The pieces shared by the helpers; `proved` ends true only when every page
// piece passed on a connection that read the caller's state. The digest
// pieces are taken after the page pieces, by the helpers and by the caller;
// a digest piece that fails only leaves its table to the caller.
class HelperRun {
 public:
  HelperRun(std::filesystem::path path, database::DataKeyView key, ReadState expected, std::vector<Piece> pieces,
            std::vector<DigestPiece> digests, SecretBuffer<32> row_key)
      : path_(std::move(path)),
        key_(key),
        expected_(expected),
        pieces_(std::move(pieces)),
        digests_(std::move(digests)),
        row_key_(std::move(row_key)) {}

  // The body of one helper thread. Never throws: a failure only marks the run
  // unproved.
  void work() noexcept {
    try {
      // Opened through the library alone: a file descriptor of this process
      // opened and closed on the file outside it would drop the caller's
      // lock with it. The caller's connection already proved the file an
      // encrypted database.
      auto opened = database::open_keyed_connection(path_, key_, database::KeyedAccess::kReadOnly);
      if (!opened) return fail();
      sqlite::Connection connection = std::move(*opened);
      // The caller's shared lock is held until every helper has ended, so
      // this first read sees the state the caller reads.
      if (!connection.exec("PRAGMA query_only=ON; PRAGMA cache_size=" + std::to_string(-kSmallCacheKib) + "; BEGIN;")) {
        return fail();
      }
      auto state = read_state(connection);
      if (!state || *state != expected_) return fail();
      for (;;) {
        const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= pieces_.size() || failed_.load(std::memory_order_relaxed)) break;
        if (!run_piece(connection, pieces_[index])) return fail();
        done_.fetch_add(1, std::memory_order_relaxed);
      }
      if (!failed_.load(std::memory_order_relaxed)) run_digests(connection);
      (void)connection.exec("ROLLBACK;");
    } catch (...) {
      fail();
    }
  }

  // The caller's share of the digest pieces, on its own connection.
  void help_with_digests(sqlite::Connection& connection) noexcept {
    try {
      run_digests(connection);
    } catch (...) {
      // The tables left are read again by the caller.
    }
  }

  bool proved() const noexcept {
    return !failed_.load(std::memory_order_acquire) && done_.load(std::memory_order_acquire) == pieces_.size();
  }

  // The sum of the digest pieces of `table`, once every thread has ended;
  // nothing when the table has no piece or a piece was not read.
  std::optional<DigestState> digest_of(const database::DigestTable& table) const {
    std::optional<DigestState> sum;
    for (const DigestPiece& piece : digests_) {
      if (!same_table(piece.table, table)) continue;
      if (!piece.result) return std::nullopt;
      if (!sum) sum.emplace();
      if (piece.result->item_count > UINT64_MAX - sum->item_count) return std::nullopt;
      sum->item_count += piece.result->item_count;
      digest_add(sum->digest, piece.result->digest);
    }
    return sum;
  }

 private:
  void fail() noexcept { failed_.store(true, std::memory_order_release); }

  void run_digests(sqlite::Connection& connection) {
    for (;;) {
      const std::size_t index = next_digest_.fetch_add(1, std::memory_order_relaxed);
      if (index >= digests_.size()) break;
      DigestPiece& piece = digests_[index];
      auto digest = compute_table_digest(connection, row_key_.span(), piece.table, piece.rows);
      if (digest) piece.result = *digest;
    }
  }

  const std::filesystem::path path_;
  const database::DataKeyView key_;
  const ReadState expected_;
  const std::vector<Piece> pieces_;
  // Each piece is written by the one thread that took it, and read by the
  // caller after every thread has been joined.
  std::vector<DigestPiece> digests_;
  const SecretBuffer<32> row_key_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> next_digest_{0};
  std::atomic<bool> failed_{false};
};

unsigned helper_count(std::size_t pieces) {
  const unsigned cores = std::max(2u, platform::usable_cores());
  return static_cast<unsigned>(std::min<std::size_t>({kMaxHelpers, cores - 1, pieces}));
}

// Starts the helpers on the file of `connection` (inside its read
// transaction, after its first read). Answers no run when they cannot be used:
// a file the helpers cannot share safely, no key of the keyed size, no
// thread.
class HelperThreads {
 public:
  HelperThreads() = default;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() { join(); }

  bool start(sqlite::Connection& connection, std::span<const std::uint8_t> key_material, const ReadState& state) {
    if (key_material.size() != 32) return false;
    // Only a rollback journal keeps a write out while the shared lock is held.
    auto journal = database::read_journal_mode(connection);
    if (!journal || *journal != "delete") return false;
    const char* file = sqlite3_db_filename(connection.native_handle(), "main");
    if (file == nullptr || *file == '\0') return false;
    auto pieces = list_pieces(connection, state.page_count);
    if (!pieces) return false;
    std::vector<DigestPiece> digests;
    auto row_key = derive_row_digest_key(key_material);
    if (row_key) {
      digests = list_digest_pieces(connection);
    } else {
      row_key.emplace();
    }
    const unsigned count = helper_count(pieces->size() + digests.size());
    run_.emplace(std::filesystem::path(file), database::DataKeyView(key_material.data(), 32), state,
                 std::move(*pieces), std::move(digests), std::move(*row_key));
    for (unsigned i = 0; i < count; ++i) {
      auto thread = platform::Thread::start("integrity-check", kHelperStackBytes, [this] { run_->work(); });
      if (!thread) break;
      threads_.push_back(std::move(*thread));
    }
    return !threads_.empty();
  }

  bool started() const noexcept { return !threads_.empty(); }

  HelperRun* run() noexcept { return run_ ? &*run_ : nullptr; }

  // Waits for every helper; true when they proved every page piece.
  bool proved() {
    join();
    return run_ && !threads_.empty() && run_->proved();
  }

  void join() noexcept {
    for (platform::Thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::optional<HelperRun> run_;
  std::vector<platform::Thread> threads_;
};

std::expected<IntegrityResult, R5Error> run_checks(sqlite::Connection& connection,
                                                   std::span<const std::uint8_t> key_material,
                                                   std::uint32_t expected_dek_generation) {
  // The first read takes the shared lock that the helpers begin under.
  HelperThreads helpers;
  if (auto state = read_state(connection)) (void)helpers.start(connection, key_material, *state);

  std::expected<IntegrityResult, R5Error> content = std::unexpected(R5Error::R5WriteFailed);
  {
    ScopedCacheSize cache(connection, kSmallCacheKib);
    KnownTableDigest known;
    if (helpers.started()) {
      HelperRun& run = *helpers.run();
      known = [&helpers, &run, &connection](const database::DigestTable& table) -> std::optional<DigestState> {
        // Called by the digest only, after the caller's own share: every
        // helper has ended before a piece's answer is read.
        run.help_with_digests(connection);
        helpers.join();
        return run.digest_of(table);
      };
    }
    content = check_content(connection, key_material, expected_dek_generation, known);
  }
  bool pages_proved = helpers.started() && helpers.proved();
  if (pages_proved) {
    if (auto others = check_other_databases(connection); !others) pages_proved = false;
  }
  if (!pages_proved) {
    ScopedCacheSize cache(connection, kWholeFileCacheKib);
    if (auto pages = check_pages(connection); !pages) return std::unexpected(pages.error());
  }
  return content;
}

}  // namespace

std::expected<IntegrityResult, R5Error> check_database_integrity(sqlite::Connection& connection,
                                                                 std::span<const std::uint8_t> key_material,
                                                                 std::uint32_t expected_dek_generation) {
  if (!connection.exec("BEGIN;")) return std::unexpected(R5Error::R5WriteFailed);
  auto result = run_checks(connection, key_material, expected_dek_generation);
  const bool rolled_back = connection.exec("ROLLBACK;").has_value();
  if (result && !rolled_back) return std::unexpected(R5Error::R5WriteFailed);
  return result;
}

}  // namespace tovren::r5
