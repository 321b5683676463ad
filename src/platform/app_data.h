// Where the program keeps its per-user data: the local application-data
// folder and the product folder "Tovren" inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.h"

namespace tovren::platform {

inline constexpr std::string_view kProductFolderName = "Tovren";

// The local application-data folder: LOCALAPPDATA as it is when set and not
// empty (a relative one too: start-up refuses it, naming it, before anything
// is made); otherwise XDG_DATA_HOME when it is an absolute path; otherwise
// HOME/.local/share when HOME is an absolute path; otherwise nullopt, the
// "not set" case. An absolute one that names an existing folder is answered
// as that folder's canonical path: a link above the product folder (a data
// folder moved to another disk and linked back, a home folder that is a
// link) and "." or ".." in the value are the user's own way to the folder,
// resolved here so that every part of the program names the folder alike and
// finds no link above its own folders. A folder not made yet, or one that
// cannot be resolved, is answered as the variable gives it.
std::optional<std::filesystem::path> resolve_app_data_root(const EnvironmentReader& environment);

// resolve_app_data_root joined with "Tovren".
std::optional<std::filesystem::path> resolve_product_folder(const EnvironmentReader& environment);

}  // namespace tovren::platform
