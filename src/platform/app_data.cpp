// Resolution of the application-data folder from the environment.
#include "platform/app_data.h"

#include <string>

namespace tovren::platform {
namespace {

std::optional<std::string> non_empty(const EnvironmentReader& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool is_absolute_text(const std::string& value) { return !value.empty() && value.front() == '/'; }

}  // namespace

std::optional<std::filesystem::path> resolve_app_data_root(const EnvironmentReader& environment) {
  if (auto local = non_empty(environment, "LOCALAPPDATA")) return std::filesystem::path(*local);
  if (auto xdg = non_empty(environment, "XDG_DATA_HOME"); xdg && is_absolute_text(*xdg)) {
    return std::filesystem::path(*xdg);
  }
  if (auto home = non_empty(environment, "HOME"); home && is_absolute_text(*home)) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_product_folder(const EnvironmentReader& environment) {
  auto root = resolve_app_data_root(environment);
  if (!root) return std::nullopt;
  return *root / std::string(kProductFolderName);
}

}  // namespace tovren::platform
