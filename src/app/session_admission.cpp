// Admission of a restored workspace and the roll-back of a restore's files.
#include "app/session_admission.h"

#include <utility>

#include "app/session_events.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/file_copy.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/workspace_files/restore_file_set.h"

namespace tovren::app {
namespace {

using durability::NoticeList;
using durability::R5Error;

// The open workspace of an admitted session keeps the instance lock for as
// long as the workspace lives.
struct AdmittedWorkspace final : OpenWorkspace {
  AdmittedWorkspace(std::shared_ptr<AdmissionGate> gate, std::shared_ptr<durability::WorkspaceConnectionCell> cell,
                    platform::FileLock lock)
      : OpenWorkspace(std::move(gate), std::move(cell)), instance_lock(std::move(lock)) {}
  // Reachable from outside so that admit_workspace_session can move the lock back out when the
  // controller refuses the workspace.
  platform::FileLock instance_lock;
};

const durability::EntryInspector& inspector() {
  static const durability::EntryInspector inspect = database::inspect_workspace_entry;
  return inspect;
}

// Counts a file that was already absent as removed, so a roll-back can be repeated over files an
// earlier try has deleted. Any other error is a failure.
bool gone(const platform::Status& status) {
  return status.has_value() || status.error().kind == platform::PlatformErrorKind::kNotFound;
}

// One restore file back in place; false when any part of it failed.
bool restore_one(RestoreFileGuard& guard, std::string_view name, NoticeList& notices, platform::FileSystem& fs) {
  const std::filesystem::path target = guard.workspace_dir / name;
  auto present = database::inspect_workspace_entry(guard.workspace_dir, target, false, true);
  if (!present) return false;
  bool preserved = false;
  for (const std::string& kept : guard.preserved_names) preserved = preserved || kept == name;
  // A name that was not preserved did not exist before the restore, so putting it back means
  // removing whatever stands there now.
  if (!preserved) return !*present || gone(fs.remove_file(target));

  // The copy is built in the roll-back folder and then renamed over the target, so a copy that
  // fails midway leaves the target untouched. A scratch file left by an earlier try is cleared
  // first.
  const std::filesystem::path scratch = guard.rollback_dir / name;
  if (!gone(fs.remove_file(scratch))) return false;
  if (!durability::copy_file_durably(fs, guard.preserved_dir, guard.preserved_dir / name, guard.rollback_dir, scratch,
                                     notices, inspector())) {
    return false;
  }
  return durability::rename_durably(fs, scratch, target, notices).has_value();
}

}  // namespace

AdmissionResult admit_workspace_session(RestoreContext& context,
                                        std::shared_ptr<durability::WorkspaceConnectionCell> connection,
                                        const SessionOpenSteps& steps) {
  std::shared_ptr<AdmissionGate> gate = AdmissionGate::create(context.epoch);
  NoticeList notices;
  // Stays 0 when the admission is refused before the open path runs, and is recorded in the event
  // either way.
  std::uint8_t outcome = 0;
  std::expected<void, R5Error> opened;
  {
    auto permit = gate->admit(context.epoch, admission_kind::kOpenSession);
    if (!permit) {
      opened = std::unexpected(R5Error::R5SessionFenced);
    } else if (!connection || !steps.open_connection) {
      opened = std::unexpected(R5Error::R5SessionFenced);
    } else {
      opened = steps.open_connection(*connection, notices, outcome);
      // Clean-up runs only after a successful open, and its error then becomes the admission's
      // error. A missing clean-up step is skipped, whereas a missing open step is refused above.
      if (opened && steps.startup_cleanup) opened = steps.startup_cleanup(*gate, notices);
    }
  }  // the permit is released before the controller is touched

  std::vector<std::string> codes;
  // The extra place is for the error code, which a failed admission appends after the notice
  // codes.
  codes.reserve(notices.size() + 1);
  for (const durability::StartupNotice& notice : notices) codes.emplace_back(notice.code);
  if (!opened) {
    codes.emplace_back(durability::r5_error_code(opened.error()));
    if (context.controller) record_session_event(*context.controller, context.epoch, outcome, std::move(codes));
    return AdmissionResult::Failed;
  }
  if (!context.controller) return AdmissionResult::Failed;
  // Recorded before the checks below, so an admission that ends as Stale, or fails for want of the
  // instance lock, has still left its event.
  record_session_event(*context.controller, context.epoch, outcome, std::move(codes));

  // These refusals come before the lock is moved, so the restore context still holds it when Stale
  // is returned.
  if (context.installed || context.controller->open_workspace() != nullptr ||
      context.controller->state() != SessionState::Transitional) {
    return AdmissionResult::Stale;
  }
  if (!context.instance_lock) return AdmissionResult::Failed;
  auto workspace = std::make_shared<AdmittedWorkspace>(gate, std::move(connection), std::move(*context.instance_lock));
  // Moving from the optional's value leaves the optional engaged, so it is reset to show that the
  // context no longer holds the lock.
  context.instance_lock.reset();
  // The local pointer keeps the workspace alive after a refusal, so its lock can still be taken
  // back before the workspace is dropped.
  if (!context.controller->install_open(workspace, context.session_path, context.epoch)) {
    // The controller moved on meanwhile: the lock goes back to the restore.
    context.instance_lock.emplace(std::move(workspace->instance_lock));
    return AdmissionResult::Stale;
  }
  context.installed = true;
  return AdmissionResult::Installed;
}

std::expected<void, RestoreFilesError> roll_back_restore_files(RestoreFileGuard& guard, NoticeList& notices,
                                                               platform::FileSystem& fs) {
  // When no move into the workspace folder began, its files are left alone and only the working
  // folder is cleaned up.
  if (guard.files_moved) {
    bool failed = false;
    for (std::string_view name : r5::kRestoreFileSet) {
      if (!restore_one(guard, name, notices, fs)) failed = true;
    }
    // No saved bytes means there was no anchor before, so one that exists now is removed;
    // otherwise the old bytes are written back.
    if (!guard.saved_anchor) {
      if (!gone(fs.remove_file(guard.anchor_path))) failed = true;
    } else if (!durability::write_file_durably(fs, guard.anchor_path, *guard.saved_anchor, notices)) {
      failed = true;
    }
    // Comes after the renames and removals so that it covers them, and runs even when one of them
    // failed.
    if (!durability::flush_directory(fs, guard.workspace_dir, notices)) failed = true;
    if (failed) {
      // Returning here skips the removal of the working folder and leaves `finished` false, so the
      // guard still shows a roll-back to be done.
      guard.keep_preserved = true;
      return std::unexpected(RestoreFilesError::RollBackIncomplete);
    }
  }
  // Set before the clean-up: a CleanUpFailed result from here means the workspace files are back
  // and only the working folder is unsettled.
  guard.finished = true;
  return finish_restore_files(guard, notices, fs);
}

std::expected<void, RestoreFilesError> finish_restore_files(RestoreFileGuard& guard, NoticeList& notices,
                                                            platform::FileSystem& fs) {
  if (!guard.owns_working_dir) return {};
  const std::filesystem::path parent = guard.working_dir.parent_path();
  std::error_code error;
  // A single-component relative path such as "work" has an empty parent and is refused. The
  // error_code overload reports a failed query as false instead of throwing.
  if (parent.empty() || !std::filesystem::is_directory(parent, error)) {
    return std::unexpected(RestoreFilesError::CleanUpFailed);
  }
  // Must precede remove_tree, which deletes everything below the folder.
  if (!database::check_workspace_tree(parent, guard.working_dir)) {
    return std::unexpected(RestoreFilesError::CleanUpFailed);
  }
  if (!fs.remove_tree(guard.working_dir)) return std::unexpected(RestoreFilesError::CleanUpFailed);
  if (!durability::flush_directory(fs, parent, notices)) return std::unexpected(RestoreFilesError::CleanUpFailed);
  // Cleared only once both removal and flush succeeded, so after any failure the guard still owns
  // the folder. A call after success returns at the first test.
  guard.owns_working_dir = false;
  return {};
}

}  // namespace tovren::app
