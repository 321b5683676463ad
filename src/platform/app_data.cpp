// Resolution of the application-data folder from the environment.
#include "platform/app_data.h"

#include <string>

#include "platform/file_status.h"

namespace tovren::platform {
namespace {

std::optional<std::string> non_empty(const EnvironmentReader& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  // A variable set to nothing counts as unset, so the caller moves on to its next choice.
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool is_absolute_text(const std::string& value) { return !value.empty() && value.front() == '/'; }

// The folder as the environment names it.
std::optional<std::filesystem::path> given_app_data_root(const EnvironmentReader& environment) {
  // No absolute-path test here, unlike the two below: a relative value is returned and stops the
  // search.
  if (auto local = non_empty(environment, "LOCALAPPDATA")) return std::filesystem::path(*local);
  // A relative value is passed over and HOME is tried next.
  if (auto xdg = non_empty(environment, "XDG_DATA_HOME"); xdg && is_absolute_text(*xdg)) {
    return std::filesystem::path(*xdg);
  }
  if (auto home = non_empty(environment, "HOME"); home && is_absolute_text(*home)) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> resolve_app_data_root(const EnvironmentReader& environment) {
  std::optional<std::filesystem::path> given = given_app_data_root(environment);
  // A relative value leaves before canonical_path, which could turn it into an absolute one and
  // hide from the caller that it was relative.
  if (!given || !given->is_absolute()) return given;
  auto canonical = canonical_path(*given);
  // Failing to resolve is not an error here, since the folder may not have been made yet. The
  // caller gets the path as given.
  if (!canonical) return given;
  // The canonical path holds no link: its own status is the folder's.
  auto status = status_no_follow(*canonical);
  // The canonical form is used only for a real folder. A file of that name, or a failed status
  // query, gives back the original spelling.
  if (!status || status->type != FileType::kDirectory) return given;
  return *canonical;
}

std::optional<std::filesystem::path> resolve_product_folder(const EnvironmentReader& environment) {
  auto root = resolve_app_data_root(environment);
  if (!root) return std::nullopt;
  return *root / std::string(kProductFolderName);
}

}  // namespace tovren::platform
