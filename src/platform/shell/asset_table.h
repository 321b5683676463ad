// The embedded web assets the shell serves over its own scheme: a table of
// request paths with their bytes and media types, compiled into the program.
// The table is immutable and lives for the whole process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovren::platform::shell {

struct EmbeddedAsset {
  std::string_view path;        // the request path, beginning with "/"
  std::string_view media_type;  // the Content-Type of the response
  std::span<const std::uint8_t> bytes;
};

// The asset whose path equals `request_path` byte for byte. The page address
// "index.html" (and the bare root "/" or "") resolves to "/index.html".
std::optional<EmbeddedAsset> find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

}  // namespace tovren::platform::shell
