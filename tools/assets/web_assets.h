// The web application carried inside the program: the embedded asset table
// (generated at build time from the front end's build output) and the lookup
// that serves one asset, decompressed, by its request path.
//
// Invariants: the table is sorted by path in byte order and every path is
// absolute ("/index.html", "/assets/..."). Lookup is read-only over constant
// data and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace tovren::web {

struct WebAsset {
  std::string_view path;          // request path, e.g. "/index.html"
  std::string_view content_type;  // value for the Content-Type header
  std::span<const std::uint8_t> brotli;  // the file, compressed with brotli
  std::size_t size;               // length of the decompressed file
};

// The content-security policy every page is served with: scripts, images and
// fonts from the application's own origin only; inline styles allowed;
// connections to the own origin and the shell's command bridge.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost";

// The generated table, sorted by path.
std::span<const WebAsset> web_assets() noexcept;

enum class WebAssetError : std::uint8_t {
  not_found,  // no asset has that path: answer with nothing
  corrupt,    // the embedded bytes do not decompress to the recorded size
};

struct WebAssetContent {
  std::string_view content_type;
  std::vector<std::uint8_t> bytes;  // decompressed
};

// The table record whose path equals `path`, or nullptr. The window's page
// address "index.html" resolves to "/index.html"; no other name is mapped.
const WebAsset* find_web_asset(std::string_view path) noexcept;

// Decompresses the asset at `path`. Unknown paths answer not_found; nothing
// is guessed (no directory index, no extension fallbacks).
std::expected<WebAssetContent, WebAssetError> web_asset_lookup(std::string_view path);

struct DecodedWebAsset {
  std::string_view path;
  std::string_view content_type;
  std::span<const std::uint8_t> bytes;  // decompressed; lives until process exit
};

// The whole table decompressed once, on the first call (thread-safe), for a
// shell that serves from a table of plain bytes. Same order as web_assets().
// Fails with corrupt when any record does not decompress (then every later
// call fails the same way).
std::expected<std::span<const DecodedWebAsset>, WebAssetError> decoded_web_assets();

}  // namespace tovren::web
