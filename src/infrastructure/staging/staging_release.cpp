// Attempt folder quarantine and deletion under the clean-up lock, and the
// release of a session's staging state.
#include "infrastructure/staging/staging_release.h"

#include <exception>
#include <utility>

#include "base/hex.h"
#include "platform/file_status.h"
#include "platform/lock_retry.h"

namespace tovren::staging {
namespace {

using platform::FileType;
using platform::PlatformErrorKind;

// Turns an attempt into a ClosedAttempt record, then removes its folder by renaming it to a
// quarantine name and deleting the tree. The record's hold takes over the object that owns the
// attempt's resources and is dropped between the rename and the deletion. StagingSession keeps
// open, closed and current attempts under one mutex; its destructor and close_staging_attempts
// both drive the removal through close_locked. The record's flags and the session's lists carry
// the progress, so a call after a failure resumes there.
template <typename T>
class HoldOf final : public AttemptHold {
 public:
  explicit HoldOf(T value) : value_(std::move(value)) {}

 private:
  T value_;
};

// Hides whether the owner is an AttemptDir or a ScratchDb, so a record can hold either; dropping
// the hold destroys the owner through AttemptHold's virtual destructor.
template <typename T>
std::unique_ptr<AttemptHold> hold_of(T value) {
  return std::make_unique<HoldOf<T>>(std::move(value));
}

std::filesystem::path quarantine_path(const std::filesystem::path& root, const AttemptId& id) {
  return root / ("quarantine-" + hex_lower(id));
}

std::filesystem::path attempt_lock_path(const std::filesystem::path& root, const AttemptId& id) {
  return root / (attempt_folder_name(id) + ".lock");
}

// Whether a name exists (as anything, a link included).
std::expected<bool, StagingDirError> exists_no_follow(const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  if (status) return true;
  if (status.error().kind == PlatformErrorKind::kNotFound) return false;
  return std::unexpected(classify_io_error(status.error()));
}

}  // namespace

std::expected<bool, StagingDirError> stat_path_optional(const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  if (!status) {
    if (status.error().kind == PlatformErrorKind::kNotFound) return false;
    return std::unexpected(classify_io_error(status.error()));
  }
  return status->type == FileType::kSymlink;
}

std::expected<platform::FileLock, StagingDirError> open_lock_file_once(platform::FileSystem& fs,
                                                                        const std::filesystem::path& path) {
  auto lock = fs.lock_file(path);
  if (lock) return std::move(*lock);
  // Only another holder is "held"; a lock file that cannot be made or
  // opened is what stopped it (access denied or another failure).
  if (lock.error().kind == PlatformErrorKind::kBusy) return std::unexpected(StagingDirError::AttemptLockFailed);
  return std::unexpected(classify_io_error(lock.error()));
}

std::expected<platform::FileLock, StagingDirError> acquire_cleanup_lock(platform::FileSystem& fs,
                                                                         const std::filesystem::path& root,
                                                                         CleanupLockTiming timing) {
  auto lock = platform::lock_file_retrying(fs, root / kCleanupLockName, timing.interval, timing.timeout);
  if (lock) return std::move(*lock);
  // Unlike open_lock_file_once, this reports access denied as Io.
  return std::unexpected(lock.error().kind == PlatformErrorKind::kBusy ? StagingDirError::CleanupLockBusy
                                                                       : StagingDirError::Io);
}

std::expected<void, StagingDirError> remove_quarantined_tree(platform::FileSystem& fs,
                                                             const std::filesystem::path& path) {
  auto is_link = stat_path_optional(path);
  if (!is_link) return std::unexpected(is_link.error());
  if (*is_link) return std::unexpected(StagingDirError::ReparsePoint);
  // stat_path_optional answers false both for an absent path and for one that is no link, so a
  // second look is needed to tell them apart.
  auto status = platform::status_no_follow(path);
  if (!status) {
    if (status.error().kind == PlatformErrorKind::kNotFound) return {};
    return std::unexpected(classify_io_error(status.error()));
  }
  if (status->type != FileType::kDirectory) return std::unexpected(StagingDirError::Io);
  // The scratch database goes first: a removal stopped half way then leaves
  // a folder without it, which the start-up clean-up discards, rather than
  // one whose marker went first and which it would have to keep.
  // Whatever stands under its name, the tree's removal below takes it too.
  (void)fs.remove_file(path / kScratchFileName);
  // A tree that vanished after the checks above counts as removed.
  if (auto removed = fs.remove_tree(path); !removed && removed.error().kind != PlatformErrorKind::kNotFound)
    return std::unexpected(classify_io_error(removed.error()));
  return {};
}

ClosedAttempt closed_attempt_of(AttemptDir attempt) {
  ClosedAttempt record;
  record.attempt_id = attempt.attempt_id;
  record.attempt_folder = attempt.attempt_folder;
  record.staging_root = attempt.staging_root;
  // Comes last because the move hands `attempt` over; its fields must be copied before that.
  record.hold = hold_of(std::move(attempt));
  return record;
}

std::expected<void, StagingDirError> quarantine_attempt_dir(platform::FileSystem& fs, ClosedAttempt& record,
                                                            const std::filesystem::path& root,
                                                            CleanupLockTiming timing) {
  if (record.done) return {};
  // Paths compare by their spelling, not on disk, so another spelling of the same folder counts as
  // a foreign root.
  if (record.staging_root != root) return std::unexpected(StagingDirError::InvalidRoot);
  // Held until this function returns, on every path.
  auto cleanup_lock = acquire_cleanup_lock(fs, root, timing);
  if (!cleanup_lock) return std::unexpected(cleanup_lock.error());

  const std::filesystem::path quarantine = quarantine_path(root, record.attempt_id);
  // On a resumed call the quarantine name may be this record's own folder, and the check for a
  // taken name would then answer QuarantineExists forever.
  if (!record.moved) {
    auto taken = exists_no_follow(quarantine);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::unexpected(StagingDirError::QuarantineExists);
    auto live = exists_no_follow(record.attempt_folder);
    if (!live) return std::unexpected(live.error());
    // If the attempt folder is already gone, `moved` stays false, but the steps below still drop
    // the hold, remove the lock file and finish the record.
    if (*live) {
      // Never replaces: a quarantine name that appeared meanwhile stays.
      if (auto moved = fs.rename_no_replace(record.attempt_folder, quarantine); !moved)
        return std::unexpected(moved.error().kind == PlatformErrorKind::kExists
                                   ? StagingDirError::QuarantineExists
                                   : classify_io_error(moved.error()));
      record.moved = true;
    }
  }
  // Waits for the rename, so a failed rename leaves the attempt claimed. On a resumed call the
  // hold may already be empty, and the reset then does nothing.
  record.hold.reset();  // folder handle, attempt lock and key

  auto quarantined = exists_no_follow(quarantine);
  if (!quarantined) return std::unexpected(quarantined.error());
  if (*quarantined) {
    if (auto removed = remove_quarantined_tree(fs, quarantine); !removed)
      return std::unexpected(removed.error());
  }
  (void)fs.remove_file(attempt_lock_path(root, record.attempt_id));
  // Set only at the end: a failed deletion leaves `moved` true and `done` false, and the next call
  // goes straight to deleting.
  record.done = true;
  return {};
}

std::expected<ClosedAttempt, CloseScratchError> close_scratch_connection(ScratchDb scratch) {
  sqlite::Connection* connection = scratch.connection();
  if (connection == nullptr) return std::unexpected(CloseScratchError::ConnectionTaken);
  // SQLite does not fully close a connection that still has prepared statements, so the cached
  // ones go first.
  connection->flush_statement_cache();
  scratch.close_connection();
  const AttemptDir* attempt = scratch.attempt();
  if (attempt == nullptr) return std::unexpected(CloseScratchError::RecordTaken);
  ClosedAttempt record;
  record.attempt_id = attempt->attempt_id;
  record.attempt_folder = attempt->attempt_folder;
  record.staging_root = attempt->staging_root;
  // `attempt` was obtained from `scratch`, so its fields are copied before this move.
  record.hold = hold_of(std::move(scratch));
  return record;
}

StagingSession::StagingSession(platform::FileSystem& fs, std::filesystem::path staging_root,
                               CleanupLockTiming timing)
    : fs_(fs), staging_root_(std::move(staging_root)), timing_(timing) {}

StagingSession::~StagingSession() {
  // While an exception unwinds nothing is removed: the folders stay for the
  // start-up clean-up. The members' destructors then close connections, wipe
  // keys and release locks either way.
  if (std::uncaught_exceptions() > 0) return;
  // Calls close_locked directly, since close_staging_attempts would lock the same non-recursive
  // mutex again.
  std::lock_guard guard(mutex_);
  (void)close_locked();
}

void StagingSession::add_open_attempt(ScratchDb scratch) {
  std::lock_guard guard(mutex_);
  open_.push_back(std::move(scratch));
}

void StagingSession::add_closed_attempt(ClosedAttempt record) {
  std::lock_guard guard(mutex_);
  closed_.push_back(std::move(record));
}

// The caller must hold mutex_. Resetting to monostate at the end keeps the moved-from object from
// being counted or closed a second time.
void StagingSession::park_current_locked() {
  if (auto* scratch = std::get_if<ScratchDb>(&current_)) {
    open_.push_back(std::move(*scratch));
  } else if (auto* record = std::get_if<ClosedAttempt>(&current_)) {
    closed_.push_back(std::move(*record));
  }
  current_ = std::monostate{};
}

void StagingSession::set_current_attempt(ScratchDb scratch) {
  std::lock_guard guard(mutex_);
  // Must precede the assignment, which would otherwise destroy the earlier attempt and leave its
  // folder out of the release.
  park_current_locked();
  current_ = std::move(scratch);
}

void StagingSession::set_current_closed(ClosedAttempt record) {
  std::lock_guard guard(mutex_);
  park_current_locked();
  current_ = std::move(record);
}

void StagingSession::hold_handle(std::filesystem::path path, platform::ReadOnlyFile handle) {
  std::lock_guard guard(mutex_);
  held_path_ = std::move(path);
  // Only one handle is held: a second call replaces the first.
  held_handle_.emplace(std::move(handle));
}

ReleaseOutcome StagingSession::close_staging_attempts() {
  std::lock_guard guard(mutex_);
  return close_locked();
}

bool StagingSession::released() const {
  std::lock_guard guard(mutex_);
  return released_;
}

std::size_t StagingSession::pending_attempts() const {
  std::lock_guard guard(mutex_);
  // Two open attempts, one closed and a current one give 4. A closed attempt counts until its
  // removal has fully succeeded.
  return open_.size() + closed_.size() + (std::holds_alternative<std::monostate>(current_) ? 0 : 1);
}

// Busy marks the lock errors, where a later call may succeed without other changes; the rest, such
// as ReparsePoint or QuarantineExists, become Failed.
ReleaseOutcome StagingSession::quarantine_outcome(ClosedAttempt& record) {
  auto done = quarantine_attempt_dir(fs_, record, staging_root_, timing_);
  if (done) return ReleaseOutcome::Released;
  return done.error() == StagingDirError::CleanupLockBusy || done.error() == StagingDirError::AttemptLockFailed
             ? ReleaseOutcome::Busy
             : ReleaseOutcome::Failed;
}

// The caller must hold mutex_. Open attempts move to the closed list first, so one loop removes
// both kinds: with A and B open and C closed, the list becomes C, B, A and is removed from the
// back, A first.
ReleaseOutcome StagingSession::close_locked() {
  if (released_) return ReleaseOutcome::Released;

  while (!open_.empty()) {
    ScratchDb scratch = std::move(open_.back());
    open_.pop_back();
    auto record = close_scratch_connection(std::move(scratch));
    // The attempt has already left open_, so it is dropped here and not retried; the next call
    // goes on with the others.
    if (!record) return ReleaseOutcome::Failed;
    closed_.push_back(std::move(*record));
  }
  while (!closed_.empty()) {
    // On failure the record stays at the back with its flags, and the next call takes it up again
    // first.
    if (auto outcome = quarantine_outcome(closed_.back()); outcome != ReleaseOutcome::Released)
      return outcome;
    closed_.pop_back();  // the record's key is wiped with it
  }
  if (auto* scratch = std::get_if<ScratchDb>(&current_)) {
    auto record = close_scratch_connection(std::move(*scratch));
    // `scratch` points into current_ and must not be used after this line.
    current_ = std::monostate{};
    if (!record) return ReleaseOutcome::Failed;
    // Stored back as a closed record, so that if the quarantine below fails, the next call skips
    // the closing step and resumes from it.
    current_ = std::move(*record);
  }
  if (auto* record = std::get_if<ClosedAttempt>(&current_)) {
    if (auto outcome = quarantine_outcome(*record); outcome != ReleaseOutcome::Released) return outcome;
    current_ = std::monostate{};
  }

  // Reached only with both lists empty and no current attempt. After a Busy or Failed answer the
  // held handle therefore stays open.
  released_ = true;
  held_handle_.reset();
  held_path_.clear();
  return ReleaseOutcome::Released;
}

}  // namespace tovren::staging
