// The scratch database of a preview benchmark: a private folder under the
// temporary directory holding a staging root with one attempt in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/hex.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace tovren::bench {

// `tovren-<label>-<16 hex>` with its owner-only `staging` root; the caller
// removes the folder when done.
inline std::optional<std::filesystem::path> make_bench_folder(std::string_view label) {
  auto suffix = platform::random_bytes<8>();
  if (!suffix) return std::nullopt;
  const auto base =
      std::filesystem::temp_directory_path() / ("tovren-" + std::string(label) + "-" + hex_lower(*suffix));
  std::filesystem::create_directories(base / "staging");
  std::filesystem::permissions(base, std::filesystem::perms::owner_all);
  std::filesystem::permissions(base / "staging", std::filesystem::perms::owner_all);
  return base;
}

// The scratch database of the attempt whose id starts with `id_byte`, in the
// staging root `root`.
inline std::optional<staging::ScratchDb> make_bench_scratch(const std::filesystem::path& root, std::uint8_t id_byte) {
  staging::AttemptId id{};
  id[0] = id_byte;
  auto attempt = staging::create_attempt_dir(platform::real_file_system(), root, id, {});
  if (!attempt) return std::nullopt;
  auto db = staging::create_scratch_db(std::move(*attempt), root);
  if (!db) return std::nullopt;
  return std::move(*db);
}

}  // namespace tovren::bench
