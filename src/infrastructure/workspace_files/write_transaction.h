// The write transaction: the one path by which anything changes
// "workspace.db". It wraps a writer's body in "BEGIN IMMEDIATE;", raises the
// write sequence by one and stores a fresh 16-byte nonce in tovren_txn,
// folds the write's change log into the keyed workspace digest, and writes
// the sealed anchor before "COMMIT;" (the write pending) and after it (the
// write acknowledged).
//
// Outcomes: committed (with the body's value); not committed (the lease was
// refused, busy, failed, or the body's own error), which leaves the database
// and the connection's write state as they were; unknown, when the commit may
// or may not have landed: the connection is then fenced for the rest of the
// session, the session counts a write of unknown outcome (it cannot begin to
// close) and the event reports WRITE_UNACKNOWLEDGED.
//
// Invariants:
// - the connection's acknowledged mark equals the tovren_txn row and the
//   anchor's committed mark whenever no write is in flight;
// - from the first anchor write on, every failure is an unknown outcome;
// - every attempt that holds the lease records exactly one event carrying the
//   site's tag, after the connection mutex is released and after the
//   unknown-outcome count is raised (the two locks are never held together).
//
// Threads: runs entirely on the caller's thread, the lease holder, which is
// the connection's only user while the write runs. A body that throws leaves
// the connection cell poisoned (fenced) and the exception propagates; bodies
// answer errors as values.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/outcome_codes.h"
#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/workspace_files/write_site.h"
#include "platform/file_system.h"

namespace tovren::r5 {

using durability::R5Error;

// The event a write leaves in the session's event log: the lease's epoch,
// the outcome byte (1 committed, 0 not committed, 2 unknown) and the codes
// (the notices taken from the connection, then the site tag).
struct WriteEvent {
  std::uint64_t epoch = 0;
  std::uint8_t outcome = 0;
  std::vector<std::string> codes;
};

inline constexpr std::uint8_t kWriteOutcomeNotCommitted = 0;
inline constexpr std::uint8_t kWriteOutcomeCommitted = 1;
inline constexpr std::uint8_t kWriteOutcomeUnknown = 2;

// A held workspace lease in writer mode. Destroying it releases the lease.
// The session code supplies it; the write transaction calls these from the
// lease holder's thread.
class WriteLease {
 public:
  virtual ~WriteLease() = default;
  // The session's connection record behind its mutex. Outlives the lease.
  virtual durability::WorkspaceConnectionCell& connection() = 0;
  virtual std::uint64_t epoch() const = 0;
  // Whether the close of the session has begun.
  virtual bool session_closing() const = 0;
  // Under the admission gate's own lock: one more write whose outcome is in
  // doubt. Called with the connection mutex released.
  virtual void count_unknown_outcome_write() = 0;
  virtual void record_session_event(WriteEvent event) = 0;
  // Lets readers read beside this write from now on (the committed state
  // the file keeps while the write's changes stay in its page cache), and
  // answers whether it does; end_reads_beside stops them again before the
  // commit, waiting for the one reading beside it to let go. By default no
  // read goes on beside a write.
  virtual bool let_reads_beside() { return false; }
  virtual void end_reads_beside() {}
};

// Where a writer takes its lease: writer mode never waits and is refused
// while anyone holds or waits for the lease. The implementation records the
// refusal in the session's event log itself.
class WriteAdmission {
 public:
  virtual ~WriteAdmission() = default;
  virtual std::expected<std::unique_ptr<WriteLease>, domain::LeaseRefusal> acquire_write_lease() = 0;
};

// The steps at which a test can make the write fail (or kill the process).
enum class WriteFaultPoint : std::uint8_t {
  SequenceUpdate,       // the update of tovren_txn, after "BEGIN IMMEDIATE;"
  Settle,               // the settle of the committed views' derived state, after the body
  FirstAnchor,          // the anchor write with the write pending
  Commit,               // "COMMIT;"
  SecondAnchor,         // the anchor write with the write acknowledged
  AcknowledgementCheck, // verify_write_acknowledged after a failure
};

struct WriteOptions {
  // The file system the anchor is written through; null is the real one.
  platform::FileSystem* file_system = nullptr;
  // The path check of the anchor file; empty is the workspace entry check.
  durability::EntryInspector inspect;
  // For tests only: called before each fault point; answering true makes
  // that step fail as if the system had refused it.
  std::function<bool(WriteFaultPoint)> fault;
  // The page-cache bound of the connection while this write runs, in KiB;
  // 0 keeps the connection's own. A write of many rows whose body reads back
  // what it wrote asks for a cache that holds its working set, so that its
  // pages are not written out, read again and decrypted again within the
  // write. A speed setting only: a refusal is not a failure, and the
  // connection's own bound is set again when the write ends, however it ends.
  std::int64_t page_cache_kib = 0;
  // How many derived rows the settle rewrites between two folds of the
  // change log into the digest (a test asks for few, to meet the folds with a
  // small import).
  std::int64_t settle_fold_rows = 50000;
};

enum class WriteResult : std::uint8_t { Committed, NotCommitted, Unknown };

// Why a write was not committed.
enum class NotCommittedReason : std::uint8_t { LeaseRefused, Busy, Failed, BodyError };

// What the caller sees. `value` is set exactly when committed; `reason` says
// why a write was not committed (for an unknown outcome, how the failing step
// ended); `body_error` is set when the body's own error ended the write;
// `refusal` when the lease was refused; `code` names the failing check when
// one answered an R5Error (busy writes carry R5_WRITE_BUSY or no code, plain
// SQL failures of the discipline's own statements no code); `rolled_back`
// when a write not committed had begun and was rolled back to the
// acknowledged state, which was then proved (the workspace holds nothing of
// it); `folder_denied` when the checks before "BEGIN IMMEDIATE;" failed
// because the user may no longer use a folder or file of the workspace (its
// folder or anchor folder made read-only or unreadable, its database or
// anchor unreadable): nothing began and the connection is as it was, so the
// same write may run again once the folder is put right.
template <typename T, typename E>
struct WriteOutcome {
  WriteResult result = WriteResult::NotCommitted;
  NotCommittedReason reason = NotCommittedReason::Failed;
  std::optional<T> value;
  std::optional<E> body_error;
  std::optional<domain::LeaseRefusal> refusal;
  std::optional<R5Error> code;
  bool rolled_back = false;
  bool folder_denied = false;

  bool committed() const noexcept { return result == WriteResult::Committed; }
  bool unknown() const noexcept { return result == WriteResult::Unknown; }
  bool busy() const noexcept {
    return result == WriteResult::NotCommitted && reason == NotCommittedReason::Busy;
  }
};

namespace detail {

// The type-erased core. `body` answers true on success and false when it
// stored its own error.
struct CoreOutcome {
  WriteResult result = WriteResult::NotCommitted;
  NotCommittedReason reason = NotCommittedReason::Failed;
  std::optional<domain::LeaseRefusal> refusal;
  std::optional<R5Error> code;
  bool rolled_back = false;
  bool folder_denied = false;
};
CoreOutcome run_write_transaction(WriteAdmission& admission, WriteSite site, const WriteOptions& options,
                                  const std::function<bool(sqlite::Connection&)>& body);

}  // namespace detail

// Runs `body` (sqlite::Connection& -> std::expected<T, E>) inside the write
// discipline with the site's tag. The body must not begin, end or nest a
// transaction, nor touch tovren_txn, tovren_compat or the change-log tables:
// the authorizer denies it and the write then fails even when the body
// ignored the denial.
template <typename Body>
auto r5_write_transaction(WriteAdmission& admission, WriteSite site, Body&& body,
                          const WriteOptions& options = {}) {
  using Answer = std::invoke_result_t<Body&, sqlite::Connection&>;
  using T = typename Answer::value_type;
  using E = typename Answer::error_type;
  WriteOutcome<T, E> outcome;
  std::optional<T> value;
  const std::function<bool(sqlite::Connection&)> erased = [&](sqlite::Connection& connection) {
    Answer answer = body(connection);
    if (!answer) {
      outcome.body_error.emplace(std::move(answer.error()));
      return false;
    }
    value.emplace(std::move(*answer));
    return true;
  };
  detail::CoreOutcome core = detail::run_write_transaction(admission, site, options, erased);
  outcome.result = core.result;
  outcome.reason = core.reason;
  outcome.refusal = core.refusal;
  outcome.code = core.code;
  outcome.rolled_back = core.rolled_back;
  outcome.folder_denied = core.folder_denied;
  if (core.result == WriteResult::Committed) {
    outcome.value = std::move(value);
  }
  // The body's error is reported only when it is what ended the write.
  if (core.reason != NotCommittedReason::BodyError) outcome.body_error.reset();
  return outcome;
}

// Inside a write body, on the body's own thread and connection: folds the
// row images the change log holds so far into the write's running digest
// and empties the log, so that a write of many rows keeps only the images
// since its last fold in memory. The digest the write stores is the same
// however often this runs. The authorizer admits the log tables only for the
// fold and is back in the body's mode on return. R5_WRITE_FAILED when no
// write body runs on this thread on `connection`; otherwise the codes of the
// incremental digest. After a failure the write fails at its digest step
// even when the body goes on.
std::expected<void, R5Error> fold_change_log_so_far(sqlite::Connection& connection);

// Inside a write body, for a bulk of rows: the rows the body inserts from
// now on into each of `tables` (each one of database::kBulkRowTables) are
// left out of the change log, and fold_bulk_rows later folds them into the
// write's digest by one ordered read of each table from the first rowid the
// write gave it, which is the same digest as the log's images would give (an
// image of a row the body changes or removes before the fold is left out as
// well; the fold reads what the row holds then). Until fold_bulk_rows runs
// the write cannot commit. Outside a write body (no log to keep) both do
// nothing. R5_WRITE_FAILED for statement failures; fold_bulk_rows has the
// codes of the incremental digest, after which the write fails at its digest
// step.
std::expected<void, R5Error> leave_bulk_rows_to_the_fold(sqlite::Connection& connection,
                                                         std::span<const std::string_view> tables);
std::expected<void, R5Error> fold_bulk_rows(sqlite::Connection& connection);

// After a failed write: true when the connection is back exactly at its
// acknowledged state (outside any transaction, tovren_txn equal to the
// acknowledged mark, every change-log table empty). Rolls back an open
// transaction; leaves the authorizer in mode Open.
bool verify_write_acknowledged(durability::WorkspaceConnection& record);

}  // namespace tovren::r5
