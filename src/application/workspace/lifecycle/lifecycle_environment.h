// What the life-cycle operations (creation, unlock, re-key) reach outside
// themselves, replaceable in tests: the file system port, the environment
// that locates the application-data folder (and with it the anchors), the
// monotonic clock of the back-offs, the Argon2 cost of a new password slot,
// the random source of the key slots, the open options of the connection,
// the options of the unlock's integrity check (its progress) and a test-only
// hook called at each durable step (the crash tests kill the process there).
//
// A default-constructed environment is the production one.
#pragma once

#include <cstdint>
#include <functional>

#include "infrastructure/keys/failure_backoff.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/open_workspace.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tovren::keys {

// The durable steps of creation and of the password-only re-key at which the
// test hook is called (after the step named).
enum class LifecycleStep : std::uint8_t {
  CreateLocked,             // directories made, instance lock held
  CreateMarkerWritten,      // the creation marker is on disk
  CreateDatabaseCreated,    // workspace.db exists, keyed and empty
  CreateKeymetaWritten,     // workspace.keymeta is on disk
  CreateFirstAnchor,        // the bootstrap's first anchor (write pending)
  CreateCommitted,          // the bootstrap's "COMMIT;"
  CreateSecondAnchor,       // the bootstrap's second anchor (acknowledged)
  CreateMigrated,           // every migration applied
  CreateMarkerRemoved,      // the creation marker is gone (creation is final)
  RekeyAnnounced,           // the anchor announcing the new key metadata
  RekeyKeymetaWritten,      // workspace.keymeta replaced
  RekeyFinished,            // the anchor recording the new key metadata
};

struct LifecycleEnvironment {
  // Null: the real file system.
  platform::FileSystem* file_system = nullptr;
  // Empty: the process environment.
  platform::EnvironmentReader environment;
  // Empty: platform::monotonic_now.
  std::function<MonotonicInstant()> clock;
  // Waits until an instant of `clock`. Empty: with the real clock the
  // thread sleeps until then; with a clock of the test's nothing waits.
  std::function<void(MonotonicInstant)> sleeper;
  // The cost of the password slot sealed by creation (the re-key keeps the
  // cost recorded in the key metadata). Tests use the cheapest accepted.
  Argon2Settings creation_argon2 = kCreationArgon2;
  // Null: the system random generator.
  RandomFill random = nullptr;
  // Passed to the open of the connection (migration faults for tests).
  r5::OpenWorkspaceOptions open_options;
  // Passed to the unlock's integrity check of the workspace: its progress.
  r5::IntegrityOptions check_options;
  // For tests only: called after each step of LifecycleStep.
  std::function<void(LifecycleStep)> step_hook;
  // Set by the restore that opens the file set it has just published: the
  // unlock leaves the restore's scratch folders (and their stash) alone, which
  // it would otherwise take for the leftovers of an interrupted restore.
  bool restore_in_progress = false;

  platform::FileSystem& fs() const;
  platform::EnvironmentReader env() const;
  MonotonicInstant now() const;
  // Returns once `instant` has passed (see sleeper).
  void wait_until(MonotonicInstant instant) const;
  void step(LifecycleStep reached) const {
    if (step_hook) step_hook(reached);
  }
};

}  // namespace tovren::keys
