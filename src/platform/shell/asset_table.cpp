// Lookup in the embedded asset table.
#include "platform/shell/asset_table.h"

namespace tovren::platform::shell {

// Scans in table order, and the first match wins. The answer copies only the views; the texts and
// bytes stay in the table's storage.
std::optional<EmbeddedAsset> find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  if (request_path.empty() || request_path == "/" || request_path == "index.html") request_path = "/index.html";
  for (const auto& asset : table) {
    if (asset.path == request_path) return asset;
  }
  return std::nullopt;
}

}  // namespace tovren::platform::shell
