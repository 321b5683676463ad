// Lookup of embedded web assets by request path, and their brotli
// decompression into a buffer of exactly the recorded size.
#include "web_assets.h"

#include <algorithm>
#include <deque>

#include <brotli/decode.h>

namespace tovren::web {

const WebAsset* find_web_asset(std::string_view path) noexcept {
  if (path == "index.html") path = "/index.html";
  const auto table = web_assets();
  // Bisection relies on the table's byte order and gives the first path not less than the key. For
  // an unknown path that is the end or some neighbour, hence the equality check that follows.
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const WebAsset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<WebAssetContent, WebAssetError> web_asset_lookup(std::string_view path) {
  const WebAsset* asset = find_web_asset(path);
  if (asset == nullptr) return std::unexpected(WebAssetError::not_found);
  WebAssetContent content{asset->content_type, std::vector<std::uint8_t>(asset->size)};
  std::uint8_t empty_output = 0;  // the decoder wants a valid pointer even for an empty file
  std::uint8_t* output = content.bytes.empty() ? &empty_output : content.bytes.data();
  // Goes in as the buffer's capacity and comes back as the bytes written. A longer stream fails
  // for lack of room; a shorter one is caught by the size comparison.
  std::size_t decoded = asset->size;
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &decoded, output);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) {
    return std::unexpected(WebAssetError::corrupt);
  }
  return content;
}

std::expected<std::span<const DecodedWebAsset>, WebAssetError> decoded_web_assets() {
  struct Decoded {
    // The spans in `table` point into these vectors, so both must live equally long; growing a
    // deque at its end leaves earlier elements in place.
    std::deque<std::vector<std::uint8_t>> storage;
    std::vector<DecodedWebAsset> table;
    bool ok = true;
  };
  // Initialisation of a local static runs once, and concurrent first callers wait for it. A
  // decoding failure is stored as well, so it is not retried.
  static const Decoded decoded = [] {
    Decoded result;
    for (const WebAsset& asset : web_assets()) {
      auto content = web_asset_lookup(asset.path);
      if (!content) {
        result.ok = false;
        // One bad record discards the ones already decoded, so a partial table is not kept.
        result.table.clear();
        result.storage.clear();
        break;
      }
      const auto& bytes = result.storage.emplace_back(std::move(content->bytes));
      result.table.push_back(DecodedWebAsset{asset.path, asset.content_type, bytes});
    }
    return result;
  }();
  if (!decoded.ok) return std::unexpected(WebAssetError::corrupt);
  return std::span<const DecodedWebAsset>(decoded.table);
}

}  // namespace tovren::web
