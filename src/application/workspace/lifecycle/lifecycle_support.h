// Small pieces shared by creation, unlock and the re-key: the workspace
// entry check as an inspector, the path checks of the instance lock, the
// session's admission gate as the start-up clean-up's gate, the session's
// staging key and the scratch keys the clean-up derives from it, random draws
// into wiped buffers, and the name checks of a "workspace.db" path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "app/admission_gate.h"
#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/keys/instance_lock.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/staging/scratch_key.h"
#include "infrastructure/workspace_files/startup_cleanup.h"

namespace tovren::keys {

durability::EntryInspector workspace_inspector();
WorkspacePathChecks workspace_path_checks();

// True when the last component is exactly "workspace.db" and a folder
// precedes it.
bool is_workspace_database_path(const std::filesystem::path& path);

// Fills `out` from `fill` (null: the system generator). KEY_RANDOM_FAILED.
std::expected<void, durability::R5Error> draw_random(RandomFill fill, std::span<std::uint8_t> out);

// The staging key of the session opened on `cell` (derived from the
// record's data key under the cell's lock); null when the cell is poisoned,
// the record holds no data key or the derivation fails. The session's import
// attempts derive their scratch keys from it, and so does the start-up
// clean-up, which can then read the seal of an attempt an earlier run of the
// same workspace left behind.
std::shared_ptr<const staging::StagingKey> session_staging_key(durability::WorkspaceConnectionCell& cell);

// The clean-up's source of scratch keys: derived from `staging_key`; empty
// when there is none.
r5::ScratchKeySource scratch_keys_of(std::shared_ptr<const staging::StagingKey> staging_key);

// The admission gate of a new session as the clean-up sees it: admission of
// kind 3 under the gate's token, released once.
class SessionCleanupGate final : public r5::StartupCleanupGate {
 public:
  explicit SessionCleanupGate(std::shared_ptr<app::AdmissionGate> gate) : gate_(std::move(gate)) {}
  bool admit_startup_cleanup() override;
  void release_startup_cleanup() override { permit_.reset(); }
  // Counted at the gate until the user acknowledges them.
  void add_preserved_leftovers(std::uint64_t count) override {
    if (gate_) gate_->add_preserved_leftovers(count);
  }

 private:
  std::shared_ptr<app::AdmissionGate> gate_;
  app::AdmissionPermit permit_;
};

}  // namespace tovren::keys
