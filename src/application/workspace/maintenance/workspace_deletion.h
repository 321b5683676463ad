// Workspace deletion: removes the workspace folder with all its side files,
// its anchor folder, the staging folders of its import attempts, its export
// marker and scratch folder and its restored copy, surviving a crash at any
// point. It proves the folder holds only known names, takes the instance
// lock, writes the deletion manifest naming everything outside the folder,
// renames the folder to its "deleting" name in one step, and then removes
// everything with the same sweep that start-up runs after a crash.
//
// Once the rename succeeded the workspace counts as deleted, even when the
// removal then fails (DELETE_INCOMPLETE; the next start finishes it).
//
// Threads: the secure command's blocking task, holding the backend's lock,
// with the session already closed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "application/workspace/maintenance/app_data_sweep.h"
#include "platform/environment.h"

namespace tovren::keys::maintenance {

inline constexpr std::string_view kDeletePhraseEnglish = "DELETE WORKSPACE";
inline constexpr std::string_view kDeletePhraseArabic = "\xd8\xa7\xd8\xad\xd8\xb0\xd9\x81 \xd9\x85\xd8\xb3\xd8\xa7\xd8\xad\xd8\xa9 \xd8\xa7\xd9\x84\xd8\xb9\xd9\x85\xd9\x84";

// Trims Unicode white space at both ends, reads U+212A KELVIN SIGN as "K",
// then compares byte for byte with either phrase. PHRASE_MISMATCH otherwise.
std::expected<void, app::SecurityCommandError> delete_phrase_matches(std::string_view typed);

// The durable steps of a deletion at which the test hook is called (after
// the step named). The removal itself is the sweep's; its steps are the
// calls it makes on the sweep's file system.
enum class DeletionStep : std::uint8_t {
  kLocked,           // the instance lock is held, nothing written yet
  kManifestCreated,  // the manifest exists, still empty
  kManifestWritten,  // the manifest is written, flushed and closed
  kManifestFlushed,  // the product folder is flushed with the manifest in it
  kLockReleased,     // the instance lock is released, the folder not yet moved
  kRenamed,          // the folder is parked: the workspace counts as deleted
  kRootFlushed,      // the rename is flushed, the removal about to start
};

struct DeletionEnvironment {
  // Locates the local application-data folder; empty: the process environment.
  platform::EnvironmentReader environment;
  SweepEnvironment sweep;
  // For tests only: called after each step of DeletionStep.
  std::function<void(DeletionStep)> step_hook;

  void step(DeletionStep reached) const {
    if (step_hook) step_hook(reached);
  }
};

// Deletes the workspace of `database_path`. BUSY when the instance lock is
// held elsewhere; INTERNAL for any failure before the folder was renamed
// (no local application-data folder included); DELETE_INCOMPLETE when the removal after
// the rename failed. On success and on DELETE_INCOMPLETE the backend's
// per-workspace state is reset (the caller holds its lock).
std::expected<void, app::SecurityCommandError> delete_workspace_files(const std::filesystem::path& database_path,
                                                                      app::SecurityBackend& backend,
                                                                      const DeletionEnvironment& env = {});

}  // namespace tovren::keys::maintenance
