// The end of a restore: admitting the restored workspace as the open session
// (open path, start-up clean-up, one session event, installation in the
// controller under a new admission gate), and rolling the workspace files back
// to what they were when a restore fails after it began to move files.
//
// Invariants:
// - a restore context installs at most one session; a second admission with
//   the same context is stale and changes nothing;
// - exactly one session event is recorded per admission that reaches the open
//   path or is refused by the gate; nothing is installed after a failure;
// - a roll-back that fails on any file leaves the preserved copies on disk
//   (nothing of the old workspace is lost), and still tries every other file,
//   the anchor and the folder flush.
//
// Threads: both run on the restore's blocking task while the session is
// locked for the restore; no reader or writer holds the workspace. The
// controller's lock is taken only inside the controller's own operations, and
// the admission permit is released before the installation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/admission_gate.h"
#include "app/session_controller.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace tovren::durability {
class WorkspaceConnectionCell;
}

namespace tovren::app {

// What the restore hands over when its files are in place.
struct RestoreContext {
  // The new session's epoch, also the token of its admission gate.
  std::uint64_t epoch = 0;
  std::shared_ptr<SessionController> controller;
  // The workspace instance lock, taken over by the open workspace.
  std::optional<platform::FileLock> instance_lock;
  // The path of "workspace.db", handed to the controller.
  std::filesystem::path session_path;
  // Set once this context has installed its session.
  bool installed = false;
};

// The two services the admission runs on the restored connection, supplied by
// the layers that own them. The open path fills the notices and the outcome
// byte (0 nothing written, 1 migrated, 2 outcome in doubt).
struct SessionOpenSteps {
  std::function<std::expected<void, durability::R5Error>(durability::WorkspaceConnectionCell&,
                                                         durability::NoticeList&, std::uint8_t&)>
      open_connection;
  std::function<std::expected<void, durability::R5Error>(AdmissionGate&, durability::NoticeList&)> startup_cleanup;
};

enum class AdmissionResult : std::uint8_t {
  Installed,
  Stale,   // the controller no longer waits for this session
  Failed,  // refused, open path or clean-up failed, or no instance lock
};

// Opens, cleans up, records the event and installs. `connection` is consumed
// on every path (dropped unless installed).
AdmissionResult admit_workspace_session(RestoreContext& context,
                                        std::shared_ptr<durability::WorkspaceConnectionCell> connection,
                                        const SessionOpenSteps& steps);

// What a restore knows about the files it replaced.
struct RestoreFileGuard {
  bool files_moved = false;                  // moving into the workspace folder began
  std::filesystem::path workspace_dir;       // holds "workspace.db"
  std::vector<std::string> preserved_names;  // existed before and were preserved
  std::filesystem::path preserved_dir;       // the preserved copies
  bool keep_preserved = false;               // never delete the preserved copies
  std::filesystem::path rollback_dir;        // scratch folder for roll-back copies
  bool keep_rollback = false;
  std::filesystem::path anchor_path;                      // the workspace's anchor file
  std::optional<std::vector<std::uint8_t>> saved_anchor;  // its bytes before, none when absent
  std::filesystem::path working_dir;                      // the restore's own working folder
  bool owns_working_dir = false;
  bool finished = false;  // nothing left to roll back
};

enum class RestoreFilesError : std::uint8_t {
  RollBackIncomplete,  // a file, the anchor or the folder flush failed
  CleanUpFailed,       // the working folder could not be checked or removed
};

// Puts every restore file back from its preserved copy (or removes it when it
// did not exist before), puts the anchor back, flushes the workspace folder,
// then finish_restore_files. On failure the guard's keep_preserved is set.
std::expected<void, RestoreFilesError> roll_back_restore_files(RestoreFileGuard& guard,
                                                               durability::NoticeList& notices,
                                                               platform::FileSystem& fs = platform::real_file_system());

// Removes the working folder when the guard owns it (after checking its whole
// tree inside its parent) and flushes the parent.
std::expected<void, RestoreFilesError> finish_restore_files(RestoreFileGuard& guard, durability::NoticeList& notices,
                                                            platform::FileSystem& fs = platform::real_file_system());

}  // namespace tovren::app
