// The integrity check, step by step inside one read transaction that is
// always rolled back. The first failure is the one answered.
//
// The page checks of a large file take most of the time, so they are proved
// on helper connections of the same file while the caller's connection runs
// the bootstrap, schema, counter-row and digest steps:
// - "PRAGMA cipher_integrity_check" on one helper;
// - SQLite's own check split into pieces that together check exactly what
//   "PRAGMA integrity_check" checks: "PRAGMA main.quick_check" walks every
//   b-tree, the freelist and every page's single use, counts each index's
//   entries against its table and checks every row's types, NOT NULL and
//   CHECK constraints; "PRAGMA main.integrity_check(T)" adds, for one table,
//   the lookups of each row in each of its indexes, the uniqueness of its
//   unique indexes and the key order of a WITHOUT ROWID table. A table with
//   rowids and no index has nothing beyond the quick check. The databases
//   other than "main" of the caller's connection ("temp", attached ones) are
//   checked in full on that connection;
// - the helpers pull the pieces from one list, the longest first.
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
#include <thread>
#include <vector>

#include "infrastructure/database/bootstrap_check.h"
#include "infrastructure/database/schema_verification.h"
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
                                                      std::uint32_t expected_dek_generation) {
  if (auto bootstrap = database::check_bootstrap_tables(connection, expected_dek_generation); !bootstrap) {
    return std::unexpected(bootstrap.error());
  }
  if (!database::verify_schema_against_migrations(connection)) {
    return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  }
  auto txn = database::read_r5_txn_row(connection);
  if (!txn) return std::unexpected(txn.error());
  auto key = derive_row_digest_key(key_material);
  if (!key) return std::unexpected(key.error());
  auto digest = compute_full_workspace_digest(connection, key->span());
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
constexpr unsigned kMaxHelpers = 4;
constexpr std::size_t kHelperStackBytes = 1024 * 1024;

struct Piece {
  enum class Kind : std::uint8_t { CipherPages, WholeFile, Table };
  Kind kind;
  std::string table;  // Kind::Table only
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

// The pieces of the page checks of "main", longest first: the largest table
// (estimated by its highest rowid times one plus its number of indexes; the
// estimate only orders the pieces), the whole-file walk, the cipher check,
// then the other tables.
std::optional<std::vector<Piece>> list_pieces(sqlite::Connection& connection) {
  struct Candidate {
    std::string name;
    std::int64_t weight = 0;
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
      candidates.push_back({std::string(tables->column_text(0)), ordinary && rowids ? indexes + 1 : 0});
    }
  }
  for (Candidate& candidate : candidates) {
    if (candidate.weight == 0) continue;
    auto last = single_integer(connection,
                               "SELECT max(rowid) FROM main." + database::quote_sql_identifier(candidate.name));
    candidate.weight = last && *last > 0 ? *last * candidate.weight : 0;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
  std::vector<Piece> pieces;
  pieces.reserve(candidates.size() + 2);
  for (Candidate& candidate : candidates) pieces.push_back({Piece::Kind::Table, std::move(candidate.name)});
  const auto after_largest = pieces.empty() ? pieces.begin() : pieces.begin() + 1;
  pieces.insert(after_largest, {{Piece::Kind::WholeFile, {}}, {Piece::Kind::CipherPages, {}}});
  return pieces;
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

// The pieces shared by the helpers; `proved` ends true only when every piece
// passed on a connection that read the caller's state.
class HelperRun {
 public:
  HelperRun(std::filesystem::path path, database::DataKeyView key, ReadState expected, std::vector<Piece> pieces)
      : path_(std::move(path)), key_(key), expected_(expected), pieces_(std::move(pieces)) {}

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
      (void)connection.exec("ROLLBACK;");
    } catch (...) {
      fail();
    }
  }

  bool proved() const noexcept {
    return !failed_.load(std::memory_order_acquire) && done_.load(std::memory_order_acquire) == pieces_.size();
  }

 private:
  void fail() noexcept { failed_.store(true, std::memory_order_release); }

  const std::filesystem::path path_;
  const database::DataKeyView key_;
  const ReadState expected_;
  const std::vector<Piece> pieces_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> failed_{false};
};

unsigned helper_count(std::size_t pieces) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({kMaxHelpers, cores, pieces}));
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
    auto pieces = list_pieces(connection);
    if (!pieces) return false;
    const unsigned count = helper_count(pieces->size());
    run_.emplace(std::filesystem::path(file), database::DataKeyView(key_material.data(), 32), state,
                 std::move(*pieces));
    for (unsigned i = 0; i < count; ++i) {
      auto thread = platform::Thread::start("integrity-check", kHelperStackBytes, [this] { run_->work(); });
      if (!thread) break;
      threads_.push_back(std::move(*thread));
    }
    return !threads_.empty();
  }

  // Waits for every helper; true when they proved every piece.
  bool proved() {
    join();
    return run_ && !threads_.empty() && run_->proved();
  }

 private:
  void join() noexcept {
    for (platform::Thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  std::optional<HelperRun> run_;
  std::vector<platform::Thread> threads_;
};

std::expected<IntegrityResult, R5Error> run_checks(sqlite::Connection& connection,
                                                   std::span<const std::uint8_t> key_material,
                                                   std::uint32_t expected_dek_generation) {
  // The first read takes the shared lock that the helpers begin under.
  HelperThreads helpers;
  bool started = false;
  if (auto state = read_state(connection)) started = helpers.start(connection, key_material, *state);

  std::expected<IntegrityResult, R5Error> content = std::unexpected(R5Error::R5WriteFailed);
  {
    ScopedCacheSize cache(connection, kSmallCacheKib);
    content = check_content(connection, key_material, expected_dek_generation);
  }
  bool pages_proved = started && helpers.proved();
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
