// Creating the missing folders of a workspace location one by one, outermost
// first, each checked before it is made and flushed into its parent.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_system.h"

namespace tovren::keys {

// `missing` lists folders inside `root`, innermost first, as the caller
// collected them; they are created from the last to the first. Before each,
// `inspect` (folder expected, missing allowed) must pass; then
// create_dir_durably. The first error stops the walk and is answered; the
// folders made before it stay. The list is consumed.
std::expected<void, durability::R5Error> create_listed_dirs(platform::FileSystem& fs,
                                                            const std::filesystem::path& root,
                                                            std::vector<std::filesystem::path>&& missing,
                                                            const durability::EntryInspector& inspect,
                                                            durability::NoticeList& notices);

// Checks the nearest folder that exists at or above the folder to create,
// before anything is made.
using NearestFolderCheck = std::function<std::expected<void, durability::R5Error>(const std::filesystem::path&)>;

// Creates `folder` and every missing folder above it, outermost first, with
// create_listed_dirs. Walking up, only "not found" counts as missing: any
// other status failure, or reaching the root, is WorkspacePathNotContained.
// `check_nearest` (when set) must pass for the nearest existing folder. When
// a creation fails, the folders made by this call are removed again,
// innermost first, and the failure is answered. Notices are added once each.
std::expected<void, durability::R5Error> create_missing_dirs(platform::FileSystem& fs,
                                                             const std::filesystem::path& folder,
                                                             const durability::EntryInspector& inspect,
                                                             durability::NoticeList& notices,
                                                             const NearestFolderCheck& check_nearest = {});

}  // namespace tovren::keys
