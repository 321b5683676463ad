// The embedded asset table: the web application built into the program
// (tools/assets, target tovren_web_assets), decompressed once on first use
// and kept for the whole process. A table that does not decompress is empty,
// so the window shows nothing rather than a broken page.
#include <vector>

#include "app/app_context.h"
#include "web_assets.h"

namespace tovren::app {

std::span<const platform::shell::EmbeddedAsset> embedded_assets() {
  static const std::vector<platform::shell::EmbeddedAsset> table = [] {
    std::vector<platform::shell::EmbeddedAsset> out;
    auto decoded = web::decoded_web_assets();
    if (!decoded) return out;
    for (const web::DecodedWebAsset& asset : *decoded) out.push_back({asset.path, asset.content_type, asset.bytes});
    return out;
  }();
  return table;
}

}  // namespace tovren::app
