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
// empty (even when relative: its users refuse a relative path themselves);
// otherwise XDG_DATA_HOME when it is an absolute path; otherwise
// HOME/.local/share when HOME is an absolute path; otherwise nullopt, the
// "not set" case.
std::optional<std::filesystem::path> resolve_app_data_root(const EnvironmentReader& environment);

// resolve_app_data_root joined with "Tovren".
std::optional<std::filesystem::path> resolve_product_folder(const EnvironmentReader& environment);

}  // namespace tovren::platform
