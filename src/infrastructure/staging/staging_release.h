// Removing attempt folders from the staging root, under the root's clean-up
// lock, and releasing the staging state of a session.
//
// An attempt folder "attempt-<H>" is removed in two steps: renamed (without
// replacing anything) to "quarantine-<H>", then deleted as a tree. A folder
// that cannot be deleted stays under its quarantine name for the start-up
// clean-up. Every rename and delete in the root happens while this process
// holds "cleanup.lock" (an exclusive lock file in the root, also taken by
// attempt creation, the start-up clean-up, the sweep and workspace deletion).
//
// Invariants:
// - a link is never followed or deleted through: a quarantine name that is a
//   link is refused (ReparsePoint) and left in place;
// - an attempt recorded under another staging root is never touched
//   (InvalidRoot);
// - an existing quarantine name is never replaced (QuarantineExists);
// - each step is repeatable: a record remembers that its folder was moved and
//   that it is done, so a later call continues where a failed one stopped.
//
// Errors are the staging folder vocabulary of staging_dir_error.h: 0 a link,
// 1 the clean-up lock stayed busy, 2 a lock file held elsewhere or denied,
// 6 any other failure, 7 access denied, 9 a foreign root, 10 the quarantine
// name taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/cleanup_lock_timing.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/staging_dir_error.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace tovren::staging {

inline constexpr std::string_view kCleanupLockName = "cleanup.lock";


// Whether the name itself is a link, without following it; an absent path is
// not. AccessDenied or Io when it cannot be examined.
std::expected<bool, StagingDirError> stat_path_optional(const std::filesystem::path& path);

// One non-waiting attempt at the exclusive lock of a lock file, creating it
// when missing: AttemptLockFailed only when another holds it; AccessDenied
// when it may not be made or opened, Io otherwise. For the callers that must
// not wait.
std::expected<platform::FileLock, StagingDirError> open_lock_file_once(platform::FileSystem& fs,
                                                                        const std::filesystem::path& path);

// The root's clean-up lock, waited for as `timing` says: CleanupLockBusy when
// it stayed busy, Io for any other failure. The lock is held until the guard
// is released or dropped; the file stays.
std::expected<platform::FileLock, StagingDirError> acquire_cleanup_lock(platform::FileSystem& fs,
                                                                         const std::filesystem::path& root,
                                                                         CleanupLockTiming timing = {});

// Deletes a quarantined folder with everything in it. An absent path is
// success; a link ReparsePoint (left alone); anything but a folder Io; a
// failed deletion AccessDenied or Io (part of the tree may be gone).
std::expected<void, StagingDirError> remove_quarantined_tree(platform::FileSystem& fs,
                                                             const std::filesystem::path& path);

// What keeps a closed attempt's folder claimed until it is removed: its
// folder handle, its lock file and its scratch key (wiped when dropped).
class AttemptHold {
 public:
  AttemptHold() = default;
  virtual ~AttemptHold() = default;
  AttemptHold(const AttemptHold&) = delete;
  AttemptHold& operator=(const AttemptHold&) = delete;
};

// A closed attempt waiting to be quarantined. Not copyable: it owns the hold.
struct ClosedAttempt {
  AttemptId attempt_id{};
  std::filesystem::path attempt_folder;
  std::filesystem::path staging_root;  // the root the attempt was created under
  std::unique_ptr<AttemptHold> hold;
  bool moved = false;  // the folder has been renamed to its quarantine name
  bool done = false;   // the attempt has been fully removed
};

// The record of an attempt that never had a scratch database (or whose
// database the caller already dropped).
ClosedAttempt closed_attempt_of(AttemptDir attempt);

// Moves the record's folder to "quarantine-<H>" and deletes it, under the
// clean-up lock, then deletes "attempt-<H>.lock" (a failure there is
// ignored). A done record answers success without touching anything; a
// record of another root answers InvalidRoot before the lock is taken. On a
// failure the record keeps its flags, so the next call resumes.
std::expected<void, StagingDirError> quarantine_attempt_dir(platform::FileSystem& fs, ClosedAttempt& record,
                                                            const std::filesystem::path& root,
                                                            CleanupLockTiming timing = {});

enum class CloseScratchError : std::uint8_t {
  ConnectionTaken,  // the scratch connection was already closed
  RecordTaken,      // the attempt folder record was already taken
};

// Empties the scratch connection's statement cache and closes it, and
// answers the attempt's closed record, which takes over the scratch database
// object (and with it the folder handle, the attempt lock and the key). On
// failure the database object is dropped.
std::expected<ClosedAttempt, CloseScratchError> close_scratch_connection(ScratchDb scratch);

// The answer of close_staging_attempts: Busy is the staging store's error
// kind 8 and Failed its kind 25.
enum class ReleaseOutcome : std::uint8_t { Released, Busy, Failed };

// The staging state of one session, shared (std::shared_ptr) by its users.
// Dropping the last reference releases it: unless an exception is unwinding,
// close_staging_attempts runs; then every remaining attempt is dropped
// (connections closed, keys wiped, locks released) and its folders are left
// for the start-up clean-up. `fs` must outlive the session. The methods may
// be called from any thread; one mutex serialises them (a release can hold it
// while it waits for the clean-up lock).
class StagingSession {
 public:
  StagingSession(platform::FileSystem& fs, std::filesystem::path staging_root,
                 CleanupLockTiming timing = {});
  ~StagingSession();
  StagingSession(const StagingSession&) = delete;
  StagingSession& operator=(const StagingSession&) = delete;

  const std::filesystem::path& staging_root() const { return staging_root_; }

  void add_open_attempt(ScratchDb scratch);
  void add_closed_attempt(ClosedAttempt record);
  // Makes `scratch` the current attempt; an earlier current attempt joins the
  // open or closed list, so it is released with the others.
  void set_current_attempt(ScratchDb scratch);
  void set_current_closed(ClosedAttempt record);
  // A handle the session keeps open until it is released.
  void hold_handle(std::filesystem::path path, platform::ReadOnlyFile handle);

  // Closes every open attempt and quarantines every closed one (the most
  // recently closed first), then the current one; then marks the session
  // released and closes the held handle. A clean-up lock that stayed busy (or
  // a busy lock file) answers Busy, any other failure Failed; either leaves
  // the remaining attempts for a later call. A released session answers
  // Released without touching the disk.
  ReleaseOutcome close_staging_attempts();

  bool released() const;
  // Attempts not yet removed (open, closed and current).
  std::size_t pending_attempts() const;

 private:
  ReleaseOutcome close_locked();
  ReleaseOutcome quarantine_outcome(ClosedAttempt& record);
  void park_current_locked();

  platform::FileSystem& fs_;
  const std::filesystem::path staging_root_;
  const CleanupLockTiming timing_;
  mutable std::mutex mutex_;
  std::vector<ScratchDb> open_;
  std::vector<ClosedAttempt> closed_;
  std::variant<std::monostate, ScratchDb, ClosedAttempt> current_;
  bool released_ = false;
  std::optional<platform::ReadOnlyFile> held_handle_;
  std::filesystem::path held_path_;
};

}  // namespace tovren::staging
