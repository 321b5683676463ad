// Fuzz target of the backup package reader. The input is a package file; it
// is read twice from a scratch folder: as it is, and with its content digest
// (the 32 bytes before the last 32) recomputed over the bytes before it, so
// that the mutations reach the checks behind the digest. Each read must:
//   - answer Invalid or a package, never crash;
//   - leave nothing behind in the extraction folder when it fails, and
//     nothing once the inspected package is dropped;
//   - for a package it accepts, agree with the layout: the file is exactly
//     319 + L + D bytes, the extracted database is the image bytes, the
//     digest covers every byte before it, the MAC is the last 32 bytes, and
//     the header and key metadata are what their own readers make of them.
// The header reader is also run on the whole input as JSON text: a header it
// accepts is written again and must read back equal.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "file_contents.h"
#include "fuzz/fuzz_scratch.h"
#include "infrastructure/keys/backup_package.h"

namespace {

using namespace tovren;
using namespace tovren::keys;
namespace fs = std::filesystem;

const BackupPathChecks& path_checks() {
  static const BackupPathChecks checks = [] {
    BackupPathChecks c;
    c.validate_components = [](const fs::path&) -> std::expected<void, durability::R5Error> { return {}; };
    c.inspect = [](const fs::path&, const fs::path& entry, bool expect_folder,
                   bool allow_missing) -> std::expected<bool, durability::R5Error> {
      std::error_code ec;
      const auto status = fs::symlink_status(entry, ec);
      if (!fs::exists(status)) {
        if (allow_missing) return false;
        return std::unexpected(durability::R5Error::WorkspacePathNotContained);
      }
      if (expect_folder ? !fs::is_directory(status) : !fs::is_regular_file(status)) {
        return std::unexpected(durability::R5Error::WorkspacePathNotContained);
      }
      return true;
    };
    c.max_schema_version = 11;
    return c;
  }();
  return checks;
}

bool empty_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_empty(folder, ec) && !ec;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

void inspect(std::span<const std::uint8_t> bytes) {
  const fs::path& scratch = fuzzing::fuzz_scratch_dir();
  const fs::path package = scratch / "package.tovrenbak";
  const fs::path parent = scratch / "extract";
  std::error_code ec;
  fs::create_directory(parent, ec);
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  {
    auto inspected = inspect_backup_package(platform::real_file_system(), package, parent, path_checks());
    if (!inspected) {
      if (inspected.error() != BackupError::Invalid || !empty_folder(parent)) std::abort();
      return;
    }
    const std::uint64_t header_length = inspected->header_length;
    const std::uint64_t db_bytes = inspected->header.db_bytes;
    if (header_length < 1 || header_length > kBackupMaxHeaderSize || db_bytes < kBackupPageSize ||
        db_bytes % kBackupPageSize != 0 || bytes.size() != kBackupFixedOverhead + header_length + db_bytes) {
      std::abort();
    }
    const std::string_view header_text(reinterpret_cast<const char*>(bytes.data()) + kBackupPrefixSize,
                                       header_length);
    const auto header = parse_backup_header(header_text);
    if (!header || !(*header == inspected->header)) std::abort();
    const std::size_t keymeta_offset = kBackupPrefixSize + header_length;
    const auto keymeta = durability::parse_keymeta(bytes.subspan(keymeta_offset, durability::kKeymetaImageSize));
    if (!keymeta || !durability::keymeta_equal(*keymeta, inspected->keymeta) ||
        keymeta->workspace_id != inspected->header.workspace_id) {
      std::abort();
    }
    const std::size_t db_offset = keymeta_offset + durability::kKeymetaImageSize;
    const auto image = bytes.subspan(db_offset, db_bytes);
    const std::vector<std::uint8_t> extracted = file_bytes(inspected->database_path());
    if (!std::equal(extracted.begin(), extracted.end(), image.begin(), image.end())) std::abort();
    if (inspected->content_digest != sha256(bytes.first(db_offset + db_bytes))) std::abort();
    if (!std::equal(inspected->trailer_mac.begin(), inspected->trailer_mac.end(), bytes.end() - 32)) std::abort();
  }
  if (!empty_folder(parent)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto header = parse_backup_header(text)) {
    const auto again = parse_backup_header(encode_backup_header(*header));
    if (!again || !(*again == *header)) std::abort();
  }

  inspect(bytes);
  if (size >= 64) {
    std::vector<std::uint8_t> repaired(bytes.begin(), bytes.end());
    const Sha256Digest digest = sha256(std::span<const std::uint8_t>(repaired).first(size - 64));
    std::copy(digest.begin(), digest.end(), repaired.end() - 64);
    inspect(repaired);
  }
  return 0;
}
