// The path-safety check that every reader of a workspace file runs before it
// opens the file, as a callable handed in by the caller. The check itself
// belongs to the workspace file set (the database layer); the readers here
// take it as a parameter so that this library does not depend on that layer,
// and tests can make it refuse on cue.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {

// Whether `entry`, which must lie strictly inside `base`, is present: with
// `expect_folder` it must be a plain folder, otherwise a plain file with one
// link; every folder on the way must be a plain folder (no link). A missing
// entry answers false when `allow_missing`, otherwise a refusal. Any other
// breach answers its R5Error (WORKSPACE_PATH_NOT_CONTAINED in the main).
// Must not change anything on disk.
using EntryInspector = std::function<std::expected<bool, R5Error>(
    const std::filesystem::path& base, const std::filesystem::path& entry, bool expect_folder,
    bool allow_missing)>;

}  // namespace tovren::durability
