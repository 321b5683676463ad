// The security backend's shared record: what start-up gives it (the workspace
// database path, the session controller, whether workspace files were present)
// and the marks that the secure commands and the window close keep. Its lock
// serialises the secure operations; the window close only tries it and never
// waits. The key, unlock and lifecycle operations that work on it join with
// their own subsystem.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/poison_mutex.h"
#include "app/session_controller.h"
#include "infrastructure/keys/failure_backoff.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/keys/chosen_backups.h"

namespace tovren::app {

class SecurityBackend {
 public:
  SecurityBackend(std::filesystem::path database_path, std::shared_ptr<SessionController> controller,
                  bool workspace_present)
      : database_path_(std::move(database_path)),
        controller_(std::move(controller)),
        workspace_present_(workspace_present) {}
  SecurityBackend(const SecurityBackend&) = delete;
  SecurityBackend& operator=(const SecurityBackend&) = delete;

  // The backend's lock. Fields below marked "under the lock" are read and
  // changed only while it is held.
  PoisonMutex& lock() { return mutex_; }

  const std::filesystem::path& database_path() const { return database_path_; }
  const std::shared_ptr<SessionController>& controller() const { return controller_; }
  bool workspace_present() const { return workspace_present_; }

  // Under the lock.
  bool deleted = false;
  bool unlocked = false;
  // The cached recovery-kit-confirmed flag of the open workspace.
  bool recovery_kit_confirmed = false;
  // The secret back-off: every rejected password or recovery key pushes the
  // next allowed attempt further out.
  keys::FailureBackoff failure_backoff;
  // The recovery kit the user has not yet confirmed (its key and kit text
  // live in wiped buffers).
  std::optional<keys::RecoveryKit> pending_kit;
  // Set while a secure operation holds the session open on purpose, so that a
  // failed recovery-key unlock does not close it as unused.
  bool session_hold = false;
  // Under the lock: the backup packages chosen in the open dialog, by handle.
  // Deletion replaces it by an empty registry.
  keys::ChosenBackups chosen_backups;

  // Under the lock: wipes and drops the secret material retained from the
  // last unlock or creation (the pending recovery kit).
  void release_retained_secrets() { pending_kit.reset(); }

 private:
  PoisonMutex mutex_;
  const std::filesystem::path database_path_;
  const std::shared_ptr<SessionController> controller_;
  const bool workspace_present_;
};

}  // namespace tovren::app
