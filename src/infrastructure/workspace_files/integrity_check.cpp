// The integrity check, step by step inside one read transaction that is
// always rolled back. The first failure is the one answered.
//
// Most of the time goes into work that reads the whole file, so the checks
// run side by side on helper connections of the same read (read_helpers.h)
// and on the caller's connection, which then judges what they found (the
// committed views' counts, the digest's sum) with its own few steps. Each
// check lists its pieces; the connections take them longest first:
// - the bootstrap tables and the schema against the migrations (and the
//   committed views' marks), one piece; the caller checks them itself when
//   that piece did not run;
// - the page checks: the authentication of every page, and SQLite's own
//   check split into pieces that together check exactly what
//   "PRAGMA integrity_check" checks. The pager authenticates every page it
//   reads, so that the walk of every b-tree and the read of the freelist's
//   pages, a piece of its own, authenticate every page of a file that is
//   exactly its pages and has no auto-vacuum (see
//   PageChecks::pages_authenticated_by_reads); another file has "PRAGMA
//   cipher_integrity_check" as one piece. "PRAGMA main.quick_check" walks every
//   b-tree, the freelist and every page's single use, counts each full
//   index's entries against its table and checks every row's types, NOT NULL
//   and CHECK constraints; "PRAGMA main.integrity_check(T)" adds, for one
//   table, the lookups of each row in each of its indexes, the uniqueness of
//   its unique indexes and the key order of a WITHOUT ROWID table. A table
//   with rowids and no index has nothing beyond the quick check. A table
//   whose indexes are all plain has them proved instead by one ordered read
//   of each index's b-tree, a piece per index, against the entries its rows
//   give, which the digest's pass over the table's rows counts and sums (see
//   index_entry_check.h): this proves what its full check proves and more.
//   The databases other than "main" of the caller's connection ("temp",
//   attached ones) are checked in full on that connection;
// - the full digest's parts: it is a sum over its items, so the larger
//   tables' parts (a large table's in ranges of its rowids) are read as
//   pieces and added up by the caller with every other item. A table with a
//   part that did not run is read again, whole, by the caller, whose answer
//   (a failure included) is the one given. The parts of a table whose
//   indexes are proved by their entries also count and sum each row's
//   entries.
// - the committed views' stored rows against their recomputation, in ranges
//   of the transaction ids; any range that did not pass, or did not run,
//   leaves the whole check to the caller, whose answer is the one given.
// Another check that reads the whole file joins by listing its pieces in
// run_checks; what it proves is judged there once every piece has run.
//
// Every connection has a page cache within one budget for all of them.
//
// The page and index pieces only ever prove a file sound. When any of them
// does not pass, or one did not run, the page checks run again on the
// caller's connection exactly as before, and their answer is the one given:
// a refusal carries the same code whichever way it was found. What SQLite's
// check does not look for, a partial index holding entries for rows outside
// its condition, is then counted with SQLite's own figures.
#include "infrastructure/workspace_files/integrity_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/sqlite_query.h"
#include "infrastructure/database/bootstrap_check.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/database/statement_row_checks.h"
#include "infrastructure/database/account_summaries.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/workspace_files/index_entry_check.h"
#include "infrastructure/workspace_files/read_helpers.h"
#include "platform/random.h"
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

R5Error views_error(database::TransactionViewsFailure failure) {
  return failure == database::TransactionViewsFailure::Mismatch ? R5Error::RecoveryVerifyFailed
                                                                : R5Error::R5WriteFailed;
}

// Steps 4 and 5: the bootstrap tables and the schema, then the committed
// views' marks (their rows, their counts and each import's accounts are
// judged once the pieces have run).
// Answers the schema version the migrations applied.
std::expected<std::int32_t, R5Error> check_bootstrap_and_schema(sqlite::Connection& connection,
                                                                std::uint32_t expected_dek_generation) {
  if (auto bootstrap = database::check_bootstrap_tables(connection, expected_dek_generation); !bootstrap) {
    return std::unexpected(bootstrap.error());
  }
  auto applied = database::verify_schema_against_migrations(connection);
  if (!applied) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  if (*applied >= database::kTransactionViewsSchemaVersion) {
    if (auto marks = database::check_transaction_view_marks(connection); !marks) {
      return std::unexpected(views_error(marks.error()));
    }
  }
  // A statement import's rows are checked and unmarked, and its bulk of rows
  // folded, inside the write that inserts them: a mark left over means they
  // never were.
  if (*applied >= database::kStatementRowChecksSchemaVersion) {
    auto marked = database::statement_rows_marked(connection);
    if (!marked) return std::unexpected(R5Error::R5WriteFailed);
    if (*marked) return std::unexpected(R5Error::RecoveryVerifyFailed);
    auto bulk = database::bulk_rows_left_to_a_fold(connection);
    if (!bulk) return std::unexpected(R5Error::R5WriteFailed);
    if (*bulk) return std::unexpected(R5Error::RecoveryVerifyFailed);
  }
  return *applied;
}

// Step 7, with the tables that `known` answers taken as read.
std::expected<IntegrityResult, R5Error> check_digest(sqlite::Connection& connection,
                                                     std::span<const std::uint8_t> key_material,
                                                     const database::TxnRow& txn, const KnownTableDigest& known) {
  auto key = derive_row_digest_key(key_material);
  if (!key) return std::unexpected(key.error());
  auto digest = compute_full_workspace_digest(connection, key->span(), known);
  if (!digest) return std::unexpected(digest.error());
  return IntegrityResult{txn, *digest, false};
}

// SQLite's full check on one connection walks each index once per row of its
// table: a cache that holds the whole file decrypts and authenticates each
// page once instead of once per visit.
constexpr std::int64_t kWholeFileCacheKib = 192 * 1024;
// The caller's own steps and the digest of the tables it reads itself work
// with a small cache: a page read again from the system's file cache and
// decrypted again costs less than the fresh memory of a cache that holds the
// file.
constexpr std::int64_t kSmallCacheKib = 2 * 1024;
// The page caches of the connections that take pieces, together, and of any
// one of them. Every piece reads its pages in order, once each, but for the
// recomputation of the committed views, which looks up the rows beside each
// transaction, and the pieces of one range of the transactions, which read
// the same pages: a connection's cache holds about twice a range's share of
// the file, and no more, as every page a cache takes on is fresh memory of
// the process (over 100,000 transactions on four cores, caches of 64 MiB
// each took 7 % more processor time than caches of 16 MiB, for the memory's
// first touch, with the same pages read).
constexpr std::int64_t kPieceCachesKib = 256 * 1024;
constexpr std::int64_t kPieceCacheKib = 64 * 1024;

// The page cache of each connection that takes pieces, for a file of
// `page_count` pages of `page_size` bytes whose transactions are checked in
// `ranges` ranges, beside `helpers` helpers.
std::int64_t piece_cache_kib(std::int64_t page_count, std::int64_t page_size, std::size_t ranges, unsigned helpers) {
  const std::int64_t file_kib = page_count * (page_size / 1024);
  const std::int64_t share = kPieceCachesKib / (helpers + 1);
  const std::int64_t range_kib = 2 * file_kib / static_cast<std::int64_t>(std::max<std::size_t>(1, ranges));
  return std::clamp<std::int64_t>(std::min(share, range_kib), kSmallCacheKib, kPieceCacheKib);
}

// Helpers beside the caller's thread, at most.
constexpr unsigned kMaxHelpers = 7;
// A table with fewer rows has its digest read by the caller, unless its
// indexes are proved by their entries.
constexpr std::int64_t kDigestPieceRows = 256;
// A larger table's digest is read in ranges of about this many rowids each,
// in at most kMaxRanges ranges.
constexpr std::int64_t kRangeRows = 8192;
constexpr std::int64_t kMaxRanges = 32;

// The estimated costs of the pieces, in microseconds of one processor (rows
// are counted by the highest rowid): the cipher check authenticates every
// page, the whole-file walk decrypts every page once or twice and reads
// every row, a table's full check searches every index once per row, an
// index's read decrypts its pages and decodes, compares and hashes each
// entry, a digest part encodes and authenticates every column of its rows
// and hashes each row's entries of the table's indexes.
constexpr std::int64_t kCipherMicrosPerPage = 16;
constexpr std::int64_t kFreePagesMicros = 1000;
constexpr std::int64_t kSchemaMicros = 200000;
constexpr std::int64_t kWholeFileMicrosPerPage = 22;
constexpr std::int64_t kIndexEntryMicrosPer100 = 27;
constexpr std::int64_t kProjectionMicrosPer100 = 12;

std::int64_t table_check_weight(std::int64_t rows, std::int64_t indexes) { return rows * (1 + indexes) * 4 / 5; }
std::int64_t digest_weight(std::int64_t rows, std::size_t columns, std::size_t indexes) {
  return rows * static_cast<std::int64_t>(columns + 1) / 8 +
         rows * static_cast<std::int64_t>(indexes) * kProjectionMicrosPer100 / 100;
}

std::int64_t highest_rowid(sqlite::Connection& connection, const std::string& table,
                           const std::string& rowid = "rowid") {
  // An empty table answers NULL, which is no integer.
  auto last = sqlite::query_int64(connection, "SELECT max(" + database::quote_sql_identifier(rowid) + ") FROM main." +
                                                  database::quote_sql_identifier(table));
  return last && *last && **last > 0 ? **last : 0;
}

// The ranges of a table whose highest rowid is `rows` for its digest (one
// whole range below 2).
std::vector<RowidRange> ranges_of(std::int64_t rows) {
  return split_rowids(rows, static_cast<std::size_t>(std::min(kMaxRanges, (rows + kRangeRows - 1) / kRangeRows)));
}

// The parts of the check the progress tells apart.
constexpr std::size_t kPagesPart = static_cast<std::size_t>(IntegrityPart::Pages);
constexpr std::size_t kIndexesPart = static_cast<std::size_t>(IntegrityPart::Indexes);
constexpr std::size_t kRowsPart = static_cast<std::size_t>(IntegrityPart::Rows);
constexpr std::size_t kDerivedPart = static_cast<std::size_t>(IntegrityPart::Derived);

// How far the pieces got, told to the caller's progress at most every
// kProgressInterval, and always when the first plan is known and when every
// piece has run.
class ProgressTeller {
 public:
  explicit ProgressTeller(const IntegrityOptions& options) : tell_(options.progress), stretch_(options.stretch) {}

  void plan(const std::vector<ReadPiece>& pieces) {
    for (const ReadPiece& piece : pieces) {
      progress_.total[piece.part] += piece.units;
      progress_.work_total += work_of(piece);
    }
    pieces_ = static_cast<std::int64_t>(pieces.size());
    send();
  }

  // Once a piece has run; never on two threads at once (so that a stretch,
  // an equal share for every piece, holds every thread's next report back,
  // and the whole check with it).
  void piece_done(const ReadPiece& piece) {
    progress_.done[piece.part] = std::min(progress_.total[piece.part], progress_.done[piece.part] + piece.units);
    progress_.work_done = std::min(progress_.work_total, progress_.work_done + work_of(piece));
    if (stretch_.count() > 0 && pieces_ > 0) std::this_thread::sleep_for(stretch_ / pieces_);
    if (std::chrono::steady_clock::now() - last_ >= kProgressInterval) send();
  }

  void finish() {
    progress_.done = progress_.total;
    progress_.work_done = progress_.work_total;
    send();
  }

 private:
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  // A piece's share of the work told: its estimate and what every piece
  // costs beside its rows (its statements' preparation, a connection's
  // first pages), which is most of a small table's piece.
  static constexpr std::int64_t kPieceMicros = 300;
  static std::int64_t work_of(const ReadPiece& piece) { return piece.weight + kPieceMicros; }

  void send() {
    last_ = std::chrono::steady_clock::now();
    if (!tell_) return;
    try {
      tell_(progress_);
    } catch (...) {
      // Progress that cannot be told is dropped.
    }
  }

  const IntegrityProgressFn& tell_;
  const std::chrono::milliseconds stretch_;
  std::int64_t pieces_ = 0;
  IntegrityProgress progress_;
  std::chrono::steady_clock::time_point last_{};
};

// The indexes proved by their entries: each planned table's plan and, per
// index, its side as its piece read it, under an entry hasher keyed for
// this check alone.
class IndexChecks {
 public:
  IndexChecks(std::span<const std::uint8_t, kSipHashKeySize> key, const PageGeometry& geometry)
      : hasher_(key), geometry_(geometry) {}
  IndexChecks(const IndexChecks&) = delete;
  IndexChecks& operator=(const IndexChecks&) = delete;

  // Plans `table`, whose highest rowid is `rows`; false when it is outside
  // the plain cases (its full check then proves its indexes).
  bool plan(sqlite::Connection& connection, const std::string& table, std::int64_t rows) {
    auto planned = plan_index_checks(connection, table);
    if (!planned) return false;
    auto entry = std::make_unique<Table>();
    entry->rows = rows;
    entry->entries.resize(planned->indexes.size());
    entry->plan = std::move(*planned);
    tables_.push_back(std::move(entry));
    return true;
  }

  void append_pieces(std::vector<ReadPiece>& out) {
    for (const std::unique_ptr<Table>& table : tables_) {
      for (std::size_t i = 0; i < table->plan.indexes.size(); ++i) {
        Table* owner = table.get();
        out.push_back({std::max<std::int64_t>(1, owner->rows * kIndexEntryMicrosPer100 / 100), false,
                       [this, owner, i](sqlite::Connection& connection) {
                         auto scanned = scan_index_entries(connection, owner->plan.indexes[i], geometry_, hasher_);
                         if (scanned) owner->entries[i] = *scanned;
                       },
                       kIndexesPart, owner->rows});
      }
    }
  }

  const IndexCheckPlan* plan_of(std::string_view table) const {
    for (const std::unique_ptr<Table>& entry : tables_) {
      if (entry->plan.table == table) return &entry->plan;
    }
    return nullptr;
  }

  const EntryHasher& hasher() const noexcept { return hasher_; }

  // Once every piece has run: whether every index's entries are exactly the
  // entries of its table's rows, which `rows_side` answers per table
  // (nothing when they were not all read).
  template <typename RowsSide>
  bool proved(const RowsSide& rows_side) const {
    for (const std::unique_ptr<Table>& table : tables_) {
      const std::optional<std::vector<EntrySum>> rows = rows_side(table->plan.table);
      if (!rows || rows->size() != table->entries.size()) return false;
      for (std::size_t i = 0; i < table->entries.size(); ++i) {
        if (!table->entries[i] || *table->entries[i] != (*rows)[i]) return false;
      }
    }
    return true;
  }

  // With SQLite's own check passed: RECOVERY_VERIFY_FAILED when a partial
  // index has more entries than its table has rows that meet its condition
  // (SQLite's check looks for the entries of those rows only);
  // R5_WRITE_FAILED when the counts cannot be made.
  std::expected<void, R5Error> count_partial_indexes(sqlite::Connection& connection) const {
    for (const std::unique_ptr<Table>& table : tables_) {
      for (const PlannedIndex& index : table->plan.indexes) {
        if (index.condition.empty()) continue;
        auto counts = count_partial_index(connection, table->plan.table, index);
        if (!counts) return std::unexpected(R5Error::R5WriteFailed);
        if (counts->entries != counts->rows) return std::unexpected(R5Error::RecoveryVerifyFailed);
      }
    }
    return {};
  }

 private:
  struct Table {
    IndexCheckPlan plan;
    std::int64_t rows = 0;
    // Written by the one connection that read the index, read by the caller
    // after every helper has ended.
    std::vector<std::optional<EntrySum>> entries;
  };

  const EntryHasher hasher_;
  const PageGeometry geometry_;
  std::vector<std::unique_ptr<Table>> tables_;
};

// The page checks of "main" in pieces; proved() once every piece has passed.
class PageChecks {
 public:
  PageChecks() = default;
  PageChecks(const PageChecks&) = delete;
  PageChecks& operator=(const PageChecks&) = delete;

  // Lists the pieces of the file whose page count is `page_count`, the
  // tables that `indexes` plans left to it; false when they cannot be
  // listed (the caller then checks the pages itself).
  bool plan(sqlite::Connection& connection, std::int64_t page_count, IndexChecks* indexes,
            const PageGeometry* geometry) {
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
      if (!tables) return false;
      for (;;) {
        auto stepped = tables->step();
        if (!stepped) return false;
        if (*stepped == sqlite::StepResult::Done) break;
        const bool ordinary = tables->column_text(1) == "table";
        const bool rowids = tables->column_int64(2) == 0;
        const std::int64_t count = tables->column_int64(3);
        // A rowid table without an index has nothing to check beyond the
        // whole-file quick check.
        if (ordinary && rowids && count == 0) continue;
        candidates.push_back({std::string(tables->column_text(0)), ordinary && rowids, count});
      }
    }
    pieces_.push_back({Piece::Kind::WholeFile, {}, page_count * kWholeFileMicrosPerPage, page_count});
    if (geometry != nullptr && pages_authenticated_by_reads(connection, *geometry)) {
      geometry_ = *geometry;
      pieces_.push_back({Piece::Kind::FreePages, {}, kFreePagesMicros, 1});
    } else {
      pieces_.push_back({Piece::Kind::CipherPages, {}, page_count * kCipherMicrosPerPage, page_count});
    }
    for (Candidate& candidate : candidates) {
      const std::int64_t rows = candidate.plain ? highest_rowid(connection, candidate.name) : 0;
      if (candidate.plain && indexes != nullptr && indexes->plan(connection, candidate.name, rows)) continue;
      const std::int64_t weight = table_check_weight(rows, candidate.indexes);
      pieces_.push_back({Piece::Kind::Table, std::move(candidate.name), weight, rows});
    }
    return true;
  }

  void append_pieces(std::vector<ReadPiece>& out) {
    for (const Piece& piece : pieces_) {
      if (piece.kind == Piece::Kind::WholeFile) whole_file_at_ = out.size();
      // The pragmas run on the helpers only: an authorizer on the caller's
      // connection may refuse a pragma with a value, or a cipher pragma.
      out.push_back({piece.weight, true,
                     [this, &piece](sqlite::Connection& connection) {
                       if (failed_.load(std::memory_order_relaxed)) return;
                       if (run(connection, piece)) {
                         passed_.fetch_add(1, std::memory_order_relaxed);
                       } else {
                         failed_.store(true, std::memory_order_relaxed);
                       }
                     },
                     kPagesPart, piece.units});
    }
  }

  // Where append_pieces put the walk of every b-tree among its pieces.
  std::optional<std::size_t> whole_file_piece() const noexcept { return whole_file_at_; }

  // Once every piece has run (after ReadHelpers::finish).
  bool proved() const noexcept {
    return !failed_.load(std::memory_order_acquire) && passed_.load(std::memory_order_acquire) == pieces_.size();
  }

 private:
  struct Piece {
    enum class Kind : std::uint8_t { CipherPages, FreePages, WholeFile, Table };
    Kind kind;
    std::string table;  // Kind::Table
    std::int64_t weight = 0;
    std::int64_t units = 0;
  };

  // Whether the whole-file walk and the read of the freelist authenticate
  // every page that "PRAGMA cipher_integrity_check" authenticates. The pager
  // authenticates every page it reads and a page that fails leaves the
  // connection failing; SQLite's walk reads every page of every b-tree
  // (interior, leaf and overflow pages) and every trunk page of the
  // freelist, and passes only when each page of the file is one of those or
  // a free page (the pending-byte page aside, which neither check reads), and
  // the freelist's read reads every free page. That holds when:
  // - the file is exactly its pages: the cipher check reads every whole page
  //   of the file's length and refuses a partial one, the pager only the
  //   pages the header counts;
  // - auto-vacuum is off: with it the pager takes an all-zero page as an
  //   empty one instead of refusing it, and the file has pointer-map pages
  //   that no b-tree holds.
  static bool pages_authenticated_by_reads(sqlite::Connection& connection, const PageGeometry& geometry) {
    auto vacuum = sqlite::query_int64(connection, "PRAGMA main.auto_vacuum");
    if (!vacuum || !*vacuum || **vacuum != 0) return false;
    const char* file = sqlite3_db_filename(connection.native_handle(), "main");
    if (file == nullptr || *file == '\0') return false;
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(file, failed);
    if (failed) return false;
    return size == static_cast<std::uintmax_t>(geometry.page_count) * static_cast<std::uintmax_t>(geometry.page_size);
  }

  bool run(sqlite::Connection& connection, const Piece& piece) const {
    switch (piece.kind) {
      case Piece::Kind::CipherPages:
        return check_cipher_pages(connection).has_value();
      case Piece::Kind::FreePages:
        return read_free_pages(connection, geometry_).has_value();
      case Piece::Kind::WholeFile:
        return check_reports_ok(connection, "PRAGMA main.quick_check").has_value();
      case Piece::Kind::Table:
        return check_reports_ok(connection,
                                "PRAGMA main.integrity_check(" + database::quote_sql_identifier(piece.table) + ")")
            .has_value();
    }
    return false;
  }

  std::vector<Piece> pieces_;
  std::optional<std::size_t> whole_file_at_;
  PageGeometry geometry_;  // for Kind::FreePages
  std::atomic<std::size_t> passed_{0};
  std::atomic<bool> failed_{false};
};

// The committed views' stored rows against their recomputation, in ranges of
// the transaction ids that together hold every id; proved() once every
// range has passed. Where the workspace also holds each import's accounts,
// every range counts its rows' occurrences per import and account too, as a
// piece of its own; accounts() adds them up once every range has counted.
class ViewRowChecks {
 public:
  ViewRowChecks() = default;
  ViewRowChecks(const ViewRowChecks&) = delete;
  ViewRowChecks& operator=(const ViewRowChecks&) = delete;

  // Lists the ranges when the workspace holds the derived state.
  void plan(sqlite::Connection& connection) {
    auto present = [&connection](std::string_view table) {
      auto found = sqlite::query_int64(connection, "SELECT count(*) FROM main.sqlite_schema WHERE type='table' AND name='" +
                                                       std::string(table) + "'");
      return found && *found && **found == 1;
    };
    if (!present("transaction_view_state")) return;
    accounts_ = present("import_view_account");
    summaries_ = present("account_summary_state");
    const std::int64_t rows =
        std::max(highest_rowid(connection, "business_transaction"), highest_rowid(connection, "transaction_view_state"));
    const std::size_t count = static_cast<std::size_t>(std::clamp<std::int64_t>(rows / kViewRangeRows, 1, kMaxRanges));
    const std::int64_t units = std::max<std::int64_t>(1, rows / static_cast<std::int64_t>(count));
    for (const RowidRange& range : split_rowids(rows, count)) {
      ranges_.push_back({range, units, rows * kViewMicrosPerRow / static_cast<std::int64_t>(count),
                         rows * kAccountMicrosPerRow / static_cast<std::int64_t>(count),
                         rows * kSummaryMicrosPerRow / static_cast<std::int64_t>(count), {}, std::nullopt,
                         std::nullopt});
    }
  }

  // The ranges of the transaction ids, in order; range k's pieces are
  // group k + 1.
  std::vector<RowidRange> ranges() const {
    std::vector<RowidRange> rows;
    for (const Range& range : ranges_) rows.push_back(range.rows);
    return rows;
  }

  void append_pieces(std::vector<ReadPiece>& out) {
    for (std::size_t k = 0; k < ranges_.size(); ++k) {
      Range& range = ranges_[k];
      const std::size_t group = k + 1;
      out.push_back({range.weight, false,
                     [this, &range](sqlite::Connection& connection) {
                       if (failed_.load(std::memory_order_relaxed)) return;
                       if (database::check_transaction_view_rows(connection, range.rows.first, range.rows.last,
                                                                 &range.buckets)) {
                         passed_.fetch_add(1, std::memory_order_relaxed);
                       } else {
                         failed_.store(true, std::memory_order_relaxed);
                       }
                     },
                     kDerivedPart, range.units, group});
      if (summaries_) {
        out.push_back({range.summaries_weight, false,
                       [&range](sqlite::Connection& connection) {
                         auto counted =
                             database::count_account_summaries(connection, range.rows.first, range.rows.last);
                         if (counted) range.summaries = std::move(*counted);
                       },
                       kDerivedPart, range.units, group});
      }
      if (!accounts_) continue;
      out.push_back({range.accounts_weight, false,
                     [&range](sqlite::Connection& connection) {
                       auto counted =
                           database::count_import_view_accounts(connection, range.rows.first, range.rows.last);
                       if (counted) range.accounts = std::move(*counted);
                     },
                     kDerivedPart, range.units, group});
    }
  }

  // Once every piece has run (after ReadHelpers::finish).
  bool proved() const noexcept {
    return !ranges_.empty() && !failed_.load(std::memory_order_acquire) &&
           passed_.load(std::memory_order_acquire) == ranges_.size();
  }

  // Every range's stored rows counted per bucket and added up, once proved().
  database::ViewBucketCounts buckets() const {
    database::ViewBucketCounts sum;
    for (const Range& range : ranges_) {
      for (const auto& [bucket, rows] : range.buckets) sum[bucket] += rows;
    }
    return sum;
  }

  // Every range's occurrences per import and account added up, once every
  // piece has run; nothing when a range did not count them.
  std::optional<database::ImportAccountCounts> accounts() const {
    if (!accounts_ || ranges_.empty()) return std::nullopt;
    database::ImportAccountCounts sum;
    for (const Range& range : ranges_) {
      if (!range.accounts) return std::nullopt;
      for (const auto& [key, occurrences] : *range.accounts) sum[key] += occurrences;
    }
    return sum;
  }

  // Every range's kept money per account added up, once every piece has
  // run; nothing when a range did not count it.
  std::optional<database::AccountSummaryTotals> summaries() const {
    if (!summaries_ || ranges_.empty()) return std::nullopt;
    database::AccountSummaryTotals sum;
    for (const Range& range : ranges_) {
      if (!range.summaries) return std::nullopt;
      for (const auto& [account, totals] : *range.summaries) sum[account] += totals;
    }
    return sum;
  }

 private:
  // A range of about this many ids each, in at most kMaxRanges ranges; the
  // cost of a row is its recomputation (its freshness, its latest review and
  // its chain predecessor looked up), for its accounts the search of its
  // occurrences in their index, and for its money the read of its first
  // occurrence's raw texts and their exact sums.
  static constexpr std::int64_t kViewRangeRows = 8192;
  static constexpr std::int64_t kViewMicrosPerRow = 16;
  static constexpr std::int64_t kAccountMicrosPerRow = 4;
  static constexpr std::int64_t kSummaryMicrosPerRow = 6;

  struct Range {
    RowidRange rows;
    std::int64_t units = 0;  // about how many transactions it holds
    std::int64_t weight = 0;
    std::int64_t accounts_weight = 0;
    std::int64_t summaries_weight = 0;
    // Written by the one connection that ran the range's piece, read by the
    // caller after every helper has ended.
    database::ViewBucketCounts buckets;
    std::optional<database::ImportAccountCounts> accounts;
    std::optional<database::AccountSummaryTotals> summaries;
  };
  bool accounts_ = false;
  bool summaries_ = false;
  std::vector<Range> ranges_;
  std::atomic<std::size_t> passed_{0};
  std::atomic<bool> failed_{false};
};

// The digest's parts of the tables worth a piece, in ranges of their rowids;
// a part that cannot be read only leaves its table to the caller. A table
// whose indexes are proved by their entries has parts whatever its size,
// each of which also gives its rows' entries.
class DigestParts {
 public:
  explicit DigestParts(SecretBuffer<32> row_key) : row_key_(std::move(row_key)) {}
  DigestParts(const DigestParts&) = delete;
  DigestParts& operator=(const DigestParts&) = delete;

  // Lists the parts; none when the tables cannot be listed (the caller then
  // reads every table and answers what the list answers). The tables whose
  // rowid is the transaction id are read in `transaction_ranges` (those of
  // the committed views' recomputation, when there are), part k with the
  // recomputation's group k + 1, which reads the same rows.
  void plan(sqlite::Connection& connection, const IndexChecks* indexes,
            const std::vector<RowidRange>& transaction_ranges) {
    auto tables = database::list_digest_tables(connection);
    if (!tables) return;
    for (const database::DigestTable& table : *tables) {
      const std::int64_t rows = highest_rowid(connection, table.name, table.rowid_name);
      const IndexCheckPlan* plan = indexes != nullptr ? indexes->plan_of(table.name) : nullptr;
      if (rows < kDigestPieceRows && plan == nullptr) continue;
      const bool aligned = !transaction_ranges.empty() && table.rowid_name == "rowid" &&
                           std::find(std::begin(kTransactionTables), std::end(kTransactionTables), table.name) !=
                               std::end(kTransactionTables);
      const std::vector<RowidRange> ranges = aligned ? transaction_ranges : ranges_of(rows);
      const std::size_t planned = plan != nullptr ? plan->indexes.size() : 0;
      const auto count = static_cast<std::int64_t>(ranges.size());
      const std::int64_t weight = std::max<std::int64_t>(1, digest_weight(rows, table.columns.size(), planned) / count);
      for (std::size_t k = 0; k < ranges.size(); ++k) {
        Part part{table, ranges[k], weight, std::max<std::int64_t>(1, rows / count), aligned ? k + 1 : 0,
                  std::nullopt, nullptr};
        if (plan != nullptr) {
          part.entries = std::make_unique<TableEntryProjection>(*plan, table.columns.size(), indexes->hasher());
        }
        parts_.push_back(std::move(part));
      }
    }
  }

  void append_pieces(std::vector<ReadPiece>& out) {
    for (Part& part : parts_) {
      out.push_back({part.weight, false,
                     [this, &part](sqlite::Connection& connection) {
                       auto digest = compute_table_digest(connection, row_key_.span(), part.table, part.rows,
                                                          part.entries.get());
                       if (digest) part.result = *digest;
                     },
                     kRowsPart, part.units, part.group});
    }
  }

  // The sum of the parts of `table`, once every piece has run; nothing when
  // the table has no part or a part was not read.
  std::optional<DigestState> digest_of(const database::DigestTable& table) const {
    std::optional<DigestState> sum;
    for (const Part& part : parts_) {
      if (part.table.name != table.name || part.table.columns != table.columns ||
          part.table.rowid_name != table.rowid_name) {
        continue;
      }
      if (!part.result) return std::nullopt;
      if (!sum) sum.emplace();
      if (part.result->item_count > UINT64_MAX - sum->item_count) return std::nullopt;
      sum->item_count += part.result->item_count;
      digest_add(sum->digest, part.result->digest);
    }
    return sum;
  }

  // The entries of the indexes of `table` that its rows give, per index of
  // its plan, once every piece has run; nothing when a part was not read.
  std::optional<std::vector<EntrySum>> entries_of(std::string_view table) const {
    std::optional<std::vector<EntrySum>> sum;
    for (const Part& part : parts_) {
      if (part.table.name != table || part.entries == nullptr) continue;
      if (!part.result) return std::nullopt;
      const std::vector<EntrySum>& sums = part.entries->sums();
      if (!sum) sum.emplace(sums.size());
      if (sum->size() != sums.size()) return std::nullopt;
      for (std::size_t i = 0; i < sums.size(); ++i) (*sum)[i] += sums[i];
    }
    return sum;
  }

 private:
  struct Part {
    database::DigestTable table;
    RowidRange rows;
    std::int64_t weight = 0;
    std::int64_t units = 0;  // about how many rows it holds
    std::size_t group = 0;
    // Written by the one connection that ran the part, read by the caller
    // after every helper has ended.
    std::optional<DigestState> result;
    std::unique_ptr<TableEntryProjection> entries;
  };

  // The tables keyed by the transaction id, whose rows the committed views'
  // recomputation reads range by range.
  static constexpr std::string_view kTransactionTables[] = {"business_transaction", "match_result",
                                                            "transaction_view_state"};

  const SecretBuffer<32> row_key_;
  std::vector<Part> parts_;
};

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

// The walk of every b-tree reads every page of the file, and the reads of
// the indexes read the indexes' pages again on other connections. A file
// whose pages fit kWholeFileCacheKib has its walk run with a cache that holds
// them all, and then, on the same connection, as many of the indexes' reads
// as keep that chain of pieces within an equal share of all the pieces'
// work: those read their pages from the cache instead of reading and
// decrypting them again (over 100,000 transactions on four cores, the
// indexes' reads took 0.23 s instead of 0.33 s). The pieces' group is
// `group`, a number no other group takes.
void share_whole_file_pages(std::vector<ReadPiece>& pieces, std::optional<std::size_t> whole_file, std::size_t group,
                            std::int64_t file_kib, unsigned connections) {
  if (!whole_file || file_kib > kWholeFileCacheKib) return;
  std::int64_t total = 0;
  for (const ReadPiece& piece : pieces) total += piece.weight;
  const std::int64_t share = total / std::max(1u, connections);
  ReadPiece& walk = pieces[*whole_file];
  std::int64_t chain = walk.weight;
  if (chain >= share) return;
  walk.group = group;
  walk.run = [walk_run = std::move(walk.run), file_kib](sqlite::Connection& connection) {
    // A bound that cannot be set leaves the connection's own: the pieces
    // then read their pages as they would apart.
    (void)connection.exec("PRAGMA cache_size=" + std::to_string(-(file_kib + 1024)));
    walk_run(connection);
  };
  for (ReadPiece& piece : pieces) {
    if (piece.part != kIndexesPart || piece.group != 0 || chain + piece.weight > share) continue;
    piece.group = group;
    chain += piece.weight;
  }
}

unsigned helper_count() {
  const unsigned cores = std::max(2u, platform::usable_cores());
  return std::min(kMaxHelpers, cores - 1);
}

std::expected<IntegrityResult, R5Error> run_checks(sqlite::Connection& connection,
                                                   std::span<const std::uint8_t> key_material,
                                                   std::uint32_t expected_dek_generation,
                                                   const IntegrityOptions& options) {
  // The checks run side by side. They hold their results until the answer
  // is made, so they outlive the helpers.
  ProgressTeller teller(options);
  PageChecks pages;
  std::optional<IndexChecks> indexes;
  ViewRowChecks views;
  std::optional<DigestParts> digests;
  // The bootstrap tables and the schema, checked by whichever connection
  // takes that piece first (the replay of the migrations it compares with
  // takes a good part of a second in a new process); written by that
  // connection, read by the caller after every helper has ended.
  std::optional<std::expected<std::int32_t, R5Error>> checked_schema;
  std::unique_ptr<ReadHelpers> helpers;
  // The first read takes the shared lock that the helpers begin under.
  if (auto state = read_state(connection); state && key_material.size() == 32) {
    // The entries' hasher takes a key of this check's own, so that no file
    // can be made whose wrong entries sum as its rows do.
    const std::optional<PageGeometry> geometry = read_page_geometry(connection);
    if (geometry) {
      if (auto key = platform::random_bytes<kSipHashKeySize>()) {
        indexes.emplace(std::span<const std::uint8_t, kSipHashKeySize>(*key), *geometry);
        secure_wipe(std::span<std::uint8_t>(*key));
      }
    }
    if (pages.plan(connection, state->page_count, indexes ? &*indexes : nullptr, geometry ? &*geometry : nullptr)) {
      std::vector<ReadPiece> pieces;
      pieces.push_back({kSchemaMicros, false,
                        [&checked_schema, expected_dek_generation](sqlite::Connection& piece_connection) {
                          checked_schema = check_bootstrap_and_schema(piece_connection, expected_dek_generation);
                        },
                        kPagesPart, 0});
      pages.append_pieces(pieces);
      if (indexes) indexes->append_pieces(pieces);
      views.plan(connection);
      views.append_pieces(pieces);
      if (auto row_key = derive_row_digest_key(key_material)) {
        digests.emplace(std::move(*row_key));
        digests->plan(connection, indexes ? &*indexes : nullptr, views.ranges());
        digests->append_pieces(pieces);
      }
      const unsigned count = helper_count();
      if (geometry) {
        share_whole_file_pages(pieces, pages.whole_file_piece(), views.ranges().size() + 1,
                               state->page_count * (geometry->page_size / 1024), count + 1);
      }
      teller.plan(pieces);
      const std::int64_t cache =
          piece_cache_kib(state->page_count, geometry ? geometry->page_size : 4096, views.ranges().size(), count);
      ReadHelpers::Options helper_options{count, cache,
                                          [&teller](const ReadPiece& piece) { teller.piece_done(piece); }};
      helpers = ReadHelpers::start(connection, database::DataKeyView(key_material.data(), 32), *state,
                                   std::move(pieces), helper_options);
    } else {
      indexes.reset();
    }
  }

  std::expected<IntegrityResult, R5Error> content = std::unexpected(R5Error::R5WriteFailed);
  {
    std::expected<database::TxnRow, R5Error> txn = std::unexpected(R5Error::R5WriteFailed);
    std::expected<std::int32_t, R5Error> applied = std::unexpected(R5Error::R5WriteFailed);
    // The caller's share of the pieces; every helper has ended after it.
    if (helpers) helpers->finish(connection);
    ScopedCacheSize cache(connection, kSmallCacheKib);
    applied = helpers && helpers->sound() && checked_schema
                  ? *checked_schema
                  : check_bootstrap_and_schema(connection, expected_dek_generation);
    if (!applied) {
      txn = std::unexpected(applied.error());
    } else {
      // The committed views' rows and counts: the ranges (their rows, their
      // counts per bucket added up against the stored counts) only ever
      // prove them equal. When one did not pass, or did not run, or the
      // counts differ, the whole check runs here and its answer is the one
      // given.
      std::expected<void, database::TransactionViewsFailure> rows;
      if (*applied >= database::kTransactionViewsSchemaVersion &&
          !(helpers && helpers->sound() && views.proved() &&
            database::check_transaction_view_counts(connection, views.buckets()))) {
        // It walks each account's chain and looks every transaction's rows
        // up: a cache that holds the file reads each page once.
        ScopedCacheSize whole(connection, kWholeFileCacheKib);
        rows = database::check_transaction_views(connection);
      }
      // Each import's accounts: the ranges' counts added up, compared with
      // the table. When a range did not count, or the sum differs, the
      // whole recomputation runs here and its answer is the one given.
      if (rows && *applied >= database::kImportViewAccountsSchemaVersion) {
        std::optional<database::ImportAccountCounts> counted;
        if (helpers && helpers->sound()) counted = views.accounts();
        if (!counted || !database::check_import_view_accounts(connection, *counted)) {
          ScopedCacheSize whole(connection, kWholeFileCacheKib);
          rows = database::check_import_view_accounts(connection);
        }
      }
      // Each account's kept money likewise.
      if (rows && *applied >= database::kAccountSummariesSchemaVersion) {
        std::optional<database::AccountSummaryTotals> counted;
        if (helpers && helpers->sound()) counted = views.summaries();
        if (!counted || !database::check_account_summaries(connection, *counted)) {
          ScopedCacheSize whole(connection, kWholeFileCacheKib);
          rows = database::check_account_summaries(connection);
        }
      }
      txn = rows ? database::read_r5_txn_row(connection)
                 : std::expected<database::TxnRow, R5Error>(std::unexpected(views_error(rows.error())));
    }
    KnownTableDigest known;
    if (helpers && digests) {
      known = [&digests](const database::DigestTable& table) { return digests->digest_of(table); };
    }
    content = txn ? check_digest(connection, key_material, *txn, known)
                  : std::expected<IntegrityResult, R5Error>(std::unexpected(txn.error()));
  }
  const bool sound = helpers && helpers->sound();
  bool pages_proved = sound && pages.proved();
  if (pages_proved) {
    if (auto others = check_other_databases(connection); !others) pages_proved = false;
  }
  const bool indexes_proved =
      !indexes || (sound && digests && indexes->proved([&digests](std::string_view table) {
        return digests->entries_of(table);
      }));
  if (!pages_proved || !indexes_proved) {
    if (content) content->whole_check_ran = true;
    ScopedCacheSize cache(connection, kWholeFileCacheKib);
    if (auto checked = check_pages(connection); !checked) return std::unexpected(checked.error());
    // SQLite's check passed. It looks for the entries of a partial index's
    // rows, not for entries beside them.
    if (!indexes_proved) {
      if (auto counted = indexes->count_partial_indexes(connection); !counted) {
        return std::unexpected(counted.error());
      }
    }
  }
  teller.finish();
  return content;
}

}  // namespace

std::expected<IntegrityResult, R5Error> check_database_integrity(sqlite::Connection& connection,
                                                                 std::span<const std::uint8_t> key_material,
                                                                 std::uint32_t expected_dek_generation,
                                                                 const IntegrityOptions& options) {
  if (!connection.exec("BEGIN;")) return std::unexpected(R5Error::R5WriteFailed);
  auto result = run_checks(connection, key_material, expected_dek_generation, options);
  const bool rolled_back = connection.exec("ROLLBACK;").has_value();
  if (result && !rolled_back) return std::unexpected(R5Error::R5WriteFailed);
  return result;
}

}  // namespace tovren::r5
