// The deletion manifest: the small JSON file that workspace deletion writes
// beside the workspace folder before it parks and removes it, naming
// everything the workspace owns elsewhere in the product folder. The start-up
// sweep finishes an interrupted deletion from this file alone. This is its
// one codec (both directions) and its checked reader.
//
// Record: one compact UTF-8 JSON object, keys in this order: version (1), id
// (16 numbers 0..255), binding (32 numbers 0..255), staging (64 lower-case
// hex digits), export (16 lower-case hex digits), restored (boolean),
// attempts (at most 4096 texts of 32 lower-case hex digits, sorted, unique).
// A reader also accepts the keys in any order, or an array of the seven
// values in that order; nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {

inline constexpr std::size_t kManifestMaxBytes = 1'048'576;
inline constexpr std::size_t kManifestMaxAttempts = 4096;
inline constexpr std::string_view kManifestSuffix = ".tovren-delete.json";
inline constexpr std::string_view kDeletingSuffix = ".tovren-deleting";

struct Manifest {
  std::uint8_t version = 1;
  std::array<std::uint8_t, 16> id{};
  std::array<std::uint8_t, 32> binding{};
  std::string staging;  // 64 lower-case hex digits
  std::string export_key;  // the "export" field: 16 lower-case hex digits
  bool restored = false;
  std::vector<std::string> attempts;  // 32 lower-case hex digits each
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The compact JSON. R5_DURABLE_IO_FAILED when the manifest breaks the value
// rules a reader would refuse (so deletion never writes an unreadable one).
std::expected<std::string, R5Error> encode_delete_manifest(const Manifest& manifest);

// Parses and checks manifest bytes: any parse error or rule breach (size over
// 1,048,576 bytes, more than 4096 attempts, an attempt not 32 lower-case hex
// digits, version not 1, staging or export of the wrong length or with other
// than 0-9 a-f) is WORKSPACE_PATH_NOT_CONTAINED.
std::expected<Manifest, R5Error> decode_delete_manifest(std::string_view bytes);

// Reads the manifest file `path`, which must lie inside `root`: the entry
// check's code; WORKSPACE_PATH_NOT_CONTAINED when it cannot be opened;
// R5_DURABLE_IO_FAILED for a read error; then decode_delete_manifest. The
// file is left as it is in every case.
std::expected<Manifest, R5Error> read_delete_manifest(const std::filesystem::path& root,
                                                      const std::filesystem::path& path,
                                                      const EntryInspector& inspect);

}  // namespace tovren::durability
