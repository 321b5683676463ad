// The write discipline step by step. "Fail" marks the attempt not committed
// and runs the failure epilogue; from the first anchor write on ("in flux")
// every failure is an unknown outcome and fences the connection, but one:
// a first anchor write that fails before it reached the anchor's name (the
// anchor on disk is still the acknowledged one) comes before "COMMIT;", so
// the write, rolled back and its acknowledged state proved again, is not
// committed, an outcome known, and the connection stays as it was. A failed
// check of the connection before "BEGIN IMMEDIATE;" fences it too, unless the
// check could not look at the workspace's files because the user may no
// longer use their folders: nothing began, and the next write checks again.
#include "infrastructure/workspace_files/write_transaction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/decimal_text.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/database/statement_row_checks.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "platform/random.h"

namespace tovren::r5 {
namespace {

using database::AuthorizerMode;
using database::set_workspace_authorizer;

constexpr std::string_view kWriteUnacknowledged = "WRITE_UNACKNOWLEDGED";
constexpr std::string_view kConnectionRetired = "R5_CONNECTION_RETIRED";

// While reads go on beside a write, its page cache (512 MiB) and the bound
// up to which it keeps changed pages before writing them out (the same): a
// write that outgrows it writes pages out, which locks the reads beside it
// out until its commit (they then wait for its end). A write that sets its
// own page-cache bound keeps that bound for both. After the write, the
// library's own spill bound (the cache size) again.
constexpr std::string_view kBesideCacheSize = "PRAGMA main.cache_size=-524288;";
constexpr std::string_view kBesideSpillBound = "PRAGMA main.cache_spill=-524288;";
constexpr std::string_view kDefaultSpillBound = "PRAGMA main.cache_spill=1;";

// How a step ended the attempt.
struct Stop {
  NotCommittedReason reason = NotCommittedReason::Failed;
  std::optional<R5Error> code;
};

Stop from_code(R5Error code) {
  return Stop{code == R5Error::R5WriteBusy ? NotCommittedReason::Busy : NotCommittedReason::Failed, code};
}

class WriteAttempt;

// The attempt whose body runs on this thread, for fold_change_log_so_far.
thread_local WriteAttempt* t_running_body = nullptr;

class WriteAttempt {
 public:
  WriteAttempt(durability::WorkspaceConnection& record, WriteLease& lease, const WriteOptions& options,
               durability::NoticeList& notices)
      : record_(record), lease_(lease), options_(options), notices_(notices) {}

  // Steps 4 to 31; answers the outcome of the attempt.
  detail::CoreOutcome run(const std::function<bool(sqlite::Connection&)>& body) {
    // 4: a fenced connection is not touched at all.
    if (record_.retired) {
      return detail::CoreOutcome{WriteResult::NotCommitted, NotCommittedReason::Failed, {}, R5Error::R5SessionFenced};
    }
    auto done = steps(body);
    if (done) return detail::CoreOutcome{WriteResult::Committed, NotCommittedReason::Failed, {}, {}};
    return epilogue(done.error());
  }

  // Whether this attempt writes through `connection`.
  bool writes_through(const sqlite::Connection& connection) const { return &record_.connection == &connection; }

  // A fold the body asked for, under the log's own authorizer mode.
  std::expected<void, R5Error> fold_now() {
    return fold_in_log_mode([this] { return fold_->fold(record_); });
  }

  // The rows the body inserts into `tables` from now on are folded from
  // their tables by fold_bulk rather than logged one by one.
  std::expected<void, R5Error> begin_bulk(std::span<const std::string_view> tables) {
    if (!fold_) return std::unexpected(R5Error::R5WriteFailed);
    for (const std::string_view table : tables) {
      if (log_of(table) == nullptr) return std::unexpected(R5Error::R5WriteFailed);
      auto insert = record_.connection.prepare(
          "INSERT INTO main." + database::quote_sql_identifier(database::kBulkRowsTable) +
          " (table_name, first_rowid, unfolded_until_removed) SELECT ?1, coalesce(max(rowid), 0) + 1, '' FROM main." +
          database::quote_sql_identifier(table) + ";");
      if (!insert || !insert->bind_text(1, table) || !insert->step() || record_.connection.changes() != 1) {
        return std::unexpected(R5Error::R5WriteFailed);
      }
    }
    return {};
  }
  // Folds the rows begin_bulk left out of the log, from their tables, and
  // lets the log take every row again.
  std::expected<void, R5Error> fold_bulk() {
    return fold_in_log_mode([this] { return fold_bulk_rows_open(); });
  }

 private:
  // Runs `fold` under the log's own authorizer mode and goes back to the
  // body's; a failed fold fails every later one of the attempt.
  template <typename Fold>
  std::expected<void, R5Error> fold_in_log_mode(Fold&& fold) {
    if (!fold_) return std::unexpected(R5Error::R5WriteFailed);
    if (fold_failed_) return std::unexpected(*fold_failed_);
    std::expected<void, R5Error> folded;
    if (auto open = set_workspace_authorizer(record_, AuthorizerMode::Open); !open) {
      folded = std::unexpected(open.error());
    } else {
      folded = fold();
      if (auto back = set_workspace_authorizer(record_, AuthorizerMode::WriteBody); !back && folded) {
        folded = std::unexpected(back.error());
      }
    }
    if (!folded) fold_failed_ = folded.error();
    return folded;
  }

  std::expected<void, R5Error> fold_bulk_rows_open() {
    sqlite::Connection& connection = record_.connection;
    std::vector<std::pair<std::string, std::int64_t>> ranges;
    {
      auto rows = connection.prepare("SELECT table_name, first_rowid FROM main." +
                                     database::quote_sql_identifier(database::kBulkRowsTable) + ";");
      if (!rows) return std::unexpected(R5Error::R5WriteFailed);
      for (;;) {
        auto stepped = rows->step();
        if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
        if (*stepped == sqlite::StepResult::Done) break;
        if (rows->column_type(0) != sqlite::ColumnType::Text ||
            rows->column_type(1) != sqlite::ColumnType::Integer) {
          return std::unexpected(R5Error::R5WriteFailed);
        }
        ranges.emplace_back(std::string(rows->column_text(0)), rows->column_int64(1));
      }
    }
    for (const auto& [table, first] : ranges) {
      const durability::ChangeLogTable* log = log_of(table);
      if (log == nullptr) return std::unexpected(R5Error::R5WriteFailed);
      if (auto folded = fold_->fold_table_rows(record_, *log, first); !folded) return folded;
    }
    if (!connection.exec("DELETE FROM main." + database::quote_sql_identifier(database::kBulkRowsTable) + ";")) {
      return std::unexpected(R5Error::R5WriteFailed);
    }
    return {};
  }

  // Marks this attempt as the one whose body runs on this thread.
  class RunningBody {
   public:
    explicit RunningBody(WriteAttempt* attempt) : previous_(std::exchange(t_running_body, attempt)) {}
    ~RunningBody() { t_running_body = previous_; }
    RunningBody(const RunningBody&) = delete;
    RunningBody& operator=(const RunningBody&) = delete;

   private:
    WriteAttempt* previous_;
  };

  bool fault(WriteFaultPoint point) const { return options_.fault && options_.fault(point); }

  // What the write changed so far, for the settle: the images of the change
  // log (read under mode Open) and the tables an earlier fold took images
  // of. A table without a log cannot be told about and counts as changed.
  using ChangesAnswer = std::expected<bool, database::TransactionViewsFailure>;
  const durability::ChangeLogTable* log_of(std::string_view table) const {
    for (const durability::ChangeLogTable& log : record_.change_log) {
      if (log.table == table) return &log;
    }
    return nullptr;
  }
  // Runs `read` under mode Open and goes back to WriteBody.
  ChangesAnswer under_open(const std::function<ChangesAnswer(sqlite::Connection&)>& read) {
    if (!set_workspace_authorizer(record_, AuthorizerMode::Open)) {
      return std::unexpected(database::TransactionViewsFailure::Statement);
    }
    ChangesAnswer answer = read(record_.connection);
    if (!set_workspace_authorizer(record_, AuthorizerMode::WriteBody)) {
      return std::unexpected(database::TransactionViewsFailure::Statement);
    }
    return answer;
  }
  static ChangesAnswer truth_of(sqlite::Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(database::TransactionViewsFailure::Statement);
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
      return std::unexpected(database::TransactionViewsFailure::Statement);
    }
    return statement->column_int64(0) != 0;
  }
  // Whether a row of `tables` changed, or a row of `table` came, went or
  // changed in `column`: a row whose images do not pair up, or two images of
  // one row that differ in the column (the log's columns v0.. follow the
  // table's, so the column's place names it). One pass under mode Open.
  ChangesAnswer changed(std::span<const std::string_view> tables, std::string_view table, std::string_view column) {
    const durability::ChangeLogTable* column_log = log_of(table);
    if (column_log == nullptr || fold_->folded_any(table)) return true;
    std::string sql;
    for (const std::string_view name : tables) {
      const durability::ChangeLogTable* log = log_of(name);
      if (log == nullptr || fold_->folded_any(name)) return true;
      sql += "EXISTS(SELECT 1 FROM temp." + database::quote_sql_identifier(log->log_table) + ") OR ";
    }
    // The column's place among the columns the log was made for.
    const auto place = std::find(column_log->columns.begin(), column_log->columns.end(), column);
    if (place == column_log->columns.end()) return std::unexpected(database::TransactionViewsFailure::Statement);
    char digits[24];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, std::distance(column_log->columns.begin(), place));
    if (ec != std::errc()) return std::unexpected(database::TransactionViewsFailure::Statement);
    const std::string value = "v" + std::string(digits, end);
    sql = "SELECT " + sql + "EXISTS(SELECT 1 FROM temp." + database::quote_sql_identifier(column_log->log_table) +
          " GROUP BY rid HAVING sum(op)<>0 OR count(DISTINCT " + value + ")>1 OR count(" + value +
          ") NOT IN (0,count(*)))";
    return under_open([&](sqlite::Connection& connection) { return truth_of(connection, sql); });
  }

  // The write's own page-cache bound, under authorizer mode Open; ignored
  // when refused, as the bound changes neither the file nor any answer.
  void widen_page_cache() {
    if (options_.page_cache_kib <= 0) return;
    widened_cache_ = true;
    (void)record_.connection.exec("PRAGMA main.cache_size=-" + integer_text(options_.page_cache_kib) + ";");
  }
  // Reads beside the write, on the session's kept snapshot connection, which
  // it lends them (opened first when none is kept; when none can be opened,
  // or the lease lets no reads beside the write, they wait for its end).
  // While they may run, the write keeps its changes in its page cache,
  // widened to 512 MiB (or within the bound the write set itself), and the
  // settle leaves them there: a page written out to the file would lock the
  // reads out until the commit.
  void open_reads_beside() {
    if (!database::lend_kept_snapshot(record_, lease_.connection())) return;
    if (!lease_.let_reads_beside()) {
      (void)database::take_back_kept_snapshot(record_, lease_.connection());
      return;
    }
    beside_ = true;
    spill_widened_ = true;
    pages_kept_.emplace();
    if (options_.page_cache_kib > 0) {
      // A write that set its own bound keeps it: it is the memory the write
      // may take (a large import's commit within its budget), and its changed
      // pages are kept up to it.
      (void)record_.connection.exec("PRAGMA main.cache_spill=-" + integer_text(options_.page_cache_kib) + ";");
      return;
    }
    (void)record_.connection.exec(kBesideCacheSize);
    (void)record_.connection.exec(kBesideSpillBound);
  }
  // Ends them, waiting for the one reading beside the write. False when a
  // read beside it found the workspace's files changed: the session is then
  // fenced.
  bool close_reads_beside() {
    if (!std::exchange(beside_, false)) return true;
    lease_.end_reads_beside();
    pages_kept_.reset();
    if (database::take_back_kept_snapshot(record_, lease_.connection())) return true;
    record_.retired = true;
    return false;
  }

  // Back to the bound every keyed connection has; the pages above it are
  // released. Runs in mode Open, before the authorizer is locked again.
  void restore_page_cache() {
    const bool cache = std::exchange(widened_cache_, false);
    const bool spill = std::exchange(spill_widened_, false);
    if (!cache && !spill) return;
    (void)set_workspace_authorizer(record_, AuthorizerMode::Open);
    (void)record_.connection.exec(database::kKeyedCacheSize);
    if (spill) (void)record_.connection.exec(kDefaultSpillBound);
  }

  std::expected<void, R5Error> write_anchor_now() {
    platform::FileSystem& fs = options_.file_system ? *options_.file_system : platform::real_file_system();
    const durability::EntryInspector inspect =
        options_.inspect ? options_.inspect : durability::EntryInspector(database::inspect_workspace_entry);
    return durability::write_anchor(fs, record_.anchor_key(), record_.anchors_dir, record_.anchor_state,
                                    notices_, inspect);
  }

  std::expected<void, Stop> steps(const std::function<bool(sqlite::Connection&)>& body) {
    sqlite::Connection& connection = record_.connection;
    // 5-7: the connection must be exactly what the last write left.
    if (auto open = set_workspace_authorizer(record_, AuthorizerMode::Open); !open) {
      record_.retired = true;
      return std::unexpected(from_code(open.error()));
    }
    if (auto verified = database::verify_workspace_connection(record_); !verified) {
      // A check that could not look says nothing of the connection.
      folder_denied_ = database::check_denied_access(record_, verified.error());
      if (!folder_denied_) record_.retired = true;
      return std::unexpected(from_code(verified.error()));
    }
    if (auto recursive = database::check_recursive_triggers(connection); !recursive) {
      record_.retired = true;
      return std::unexpected(from_code(recursive.error()));
    }

    // 8-9: the next sequence value and a fresh nonce.
    const durability::AnchorMark acknowledged = record_.anchor_state.committed;
    if (acknowledged.seq >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(Stop{NotCommittedReason::Failed, R5Error::R5SequenceOverflow});
    }
    const std::uint64_t new_seq = acknowledged.seq + 1;
    auto new_nonce = platform::random_bytes<16>();
    if (!new_nonce) return std::unexpected(Stop{NotCommittedReason::Failed, R5Error::R5RandomFailed});

    // 10: from here on the write counts as begun.
    if (auto begun = connection.exec("BEGIN IMMEDIATE;"); !begun) {
      if (begun.error().busy_or_locked()) return std::unexpected(Stop{NotCommittedReason::Busy, {}});
      return std::unexpected(Stop{});
    }
    begun_ = true;
    widen_page_cache();
    // From here until its digest is folded the write's changes stay in its
    // page cache and the file keeps the committed state: the session's reads
    // go on beside the write meanwhile.
    open_reads_beside();

    // 11: the sequence and nonce of this write.
    {
      if (fault(WriteFaultPoint::SequenceUpdate)) return std::unexpected(Stop{});
      auto update = connection.prepare("UPDATE main.tovren_txn SET seq=?1,nonce=?2 WHERE id=1");
      if (!update || !update->bind_int64(1, static_cast<std::int64_t>(new_seq)) ||
          !update->bind_blob(2, *new_nonce)) {
        return std::unexpected(Stop{});
      }
      auto stepped = update->step();
      if (!stepped || connection.changes() != 1) return std::unexpected(Stop{});
    }

    // 12-14.
    auto schema_before = database::read_schema_version(connection);
    if (!schema_before) return std::unexpected(Stop{NotCommittedReason::Failed, R5Error::R5WriteFailed});
    auto identity_before = database::read_user_version_and_application_id(connection);
    if (!identity_before) return std::unexpected(from_code(identity_before.error()));
    if (!connection.exec("PRAGMA defer_foreign_keys=ON;")) return std::unexpected(Stop{});

    // 15-18: the body, under the write-body rules.
    if (record_.denial_flag) record_.denial_flag->exchange(false);
    if (auto mode = set_workspace_authorizer(record_, AuthorizerMode::WriteBody); !mode) {
      return std::unexpected(from_code(mode.error()));
    }
    {
      auto fold = ChangeLogFold::begin(record_);
      if (!fold) return std::unexpected(from_code(fold.error()));
      fold_.emplace(std::move(*fold));
    }
    bool body_done = false;
    {
      const RunningBody running(this);
      body_done = body(connection);
    }
    if (!body_done) return std::unexpected(Stop{NotCommittedReason::BodyError, {}});
    if (fold_failed_) return std::unexpected(from_code(*fold_failed_));
    // 18a: the committed views' derived state follows what the body changed,
    // inside the same transaction, and is proved equal to its recomputation.
    {
      const database::WriteChanges changes{
          [this](std::span<const std::string_view> tables, std::string_view table, std::string_view column) {
            return changed(tables, table, column);
          },
          [this]() -> std::expected<void, database::TransactionViewsFailure> {
            if (!fold_now()) return std::unexpected(database::TransactionViewsFailure::Statement);
            return {};
          },
          options_.settle_fold_rows};
      if (fault(WriteFaultPoint::Settle)) return std::unexpected(Stop{});
      if (!database::settle_transaction_views(connection, &changes)) return std::unexpected(Stop{});
    }
    if (lease_.session_closing()) return std::unexpected(Stop{});
    if (record_.denial_flag && record_.denial_flag->load()) return std::unexpected(Stop{});
    if (auto mode = set_workspace_authorizer(record_, AuthorizerMode::Open); !mode) {
      return std::unexpected(from_code(mode.error()));
    }

    // 19-23: the body left the transaction and the schema as they were.
    if (connection.is_autocommit()) return std::unexpected(Stop{});
    auto schema_after = database::read_schema_version(connection);
    if (!schema_after) return std::unexpected(Stop{NotCommittedReason::Failed, R5Error::R5WriteFailed});
    if (*schema_after != *schema_before) return std::unexpected(Stop{});
    auto row = database::read_r5_txn_row(connection);
    if (!row) return std::unexpected(from_code(row.error()));
    if (row->seq != new_seq || row->nonce != *new_nonce) return std::unexpected(Stop{});
    if (auto recursive = database::check_recursive_triggers(connection); !recursive) {
      return std::unexpected(from_code(recursive.error()));
    }
    auto identity_after = database::read_user_version_and_application_id(connection);
    if (!identity_after) return std::unexpected(from_code(identity_after.error()));

    // Rows a body left out of the log are folded before its digest: a bulk
    // not folded fails the write here, before anything of it is anchored.
    if (log_of(database::kBulkRowsTable) != nullptr) {
      auto left = database::bulk_rows_left_to_a_fold(connection);
      if (!left || *left) return std::unexpected(Stop{NotCommittedReason::Failed, R5Error::R5WriteFailed});
    }

    // 24: the new digest, from the change log (which it empties).
    auto digest = fold_->finish(record_, *identity_before, *identity_after);
    if (!digest) return std::unexpected(from_code(digest.error()));

    // The reads beside the write end before anything of it can reach the
    // file; the reads that come from now on wait for the write's end and see
    // its state.
    if (!close_reads_beside()) return std::unexpected(Stop{NotCommittedReason::Failed, R5Error::R5SessionFenced});

    // 25: the anchor now says this write may be committed.
    const durability::AnchorMark next{new_seq, *new_nonce, digest->digest, digest->item_count};
    record_.anchor_state.pending = next;
    in_flux_ = true;
    if (fault(WriteFaultPoint::FirstAnchor)) return std::unexpected(Stop{});
    if (auto written = write_anchor_now(); !written) return std::unexpected(from_code(written.error()));

    // 26-27.
    commit_reached_ = true;
    if (fault(WriteFaultPoint::Commit)) return std::unexpected(Stop{});
    if (!connection.exec("COMMIT;")) return std::unexpected(Stop{});
    durability::AnchorState& state = record_.anchor_state;
    state.committed = next;
    state.pending.reset();
    state.next_keymeta_generation = 0;
    state.next_keymeta_digest.fill(0);
    state.password_change_intent.reset();
    state.predecessor.reset();  // the rotated-away key leaves the anchor with the first write
    state.recovery1.reset();
    state.recovery2.reset();

    // 28: the anchor now says this write is acknowledged.
    if (fault(WriteFaultPoint::SecondAnchor)) return std::unexpected(Stop{});
    if (auto written = write_anchor_now(); !written) return std::unexpected(from_code(written.error()));

    // 29-30.
    restore_page_cache();
    record_.expected_identity = *identity_after;
    if (!set_workspace_authorizer(record_, AuthorizerMode::Locked)) {
      record_.retired = true;
      durability::push_notice_once(notices_, kConnectionRetired, durability::kNoticeProblem);
    }
    return {};
  }

  detail::CoreOutcome epilogue(const Stop& stop) {
    // No read goes on beside a write that is rolled back.
    (void)close_reads_beside();
    bool acknowledged_state = true;
    if (begun_) {
      acknowledged_state = !fault(WriteFaultPoint::AcknowledgementCheck) && verify_write_acknowledged(record_);
    }
    restore_page_cache();
    if (acknowledged_state && in_flux_ && !commit_reached_ && anchor_on_disk_is_acknowledged()) {
      record_.anchor_state.pending.reset();
      in_flux_ = false;
    }
    if (!acknowledged_state || in_flux_) {
      record_.retired = true;
      durability::push_notice_once(notices_, kWriteUnacknowledged, durability::kNoticeProblem);
      (void)set_workspace_authorizer(record_, AuthorizerMode::Locked);
      return detail::CoreOutcome{WriteResult::Unknown, stop.reason, {}, stop.code};
    }
    if (!set_workspace_authorizer(record_, AuthorizerMode::Locked)) {
      record_.retired = true;
      durability::push_notice_once(notices_, kConnectionRetired, durability::kNoticeProblem);
    }
    return detail::CoreOutcome{WriteResult::NotCommitted, stop.reason, {}, stop.code, begun_, folder_denied_};
  }

  // Whether the anchor on disk is the acknowledged state, with no write
  // pending: what the first anchor write left when it failed before its
  // rename. An anchor that cannot be read counts as not.
  bool anchor_on_disk_is_acknowledged() {
    const durability::EntryInspector inspect =
        options_.inspect ? options_.inspect : durability::EntryInspector(database::inspect_workspace_entry);
    auto anchor = durability::load_anchor(record_.anchor_key(), record_.anchors_dir, inspect);
    if (!anchor) return false;
    // The session's state without this write's pending mark.
    const auto pending = std::exchange(record_.anchor_state.pending, std::nullopt);
    const bool acknowledged = durability::anchor_state_equal(*anchor, record_.anchor_state);
    record_.anchor_state.pending = pending;
    return acknowledged;
  }

  durability::WorkspaceConnection& record_;
  WriteLease& lease_;
  const WriteOptions& options_;
  durability::NoticeList& notices_;
  bool begun_ = false;
  bool beside_ = false;  // reads may go on beside the write
  bool in_flux_ = false;
  bool commit_reached_ = false;  // "COMMIT;" was about to run, or ran
  bool folder_denied_ = false;   // the checks before the write could not look (check_denied_access)
  bool widened_cache_ = false;
  bool spill_widened_ = false;  // the cache and spill bound of reads beside the write
  // While reads go on beside the write, the settle keeps its changed pages.
  std::optional<database::ChangedPagesKept> pages_kept_;
  // The digest of this write, folded as the body asks and finished at step 24.
  std::optional<ChangeLogFold> fold_;
  std::optional<R5Error> fold_failed_;
};

}  // namespace

std::expected<void, R5Error> fold_change_log_so_far(sqlite::Connection& connection) {
  WriteAttempt* attempt = t_running_body;
  if (attempt == nullptr || !attempt->writes_through(connection)) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  return attempt->fold_now();
}

std::expected<void, R5Error> leave_bulk_rows_to_the_fold(sqlite::Connection& connection,
                                                         std::span<const std::string_view> tables) {
  WriteAttempt* attempt = t_running_body;
  if (attempt == nullptr || !attempt->writes_through(connection)) return {};
  return attempt->begin_bulk(tables);
}

std::expected<void, R5Error> fold_bulk_rows(sqlite::Connection& connection) {
  WriteAttempt* attempt = t_running_body;
  if (attempt == nullptr || !attempt->writes_through(connection)) return {};
  return attempt->fold_bulk();
}

bool verify_write_acknowledged(durability::WorkspaceConnection& record) {
  if (!set_workspace_authorizer(record, AuthorizerMode::Open)) return false;
  sqlite::Connection& connection = record.connection;
  if (!connection.is_autocommit() && !connection.exec("ROLLBACK;")) return false;
  if (!connection.is_autocommit()) return false;
  auto row = database::read_r5_txn_row(connection);
  if (!row) return false;
  if (row->seq != record.anchor_state.committed.seq || row->nonce != record.anchor_state.committed.nonce) {
    return false;
  }
  for (const durability::ChangeLogTable& log : record.change_log) {
    auto count = connection.prepare("SELECT count(*) FROM temp." + database::quote_sql_identifier(log.log_table));
    if (!count || count->parameter_count() != 0) return false;
    auto stepped = count->step();
    if (!stepped || *stepped != sqlite::StepResult::Row ||
        count->column_type(0) != sqlite::ColumnType::Integer || count->column_int64(0) != 0) {
      return false;
    }
  }
  return true;
}

namespace detail {

CoreOutcome run_write_transaction(WriteAdmission& admission, WriteSite site, const WriteOptions& options,
                                  const std::function<bool(sqlite::Connection&)>& body) {
  // 1: writers never wait; a refusal is recorded by the admission itself.
  auto lease = admission.acquire_write_lease();
  if (!lease) {
    return CoreOutcome{WriteResult::NotCommitted, NotCommittedReason::LeaseRefused, lease.error(), {}};
  }

  CoreOutcome outcome;
  durability::NoticeList notices;
  {
    // 2-3: a poisoned record runs no check at all.
    auto guard = (*lease)->connection().lock();
    if (!guard) {
      outcome = CoreOutcome{WriteResult::NotCommitted, NotCommittedReason::Failed, {}, R5Error::R5SessionFenced};
    } else {
      notices = std::exchange((*guard)->pending_notices, durability::NoticeList{});
      WriteAttempt attempt(**guard, **lease, options, notices);
      outcome = attempt.run(body);
    }
  }  // end step 1: the connection mutex is released here

  if (outcome.result == WriteResult::Unknown) (*lease)->count_unknown_outcome_write();

  WriteEvent event;
  event.epoch = (*lease)->epoch();
  event.outcome = outcome.result == WriteResult::Committed ? kWriteOutcomeCommitted
                  : outcome.result == WriteResult::Unknown ? kWriteOutcomeUnknown
                                                           : kWriteOutcomeNotCommitted;
  event.codes.reserve(notices.size() + 1);
  for (const durability::StartupNotice& notice : notices) event.codes.emplace_back(notice.code);
  event.codes.emplace_back(write_site_tag(site));
  (*lease)->record_session_event(std::move(event));
  lease->reset();  // releases the workspace lease
  return outcome;
}

}  // namespace detail
}  // namespace tovren::r5
