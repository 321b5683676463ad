// The plan of a restore's swap and its two ends: preparing the anchor of the
// restored workspace in its own restored anchor folder, publishing the staged
// file set over the workspace folder through the durability layer, and
// putting the previous files and anchor back when the restore fails after the
// publication began.
//
// Invariants:
// - preparing the plan changes nothing in the workspace folder; before the
//   restored anchor folder is made, the stash folder is flushed into the
//   workspace folder and holds the planned publication record, so a stop at
//   any later point is undone at the next start (r5::settle_interrupted_restores);
// - a restored anchor folder made by the plan outlives it only once the
//   whole restored set is published (it then holds the restored workspace's
//   anchor): a plan dropped, refused or rolled back removes the folder it made
//   (or keeps its record for the next start when that removal fails);
// - the restored anchor folder may hold only the workspace's anchor file and
//   checkpoint records (temporaries of cut-short anchor writes are removed),
//   and the anchor bytes found there are kept for the roll-back;
// - `committed` is set once the committed record is on disk: from then on a
//   failure must roll back (or leave everything for the start-up recovery),
//   never just drop the plan. The record is removed once the whole restored
//   set is published: a stop after that leaves the restored workspace, which
//   opens with its secret; an in-process roll-back writes the record again
//   before it puts anything back;
// - a roll-back that fails keeps the staging and preserve folders on disk.
// Threads: the restore task, holding the security backend's lock, the
// workspace folder's lifecycle lock and its instance lock (the open session's,
// or taken for a first run).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/gateway_errors.h"
#include "infrastructure/durability/startup_notice.h"
#include "application/workspace/restore/restore_staging.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tovren::keys {

inline constexpr std::size_t kMaxAnchorFileBytes = 65536;

// Move-only; dropping a plan that is not settled applies settle_dropped_plan.
struct RestorePlan {
  RestorePlan() = default;
  RestorePlan(RestorePlan&& other) noexcept;
  RestorePlan& operator=(RestorePlan&&) = delete;
  RestorePlan(const RestorePlan&) = delete;
  RestorePlan& operator=(const RestorePlan&) = delete;
  ~RestorePlan();

  StagedRestore staged;
  std::filesystem::path workspace_dir;
  std::filesystem::path anchor_dir;   // the restored anchor folder
  std::filesystem::path anchor_path;  // the anchor file in it
  std::optional<std::vector<std::uint8_t>> previous_anchor;
  r5::PublicationContext publication;
  platform::FileSystem* fs = nullptr;
  platform::EnvironmentReader environment;
  bool committed = false;
  bool settled = false;
};

// Phase 3: seals the restored workspace's anchor, prepares its restored
// anchor folder and reads the anchor already there. INTERNAL for a file or
// system failure; the durability codes of the anchor folders translated
// (ANCHOR_ROOT_UNPROTECTED is INTERNAL).
std::expected<RestorePlan, app::SecurityCommandError> prepare_restore_plan(
    platform::FileSystem& fs, const platform::EnvironmentReader& environment, StagedRestore staged,
    std::span<const std::uint8_t, 32> data_key, const std::filesystem::path& workspace_dir,
    durability::NoticeList& notices);

// Phase 4: the anchor bytes to roll back to are read again (the live session
// may have written since the plan was made), then the publication, then the
// publication record is removed. INTERNAL on failure; `plan.committed` tells
// whether the roll-back has work to do.
std::expected<void, app::SecurityCommandError> publish_restore_plan(platform::FileSystem& fs, RestorePlan& plan,
                                                                    durability::NoticeList& notices);

// Puts the previous files and anchor back and removes the restored anchor
// folder the plan made (a plan never committed only loses that folder): the
// committed record is written again first and removed last. On failure both
// scratch folders are kept for the start-up recovery and INTERNAL is
// answered.
std::expected<void, app::SecurityCommandError> roll_back_restore_plan(platform::FileSystem& fs, RestorePlan& plan,
                                                                      durability::NoticeList& notices);

// The drop rule of a plan that is not settled: a committed plan keeps both
// scratch folders (the start-up recovery undoes the restore); otherwise the
// restored anchor folder the plan made is removed, and the scratch folders
// with the plan (the preserve folder, with its record, stays when that
// removal failed).
void settle_dropped_plan(RestorePlan& plan) noexcept;

}  // namespace tovren::keys
